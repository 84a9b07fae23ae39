// The pass-thru filter skeleton: the one handler of the compress, checksum and crypt schemes.
// It makes the locals, checks arguments, copies input bytes out of the way, hands output out,
// and reaches the scheme's C record, which the port layer allocates at open and frees at close.
// Relies on port.h for records and the registry, and on each scheme's FilterScheme row.
#include "filter_port.h"
#include "ports/scheme.h"
#include <vector>
#include "interp/boot.h"

enum { OUTPUT_START = 256, FILTER_ROWS = 64 };

static const FilterScheme* FilterByIndex[FILTER_ROWS];

void filter_wipe(void* bytes, size_t n) {
    volatile uint8_t* p = (volatile uint8_t*)bytes;
    while (n--) *p++ = 0;
}

bool filter_word_is(const Cell* c, const char* name) {
    return type_is_any_word(c->type) && sym_same(val_word_sym(c), sym_intern(name, 0));
}

// ---- the locals ----

Cell* filter_local(const Cell* port, const char* name) {
    Cell* f = port_local_field(port, name);
    if (!f) err_raise_arg1(ERR_INVALID_SPEC, port);
    return f;
}

void filter_set_local(const Cell* port, const char* name, const Cell* value) {
    Cell v = *value;
    *filter_local(port, name) = v;
}

void filter_set_local_int(const Cell* port, const char* name, int64_t n) {
    Cell v;
    if (n >= INT32_MIN && n <= INT32_MAX) val_init_integer(&v, (int32_t)n);
    else val_init_decimal(&v, (double)n);
    filter_set_local(port, name, &v);
}

void filter_set_local_bytes(const Cell* port, const char* name, const uint8_t* bytes, uint32_t n, uint32_t room) {
    GcHold hold;   // reachable from nowhere until stored
    Series* s = ser_make((room > n ? room : n) + 1, 1, false);
    ser_set_tail(s, 0);
    ser_append(s, bytes, n);
    Cell v;
    val_init_series(&v, T_BINARY, s, 0);
    filter_set_local(port, name, &v);
}

void filter_fresh_output(const Cell* port) {
    GcHold hold;
    Series* s = ser_make(OUTPUT_START, 1, true);
    ser_set_tail(s, 0);
    Cell v;
    val_init_series(&v, T_BINARY, s, 0);
    filter_set_local(port, "inbuf", &v);
}

// The waiting output; its index is how far it has been read. A script that replaced it gets
// a fresh one rather than a crash.
static Cell* output(const Cell* port) {
    Cell* f = filter_local(port, "inbuf");
    if (!type_is_any_string(f->type) || val_series(f)->width != 1) {
        filter_fresh_output(port);
        return filter_local(port, "inbuf");
    }
    if (val_index(f) > val_series(f)->tail) f->p.ser.index = val_series(f)->tail;
    return f;
}

void filter_emit(const Cell* port, const uint8_t* bytes, uint64_t n) {
    if (n) ser_append(val_series(output(port)), bytes, n);
}

// Moves at most limit bytes of the waiting output to into. The bytes are copied out first:
// into may be the output buffer itself.
static uint64_t take_output(const Cell* port, Series* into, int64_t limit) {
    Cell out = *output(port);
    Series* o = val_series(&out);
    uint64_t left = o->tail - val_index(&out);
    uint64_t n = limit >= 0 && (uint64_t)limit < left ? (uint64_t)limit : left;
    if (n) {
        std::vector<uint8_t> bytes(o->data + val_index(&out), o->data + val_index(&out) + n);
        ser_append(into, bytes.data(), n);
        filter_wipe(bytes.data(), bytes.size());
    }
    Cell* f = output(port);
    f->p.ser.index = val_index(f) + n > val_series(f)->tail ? val_series(f)->tail : val_index(f) + n;
    if (val_index(f) == val_series(f)->tail) {
        // all taken: emptied, and a grown buffer goes back to the starting size
        if (val_series(f)->allocated > OUTPUT_START + 1) filter_fresh_output(port);
        else {
            ser_set_tail(val_series(f), 0);
            f->p.ser.index = 0;
        }
    }
    return n;
}

// ---- the handler ----

static Series* byte_string(const Cell* v) {
    if (!type_is_any_string(v->type) || val_series(v)->width != 1) err_raise_invalid_arg(v);
    return val_series(v);
}

static void filter_init(const Cell* port, const FilterScheme* f, const Cell* spec) {
    val_init_none(port_field(port, PO_HOST));
    if (spec->type == T_URL) err_raise_arg1(ERR_INVALID_SPEC, spec);
    Cell* proto = boot_system_field("standard", f->locals);
    if (!proto || proto->type != T_OBJECT) err_feature_na(f->name);
    Context* locals = ctx_copy(val_context(proto), false);
    val_init_object(ctx_value(locals, 0), T_OBJECT, locals);
    val_init_object(port_field(port, PO_LOCALS), T_OBJECT, locals);
    f->init(port, spec);
    if (f->flags & FILTER_PASS_THRU) {
        Context* st = port_state(port);
        port_state_set_flags(st, port_state_flags(st) | PF_PASS_THRU);
    }
}

