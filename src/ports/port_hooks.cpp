// The stand-ins of the port layer's plug-in rows: no question can be asked, nothing to post,
// run, restore or close, and an exited child is dropped.
#include "port_hooks.h"

static int no_security_ask(const char*) { return -1; }
static void no_escape_signal() {}
static void no_callback_run(int, int, CallbackFrame*) {}
static void no_term_raw_again() {}
static void no_close_all_ports() {}
static void no_child_event(int, int) {}

PortHookTable PortHooks = {
    no_security_ask, no_escape_signal, no_callback_run, no_term_raw_again, no_close_all_ports,
    no_child_event,
};
