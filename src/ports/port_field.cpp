// Access to a port's fields and its state record: the port value, the object's slots, the
// state's flags and integers, the locals. Relies on the boot script's layout of the port
// objects (interp/boot_system.h).
#include "port.h"
#include "ports/port_parts.h"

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

void port_set_flag_bits(Context* st, uint32_t on, uint32_t off) { port_state_set_flags(st, (port_state_flags(st) | on) & ~off); }
