// The table of X calls: libX11, libXt and libXaw opened with dlopen on first use, each name
// looked up in them. Relies on dlfcn; the declarations come from xlib.h.
#include <dlfcn.h>
#include "gui/xlib.h"

XlibCalls xlib;
int xlib_state;

// The names, in the table's order: functions, then the widget classes (variables).
static const char* const xlib_names[] = {
    "XAllocClassHint",
    "XAllocColor",
    "XAllocSizeHints",
    "XAllocWMHints",
    "XChangeProperty",
    "XCloseDisplay",
    "XConvertSelection",
    "XCopyArea",
    "XCreateColormap",
    "XCreateGC",
    "XCreateImage",
    "XCreatePixmap",
    "XCreateSimpleWindow",
    "XCreateWindow",
    "XDestroyWindow",
    "XDrawString",
    "XFetchBytes",
    "XFillRectangle",
    "XFlush",
    "XFree",
    "XFreeColormap",
    "XFreeColors",
    "XFreeFont",
    "XFreeFontNames",
    "XFreeGC",
    "XFreePixmap",
    "XGetErrorText",
    "XGetGeometry",
    "XGetImage",
    "XGetSelectionOwner",
    "XGetVisualInfo",
    "XGetWMNormalHints",
    "XGetWindowProperty",
    "XInternAtom",
    "XListFonts",
    "XListPixmapFormats",
    "XLoadQueryFont",
    "XLookupString",
    "XMapWindow",
    "XMoveWindow",
    "XNextEvent",
    "XOpenDisplay",
    "XPending",
    "XPutImage",
    "XQueryPointer",
    "XRaiseWindow",
    "XResizeWindow",
    "XSelectInput",
    "XSendEvent",
    "XSetErrorHandler",
    "XSetForeground",
    "XSetSelectionOwner",
    "XSetTransientForHint",
    "XSetWMNormalHints",
    "XSetWMProperties",
    "XSetWMProtocols",
    "XStoreBytes",
    "XStringListToTextProperty",
    "XSync",
    "XTextExtents",
    "XUnmapWindow",
    "XtAddCallback",
    "XtAppGetExitFlag",
    "XtAppNextEvent",
    "XtAppSetExitFlag",
    "XtCreateApplicationContext",
    "XtDestroyApplicationContext",
    "XtDispatchEvent",
    "XtOpenDisplay",
    "XtRealizeWidget",
    "XtToolkitInitialize",
    "XtVaAppCreateShell",
    "XtVaCreateManagedWidget",
    "XtWidgetToApplicationContext",
    "XtWindow",
    "applicationShellWidgetClass",
    "commandWidgetClass",
    "dialogWidgetClass",
    "panedWidgetClass",
};

bool xlib_load() {
    if (xlib_state) return xlib_state > 0;
    xlib_state = -1;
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
    xlib = found;
    xlib_state = 1;
    return true;
}
