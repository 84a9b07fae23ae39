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

#define XLIB_CALL(name) decltype(&::name) name;
#define XLIB_CLASS(name) WidgetClass* name;
struct XlibCalls {
    XLIB_CALLS(XLIB_CALL)
    XLIB_CLASSES(XLIB_CLASS)
};
extern XlibCalls xlib;
extern int xlib_state;   // 0 not tried, 1 loaded, -1 not available

// Loads the libraries and fills the table once; false when they are not there.
bool xlib_load();
inline bool xlib_ready() { return xlib_state > 0 || xlib_load(); }

// Every call goes through the table, loaded on demand (the entry points check xlib_load first).
#define XAllocClassHint (xlib_ready(), xlib.XAllocClassHint)
#define XAllocColor (xlib_ready(), xlib.XAllocColor)
#define XAllocSizeHints (xlib_ready(), xlib.XAllocSizeHints)
#define XAllocWMHints (xlib_ready(), xlib.XAllocWMHints)
#define XChangeProperty (xlib_ready(), xlib.XChangeProperty)
#define XCloseDisplay (xlib_ready(), xlib.XCloseDisplay)
#define XConvertSelection (xlib_ready(), xlib.XConvertSelection)
#define XCopyArea (xlib_ready(), xlib.XCopyArea)
#define XCreateColormap (xlib_ready(), xlib.XCreateColormap)
#define XCreateGC (xlib_ready(), xlib.XCreateGC)
#define XCreateImage (xlib_ready(), xlib.XCreateImage)
#define XCreatePixmap (xlib_ready(), xlib.XCreatePixmap)
#define XCreateSimpleWindow (xlib_ready(), xlib.XCreateSimpleWindow)
#define XCreateWindow (xlib_ready(), xlib.XCreateWindow)
#define XDestroyWindow (xlib_ready(), xlib.XDestroyWindow)
#define XDrawString (xlib_ready(), xlib.XDrawString)
#define XFetchBytes (xlib_ready(), xlib.XFetchBytes)
#define XFillRectangle (xlib_ready(), xlib.XFillRectangle)
#define XFlush (xlib_ready(), xlib.XFlush)
#define XFree (xlib_ready(), xlib.XFree)
#define XFreeColormap (xlib_ready(), xlib.XFreeColormap)
#define XFreeColors (xlib_ready(), xlib.XFreeColors)
#define XFreeFont (xlib_ready(), xlib.XFreeFont)
#define XFreeFontNames (xlib_ready(), xlib.XFreeFontNames)
#define XFreeGC (xlib_ready(), xlib.XFreeGC)
#define XFreePixmap (xlib_ready(), xlib.XFreePixmap)
#define XGetErrorText (xlib_ready(), xlib.XGetErrorText)
#define XGetGeometry (xlib_ready(), xlib.XGetGeometry)
#define XGetImage (xlib_ready(), xlib.XGetImage)
#define XGetSelectionOwner (xlib_ready(), xlib.XGetSelectionOwner)
#define XGetVisualInfo (xlib_ready(), xlib.XGetVisualInfo)
#define XGetWMNormalHints (xlib_ready(), xlib.XGetWMNormalHints)
#define XGetWindowProperty (xlib_ready(), xlib.XGetWindowProperty)
#define XInternAtom (xlib_ready(), xlib.XInternAtom)
#define XListFonts (xlib_ready(), xlib.XListFonts)
#define XListPixmapFormats (xlib_ready(), xlib.XListPixmapFormats)
#define XLoadQueryFont (xlib_ready(), xlib.XLoadQueryFont)
#define XLookupString (xlib_ready(), xlib.XLookupString)
#define XMapWindow (xlib_ready(), xlib.XMapWindow)
#define XMoveWindow (xlib_ready(), xlib.XMoveWindow)
#define XNextEvent (xlib_ready(), xlib.XNextEvent)
#define XOpenDisplay (xlib_ready(), xlib.XOpenDisplay)
#define XPending (xlib_ready(), xlib.XPending)
#define XPutImage (xlib_ready(), xlib.XPutImage)
#define XQueryPointer (xlib_ready(), xlib.XQueryPointer)
#define XRaiseWindow (xlib_ready(), xlib.XRaiseWindow)
#define XResizeWindow (xlib_ready(), xlib.XResizeWindow)
#define XSelectInput (xlib_ready(), xlib.XSelectInput)
#define XSendEvent (xlib_ready(), xlib.XSendEvent)
#define XSetErrorHandler (xlib_ready(), xlib.XSetErrorHandler)
#define XSetForeground (xlib_ready(), xlib.XSetForeground)
#define XSetSelectionOwner (xlib_ready(), xlib.XSetSelectionOwner)
#define XSetTransientForHint (xlib_ready(), xlib.XSetTransientForHint)
#define XSetWMNormalHints (xlib_ready(), xlib.XSetWMNormalHints)
#define XSetWMProperties (xlib_ready(), xlib.XSetWMProperties)
#define XSetWMProtocols (xlib_ready(), xlib.XSetWMProtocols)
#define XStoreBytes (xlib_ready(), xlib.XStoreBytes)
#define XStringListToTextProperty (xlib_ready(), xlib.XStringListToTextProperty)
#define XSync (xlib_ready(), xlib.XSync)
#define XTextExtents (xlib_ready(), xlib.XTextExtents)
#define XUnmapWindow (xlib_ready(), xlib.XUnmapWindow)
#define XtAddCallback (xlib_ready(), xlib.XtAddCallback)
#define XtAppGetExitFlag (xlib_ready(), xlib.XtAppGetExitFlag)
#define XtAppNextEvent (xlib_ready(), xlib.XtAppNextEvent)
#define XtAppSetExitFlag (xlib_ready(), xlib.XtAppSetExitFlag)
#define XtCreateApplicationContext (xlib_ready(), xlib.XtCreateApplicationContext)
#define XtDestroyApplicationContext (xlib_ready(), xlib.XtDestroyApplicationContext)
#define XtDispatchEvent (xlib_ready(), xlib.XtDispatchEvent)
#define XtOpenDisplay (xlib_ready(), xlib.XtOpenDisplay)
#define XtRealizeWidget (xlib_ready(), xlib.XtRealizeWidget)
#define XtToolkitInitialize (xlib_ready(), xlib.XtToolkitInitialize)
#define XtVaAppCreateShell (xlib_ready(), xlib.XtVaAppCreateShell)
#define XtVaCreateManagedWidget (xlib_ready(), xlib.XtVaCreateManagedWidget)
#define XtWidgetToApplicationContext (xlib_ready(), xlib.XtWidgetToApplicationContext)
#define XtWindow (xlib_ready(), xlib.XtWindow)
#define applicationShellWidgetClass (xlib_ready(), *xlib.applicationShellWidgetClass)
#define commandWidgetClass (xlib_ready(), *xlib.commandWidgetClass)
#define dialogWidgetClass (xlib_ready(), *xlib.dialogWidgetClass)
#define panedWidgetClass (xlib_ready(), *xlib.panedWidgetClass)
