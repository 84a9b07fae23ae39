// The port! datatype handler: the open check and the series actions on buffered, direct and
// seek ports. Field access, the layer's own actions, buffers, reading and modes are the other
// port_*.cpp files; the open list and the shutdown are port_list.cpp. Relies on scheme.cpp for
// the registry and on the series handlers for buffers.
#include "port.h"
#include "ports/port_parts.h"
#include "interp/mold.h"

// ---- the handler ----

static int64_t port_count_arg(const Cell* c, const Cell* port) {
    // A range given as a port counts from the subject's index to that port's index: subject at 2
    // and range at 7 give 5, and a range before the subject gives a negative count.
    if (c->type == T_PORT) return (int64_t)port_index(c) - (int64_t)port_index(port);
    if (c->type == T_LOGIC) return val_logic(c) ? 1 : 0;
    return port_int64(c);
}

// The position lives in the port value, not in the shared state, so moving it here leaves other
// values of the same port where they are.
static Cell* port_return_port(const Cell* port, uint64_t i) {
    *ResultCell = *port;
    port_set_index(ResultCell, i);
    return ResultCell;
}

// Fetches the unit at p, a zero-based position from the head, whatever index the port value has.
// None means that there is no such unit; pick passes it on, while first to last and an integer
// path turn it into a past-end error.
static Cell* port_fetch_unit(Context* frame, const Cell* port, Context* st, uint64_t p) {
    uint32_t fl = port_state_flags(st);
    port_state_set_int(st, PS_INDEX, (int64_t)p);
    port_state_set_int(st, PS_NUM, 1);
    if (fl & PF_PASS_THRU) {
        Cell n;
        // The scheme's pick takes a one-based index, so position 0 is sent as 1.
        val_init_integer(&n, (int32_t)p + 1);
        return port_scheme_call(port, A_PICK, &n, nullptr, nullptr);
    }
    if (fl & (PF_SEEK | PF_DIRECT)) return port_read_ahead(port, st, 1, A_PICK);
    Cell* in = port_state_field(st, PS_IN_BUFFER);
    if (!type_is_series(in->type)) return NoneCell;
    Series* b = val_series(in);
    // The bound is the buffer's own length, not PS_TAIL, because the buffer is what gets indexed
    // below.
    if (p >= b->tail) return NoneCell;
    // A buffer as wide as a cell holds whole values. Otherwise the unit is a byte: 65 comes back
    // as an integer from a binary and as the character A from a string.
    if (b->width == sizeof(Cell)) *ResultCell = *ser_cell(b, p);
    else if (in->type == T_BINARY) val_init_integer(ResultCell, b->data[p]);
    else val_init_char(ResultCell, b->data[p]);
    return ResultCell;
}

// Runs a series action on the inBuffer at position i, the frame's first slot standing in.
static Cell* port_buffer_action(Context* frame, Cell* port, Context* st, int action, int part_slot) {
    // A copy of the buffer's cell, so that setting the index does not move the one kept in the
    // state.
    Cell in = *port_state_field(st, PS_IN_BUFFER);
    if (!type_is_series(in.type)) err_raise(ERR_PAST_END);
    uint64_t i = port_index(port);
    // An index past the end is pulled back to it: port index 10 on a buffer of 6 units becomes 6.
    in.p.ser.index = i > val_series(&in)->tail ? val_series(&in)->tail : i;
    // The series handler finds its subject in the frame, so the buffer takes the port's place
    // there for the call and the port is put back afterwards.
    Cell saved = *arg(frame, ACTIONS_ARG_SUBJECT);
    *arg(frame, ACTIONS_ARG_SUBJECT) = in;
    // A range given as the same port must become a position in the same buffer, since the series
    // handler now has a series as its subject.
    if (part_slot > 0 && arg(frame, part_slot)->type == T_PORT &&
        port_ctx(arg(frame, part_slot)) == port_ctx(&saved)) {
        Cell r = in;
        r.p.ser.index = port_index(arg(frame, part_slot));
        *arg(frame, part_slot) = r;
    }
    Cell r = *TypeHandlerTable[in.type](frame, action);
    *arg(frame, ACTIONS_ARG_SUBJECT) = saved;
    // A result inside the buffer is turned back into the port at that index: a find that hits at 4
    // returns the port at 4. The tail is refreshed because insert and change can alter the length.
    // Other results, such as a selected value, are returned as they are.
    if (type_is_series(r.type) && val_series(&r) == val_series(&in)) {
        port_state_set_int(st, PS_TAIL, val_series(&in)->tail);
        return port_return_port(&saved, val_index(&r));
    }
    *ResultCell = r;
    return ResultCell;
}

