// The port! datatype handler: the open check, series actions on buffered, direct and seek ports,
// the whole-content read at open, line-end conversion, write buffering and close; the open list
// and the shutdown are port_list.cpp. Relies on scheme.cpp for the registry and port_make, and
// on the series handlers for buffers.
#include "port.h"
#include "ports/scheme.h"
#include "interp/boot.h"
#include "interp/debug.h"
#include "interp/mold.h"
#include "interp/function.h"
#include "interp/hooks.h"
#include <string>

// ---- field access ----

void port_init_value(Cell* c, Context* port_object) {
    val_clear(c, T_PORT);
    c->p.obj.context = port_object;
    c->p.obj.code = 0;
}

Cell* port_field(const Cell* port, int field) {
    Context* ctx = port_ctx(port);
    if (!ctx || (uint32_t)field >= ctx_slots(ctx)) err_raise_arg1(ERR_INVALID_SPEC, port);
    return ctx_value(ctx, field);
}

Context* port_state(const Cell* port) {
    Cell* s = port_field(port, PO_STATE);
    if (s->type != T_OBJECT || ctx_slots(val_context(s)) <= PS_OUT_BUFFER) err_raise_arg1(ERR_INVALID_SPEC, port);
    return val_context(s);
}

Cell* port_state_field(Context* state, int field) { return ctx_value(state, field); }

uint32_t port_state_flags(Context* state) {
    Cell* f = port_state_field(state, PS_FLAGS);
    return f->type == T_INTEGER ? (uint32_t)val_int(f) : 0;
}

void port_state_set_flags(Context* state, uint32_t flags) { val_init_integer(port_state_field(state, PS_FLAGS), (int32_t)flags); }

int64_t port_int64(const Cell* c) {
    if (c->type == T_INTEGER) return val_int(c);
    if (c->type == T_DECIMAL) {
        double d = val_decimal(c);
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return (int64_t)d;
    }
    return 0;
}

int64_t port_state_int(Context* state, int field) { return port_int64(port_state_field(state, field)); }

// Offsets and sizes past 32 bits are kept as decimal!, which holds them exactly up to 2^53.
void port_state_set_int(Context* state, int field, int64_t n) {
    Cell* c = port_state_field(state, field);
    if (n >= INT32_MIN && n <= INT32_MAX) val_init_integer(c, (int32_t)n);
    else val_init_decimal(c, (double)n);
}

Cell* port_local_field(const Cell* port, const char* name) {
    Cell* locals = port_field(port, PO_LOCALS);
    if (locals->type != T_OBJECT) return nullptr;
    int64_t slot = ctx_find_symbol(val_context(locals), sym_intern(name, 0));
    return slot > 0 ? ctx_value(val_context(locals), slot) : nullptr;
}

static void port_set_flag_bits(Context* st, uint32_t on, uint32_t off) { port_state_set_flags(st, (port_state_flags(st) | on) & ~off); }

// ---- action frames: a stack of reusable frames for actions the layer sends itself ----

static Cell* ActionFramesCell;
static uint32_t ActionFrameDepth;
enum { ACTION_FRAME_SLOTS = 15 };

static Context* port_frame_take() {
    if (!ActionFramesCell) {
        ActionFramesCell = mem_root_block(ser_make_block(nullptr, 8));
    }
    Series* list = val_series(ActionFramesCell);
    if (ActionFrameDepth >= 4096) err_raise_text(ERR_LIMIT_HIT, "port action depth");
    if (ActionFrameDepth >= list->tail) {
        Context* ctx = ctx_make(nullptr, ACTION_FRAME_SLOTS, false);
        Cell c;
        val_init_object(&c, T_OBJECT, ctx);
        *ser_append_cell(val_series(ActionFramesCell)) = c;
    }
    Context* f = val_context(ser_cell(val_series(ActionFramesCell), ActionFrameDepth++));
    for (uint32_t i = 0; i < ACTION_FRAME_SLOTS; i++) val_init_none(ctx_value(f, i));
    return f;
}

// A frame given back is emptied: a port left in it would stay reachable, and open, until
// the frame is used again.
struct FrameTaken {
    Context* frame;
    FrameTaken() : frame(port_frame_take()) {}
    ~FrameTaken() {
        for (uint32_t i = 0; i < ACTION_FRAME_SLOTS; i++) val_init_none(ctx_value(frame, i));
        ActionFrameDepth--;
    }
};

void port_frames_reset() {
    ActionFramesCell = nullptr;
    ActionFrameDepth = 0;
}

static void port_fill_frame(Context* f, const Cell* port, const Cell* a1, const Cell* a2, const Cell* a3) {
    *ctx_value(f, ACTIONS_ARG_SUBJECT) = *port;
    if (a1) *ctx_value(f, PORT_ACTION_ARG_VALUE) = *a1;
    if (a2) *ctx_value(f, PORT_ACTION_ARG_VALUE2) = *a2;
    if (a3) *ctx_value(f, PORT_ACTION_ARG_VALUE3) = *a3;
}

Cell* port_do_action(const Cell* port, int action, const Cell* a1, const Cell* a2, const Cell* a3) {
    FrameTaken t;
    port_fill_frame(t.frame, port, a1, a2, a3);
    Cell r = *type_port(t.frame, action);
    *ResultCell = r;
    return ResultCell;
}

Cell* port_do_action_guarded(const Cell* port, int action, const Cell* a1, const Cell* a2, const Cell* a3) {
    Cell result, error;
    uint32_t depth = ActionFrameDepth;
    bool ok = err_try([&] { result = *port_do_action(port, action, a1, a2, a3); }, &error);
    ActionFrameDepth = depth;
    *ResultCell = ok ? result : error;
    return ResultCell;
}

// Calls the scheme's handler of the port directly, in a frame of its own.
static Cell* port_scheme_call(const Cell* port, int action, const Cell* a1, const Cell* a2, const Cell* a3) {
    FrameTaken t;
    port_fill_frame(t.frame, port, a1, a2, a3);
    Cell r = *port_scheme_action(t.frame, action);
    *ResultCell = r;
    return ResultCell;
}

Cell* port_scheme_action(Context* frame, int action) {
    Context* st = port_state(arg(frame, ACTIONS_ARG_SUBJECT));
    int64_t func = port_state_int(st, PS_FUNC);
    SchemeHandler h = port_scheme_handler((int)func);
    if (!h) port_bad_action(action);
    return h(frame, action);
}

