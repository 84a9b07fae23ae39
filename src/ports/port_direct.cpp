// The skeleton of the small direct ports. Relies on the port layer's fields.
#include "ports/port_direct.h"

Cell* port_direct_action(Context* frame, int action, const DirectScheme* scheme) {
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    switch (action) {
    case A_INIT: *ResultCell = port; return ResultCell;
    case A_OPEN: {
        if (scheme->open) scheme->open(&port);
        Context* st = port_state(&port);
        port_state_set_flags(st, port_state_flags(st) | PF_DIRECT | scheme->open_flags);
        // With an empty tail, type_port lets reads through at position 0 only, where a direct
        // port's next unit is.
        port_state_set_int(st, PS_TAIL, 0);
        return UnsetCell;
    }
    case A_CLOSE:
        if (scheme->close) scheme->close(&port);
        return UnsetCell;
    // None makes type_port go on to port_awake for the answer.
    case A_AWAKE: return NoneCell;
    default:
        // Without an act function, every action not handled above is refused.
        if (!scheme->act) port_bad_action(action);
        return scheme->act(frame, &port, action);
    }
}
