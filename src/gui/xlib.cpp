// The table of X calls: libX11, libXt and libXaw opened with dlopen on first use, each name
// looked up in them. Relies on dlfcn; the declarations come from xlib.h.
#include <dlfcn.h>
#include "gui/xlib.h"

XlibCalls Xlib;
int XlibState;

#define XLIB_NAME(name) #name,
// The names, in the table's order.
static const char* const xlib_names[] = {XLIB_CALLS(XLIB_NAME) XLIB_CLASSES(XLIB_NAME)};

bool xlib_load() {
    if (XlibState) return XlibState > 0;
    XlibState = -1;
    // Athena first, as the linker would order them: the toolkit's own references to the vendor
    // shell then bind to Athena's, which takes the keyboard focus; each name is looked up in all three.
    const char* const libraries[] = {"libXaw.so.7", "libXt.so.6", "libX11.so.6"};
    void* handles[3];
    for (int i = 0; i < 3; i++)
        if (!(handles[i] = dlopen(libraries[i], RTLD_NOW | RTLD_GLOBAL))) return false;
    static_assert(sizeof(XlibCalls) == sizeof(xlib_names) / sizeof(xlib_names[0]) * sizeof(void*),
                  "one name per entry of the table");
    XlibCalls found;
    void** into = (void**)&found;
    for (size_t k = 0; k < sizeof(xlib_names) / sizeof(xlib_names[0]); k++) {
        void* p = nullptr;
        for (int i = 0; i < 3 && !p; i++) p = dlsym(handles[i], xlib_names[k]);
        if (!p) return false;
        into[k] = p;
    }
    Xlib = found;
    XlibState = 1;
    return true;
}