static Cell* port_scheme_action_for(const Cell* port, int action) {
    return port_scheme_call(port, action, nullptr, nullptr, nullptr);
}

static int64_t port_scheme_count(const Cell* port, int action, const Cell* buffer) {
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

static Cell* port_target_value(const Cell* port) {
    Cell* t = port_field(port, PO_TARGET);
    if (t->type == T_NONE) t = port_field(port, PO_HOST);
    return t;
}

[[noreturn]] static void port_raise_write_error(const Cell* port) {
    Cell t = *port_target_value(port);
    err_raise_arg1(ERR_WRITE_ERROR, &t);
}

[[noreturn]] static void port_raise_read_error(const Cell* port) {
    Cell t = *port_target_value(port);
    err_raise_arg1(ERR_READ_ERROR, &t);
}

// ---- line ends ----

// Each whole occurrence of the terminator becomes one LF.
static uint64_t port_convert_terminator(uint8_t* b, uint64_t n, const uint8_t* term, uint64_t tn) {
    if (tn == 0) return n;
    uint64_t o = 0;
    for (uint64_t i = 0; i < n;) {
        if (i + tn <= n && std::memcmp(b + i, term, tn) == 0) {
            b[o++] = '\n';
            i += tn;
        } else {
            b[o++] = b[i++];
        }
    }
    b[o] = 0;
    return o;
}

static Series* port_with_text(Context* st) {
    Cell* w = port_state_field(st, PS_WITH);
    return type_is_any_string(w->type) ? val_series(w) : nullptr;
}

static Series* port_split_lines(Series* text) {
    Series* block = ser_make_block(nullptr, 16);
    GcHold hold;
    uint64_t start = 0;
    for (uint64_t i = 0; i < text->tail; i++) {
        if (text->data[i] != '\n') continue;
        val_init_string(ser_append_cell(block), (const char*)text->data + start, i - start);
        start = i + 1;
    }
    if (start < text->tail) val_init_string(ser_append_cell(block), (const char*)text->data + start, text->tail - start);
    return block;
}

// ---- writing ----

static uint64_t port_buffer_size(const Cell* port) {
    Cell* b = port_field(port, PO_BUFFER_SIZE);
    if (b->type == T_INTEGER && val_int(b) > 0) return (uint64_t)val_int(b);
    return PORT_BUFFER_DEFAULT;
}

// Writes len bytes of the value from its index, completing short writes; failures raise.
static void port_write_through(const Cell* port, Context* st, const Cell* value, uint64_t len) {
    Cell v = *value;
    GcProtect keep;
    gc_protect_value(&v);
    while (len > 0) {
        port_state_set_int(st, PS_NUM, (int64_t)len);
        int64_t n = port_scheme_count(port, A_WRITE, &v);
        if (n <= 0) port_raise_write_error(port);
        if ((uint64_t)n > len) n = (int64_t)len;
        v.p.ser.index += (uint64_t)n;
        len -= (uint64_t)n;
    }
}

static void port_out_flush(const Cell* port, Context* st, Series* out) {
    if (!out->tail) return;
    Cell v;
    val_init_series(&v, T_STRING, out, 0);
    port_write_through(port, st, &v, out->tail);
    ser_set_tail(out, 0);
}

static void port_out_copy(const Cell* port, Context* st, Series* out, const uint8_t* b, uint64_t n, Series* term) {
    uint64_t room = out->allocated > 1 ? out->allocated - 1 : 1;
    for (uint64_t i = 0; i < n; i++) {
        if (b[i] == '\n' && term) {
            for (uint32_t k = 0; k < term->tail; k++) {
                if (out->tail >= room) port_out_flush(port, st, out);
                ser_append(out, term->data + k, 1);
            }
            continue;
        }
        if (out->tail >= room) port_out_flush(port, st, out);
        ser_append(out, b + i, 1);
    }
}

void port_buffer_write(const Cell* port_in, const Cell* value) {
    Cell port = *port_in;
    Context* st = port_state(&port);
    uint32_t fl = port_state_flags(st);
    if (!(fl & (PF_WRITE | PF_APPEND))) return;
    Series* term = port_with_text(st);
    bool plain_lf = term && term->tail == 1 && term->data[0] == '\n';
    if (!(fl & PF_LINES) && type_is_any_string(value->type) && ((fl & PF_BINARY) || plain_lf || !term)) {
        Series* s = val_series(value);
        uint64_t n = s->tail > val_index(value) ? s->tail - val_index(value) : 0;
        if (n) port_write_through(&port, st, value, n);
        return;
    }
    Cell* ob = port_state_field(st, PS_OUT_BUFFER);
    if (ob->type != T_STRING) {
        Series* s = ser_make(port_buffer_size(&port) + 1, 1, false);
        ser_set_tail(s, 0);
        val_init_series(port_state_field(st, PS_OUT_BUFFER), T_STRING, s, 0);
        ob = port_state_field(st, PS_OUT_BUFFER);
    }
    Series* out = val_series(ob);
    ser_set_tail(out, 0);
    if (fl & PF_LINES) {
        const Cell* items = value;
        uint64_t count = 1;
        if (type_is_any_block(value->type)) {
            Series* b = val_series(value);
            items = ser_cell(b, val_index(value));
            count = b->tail > val_index(value) ? b->tail - val_index(value) : 0;
        }
        for (uint64_t i = 0; i < count; i++) {
            const Cell* line = items + i;
            if (!type_is_any_string(line->type)) err_raise(ERR_BLOCK_LINES);
            Series* s = val_series(line);
            uint64_t n = s->tail > val_index(line) ? s->tail - val_index(line) : 0;
            port_out_copy(&port, st, out, s->data + val_index(line), n, term);
            static const uint8_t lf = '\n';
            port_out_copy(&port, st, out, &lf, 1, term);
            items = type_is_any_block(value->type) ? ser_cell(val_series(value), val_index(value)) : value;
        }
    } else {
        if (!type_is_any_string(value->type)) return;
        Series* s = val_series(value);
        uint64_t n = s->tail > val_index(value) ? s->tail - val_index(value) : 0;
        port_out_copy(&port, st, out, s->data + val_index(value), n, term);
    }
    port_out_flush(&port, st, out);
}

// ---- reading ----

// One device read of up to num bytes appended to the buffer; the CR-pending rule applied.
static int64_t port_read(const Cell* port, Context* st, Cell* buffer) {
    for (;;) {
        Series* b = val_series(buffer);
        uint64_t before = b->tail;
        int64_t n = port_scheme_count(port, A_READ, buffer);
        b = val_series(buffer);
        uint32_t fl = port_state_flags(st);
        if (n > 0 && (fl & PF_CR_PENDING)) {
            port_set_flag_bits(st, 0, PF_CR_PENDING);
            if (before < b->tail && b->data[before] == '\n') {
                ser_remove(b, before, 1);
                if (--n == 0) continue;
            }
        }
        return n;
    }
}

// The read action of the layer (read-io): direct ports hand out read-ahead bytes first.
static Cell* port_action_read(Context* frame, const Cell* port, Context* st) {
    Cell* buffer = arg(frame, PORT_ACTION_ARG_VALUE);
    uint32_t fl = port_state_flags(st);
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if ((fl & PF_DIRECT) && type_is_any_string(in->type) && val_series(in)->tail && type_is_any_string(buffer->type)) {
        Series* ib = val_series(in);
        int64_t want = port_state_int(st, PS_NUM);
        uint64_t take = want > 0 && (uint64_t)want < ib->tail ? (uint64_t)want : ib->tail;
        ser_append(val_series(buffer), ib->data, take);
        ser_remove(ib, 0, (int64_t)take);
        if ((int64_t)take >= want) {
            val_init_integer(ResultCell, (int32_t)take);
            return ResultCell;
        }
        port_state_set_int(st, PS_NUM, want - (int64_t)take);
        Cell b = *buffer;
        int64_t n = port_read(port, st, &b);
        val_init_integer(ResultCell, (int32_t)(n < 0 ? n : (int64_t)take + n));
        return ResultCell;
    }
    Cell b = *buffer;
    int64_t n = port_read(port, st, &b);
    val_init_integer(ResultCell, (int32_t)n);
    return ResultCell;
}

// Whole content of a buffered port at open.
static void port_read_content(const Cell* port, Context* st) {
    Cell* sz = port_field(port, PO_SIZE);
    int64_t size = port_int64(sz);
    Cell in = *port_state_field(st, PS_IN_BUFFER);
    Series* s = val_series(&in);
    uint32_t fl = port_state_flags(st);
    if (fl & PF_READ) {
        if (size >= 0) {
            for (;;) {
                int64_t want = size > 0 ? size - (int64_t)s->tail : (int64_t)PORT_BUFFER_DEFAULT;
                if (size > 0 && want <= 0) break;
                if (want > PORT_BUFFER_DEFAULT * 64) want = PORT_BUFFER_DEFAULT * 64;
                ser_reserve(s, (uint64_t)want + 1);
                port_state_set_int(st, PS_NUM, want);
                int64_t n = port_read(port, st, &in);
                s = val_series(&in);
                if (n == -1) port_raise_read_error(port);
                if (n < 1) break;
            }
        }
        if (!(fl & PF_BINARY)) {
            Series* term = (fl & PF_WITH) ? port_with_text(st) : nullptr;
            uint64_t n = term ? port_convert_terminator(s->data, s->tail, term->data, term->tail)
                              : ser_convert_line_ends(s->data, s->tail);
            ser_set_tail(s, (uint32_t)n);
            if (fl & PF_LINES) {
                Series* lines = port_split_lines(s);
                val_init_series(port_state_field(st, PS_IN_BUFFER), T_BLOCK, lines, 0);
            }
        } else {
            port_state_field(st, PS_IN_BUFFER)->type = T_BINARY;
        }
        port_state_set_int(st, PS_TAIL, val_series(port_state_field(st, PS_IN_BUFFER))->tail);
    } else {
        if (fl & PF_BINARY) port_state_field(st, PS_IN_BUFFER)->type = T_BINARY;
        if (fl & PF_LINES) val_init_series(port_state_field(st, PS_IN_BUFFER), T_BLOCK, ser_make_block(nullptr, 8), 0);
        port_state_set_int(st, PS_TAIL, 0);
    }
}

static Cell* port_action_open(Context* frame, Cell* port, Context* st) {
    uint32_t fl = port_state_flags(st);
    if (fl & PF_OPEN) {
        Cell t = *port_target_value(port);
        err_raise_arg1(ERR_ALREADY_OPEN, &t);
    }
    // The scheme's C record exists before its open runs. A failed open frees the record it
    // made; one the scheme made at init keeps what the script set (an ssl port's secure mode).
    // A connect still in progress keeps its socket for the next open to complete: that port
    // is listed as open meanwhile, so that the collector and the exit close it.
    int func = (int)port_state_int(st, PS_FUNC);
    const SchemeRow* row = port_field(port, PO_HANDLER)->type == T_OBJECT ? nullptr : port_scheme_row(func);
    bool made = row && row->record_size && !port_record(port, func);
    if (made) port_record_make(port, func);
    Cell error;
    if (!err_try([&] { port_scheme_action(frame, A_OPEN); }, &error)) {
        if (port_has_record(port)) {
            if (port_state_flags(st) & PF_CONNECTING) port_open_list_add(port);
            else if (made) port_record_release(port);
        }
        err_throw(&error);
    }
    if (!type_is_any_string(port_state_field(st, PS_WITH)->type)) val_init_string(port_state_field(st, PS_WITH), "\n", 1);
    port_set_flag_bits(st, PF_OPEN, PF_CLOSED);
    port_open_list_add(port);
    fl = port_state_flags(st);
    if (!(fl & (PF_SEEK | PF_PASS_THRU | PF_DIRECT))) {
        int64_t size = port_int64(port_field(port, PO_SIZE));
        uint64_t room = size > 0 && size < (int64_t)MAX_DATA_BYTES ? (uint64_t)size + 1 : (uint64_t)PORT_BUFFER_DEFAULT;
        Series* s = ser_make(room, 1, false);
        ser_set_tail(s, 0);
        val_init_series(port_state_field(st, PS_IN_BUFFER), T_STRING, s, 0);
        port_read_content(port, st);
    }
    port_set_index(port, 0);
    if ((fl & PF_SEEK) && (fl & PF_APPEND)) port_set_index(port, (uint64_t)port_state_int(st, PS_TAIL));
    *ResultCell = *port;
    return ResultCell;
}

static void port_action_close(Cell* port, Context* st) {
    uint32_t fl = port_state_flags(st);
    if ((fl & PF_CLOSED) && !(fl & PF_OPEN) && !port_has_record(port)) return;
    Cell error;
    bool failed = false;
    if ((fl & PF_OPEN) && (fl & PF_DIRTY) && !(fl & (PF_PASS_THRU | PF_DIRECT | PF_SEEK))) {
        // Never rewrite after a failed truncate: the old content would keep a stale tail.
        Cell r = *port_do_action_guarded(port, A_TRUNCATE, nullptr, nullptr, nullptr);
        if (r.type == T_ERROR && !err_is_throw(&r)) {
            failed = true;
            error = r;
        } else {
            Cell in = *port_state_field(st, PS_IN_BUFFER);
            if (type_is_series(in.type)) {
                in.p.ser.index = 0;
                failed = !err_try([&] { port_buffer_write(port, &in); }, &error);
            }
        }
    }
    Cell r;
    bool closed = err_try([&] { r = *port_scheme_action_for(port, A_CLOSE); }, failed ? nullptr : &error);
    if (!closed) failed = true;
    port_record_release(port);   // also after a failed close: the record's descriptor goes
    port_state_set_flags(st, PF_CLOSED | (fl & PF_KEEP));
    port_open_list_remove(port);
    val_init_unset(port_state_field(st, PS_IN_BUFFER));
    if (failed) err_throw(&error);
}

// ---- direct reads ----

static Series* port_ahead_buffer(const Cell* port, Context* st) {
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if (!type_is_any_string(in->type)) {
        Series* s = ser_make(port_buffer_size(port) + 1, 1, false);
        ser_set_tail(s, 0);
        val_init_series(port_state_field(st, PS_IN_BUFFER), T_STRING, s, 0);
    }
    return val_series(port_state_field(st, PS_IN_BUFFER));
}

// Converts the bytes from `from` to the tail in place: a CR becomes LF and marks CR pending,
// a LF completing a pending CR is dropped; with /with the terminator becomes one LF.
static void port_ahead_convert(Context* st, Series* b, uint64_t from) {
    uint32_t fl = port_state_flags(st);
    if (fl & PF_WITH) {
        Series* t = port_with_text(st);
        if (t) ser_set_tail(b, (uint32_t)port_convert_terminator(b->data, b->tail, t->data, t->tail));
        return;
    }
    bool pending = fl & PF_CR_PENDING;
    uint64_t o = from;
    for (uint64_t i = from; i < b->tail; i++) {
        uint8_t c = b->data[i];
        if (pending && c == '\n') {
            pending = false;
            continue;
        }
        pending = false;
        if (c == '\r') {
            c = '\n';
            pending = true;
        }
        b->data[o++] = c;
    }
    ser_set_tail(b, (uint32_t)o);
    port_set_flag_bits(st, pending ? (uint32_t)PF_CR_PENDING : 0, pending ? 0 : (uint32_t)PF_CR_PENDING);
}

// One device read into the read-ahead buffer; false when the device gave nothing.
// A full buffer is enlarged first, so a long line never reads as the end of data.
static bool port_ahead_fill_once(const Cell* port, Context* st) {
    Series* b = port_ahead_buffer(port, st);
    if (b->allocated < b->tail + 4) ser_reserve(b, b->tail > port_buffer_size(port) ? b->tail : port_buffer_size(port));
    b = val_series(port_state_field(st, PS_IN_BUFFER));
    uint64_t room = b->allocated - b->tail - 2;
    uint64_t from = b->tail;
    port_state_set_int(st, PS_NUM, (int64_t)room);
    Cell bc = *port_state_field(st, PS_IN_BUFFER);
    int64_t n = port_scheme_count(port, A_READ, &bc);
    if (n < 1) {
        port_set_flag_bits(st, PF_DEVICE_EMPTY, 0);
        if (n == 0) port_set_flag_bits(st, PF_END, 0);
        if (n == -1) port_raise_read_error(port);
        return false;
    }
    port_set_flag_bits(st, 0, PF_DEVICE_EMPTY);
    port_ahead_convert(st, val_series(port_state_field(st, PS_IN_BUFFER)), from);
    return true;
}

static int64_t port_find_lf(Series* b) {
    void* p = std::memchr(b->data, '\n', b->tail);
    return p ? (uint8_t*)p - b->data : -1;
}

static bool port_at_end(Context* st) { return port_state_flags(st) & PF_END; }

// Takes one line (without its LF) from the read-ahead buffer; false when there is none.
static bool port_ahead_line(const Cell* port, Context* st, Cell* out) {
    for (;;) {
        Series* b = port_ahead_buffer(port, st);
        int64_t lf = port_find_lf(b);
        if (lf >= 0) {
            val_init_string(out, (const char*)b->data, (uint64_t)lf);
            ser_remove(val_series(port_state_field(st, PS_IN_BUFFER)), 0, lf + 1);
            return true;
        }
        if (port_at_end(st) || !port_ahead_fill_once(port, st)) {
            b = port_ahead_buffer(port, st);
            if (!port_at_end(st) || b->tail == 0) return false;
            val_init_string(out, (const char*)b->data, b->tail);
            ser_set_tail(val_series(port_state_field(st, PS_IN_BUFFER)), 0);
            return true;
        }
    }
}

static Cell* port_read_ahead_device(const Cell* port, Context* st, int64_t count, int action) {
    uint32_t fl = port_state_flags(st);
    Series* s = ser_make((count > 0 ? (uint64_t)count : port_buffer_size(port)) + 1, 1, true);
    ser_set_tail(s, 0);
    Cell buf;
    val_init_series(&buf, T_STRING, s, 0);
    GcProtect keep;
    gc_protect_value(&buf);
    int64_t got = 0, last = 0;
    for (;;) {
        int64_t want = count < 0 ? (int64_t)port_buffer_size(port) : count - got;
        if (want <= 0) break;
        ser_reserve(val_series(&buf), (uint64_t)want + 1);
        port_state_set_int(st, PS_NUM, want);
        last = port_scheme_count(port, A_READ, &buf);
        if (last == -1) port_raise_read_error(port);
        if (last < 1) break;
        got += last;
        if (fl & PF_SEEK) port_state_set_int(st, PS_INDEX, port_state_int(st, PS_INDEX) + last);
    }
    s = val_series(&buf);
    if (action == A_SKIP) {
        val_init_integer(ResultCell, (int32_t)got);
        return ResultCell;
    }
    if (s->tail == 0 && last == 0) return NoneCell;
    if (action == A_PICK) {
        if (s->tail == 0) return NoneCell;
        if (fl & PF_BINARY) val_init_integer(ResultCell, s->data[0]);
        else val_init_char(ResultCell, s->data[0]);
        return ResultCell;
    }
    val_init_series(ResultCell, (fl & PF_BINARY) ? T_BINARY : T_STRING, s, 0);
    return ResultCell;
}

// Reads for direct and seek ports: count units (-1 all), for skip, pick or copy.
static Cell* port_read_ahead(const Cell* port, Context* st, int64_t count, int action) {
    uint32_t fl = port_state_flags(st);
    if (fl & (PF_BINARY | PF_SEEK)) return port_read_ahead_device(port, st, count, action);
    if (fl & PF_LINES) {
        if (action == A_PICK) {
            Cell line;
            if (!port_ahead_line(port, st, &line)) return NoneCell;
            *ResultCell = line;
            return ResultCell;
        }
        Series* block = ser_make_block(nullptr, 8);
        Cell bv;
        val_init_series(&bv, T_BLOCK, block, 0);
        GcProtect keep;
        gc_protect_value(&bv);
        int64_t n = 0;
        for (; count < 0 || n < count; n++) {
            Cell line;
            if (!port_ahead_line(port, st, &line)) break;
            if (action == A_COPY) *ser_append_cell(val_series(&bv)) = line;
        }
        if (action == A_SKIP) {
            val_init_integer(ResultCell, (int32_t)n);
            return ResultCell;
        }
        if (n == 0 && port_at_end(st)) return NoneCell;
        *ResultCell = bv;
        return ResultCell;
    }
    // text: units are characters
    for (;;) {
        Series* b = port_ahead_buffer(port, st);
        bool enough = action == A_PICK ? b->tail >= 1 : (count >= 0 && (int64_t)b->tail >= count);
        if (enough || port_at_end(st)) break;
        if (!port_ahead_fill_once(port, st)) break;
    }
    Series* b = port_ahead_buffer(port, st);
    if (action == A_PICK) {
        if (b->tail == 0) return NoneCell;
        val_init_char(ResultCell, b->data[0]);
        ser_remove(b, 0, 1);
        return ResultCell;
    }
    uint64_t take = count < 0 || (uint64_t)count > b->tail ? b->tail : (uint64_t)count;
    if (action == A_SKIP) {
        ser_remove(b, 0, (int64_t)take);
        val_init_integer(ResultCell, (int32_t)take);
        return ResultCell;
    }
    if (take == 0 && port_at_end(st)) return NoneCell;
    Series* out = ser_copy_bytes(b, 0, take);
    if (take == 0) ser_set_tail(out, 0);
    ser_remove(val_series(port_state_field(st, PS_IN_BUFFER)), 0, (int64_t)take);
    val_init_series(ResultCell, T_STRING, out, 0);
    return ResultCell;
}

bool port_input_pending(Context* st) {
    uint32_t fl = port_state_flags(st);
    if (!(fl & PF_DIRECT) || (fl & PF_END)) return true;
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if (!type_is_any_string(in->type)) return false;
    Series* b = val_series(in);
    if (!b->tail) return false;
    if (fl & PF_LINES) {
        for (uint32_t i = 0; i < b->tail; i++) {
            if (i == 0 && b->data[0] == '\n' && (fl & PF_CR_PENDING)) continue;
            if (b->data[i] == '\n' || b->data[i] == '\r') return true;
        }
        return false;
    }
    return !(b->tail == 1 && b->data[0] == '\n' && (fl & PF_CR_PENDING));
}

// ---- awake and modes ----

Cell* port_awake(const Cell* port) {
    Cell* aw = port_field(port, PO_AWAKE);
    if (aw->type == T_BLOCK) {
        Cell b = *aw;
        return eval_do_block(val_series(&b), val_index(&b));
    }
    if (aw->type == T_FUNCTION) {
        Cell fn = *aw;
        Context* f = fn.p.fn.frame;
        uint32_t params = 0;
        for (uint32_t k = 0; f && k < f->words->tail; k++) {
            if (ctx_key(f, k)->type == T_REFINEMENT) break;
            params++;
        }
        if (params == 1) {
            const Cell* args[1] = {port};
            return func_call_array(&fn, args, 1);
        }
    }
    return NoneCell;
}

struct GenericMode { const char* word; uint32_t sets; uint32_t clears; bool settable; };
static const GenericMode GenericModes[] = {
    {"read", PF_READ, 0, false},       {"write", PF_WRITE, 0, false}, {"binary", PF_BINARY, 0, true},
    {"lines", PF_LINES, PF_BINARY, true}, {"no-wait", PF_NO_WAIT, 0, true}, {"direct", PF_DIRECT, 0, false},
};

static const GenericMode* port_generic_mode(uint32_t symbol) {
    for (const GenericMode& m : GenericModes)
        if (sym_same(symbol, sym_intern(m.word, 0))) return &m;
    return nullptr;
}

static Cell* port_action_get_modes(Context* frame, const Cell* port, Context* st) {
    Cell modes = *arg(frame, PORT_ACTION_ARG_VALUE);
    bool single = type_is_any_word(modes.type);
    Series* pairs = ser_make_block(nullptr, 8);
    Cell pv;
    val_init_series(&pv, T_BLOCK, pairs, 0);
    GcProtect keep;
    gc_protect_value(&pv);
    if (single) {
        Cell* w = ser_append_cell(pairs);
        val_init_word_type(w, T_SET_WORD, val_word_sym(&modes));
        val_init_unset(ser_append_cell(pairs));
    } else if (modes.type == T_BLOCK) {
        Series* s = val_series(&modes);
        bool paired = val_index(&modes) < s->tail && ser_cell(s, val_index(&modes))->type == T_SET_WORD;
        for (uint32_t i = val_index(&modes); i < s->tail; i += paired ? 2 : 1) {
            Cell w = *ser_cell(s, i);
            if (!type_is_any_word(w.type)) err_raise_invalid_arg(&w);
            Cell* k = ser_append_cell(pairs);
            val_init_word_type(k, T_SET_WORD, val_word_sym(&w));
            val_init_unset(ser_append_cell(pairs));
        }
    } else {
        err_raise_invalid_arg(&modes);
    }
    uint32_t fl = port_state_flags(st);
    bool rest = false;
    for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
        uint32_t sym = val_word_sym(ser_cell(pairs, i));
        const GenericMode* m = port_generic_mode(sym);
        if (m) {
            val_init_logic(ser_cell(pairs, i + 1), (fl & m->sets) != 0);
        } else if (sym_same(sym, sym_intern("port-modes", 0))) {
            Series* b = ser_make_block(nullptr, 6);
            Cell bv;
            val_init_series(&bv, T_BLOCK, b, 0);
            for (const GenericMode& g : GenericModes) ser_append_word(b, sym_intern(g.word, 0));
            *ser_cell(pairs, i + 1) = bv;
        } else {
            rest = true;
        }
    }
    if (rest) port_scheme_call(port, A_GET_MODES, &pv, nullptr, nullptr);
    if (single) {
        *ResultCell = *ser_cell(pairs, 1);
        return ResultCell;
    }
    *ResultCell = pv;
    return ResultCell;
}

