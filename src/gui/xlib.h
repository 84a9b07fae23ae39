// The X11, X Toolkit and Athena calls of the window layer, reached through a table that is
// filled the first time a display is opened, so that a run that opens no window loads none of
// these libraries. Included last by the files that call X; relies on dlopen (xlib.cpp).
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// The toolkit's own Position (a coordinate) under another name, apart from the core's.
#ifndef XTSTRINGDEFINES
#define XTSTRINGDEFINES   // resource names as literals, not the toolkit's tables
#endif
#pragma push_macro("Position")
// The toolkit headers declare a type called Position; with this macro in force they declare
// XtPosition instead, and the pop after them gives the name back whatever meaning it had. It works
// only for headers first read between the push and the pop: once Intrinsic.h has been included
// elsewhere in the same source, its include guard makes this include empty and the plain name
// stays.
#define Position XtPosition
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Dialog.h>
#include <X11/Xaw/Paned.h>
#pragma pop_macro("Position")

// Each call the table holds, written once: the table and its names are made from the list.
#define XLIB_CALLS(X) \
    X(XAllocClassHint) \
    X(XAllocColor) \
    X(XAllocSizeHints) \
    X(XAllocWMHints) \
    X(XChangeProperty) \
    X(XCloseDisplay) \
    X(XConvertSelection) \
    X(XCopyArea) \
    X(XCreateColormap) \
    X(XCreateGC) \
    X(XCreateImage) \
    X(XCreatePixmap) \
    X(XCreateSimpleWindow) \
    X(XCreateWindow) \
    X(XDestroyWindow) \
    X(XDrawString) \
    X(XFetchBytes) \
    X(XFillRectangle) \
    X(XFlush) \
    X(XFree) \
    X(XFreeColormap) \
    X(XFreeColors) \
    X(XFreeFont) \
    X(XFreeFontNames) \
    X(XFreeGC) \
    X(XFreePixmap) \
    X(XGetErrorText) \
    X(XGetGeometry) \
    X(XGetImage) \
    X(XGetSelectionOwner) \
    X(XGetVisualInfo) \
    X(XGetWMNormalHints) \
    X(XGetWindowProperty) \
    X(XInternAtom) \
    X(XListFonts) \
    X(XListPixmapFormats) \
    X(XLoadQueryFont) \
    X(XLookupString) \
    X(XMapWindow) \
    X(XMoveWindow) \
    X(XNextEvent) \
    X(XOpenDisplay) \
    X(XPending) \
    X(XPutImage) \
    X(XQueryPointer) \
    X(XRaiseWindow) \
    X(XResizeWindow) \
    X(XSelectInput) \
    X(XSendEvent) \
    X(XSetErrorHandler) \
    X(XSetIOErrorHandler) \
    X(XSetForeground) \
    X(XSetSelectionOwner) \
    X(XSetTransientForHint) \
    X(XSetWMNormalHints) \
    X(XSetWMProperties) \
    X(XSetWMProtocols) \
    X(XStoreBytes) \
    X(XStringListToTextProperty) \
    X(XSync) \
    X(XTextExtents) \
    X(XUnmapWindow) \
    X(XtAddCallback) \
    X(XtAppGetExitFlag) \
    X(XtAppNextEvent) \
    X(XtAppSetExitFlag) \
    X(XtCreateApplicationContext) \
    X(XtDestroyApplicationContext) \
    X(XtDispatchEvent) \
    X(XtOpenDisplay) \
    X(XtRealizeWidget) \
    X(XtToolkitInitialize) \
    X(XtVaAppCreateShell) \
    X(XtVaCreateManagedWidget) \
    X(XtWidgetToApplicationContext) \
    X(XtWindow)
// The widget classes, variables of the toolkit: the table holds their addresses.
#define XLIB_CLASSES(X) \
    X(applicationShellWidgetClass) \
    X(commandWidgetClass) \
    X(dialogWidgetClass) \
    X(panedWidgetClass)

