// The event scheme (the queue of window events, ready while not empty; the activity mode) and
// the clipboard scheme (copy reads the X clipboard, insert writes it).
// Relies on the port layer (ports/port.h), the wait loop, the event queue and the clipboard.
#include "gui/event_port.h"
#include "gui/clip.h"
#include "gui/event.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/function.h"
#include "interp/series.h"
#include "interp/symbol.h"
#include "interp/types.h"
#include "ports/port.h"
#include "ports/port_direct.h"
#include "ports/scheme.h"
#include "ports/wait.h"

// The [word value] block of get-modes: an unset `activity` gets the activity flag, cleared.
static void sch_event_modes(const Cell* modes) {
    if (!type_is_any_block(modes->type)) return;
    Series* s = val_series(modes);
    uint32_t activity = sym_intern("activity", 0);
    for (uint32_t k = val_index(modes); k + 1 < s->tail; k += 2) {
        Cell* word = ser_cell(s, k);
        Cell* value = ser_cell(s, k + 1);
        if (type_is_any_word(word->type) && sym_same(val_word_sym(word), activity) && value->type == T_UNSET) {
            val_init_logic(value, EventActivity);
            EventActivity = false;
        }
    }
}

static Cell* event_act(Context* frame, const Cell*, int action) {
    switch (action) {
    case A_PICK:
        if (event_queue_pick(ResultCell)) return ResultCell;
        return NoneCell;
    case A_GET_MODES: sch_event_modes(arg(frame, PORT_ACTION_ARG_VALUE)); return UnsetCell;
    default: port_bad_action(action);
    }
}

static const DirectScheme EventDirect = {PF_PASS_THRU, nullptr, nullptr, event_act};

Cell* sch_event(Context* frame, int action) { return port_direct_action(frame, action, &EventDirect); }

int sch_event_wait(WaitItem* item, const Cell* port) {
    item->kind = WAIT_EVENT;
    item->port = *port;
    return event_queue_count() ? 1 : 0;
}

static Cell* clipboard_act(Context* frame, const Cell*, int action) {
    switch (action) {
    case A_COPY: {
        std::string text = clip_read();
        val_init_series(ResultCell, T_STRING, ser_make_string(text.data(), text.size()), 0);
        return ResultCell;
    }
    case A_INSERT: {
        const Cell* value = arg(frame, ACTION_INSERT_ARG_VALUE);
        if (type_is_any_string(value->type)) {
            Series* s = val_series(value);
            uint32_t at = val_index(value) < s->tail ? val_index(value) : s->tail;
            clip_write((const char*)s->data + at, s->tail - at);
        }
        return UnsetCell;
    }
    default: port_bad_action(action);
    }
}

static const DirectScheme ClipboardDirect = {PF_PASS_THRU, nullptr, nullptr, clipboard_act};

Cell* sch_clipboard(Context* frame, int action) { return port_direct_action(frame, action, &ClipboardDirect); }

// Items of kind 6 wait for the event queue; X events reach it through the connection's item.
static int sch_event_check(fd_set*, fd_set*, fd_set*) { return event_queue_count() > 0; }
static const WaitSource EventSource = {"event", wait_kind_bit(WAIT_EVENT), nullptr, sch_event_check, nullptr};

static const SchemeRow VaroRows[] = {{"event", sch_event, sch_event_wait, 0, nullptr},
                                     {"clipboard", sch_clipboard, nullptr, 0, nullptr}};

void sch_varo_declare() { port_declare_scheme_rows(VaroRows, 2); }

void sch_varo_register() {
    port_register_scheme_rows(VaroRows, 2, nullptr);
    wait_source_register(&EventSource);
    clip_init();
}