static Cell* port_action_set_modes(Context* frame, const Cell* port, Context* st) {
    Cell modes = *arg(frame, PORT_ACTION_ARG_VALUE);
    if (modes.type != T_BLOCK) err_raise_invalid_arg(&modes);
    // [word: value ...], each value evaluated; consecutive set-words share the next value
    Series* pairs = ser_make_block(nullptr, 8);
    Cell pv;
    val_init_series(&pv, T_BLOCK, pairs, 0);
    GcProtect keep;
    gc_protect_value(&pv);
    Position pos{val_series(&modes), val_index(&modes)};
    while (!eval_at_end(&pos)) {
        uint32_t first = pairs->tail;
        while (!eval_at_end(&pos) && eval_at(&pos)->type == T_SET_WORD) {
            Cell w = *eval_at(&pos);
            *ser_append_cell(pairs) = w;
            val_init_unset(ser_append_cell(pairs));
            pos.index++;
        }
        if (eval_at_end(&pos)) err_raise(ERR_NO_OP_ARG);
        if (first == pairs->tail) {
            Cell bad = *eval_at(&pos);
            err_raise_invalid_arg(&bad);
        }
        Cell v = *eval_next(&pos, false);
        if (v.type == T_ERROR) {
            if (err_is_throw(&v)) {
                *ResultCell = v;
                return ResultCell;
            }
            err_throw(&v);
        }
        for (uint32_t i = first; i < pairs->tail; i += 2) *ser_cell(pairs, i + 1) = v;
    }
    for (uint32_t i = 0; i + 1 < pairs->tail;) {
        Cell w = *ser_cell(pairs, i);
        const GenericMode* m = port_generic_mode(val_word_sym(&w));
        if (!m) {
            i += 2;
            continue;
        }
        Cell v = *ser_cell(pairs, i + 1);
        if (v.type != T_LOGIC) err_raise_invalid_arg(&v);
        Cell word;
        val_init_word(&word, val_word_sym(&w));
        if (!m->settable) err_raise_invalid_arg(&word);
        if (val_logic(&v)) port_set_flag_bits(st, m->sets, m->sets == PF_BINARY ? PF_LINES : m->clears);
        else port_set_flag_bits(st, m->clears, m->sets);
        ser_remove(pairs, i, 2);
    }
    if (pairs->tail) port_scheme_call(port, A_SET_MODES, &pv, nullptr, nullptr);
    return UnsetCell;
}