// Takes the pointer type from the library's own declaration, so a field cannot drift from its
// signature: XFlush yields a field of type int (*)(Display*). The leading :: picks the global
// function and not the field of the same name being declared.
#define XLIB_CALL(name) decltype(&::name) name;
// For a variable dlsym gives its address, and the variable is itself a pointer to the class. The
// field therefore has one more level of indirection than the name the callers use, and the class
// macros at the end take it away.
#define XLIB_CLASS(name) WidgetClass* name;
// Holds nothing but pointers, because xlib_load fills it as a plain array of void*, the k-th
// address found going into the k-th field. A field of another size or added outside the two lists
// would break that pairing with the names. The struct also has to stand above the macros that
// redefine the X names: below them, the names passed to XLIB_CALL would already be rewritten.
struct XlibCalls {
    // Calls first, classes second, as in the name array of xlib.cpp. Swapping the two here alone
    // would keep the size, and so pass the size check there, yet put addresses in the wrong
    // fields.
    XLIB_CALLS(XLIB_CALL)
    XLIB_CLASSES(XLIB_CLASS)
};
// All null until a load succeeds. The addresses are gathered in a local table and copied here only
// when every name was found, so it is never half filled.
extern XlibCalls Xlib;
// Set to -1 before the first attempt and to 1 at its very end, so a failed load is final: later
// calls of xlib_load return false without trying again.
extern int XlibState;   // 0 not tried, 1 loaded, -1 not available

// Loads the libraries and fills the table once; false when they are not there.
bool xlib_load();
// Once the table is filled this costs one comparison. With the state at 0 or -1 it goes to
// xlib_load, which makes the attempt or repeats the earlier refusal.
inline bool xlib_ready() { return XlibState > 0 || xlib_load(); }

