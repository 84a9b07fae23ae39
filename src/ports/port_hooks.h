// The port layer's plug-in rows: what one device calls that another part of the port layer or
// the window layer supplies. Every row starts as a stand-in that does the no-subsystem thing, so
// no caller tests for null; ports_subsystem_init and the window layer's init fill them.
#pragma once

struct CallbackFrame;

struct PortHookTable {
    // the window layer's security question: 1 allow, 2 allow all, 0 deny, -1 no way to ask
    int (*security_ask)(const char* prompt);
    // the console's break word is `signal`: Escape goes to the system port as an event
    void (*escape_signal)();
    // a callback of a routine came in through its entry point
    void (*callback_run)(int slot, int group, CallbackFrame* frame);
    // the terminal back in raw mode after a child had it
    void (*term_raw_again)();
    // the ports closed on a fatal exit, after the terminal was restored
    void (*close_all_ports)();
    // an exited child the reaper collected: the system port queues [child pid code]
    void (*child_event)(int pid, int code);
};

extern PortHookTable PortHooks;