// ---- the handler ----

static int64_t port_count_arg(const Cell* c, const Cell* port) {
    if (c->type == T_PORT) return (int64_t)port_index(c) - (int64_t)port_index(port);
    if (c->type == T_LOGIC) return val_logic(c) ? 1 : 0;
    return port_int64(c);
}

static Cell* port_return_port(const Cell* port, uint64_t i) {
    *ResultCell = *port;
    port_set_index(ResultCell, i);
    return ResultCell;
}

static Cell* port_fetch_unit(Context* frame, const Cell* port, Context* st, uint64_t p) {
    uint32_t fl = port_state_flags(st);
    port_state_set_int(st, PS_INDEX, (int64_t)p);
    port_state_set_int(st, PS_NUM, 1);
    if (fl & PF_PASS_THRU) {
        Cell n;
        val_init_integer(&n, (int32_t)p + 1);
        return port_scheme_call(port, A_PICK, &n, nullptr, nullptr);
    }
    if (fl & (PF_SEEK | PF_DIRECT)) return port_read_ahead(port, st, 1, A_PICK);
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if (!type_is_series(in->type)) return NoneCell;
    Series* b = val_series(in);
    if (p >= b->tail) return NoneCell;
    if (b->width == sizeof(Cell)) *ResultCell = *ser_cell(b, p);
    else if (in->type == T_BINARY) val_init_integer(ResultCell, b->data[p]);
    else val_init_char(ResultCell, b->data[p]);
    return ResultCell;
}