// Every call goes through the table, loaded on demand (the entry points check xlib_load first).
#define XAllocClassHint (xlib_ready(), Xlib.XAllocClassHint)
// An object-like macro, so the name works both in a call and as a function pointer: XFlush(d)
// becomes (xlib_ready(), Xlib.XFlush)(d). The comma drops the answer of xlib_ready, so after a
// failed load the pointer used is null; that is why entry points must check first. The name inside
// its own expansion is not expanded again and stays the field. A call added to the list needs its
// line here too, or its uses refer to the library directly and the linker has to find it.
#define XAllocColor (xlib_ready(), Xlib.XAllocColor)
#define XAllocSizeHints (xlib_ready(), Xlib.XAllocSizeHints)
#define XAllocWMHints (xlib_ready(), Xlib.XAllocWMHints)
#define XChangeProperty (xlib_ready(), Xlib.XChangeProperty)
#define XCloseDisplay (xlib_ready(), Xlib.XCloseDisplay)
#define XConvertSelection (xlib_ready(), Xlib.XConvertSelection)
#define XCopyArea (xlib_ready(), Xlib.XCopyArea)
#define XCreateColormap (xlib_ready(), Xlib.XCreateColormap)
#define XCreateGC (xlib_ready(), Xlib.XCreateGC)
// XDestroyImage, XPutPixel and XGetPixel have no entry: Xutil.h makes them macros that call
// through function pointers kept in the image.
#define XCreateImage (xlib_ready(), Xlib.XCreateImage)
#define XCreatePixmap (xlib_ready(), Xlib.XCreatePixmap)
#define XCreateSimpleWindow (xlib_ready(), Xlib.XCreateSimpleWindow)
#define XCreateWindow (xlib_ready(), Xlib.XCreateWindow)
#define XDestroyWindow (xlib_ready(), Xlib.XDestroyWindow)
#define XDrawString (xlib_ready(), Xlib.XDrawString)
#define XFetchBytes (xlib_ready(), Xlib.XFetchBytes)
#define XFillRectangle (xlib_ready(), Xlib.XFillRectangle)
#define XFlush (xlib_ready(), Xlib.XFlush)
#define XFree (xlib_ready(), Xlib.XFree)
#define XFreeColormap (xlib_ready(), Xlib.XFreeColormap)
#define XFreeColors (xlib_ready(), Xlib.XFreeColors)
#define XFreeFont (xlib_ready(), Xlib.XFreeFont)
#define XFreeFontNames (xlib_ready(), Xlib.XFreeFontNames)
#define XFreeGC (xlib_ready(), Xlib.XFreeGC)
#define XFreePixmap (xlib_ready(), Xlib.XFreePixmap)
#define XGetErrorText (xlib_ready(), Xlib.XGetErrorText)
#define XGetGeometry (xlib_ready(), Xlib.XGetGeometry)
#define XGetImage (xlib_ready(), Xlib.XGetImage)
#define XGetSelectionOwner (xlib_ready(), Xlib.XGetSelectionOwner)
#define XGetVisualInfo (xlib_ready(), Xlib.XGetVisualInfo)
#define XGetWMNormalHints (xlib_ready(), Xlib.XGetWMNormalHints)
#define XGetWindowProperty (xlib_ready(), Xlib.XGetWindowProperty)
#define XInternAtom (xlib_ready(), Xlib.XInternAtom)
#define XListFonts (xlib_ready(), Xlib.XListFonts)
#define XListPixmapFormats (xlib_ready(), Xlib.XListPixmapFormats)
#define XLoadQueryFont (xlib_ready(), Xlib.XLoadQueryFont)
#define XLookupString (xlib_ready(), Xlib.XLookupString)
#define XMapWindow (xlib_ready(), Xlib.XMapWindow)
#define XMoveWindow (xlib_ready(), Xlib.XMoveWindow)
#define XNextEvent (xlib_ready(), Xlib.XNextEvent)
// Macros of Xlib.h such as DefaultScreen and ConnectionNumber read fields of the open display, so
// they need no entry either.
#define XOpenDisplay (xlib_ready(), Xlib.XOpenDisplay)
#define XPending (xlib_ready(), Xlib.XPending)
#define XPutImage (xlib_ready(), Xlib.XPutImage)
#define XQueryPointer (xlib_ready(), Xlib.XQueryPointer)
#define XRaiseWindow (xlib_ready(), Xlib.XRaiseWindow)
#define XResizeWindow (xlib_ready(), Xlib.XResizeWindow)
#define XSelectInput (xlib_ready(), Xlib.XSelectInput)
#define XSendEvent (xlib_ready(), Xlib.XSendEvent)
#define XSetErrorHandler (xlib_ready(), Xlib.XSetErrorHandler)
#define XSetIOErrorHandler (xlib_ready(), Xlib.XSetIOErrorHandler)
#define XSetForeground (xlib_ready(), Xlib.XSetForeground)
#define XSetSelectionOwner (xlib_ready(), Xlib.XSetSelectionOwner)
#define XSetTransientForHint (xlib_ready(), Xlib.XSetTransientForHint)
#define XSetWMNormalHints (xlib_ready(), Xlib.XSetWMNormalHints)
#define XSetWMProperties (xlib_ready(), Xlib.XSetWMProperties)
#define XSetWMProtocols (xlib_ready(), Xlib.XSetWMProtocols)
#define XStoreBytes (xlib_ready(), Xlib.XStoreBytes)
#define XStringListToTextProperty (xlib_ready(), Xlib.XStringListToTextProperty)
#define XSync (xlib_ready(), Xlib.XSync)
#define XTextExtents (xlib_ready(), Xlib.XTextExtents)
#define XUnmapWindow (xlib_ready(), Xlib.XUnmapWindow)
#define XtAddCallback (xlib_ready(), Xlib.XtAddCallback)
#define XtAppGetExitFlag (xlib_ready(), Xlib.XtAppGetExitFlag)
#define XtAppNextEvent (xlib_ready(), Xlib.XtAppNextEvent)
#define XtAppSetExitFlag (xlib_ready(), Xlib.XtAppSetExitFlag)
#define XtCreateApplicationContext (xlib_ready(), Xlib.XtCreateApplicationContext)
#define XtDestroyApplicationContext (xlib_ready(), Xlib.XtDestroyApplicationContext)
#define XtDispatchEvent (xlib_ready(), Xlib.XtDispatchEvent)
#define XtOpenDisplay (xlib_ready(), Xlib.XtOpenDisplay)
#define XtRealizeWidget (xlib_ready(), Xlib.XtRealizeWidget)
#define XtToolkitInitialize (xlib_ready(), Xlib.XtToolkitInitialize)
// The pointer type keeps the ellipsis of the declaration, so the variable argument list is passed
// as in a direct call.
#define XtVaAppCreateShell (xlib_ready(), Xlib.XtVaAppCreateShell)
#define XtVaCreateManagedWidget (xlib_ready(), Xlib.XtVaCreateManagedWidget)
#define XtWidgetToApplicationContext (xlib_ready(), Xlib.XtWidgetToApplicationContext)
#define XtWindow (xlib_ready(), Xlib.XtWindow)
// The star undoes the extra level of the field, so the expression is the class pointer itself,
// read from the library's variable at each use. It binds tighter than the comma, so xlib_ready
// runs before the field is read.
#define applicationShellWidgetClass (xlib_ready(), *Xlib.applicationShellWidgetClass)
#define commandWidgetClass (xlib_ready(), *Xlib.commandWidgetClass)
#define dialogWidgetClass (xlib_ready(), *Xlib.dialogWidgetClass)
#define panedWidgetClass (xlib_ready(), *Xlib.panedWidgetClass)
