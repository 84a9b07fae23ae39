// The skeleton of a small direct port (console, system, sound, event, clipboard): the steps
// every one takes (init keeps the port, open marks it direct with an empty tail, close and
// awake have nothing more to do), the scheme's own steps and actions in a row.
// Relies on port.h.
#pragma once
#include "ports/port.h"

struct DirectScheme {
    uint32_t open_flags;                 // set at open besides PF_DIRECT
    void (*open)(const Cell* port);      // before the flags are set: raising refuses the open; may be null
    void (*close)(const Cell* port);     // may be null
    // Every other action; the scheme raises bad-port-action for one it lacks. May be null: none.
    Cell* (*act)(Context* frame, const Cell* port, int action);
};

// The scheme handler's whole body: sch_NAME(frame, action) returns it.
Cell* port_direct_action(Context* frame, int action, const DirectScheme* scheme);