// Runs a series action on the inBuffer at position i, the frame's first slot standing in.
static Cell* port_buffer_action(Context* frame, Cell* port, Context* st, int action, int part_slot) {
    Cell in = *port_state_field(st, PS_IN_BUFFER);
    if (!type_is_series(in.type)) err_raise(ERR_PAST_END);
    uint64_t i = port_index(port);
    in.p.ser.index = i > val_series(&in)->tail ? val_series(&in)->tail : i;
    Cell saved = *arg(frame, ACTIONS_ARG_SUBJECT);
    *arg(frame, ACTIONS_ARG_SUBJECT) = in;
    if (part_slot > 0 && arg(frame, part_slot)->type == T_PORT &&
        port_ctx(arg(frame, part_slot)) == port_ctx(&saved)) {
        Cell r = in;
        r.p.ser.index = port_index(arg(frame, part_slot));
        *arg(frame, part_slot) = r;
    }
    Cell r = *TypeHandlerTable[in.type](frame, action);
    *arg(frame, ACTIONS_ARG_SUBJECT) = saved;
    if (type_is_series(r.type) && val_series(&r) == val_series(&in)) {
        port_state_set_int(st, PS_TAIL, val_series(&in)->tail);
        return port_return_port(&saved, val_index(&r));
    }
    *ResultCell = r;
    return ResultCell;
}

