// The modal dialogs on the X Toolkit with the Athena widgets: a message box and the security
// question. Relies on Xt and Xaw on a display connection of their own, on the error system's
// fatal exit and on the security policy's allow-all.
#include "gui/dialog.h"
#include <cstdint>
#include <string>
#include "gui/window.h"
#include "interp/error.h"
#include "interp/hooks.h"
#include "interp/options.h"
#include "ports/port.h"
#include "ports/port_hooks.h"
#include "ports/security.h"
// The toolkit's resource names as string literals, not offsets into its tables: the toolkit is
// opened on first use (xlib.h), so nothing here may refer to its data.
#define XTSTRINGDEFINES
// The toolkit's own Position (a coordinate) under another name, apart from the core's.
#define Position XtPosition
#include <X11/Intrinsic.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xaw/Command.h>
#include <X11/Xaw/Dialog.h>
#include <X11/Xaw/Paned.h>
#include "gui/xlib.h"   // last: it routes the X calls below through its table
#undef Position

static int DialogResult;

static void dialog_pressed(Widget w, XtPointer number, XtPointer call) {
    DialogResult = (int)(intptr_t)number;
    XtAppSetExitFlag(XtWidgetToApplicationContext(w));
}

// Input another client sent (XSendEvent) could answer the question in the user's place: only
// what comes from the devices reaches the buttons.
static bool dialog_forged(const XEvent* event) {
    if (!event->xany.send_event) return false;
    switch (event->type) {
    case ButtonPress: case ButtonRelease: case KeyPress: case KeyRelease:
    case MotionNotify: case EnterNotify: case LeaveNotify:
        return true;
    default:
        return false;
    }
}

static void dialog_button(Widget parent, const char* name, const char* label, int number) {
    Widget b = XtVaCreateManagedWidget(name, commandWidgetClass, parent, XtNlabel, label, nullptr);
    XtAddCallback(b, XtNcallback, dialog_pressed, (XtPointer)(intptr_t)number);
}

int dialog_message(const char* text, const char* title, bool four_buttons) {
    static bool toolkit_ready;
    if (!xlib_load()) return 0;   // as without a display
    if (!toolkit_ready) {
        XtToolkitInitialize();
        toolkit_ready = true;
    }
    XtAppContext app = XtCreateApplicationContext();
    int argc = 0;
    char* argv[] = {nullptr};
    Display* display = XtOpenDisplay(app, nullptr, "vantu", title, nullptr, 0, &argc, argv);
    if (!display) {
        XtDestroyApplicationContext(app);
        return 0;
    }
    Widget shell = XtVaAppCreateShell("vantu", title, applicationShellWidgetClass, display,
                                      XtNtitle, title, XtNiconName, title, nullptr);
    Widget pane = shell ? XtVaCreateManagedWidget("Window", panedWidgetClass, shell, nullptr) : nullptr;
    if (!pane) {
        XtDestroyApplicationContext(app);
        return 0;
    }
    Widget dialog = XtVaCreateManagedWidget("RSD", dialogWidgetClass, pane, XtNlabel, text, nullptr);
    if (four_buttons) {
        dialog_button(dialog, "RSD1", "Yes", 0);
        dialog_button(dialog, "RSD2", "Allow All", 1);
        dialog_button(dialog, "RSD3", "No", 2);
        dialog_button(dialog, "RSD4", "Quit", 3);
    } else {
        dialog_button(dialog, "RD", "OK", 0);
    }
    XtRealizeWidget(shell);
    // Taking part in the window manager's close keeps it from killing the connection (which
    // would end the process); a close answers OK, or No to the security question.
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom close = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, XtWindow(shell), &close, 1);
    // Only this connection is read: Varo's events and timers wait until the answer.
    while (!XtAppGetExitFlag(app)) {
        XEvent event;
        XtAppNextEvent(app, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols &&
            (Atom)event.xclient.data.l[0] == close) {
            DialogResult = four_buttons ? 2 : 0;
            break;
        }
        if (!dialog_forged(&event)) XtDispatchEvent(&event);
    }
    XtDestroyApplicationContext(app);   // closes the display connection too
    return 1;
}

// The box waits for its OK, and a CGI run or a batch job (-w) has nobody to click it: there
// it is shown only while a window of the program is open, whose user is looking at it. The
// message has reached standard error anyway.
static bool error_box_wanted() {
    if (Options.flags & OPT_CGI) return false;
    if (Options.flags & OPT_NO_CONSOLE) return WinList != nullptr;
    return true;
}

void dialog_error_box(const char* text) {
    if (error_box_wanted()) dialog_message(text, "VANTU - Error", false);
}

int dialog_security_prompt(const char* request) {
    std::string text = "VANTU - Security Check:\n";
    text += request;
    for (size_t at = text.find(": "); at != std::string::npos; at = text.find(": ", at + 2))
        text[at + 1] = '\n';
    // Said outright: the answer lifts every restriction, not only this one.
    text += "\nAllow All allows every kind of access for the rest of this run.";
    if (dialog_message(text.c_str(), "VANTU - Security Check", true)) {
        switch (DialogResult) {
        case 0: return 1;
        case 1: sec_allow_all(); return 1;
        case 2: return 0;
        default: break;
        }
    }
    return 3;   // quit, or no dialog: the security check ends the program, naming the operation
}

// The security check's hook answers 1 allow, 0 deny; allow-all is already in force.
static int dialog_ask(const char* prompt) { return dialog_security_prompt(prompt); }

void dialog_install_hooks() {
    PortHooks.security_ask = dialog_ask;
    Hooks.fatal_box = dialog_error_box;
}