static void filter_open(const Cell* port, Context* st, const FilterScheme* f, void* record) {
    if (port_field(port, PO_LOCALS)->type != T_OBJECT) err_raise_arg1(ERR_INVALID_SPEC, port);
    f->open(port, record);
    if (f->flags & FILTER_PASS_THRU) return;
    output(port);
    // Output is bytes, handed out as it is produced: no buffering, no line-end conversion.
    port_state_set_flags(st, (port_state_flags(st) | PF_DIRECT | PF_BINARY) & ~(PF_LINES | PF_WITH));
    val_init_integer(port_state_field(st, PS_TAIL), 0);
}

// Feeds the value's bytes from its index, at most limit (negative: all); the count fed.
static uint64_t filter_feed(const Cell* port, const FilterScheme* f, void* record, const Cell* value, int64_t limit) {
    Series* in = byte_string(value);
    uint64_t from = val_index(value) > in->tail ? in->tail : val_index(value);
    uint64_t n = in->tail - from;
    if (limit >= 0 && (uint64_t)limit < n) n = (uint64_t)limit;
    // Output may grow series and collect; the input bytes are copied out of the way first.
    std::vector<uint8_t> bytes(in->data + from, in->data + from + n);
    f->write(port, record, bytes.data(), n);
    filter_wipe(bytes.data(), bytes.size());
    if (f->mirror) f->mirror(port, record);
    return n;
}

static uint64_t filter_take(const Cell* port, const FilterScheme* f, void* record, Series* into, int64_t limit) {
    return f->take ? f->take(port, record, into, limit) : take_output(port, into, limit);
}

static Cell* sch_filter(Context* frame, int action) {
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    GcProtect keep;
    gc_protect_value(&port);
    Context* st = port_state(&port);
    int func = (int)port_state_int(st, PS_FUNC);
    const FilterScheme* f = func >= 0 && func < FILTER_ROWS ? FilterByIndex[func] : nullptr;
    if (!f) port_bad_action(action);
    Cell* result = UnsetCell;
    switch (action) {
    case A_INIT: filter_init(&port, f, arg(frame, PORT_ACTION_ARG_VALUE)); break;
    case A_OPEN: filter_open(&port, st, f, port_record_need(&port, func)); break;
    case A_WRITE: {
        void* r = port_record_need(&port, func);
        Cell v = *arg(frame, PORT_ACTION_ARG_VALUE);
        gc_protect_value(&v);
        // A count of 0 writes nothing, as it does for every port.
        uint64_t n = filter_feed(&port, f, r, &v, port_state_int(st, PS_NUM));
        result = port_count_result((int64_t)n);
        break;
    }
    case A_INSERT: {
        void* r = port_record_need(&port, func);
        Cell v = *arg(frame, ACTION_INSERT_ARG_VALUE);
        gc_protect_value(&v);
        filter_feed(&port, f, r, &v, -1);
        *ResultCell = port;
        result = ResultCell;
        break;
    }
    case A_UPDATE: {
        void* r = port_record_need(&port, func);
        f->update(&port, r);
        if (f->mirror) f->mirror(&port, r);
        break;
    }
    case A_READ: {
        void* r = port_record_need(&port, func);
        Cell buffer = *arg(frame, PORT_ACTION_ARG_VALUE);
        Series* into = byte_string(&buffer);
        gc_protect_value(&buffer);
        int64_t num = port_state_int(st, PS_NUM);
        uint64_t n = num > 0 ? filter_take(&port, f, r, into, num) : 0;
        result = port_count_result((int64_t)n);
        break;
    }
    case A_COPY: {
        void* r = port_record_need(&port, func);
        int64_t limit = ref_on(frame, ACTION_COPY_REF_PART) ? port_state_int(st, PS_NUM) : -1;
        Series* s = ser_make(OUTPUT_START, 1, true);
        ser_set_tail(s, 0);
        Cell v;
        val_init_series(&v, T_BINARY, s, 0);
        gc_protect_value(&v);
        filter_take(&port, f, r, s, limit);
        *ResultCell = v;
        result = ResultCell;
        break;
    }
    case A_CLOSE: break;   // the port layer frees the record
    case A_AWAKE: result = NoneCell; break;
    default: port_bad_action(action);
    }
    return result;
}

static SchemeRow filter_row(const FilterScheme* scheme) {
    return {scheme->name, sch_filter, nullptr, scheme->record_size, scheme->release, scheme->locals};
}

void filter_declare(const FilterScheme* scheme, const char* from) {
    SchemeRow row = filter_row(scheme);
    port_declare_scheme_rows(&row, 1, from);
}

int filter_register(const FilterScheme* scheme) {
    SchemeRow row = filter_row(scheme);
    int index;
    port_register_scheme_rows(&row, 1, &index);
    if (index >= 0 && index < FILTER_ROWS) FilterByIndex[index] = scheme;
    return index;
}
