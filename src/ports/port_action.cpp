// The actions the port layer sends itself, on a stack of reusable frames, the calls that go
// straight to a port's scheme, and the messages of the layer's errors.
// Relies on scheme.cpp for the registry.
#include "port.h"
#include "ports/port_parts.h"
#include "ports/scheme.h"
#include <cstdio>

// ---- action frames: a stack of reusable frames for actions the layer sends itself ----

static Cell* ActionFramesCell;
// Frames below this depth are in use; those from it upwards are free to be taken again.
static uint32_t ActionFrameDepth;
enum { ACTION_FRAME_SLOTS = 15 };

// Nested actions each take the next frame. Frames stay on the list, so once a nesting three deep
// has been reached, later calls up to that depth allocate nothing.
static Context* port_frame_take() {
    if (!ActionFramesCell) {
        ActionFramesCell = mem_root_block(ser_make_block(nullptr, 8));
    }
    Series* list = val_series(ActionFramesCell);
    // Checked before the depth is raised, so a refused call has no frame to give back.
    if (ActionFrameDepth >= 4096) err_raise_text(ERR_LIMIT_HIT, "port action depth");
    if (ActionFrameDepth >= list->tail) {
        Context* ctx = ctx_make(nullptr, ACTION_FRAME_SLOTS, false);
        Cell c;
        val_init_object(&c, T_OBJECT, ctx);
        *ser_append_cell(val_series(ActionFramesCell)) = c;
    }
    Context* f = val_context(ser_cell(val_series(ActionFramesCell), ActionFrameDepth++));
    // Arguments that the caller does not fill in must read as none.
    for (uint32_t i = 0; i < ACTION_FRAME_SLOTS; i++) val_init_none(ctx_value(f, i));
    return f;
}

// A frame given back is emptied: a port left in it would stay reachable, and open, until
// the frame is used again.
struct FrameTaken {
    Context* frame;
    FrameTaken() : frame(port_frame_take()) {}
    // Frames go back in the reverse order of taking, so lowering the depth by one frees the right
    // one.
    ~FrameTaken() {
        for (uint32_t i = 0; i < ACTION_FRAME_SLOTS; i++) val_init_none(ctx_value(frame, i));
        ActionFrameDepth--;
    }
};

// No frame may be in use here: giving one back after the reset would take the depth below zero,
// where it wraps.
void port_frames_reset() {
    ActionFramesCell = nullptr;
    ActionFrameDepth = 0;
}

// A null argument leaves its slot at none.
static void port_fill_frame(Context* f, const Cell* port, const Cell* a1, const Cell* a2, const Cell* a3) {
    *ctx_value(f, ACTIONS_ARG_SUBJECT) = *port;
    if (a1) *ctx_value(f, PORT_ACTION_ARG_VALUE) = *a1;
    if (a2) *ctx_value(f, PORT_ACTION_ARG_VALUE2) = *a2;
    if (a3) *ctx_value(f, PORT_ACTION_ARG_VALUE3) = *a3;
}

// Goes through type_port, so the open check and the buffer handling apply, unlike
// port_scheme_call, which goes straight to the scheme.
Cell* port_do_action(const Cell* port, int action, const Cell* a1, const Cell* a2, const Cell* a3) {
    FrameTaken t;
    port_fill_frame(t.frame, port, a1, a2, a3);
    // The result is copied before the frame is emptied on return, as it may point into one of the
    // frame's slots.
    Cell r = *type_port(t.frame, action);
    *ResultCell = r;
    return ResultCell;
}

// An error does not leave this call: it comes back as the result value, and the caller has to tell
// it from an ordinary result by its type.
Cell* port_do_action_guarded(const Cell* port, int action, const Cell* a1, const Cell* a2, const Cell* a3) {
    Cell result, error;
    uint32_t depth = ActionFrameDepth;
    bool ok = err_try([&] { result = *port_do_action(port, action, a1, a2, a3); }, &error);
    // An error can cut through several nested actions, so the depth is put back to what it was
    // before the call.
    ActionFrameDepth = depth;
    *ResultCell = ok ? result : error;
    return ResultCell;
}

// Calls the scheme's handler of the port directly, in a frame of its own.
Cell* port_scheme_call(const Cell* port, int action, const Cell* a1, const Cell* a2, const Cell* a3) {
    FrameTaken t;
    port_fill_frame(t.frame, port, a1, a2, a3);
    Cell r = *port_scheme_action(t.frame, action);
    *ResultCell = r;
    return ResultCell;
}

// PS_FUNC in the port's state selects the handler. There is no open check, so it also serves open
// and close. The frame's subject must be a port with a valid state.
Cell* port_scheme_action(Context* frame, int action) {
    Context* st = port_state(arg(frame, ACTIONS_ARG_SUBJECT));
    int64_t func = port_state_int(st, PS_FUNC);
    SchemeHandler h = port_scheme_handler((int)func);
    if (!h) port_bad_action(action);
    return h(frame, action);
}

Cell* port_scheme_action_for(const Cell* port, int action) {
    return port_scheme_call(port, action, nullptr, nullptr, nullptr);
}

// A result that is not an integer counts as 0, which the write loops treat as a failed write.
int64_t port_scheme_count(const Cell* port, int action, const Cell* buffer) {
    Cell r = *port_scheme_call(port, action, buffer, nullptr, nullptr);
    return r.type == T_INTEGER ? val_int(&r) : 0;
}

// ---- messages ----

[[noreturn]] void port_raise_not_open(const Cell* port) {
    Cell word, text;
    val_init_word(&word, sym_intern("port", 0));
    Series* s = ser_make(64, 1, true);
    ser_set_tail(s, 0);
    Cell* scheme = port_field(port, PO_SCHEME);
    if (type_is_any_word(scheme->type)) ser_append_cstr(s, sym_name(val_word_sym(scheme)));
    ser_append_cstr(s, "://");
    Cell* host = port_field(port, PO_HOST);
    if (host->type != T_STRING) host = port_field(port, PO_TARGET);
    if (type_is_any_string(host->type))
        ser_append_bytes(s, (const char*)val_series(host)->data + val_index(host),
                         val_series(host)->tail > val_index(host) ? val_series(host)->tail - val_index(host) : 0);
    Cell* id = port_field(port, PO_PORT_ID);
    if (id->type == T_INTEGER) {
        char buf[24];
        std::snprintf(buf, sizeof buf, ":%d", val_int(id));
        ser_append_cstr(s, buf);
    }
    val_init_series(&text, T_STRING, s, 0);
    err_raise_arg2(ERR_NOT_OPEN, &word, &text);
}

// The target comes first and the host only stands in for a missing one, the reverse of the order
// in the not-open message.
Cell* port_target_value(const Cell* port) {
    Cell* t = port_field(port, PO_TARGET);
    if (t->type == T_NONE) t = port_field(port, PO_HOST);
    return t;
}

[[noreturn]] void port_raise_write_error(const Cell* port) {
    Cell t = *port_target_value(port);
    err_raise_arg1(ERR_WRITE_ERROR, &t);
}

[[noreturn]] void port_raise_read_error(const Cell* port) {
    Cell t = *port_target_value(port);
    err_raise_arg1(ERR_READ_ERROR, &t);
}