Cell* type_port(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) {
        Cell spec = *arg(frame, ACTION_MAKE_ARG_SPEC);
        return port_make(&spec, 0);
    }
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    if (port.type != T_PORT) type_raise_cannot_use(T_PORT, action);
    if (action >= A_SAME && action <= A_STRICT_NOT_EQUAL) {
        Cell* b = arg(frame, ACTION_SAME_ARG_VALUE2);
        bool same = b->type == T_PORT && port_ctx(b) == port_ctx(&port);
        return (action >= A_NOT_EQUAL ? !same : same) ? TrueCell : FalseCell;
    }
    Context* st = port_state(&port);
    uint32_t fl = port_state_flags(st);
    switch (action) {
    case A_INIT: case A_OPEN: case A_CLOSE: case A_QUERY: case A_AWAKE: case A_GET_MODES:
    case A_SET_MODES: case A_PATH:
        break;
    default:
        if (!(fl & PF_OPEN)) port_raise_not_open(&port);
    }
    uint64_t i = port_index(&port);
    int64_t t = port_state_int(st, PS_TAIL);
    if (t < 0) t = 0;
    uint64_t tail = (uint64_t)t;
    bool direct = fl & PF_DIRECT, seek = fl & PF_SEEK, pass = fl & PF_PASS_THRU;
    switch (action) {
    case A_HEAD: return port_return_port(&port, 0);
    case A_TAIL: return port_return_port(&port, tail);
    case A_HEAD_Q: return i == 0 ? TrueCell : FalseCell;
    case A_TAIL_Q: return i >= tail ? TrueCell : FalseCell;
    case A_NEXT: return port_return_port(&port, i < tail ? i + 1 : i);
    case A_BACK: return port_return_port(&port, i > 0 ? i - 1 : i);
    case A_SKIP: {
        Cell* n = arg(frame, ACTION_SKIP_ARG_OFFSET);
        int64_t k = n->type == T_LOGIC ? (val_logic(n) ? 0 : 1) : port_int64(n);
        if (direct) {
            if (k > 0) port_read_ahead(&port, st, k, A_SKIP);
            return port_return_port(&port, i);
        }
        int64_t p = (int64_t)i + k;
        return port_return_port(&port, (uint64_t)(p < 0 ? 0 : p > (int64_t)tail ? (int64_t)tail : p));
    }
    case A_AT: {
        Cell* n = arg(frame, ACTION_AT_ARG_INDEX);
        int64_t k = n->type == T_LOGIC ? (val_logic(n) ? 1 : 2) : port_int64(n);
        int64_t p = (int64_t)i + (k > 0 ? k - 1 : k);
        return port_return_port(&port, (uint64_t)(p < 0 ? 0 : p > (int64_t)tail ? (int64_t)tail : p));
    }
    case A_INDEX: val_init_integer(ResultCell, (int32_t)(i + 1)); return ResultCell;
    case A_LENGTH: val_init_integer(ResultCell, (int32_t)(tail > i ? tail - i : 0)); return ResultCell;
    case A_PICK: {
        Cell* n = arg(frame, ACTION_PICK_ARG_INDEX);
        int64_t k = n->type == T_LOGIC ? (val_logic(n) ? 1 : 2) : port_int64(n);
        if (k == 0 || !(fl & PF_READ)) return NoneCell;
        int64_t p = (int64_t)i + (k > 0 ? k - 1 : k);
        if (p < 0 || p > (int64_t)tail || (p == (int64_t)tail && !direct)) return NoneCell;
        return port_fetch_unit(frame, &port, st, (uint64_t)p);
    }
    case A_FIRST: case A_SECOND: case A_THIRD: case A_FOURTH: case A_FIFTH: case A_SIXTH:
    case A_SEVENTH: case A_EIGHTH: case A_NINTH: case A_TENTH: case A_LAST: {
        uint64_t p;
        if (action == A_LAST) {
            if (i > tail || (i == tail && !direct)) err_raise(ERR_PAST_END);
            p = direct ? 0 : tail - 1;
        } else {
            p = i + (uint64_t)(action - A_FIRST);
            if (p > tail || (p == tail && !direct)) err_raise(ERR_PAST_END);
        }
        Cell r = *port_fetch_unit(frame, &port, st, p);
        if (r.type == T_NONE) err_raise(ERR_PAST_END);
        *ResultCell = r;
        return ResultCell;
    }
    case A_PATH: {
        Cell* sel = arg(frame, ACTION_PATH_ARG_SELECTOR);
        if (sel->type == T_INTEGER && arg(frame, ACTION_PATH_ARG_SETTING)->type == T_UNSET) {
            if (!(fl & PF_OPEN)) port_raise_not_open(&port);
            int64_t k = val_int(sel);
            int64_t p = (int64_t)i + (k > 0 ? k - 1 : k);
            if (k == 0 || p < 0 || p > (int64_t)tail || (p == (int64_t)tail && !direct)) err_raise(ERR_PAST_END);
            Cell r = *port_fetch_unit(frame, &port, st, (uint64_t)p);
            if (r.type == T_NONE) err_raise(ERR_PAST_END);
            *ResultCell = r;
            return ResultCell;
        }
        return TypeHandlerTable[T_OBJECT](frame, A_PATH);
    }
    case A_FIND: case A_SELECT:
        if (pass) return port_scheme_action(frame, action);
        if (seek || direct) port_bad_action(action);
        return port_buffer_action(frame, &port, st, action, ACTION_FIND_ARG_RANGE);
    case A_COPY: {
        if (ref_on(frame, ACTION_COPY_REF_DEEP)) {
            Cell deep;
            val_init_word(&deep, sym_intern("deep", 0));
            err_raise_arg1(ERR_INVALID_PATH, &deep);
        }
        bool part = ref_on(frame, ACTION_COPY_REF_PART);
        int64_t count = part ? port_count_arg(arg(frame, ACTION_COPY_ARG_RANGE), &port) : -1;
        if (pass) {
            port_state_set_int(st, PS_NUM, part ? count : (int64_t)(tail - (i < tail ? i : tail)));
            port_state_set_int(st, PS_INDEX, (int64_t)i);
            return port_scheme_action(frame, action);
        }
        if (seek) {
            port_state_set_int(st, PS_NUM, part ? count : (int64_t)(tail > i ? tail - i : 0));
            port_state_set_int(st, PS_INDEX, (int64_t)i);
            return port_read_ahead(&port, st, part ? count : (int64_t)(tail > i ? tail - i : 0), A_COPY);
        }
        if (direct) {
            if (i != 0) err_raise(ERR_PAST_END);
            return port_read_ahead(&port, st, part ? count : -1, A_COPY);
        }
        if (i > tail) err_raise(ERR_PAST_END);
        Cell in = *port_state_field(st, PS_IN_BUFFER);
        if (!type_is_series(in.type)) err_raise(ERR_PAST_END);
        Series* b = val_series(&in);
        uint64_t from = i > b->tail ? b->tail : i;
        uint64_t n = b->tail - from;
        if (part && count >= 0 && (uint64_t)count < n) n = (uint64_t)count;
        Series* c = b->width == sizeof(Cell) ? ser_copy_block(b, from, n, false) : ser_copy_bytes(b, from, n);
        if (n == 0) ser_set_tail(c, 0);
        val_init_series(ResultCell, in.type, c, 0);
        return ResultCell;
    }
    case A_INSERT: case A_CHANGE: {
        port_state_set_int(st, PS_INDEX, (int64_t)i);
        if (pass) return port_scheme_action(frame, action);
        Cell value = *arg(frame, ACTION_INSERT_ARG_VALUE);
        if (seek) {
            if (action == A_INSERT && i < tail) err_raise(ERR_PAST_END);
            if (!type_is_any_string(value.type)) val_init_series(&value, T_STRING, mold_form_value(&value, nullptr, nullptr), 0);
            GcProtect keep;
            gc_protect_value(&value);
            Series* s = val_series(&value);
            uint64_t len = s->tail > val_index(&value) ? s->tail - val_index(&value) : 0;
            if (ref_on(frame, ACTION_INSERT_REF_PART)) {
                int64_t k = port_count_arg(arg(frame, ACTION_INSERT_ARG_RANGE), &port);
                if (k >= 0 && (uint64_t)k < len) len = (uint64_t)k;
            }
            uint64_t done = 0;
            Cell v = value;
            while (done < len) {
                port_state_set_int(st, PS_INDEX, (int64_t)(i + done));
                port_state_set_int(st, PS_NUM, (int64_t)(len - done));
                int64_t n = port_scheme_count(&port, A_WRITE, &v);
                if (n <= 0) port_raise_write_error(&port);
                done += (uint64_t)n;
                v.p.ser.index += (uint64_t)n;
            }
            if (i + done > tail) port_state_set_int(st, PS_TAIL, (int64_t)(i + done));
            return port_return_port(&port, i + done);
        }
        if (direct) {
            if (!(type_is_any_string(value.type) || ((fl & PF_LINES) && type_is_any_block(value.type))))
                val_init_series(&value, T_STRING, mold_form_value(&value, nullptr, nullptr), 0);
            if (ref_on(frame, ACTION_INSERT_REF_PART) && type_is_any_string(value.type)) {
                int64_t k = port_count_arg(arg(frame, ACTION_INSERT_ARG_RANGE), &port);
                Series* vs = val_series(&value);
                uint64_t from = val_index(&value) > vs->tail ? vs->tail : val_index(&value);
                if (k >= 0 && (uint64_t)k < vs->tail - from) {
                    Series* cut = ser_copy_bytes(vs, from, (uint64_t)k);
                    if (k == 0) ser_set_tail(cut, 0);
                    val_init_series(&value, value.type, cut, 0);
                }
            }
            GcProtect keep;
            gc_protect_value(&value);
            port_buffer_write(&port, &value);
            return port_return_port(&port, i);
        }
        port_set_flag_bits(st, PF_DIRTY, 0);
        return port_buffer_action(frame, &port, st, action, ACTION_INSERT_ARG_RANGE);
    }
    case A_REMOVE: case A_CLEAR: {
        // A scheme-clear port (the system port is direct too) has its clear done by the scheme.
        if (action == A_CLEAR && (seek || (fl & PF_SCHEME_CLEAR))) {
            port_state_set_int(st, PS_INDEX, (int64_t)i);
            return port_scheme_action(frame, action);
        }
        if ((action == A_REMOVE && (seek || direct)) || (action == A_CLEAR && direct)) port_bad_action(action);
        int64_t count = action == A_CLEAR ? (int64_t)(tail > i ? tail - i : 0)
                                          : (ref_on(frame, ACTION_REMOVE_REF_PART) ? port_count_arg(arg(frame, ACTION_REMOVE_ARG_RANGE), &port) : 1);
        if (count <= 0 || i >= tail) return port_return_port(&port, i);
        port_state_set_int(st, PS_NUM, count);
        port_state_set_int(st, PS_INDEX, (int64_t)i);
        if (pass) return port_scheme_action(frame, action);
        port_set_flag_bits(st, PF_DIRTY, 0);
        Cell* in = port_state_field(st, PS_IN_BUFFER);
        if (type_is_series(in->type)) {
            ser_remove(val_series(in), i, count);
            port_state_set_int(st, PS_TAIL, val_series(in)->tail);
        }
        return port_return_port(&port, i);
    }
    case A_OPEN: return port_action_open(frame, &port, st);
    case A_READ: return port_action_read(frame, &port, st);
    case A_UPDATE:
        if (pass) return port_scheme_action(frame, action);
        if (seek || direct) {
            port_scheme_action(frame, action);
            return UnsetCell;
        }
        if (fl & PF_DIRTY) {
            port_do_action(&port, A_TRUNCATE, nullptr, nullptr, nullptr);
            Cell in = *port_state_field(st, PS_IN_BUFFER);
            if (type_is_series(in.type)) {
                in.p.ser.index = 0;
                port_buffer_write(&port, &in);
            }
        }
        return UnsetCell;
    case A_CLOSE: port_action_close(&port, st); return UnsetCell;
    case A_AWAKE: {
        Cell r = *port_scheme_action(frame, action);
        if (r.type != T_NONE) {
            *ResultCell = r;
            return ResultCell;
        }
        return port_awake(&port);
    }
    case A_GET_MODES: return port_action_get_modes(frame, &port, st);
    case A_SET_MODES: return port_action_set_modes(frame, &port, st);
    default:
        return port_scheme_action(frame, action);
    }
}