// Make and the comparisons are answered before the state is read, so they do not need an open
// port. After the open check the port's flags choose the path: pass-through goes to the scheme,
// seek and direct ports read or write through it, and the rest work on the inBuffer.
Cell* type_port(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) {
        Cell spec = *arg(frame, ACTION_MAKE_ARG_SPEC);
        return port_make(&spec, 0);
    }
    Cell port = *arg(frame, ACTIONS_ARG_SUBJECT);
    if (port.type != T_PORT) type_raise_cannot_use(T_PORT, action);
    // Ports are equal when they share one context, whatever their indexes. The negation relies on
    // the negated comparisons being numbered from A_NOT_EQUAL upwards.
    if (action >= A_SAME && action <= A_STRICT_NOT_EQUAL) {
        Cell* b = arg(frame, ACTION_SAME_ARG_VALUE2);
        bool same = b->type == T_PORT && port_ctx(b) == port_ctx(&port);
        return (action >= A_NOT_EQUAL ? !same : same) ? TrueCell : FalseCell;
    }
    Context* st = port_state(&port);
    uint32_t fl = port_state_flags(st);
    // These actions must also work on a port that is not open. A_PATH is let through for field
    // access and makes its own check when it reads a unit.
    switch (action) {
    case A_INIT: case A_OPEN: case A_CLOSE: case A_QUERY: case A_AWAKE: case A_GET_MODES:
    case A_SET_MODES: case A_PATH:
        break;
    default:
        if (!(fl & PF_OPEN)) port_raise_not_open(&port);
    }
    uint64_t i = port_index(&port);
    int64_t t = port_state_int(st, PS_TAIL);
    // A negative tail would become a huge unsigned one and defeat the bounds below.
    if (t < 0) t = 0;
    uint64_t tail = (uint64_t)t;
    bool direct = fl & PF_DIRECT, seek = fl & PF_SEEK, pass = fl & PF_PASS_THRU;
    switch (action) {
    case A_HEAD: return port_return_port(&port, 0);
    case A_TAIL: return port_return_port(&port, tail);
    case A_HEAD_Q: return i == 0 ? TrueCell : FalseCell;
    // The index can lie beyond the tail when the content was shortened through another value of
    // the same port.
    case A_TAIL_Q: return i >= tail ? TrueCell : FalseCell;
    case A_NEXT: return port_return_port(&port, i < tail ? i + 1 : i);
    case A_BACK: return port_return_port(&port, i > 0 ? i - 1 : i);
    case A_SKIP: {
        Cell* n = arg(frame, ACTION_SKIP_ARG_OFFSET);
        int64_t k = n->type == T_LOGIC ? (val_logic(n) ? 0 : 1) : port_int64(n);
        // A direct port skips forward by reading k units; a zero or negative k does nothing, and
        // the index stays.
        if (direct) {
            if (k > 0) port_read_ahead(&port, st, k, A_SKIP);
            return port_return_port(&port, i);
        }
        int64_t p = (int64_t)i + k;
        // The target is held between head and tail: with index 3 and tail 10, skip -5 gives 0 and
        // skip 20 gives 10.
        return port_return_port(&port, (uint64_t)(p < 0 ? 0 : p > (int64_t)tail ? (int64_t)tail : p));
    }
    case A_AT: {
        Cell* n = arg(frame, ACTION_AT_ARG_INDEX);
        int64_t k = n->type == T_LOGIC ? (val_logic(n) ? 1 : 2) : port_int64(n);
        // At is one-based going forward: from index 3, at 1 stays at 3, at 2 gives 4 and at -1
        // gives 2.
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
        // A direct port may ask for the unit at its tail, which has yet to be read. With tail 0,
        // pick 1 gives position 0 and passes, while pick 2 gives none.
        if (p < 0 || p > (int64_t)tail || (p == (int64_t)tail && !direct)) return NoneCell;
        return port_fetch_unit(frame, &port, st, (uint64_t)p);
    }
    case A_FIRST: case A_SECOND: case A_THIRD: case A_FOURTH: case A_FIFTH: case A_SIXTH:
    case A_SEVENTH: case A_EIGHTH: case A_NINTH: case A_TENTH: case A_LAST: {
        uint64_t p;
        if (action == A_LAST) {
            // This check also keeps tail - 1 from wrapping, since a port that is not direct gets
            // past it only with a tail above the index.
            if (i > tail || (i == tail && !direct)) err_raise(ERR_PAST_END);
            p = direct ? 0 : tail - 1;
        } else {
            // Relies on A_FIRST to A_TENTH being numbered in a row: third at index 2 gives
            // position 4.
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
        // Only reading by an integer is a pick; words and settings go to the object handler, which
        // sees the port as its fields.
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
        // There is no whole buffer to search on these ports.
        if (seek || direct) port_bad_action(action);
        return port_buffer_action(frame, &port, st, action, ACTION_FIND_ARG_RANGE);
    case A_COPY: {
        if (ref_on(frame, ACTION_COPY_REF_DEEP)) {
            Cell deep;
            val_init_word(&deep, sym_intern("deep", 0));
            err_raise_arg1(ERR_INVALID_PATH, &deep);
        }
        bool part = ref_on(frame, ACTION_COPY_REF_PART);
        // A count of -1 stands for a copy without a part.
        int64_t count = part ? port_count_arg(arg(frame, ACTION_COPY_ARG_RANGE), &port) : -1;
        if (pass) {
            // The index is capped at the tail before subtracting, so an index beyond it gives 0
            // rather than a wrapped count.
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
            // A direct port can only be copied from where its reading stands, which is index 0.
            if (i != 0) err_raise(ERR_PAST_END);
            return port_read_ahead(&port, st, part ? count : -1, A_COPY);
        }
        if (i > tail) err_raise(ERR_PAST_END);
        Cell in = *port_state_field(st, PS_IN_BUFFER);
        if (!type_is_series(in.type)) err_raise(ERR_PAST_END);
        Series* b = val_series(&in);
        uint64_t from = i > b->tail ? b->tail : i;
        uint64_t n = b->tail - from;
        // A part longer than the rest is cut to it: from index 2 of abcdef, part 3 gives cde and
        // part 10 gives cdef.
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
            // An insert before the tail would have to shift the content that follows, so only
            // change may write there.
            if (action == A_INSERT && i < tail) err_raise(ERR_PAST_END);
            if (!type_is_any_string(value.type)) val_init_series(&value, T_STRING, mold_form_value(&value, nullptr, nullptr), 0);
            // A freshly formed string is held by this local alone, so it must be protected while
            // the scheme is called.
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
            // The scheme may write less than asked. If 4 of 10 bytes go out, the next round starts
            // at i + 4 with 6 left and the value moved on by 4. A count of zero or less raises, as
            // the loop would otherwise not end.
            while (done < len) {
                port_state_set_int(st, PS_INDEX, (int64_t)(i + done));
                port_state_set_int(st, PS_NUM, (int64_t)(len - done));
                int64_t n = port_scheme_count(&port, A_WRITE, &v);
                if (n <= 0) port_raise_write_error(&port);
                done += (uint64_t)n;
                v.p.ser.index += (uint64_t)n;
            }
            // Overwriting inside the content keeps the tail; 5 bytes written at 98 with tail 100
            // move it to 103.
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
                // The part is cut into a new series, so the caller's value keeps its length.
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
        // A buffered change reaches the scheme only at update, which looks at this flag.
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
        // Nothing to remove returns before the dirty flag is set, so it causes no write at update.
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
            // The truncate reaches the scheme through the default case below. It comes before the
            // write so that shorter content does not leave the old end behind it.
            port_do_action(&port, A_TRUNCATE, nullptr, nullptr, nullptr);
            Cell in = *port_state_field(st, PS_IN_BUFFER);
            if (type_is_series(in.type)) {
                // The whole buffer is written, wherever the port's index stands.
                in.p.ser.index = 0;
                port_buffer_write(&port, &in);
            }
        }
        return UnsetCell;
    case A_CLOSE: port_action_close(&port, st); return UnsetCell;
    case A_AWAKE: {
        Cell r = *port_scheme_action(frame, action);
        // The scheme answers first; none, as port_direct_action gives, leaves the answer to
        // port_awake.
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
