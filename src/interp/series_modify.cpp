// The find, select, insert and change engine for strings, blocks and hash!: the /part span,
// the value turned into units of the target, then a search or a write.
// Relies on find.cpp for searches, hash.cpp for hash! upkeep, the molder for formed text.
#include "series_actions.h"
#include "error.h"
#include "find.h"
#include "hash.h"
#include "list.h"
#include "mold.h"

// One function serves insert and change, another find and select; the slots they share are
// asserted in action_slots.h.

// A gap never reaches this many units: sizes are checked before they could wrap.
static const uint64_t GAP_LIMIT = (uint64_t)1 << 29;

struct Units {
    const uint8_t* data;   // bytes, or cells for a block target
    uint64_t count;
};

// The value as units of the target: cells for a block target, bytes for a string target.
// Anything made here stays alive because the engine holds the collector; a char's one byte
// goes to the caller's scratch byte instead of a new string.
static Units prepare(const Cell* target, const Cell* value, bool only, uint8_t* scratch) {
    Series* ts = val_series(target);
    int vt = value->type;
    if (ts->width == sizeof(Cell)) {
        if (only || !type_is_any_block(vt)) return Units{(const uint8_t*)value, 1};
        if (vt == T_LIST) {
            Series* b = list_to_block(value);
            return Units{ser_data(b), b->tail};
        }
        Series* vs = val_series(value);
        uint64_t i = series_index(value);
        if (vs == ts) {
            vs = ser_copy_block(vs, i, 0, false);   // the gap would move the units
            if (i == ts->tail) vs->tail = 0;
            i = 0;
        }
        return Units{(const uint8_t*)ser_cell(vs, i), vs->tail - i};
    }
    if (type_is_any_block(vt)) {
        Series* out = ser_make(32, 1, false);
        Series* cells;
        uint64_t from;
        if (vt == T_LIST) {
            cells = list_to_block(value);
            from = 0;
        } else {
            cells = val_series(value);
            from = series_index(value);
        }
        for (uint64_t i = from; i < cells->tail; i++) {
            const Cell* v = ser_cell(cells, i);
            if (target->type == T_BINARY && type_is_any_string(v->type)) {
                uint64_t vi = series_index(v);
                ser_append(out, ser_at(val_series(v), vi), val_series(v)->tail - vi);
            } else {
                series_form_into(out, v);
            }
        }
        return Units{ser_data(out), out->tail};
    }
    if (vt == T_CHAR) {   // its formed text is its byte
        *scratch = (uint8_t)val_int(value);
        return Units{scratch, 1};
    }
    if (!type_is_any_string(vt) || vt == T_TAG) {
        Series* out = ser_make(32, 1, false);
        series_form_into(out, value);
        return Units{ser_data(out), out->tail};
    }
    Series* vs = val_series(value);
    uint64_t i = series_index(value);
    if (vs == ts) {
        vs = ser_copy_bytes(vs, i, 0);
        if (i == ts->tail) vs->tail = 0;
        i = 0;
    }
    return Units{ser_at(vs, i), vs->tail - i};
}

static bool TailDirect = true;
void series_tail_direct(bool on) { TailDirect = on; }

static void check_gap(uint64_t m, uint64_t count, uint64_t tail) {
    // 64-bit sizes: a huge /dup count is refused instead of wrapping
    if (count && m > GAP_LIMIT / count) err_raise(ERR_NO_MEMORY);
    if (m * count + tail >= GAP_LIMIT) err_raise(ERR_NO_MEMORY);
}

static void write_units(Series* s, uint64_t at, Units u, uint64_t m) {
    uint64_t w = s->width;
    if (u.count == 0) return;   // an empty value repeated any number of times writes nothing
    if (m == 1 && u.count == 1 && w == sizeof(Cell)) {   // one value into a block, the usual insert
        Cell* c = ser_cell(s, at);
        *c = *(const Cell*)u.data;
        c->markers &= ~MARK_NEWLINE;
        return;
    }
    for (uint64_t k = 0; k < m; k++) std::memcpy(ser_at(s, at + k * u.count), u.data, u.count * w);
    if (w == sizeof(Cell))
        for (uint64_t i = 0; i < m * u.count; i++) ser_cell(s, at + i)->markers &= ~MARK_NEWLINE;
}

static Cell* result_at(const Cell* a, uint64_t index) {
    *ResultCell = *a;
    ResultCell->markers = 0;
    val_set_index(ResultCell, index);
    return ResultCell;
}

static Cell* __attribute__((noinline)) do_insert(Cell* target, const Cell* value, Context* frame) {
    bool only = ref_on(frame, ACTION_INSERT_REF_ONLY);
    uint8_t scratch;
    Series* s = val_series(target);
    uint64_t N = series_index(target);
    Cell v = *value;
    uint64_t L = UINT64_MAX;
    if (ref_on(frame, ACTION_INSERT_REF_PART) && !only) L = (uint64_t)series_part_length(&v, arg(frame, ACTION_INSERT_ARG_RANGE));
    Units u = prepare(target, &v, only, &scratch);
    if (L < u.count) u.count = L;   // never more than the value holds
    uint64_t m = ref_on(frame, ACTION_INSERT_REF_DUP) ? (uint64_t)series_dup_count(arg(frame, ACTION_INSERT_ARG_COUNT)) : 1;
    check_gap(m, u.count, s->tail);
    uint64_t total = m * u.count;
    if (total == 0) return result_at(target, N);
    if (target->type == T_HASH) hash_before_insert(target, N, total);
    // Units that live in this series were copied by prepare, so the gap cannot move them.
    ser_expand(s, N, (int64_t)total);
    write_units(s, N, u, m);
    ser_terminate(s);
    if (target->type == T_HASH) hash_after_write(target, N, total);
    return result_at(target, N + total);
}

static Cell* __attribute__((noinline)) do_change(Cell* target, const Cell* value, Context* frame) {
    bool only = ref_on(frame, ACTION_CHANGE_REF_ONLY);
    uint8_t scratch;
    Series* s = val_series(target);
    Units u{nullptr, 0};
    bool ranged = false;
    uint64_t L = 0;
    Cell t = *target;
    if (ref_on(frame, ACTION_CHANGE_REF_PART)) {
        Cell* range = arg(frame, ACTION_CHANGE_ARG_RANGE);
        bool value_range = range->type == value->type && type_is_series(value->type) &&
                           val_series(range) == val_series(value) && value->type != T_LIST;
        if (value_range) {
            Cell v = *value;
            L = (uint64_t)series_part_length(&v, range);
            u = prepare(target, &v, only, &scratch);
            if (!only && L < u.count) u.count = L;
        } else {
            L = (uint64_t)series_part_length(&t, range);
            ranged = true;
        }
    }
    if (!u.data) u = prepare(target, value, only, &scratch);
    uint64_t N = series_index(&t);
    uint64_t m = ref_on(frame, ACTION_CHANGE_REF_DUP) ? (uint64_t)series_dup_count(arg(frame, ACTION_CHANGE_ARG_COUNT)) : 1;
    check_gap(m, u.count, s->tail);
    uint64_t total = m * u.count;
    bool hash = t.type == T_HASH && t.p.ser.extra;
    if (ranged) {
        if (hash) hash_before_overwrite(&t, N, L);
        if (total > L) {
            if (hash) hash_before_insert(&t, N + L, total - L);
            ser_expand(s, N + L, (int64_t)(total - L));
        } else if (total < L) {
            if (hash) hash_before_remove(&t, N, L - total);
            ser_remove(s, N, (int64_t)(L - total));
        }
    } else {
        uint64_t over = s->tail - N < total ? s->tail - N : total;
        if (hash) hash_before_overwrite(&t, N, over);
        if (N + total > s->tail) {
            if (hash) hash_before_insert(&t, s->tail, N + total - s->tail);
            ser_expand(s, s->tail, (int64_t)(N + total - s->tail));
        }
    }
    write_units(s, N, u, m);
    ser_terminate(s);
    if (hash) hash_after_write(&t, N, total);
    return result_at(&t, N + total);
}

// Index of the first set bit's byte in the span (last before N with reverse), or -1.
static int64_t find_bitset(const Cell* target, const Cell* bits, uint64_t from, uint64_t to, bool reverse) {
    Series* s = val_series(target);
    Series* bs = val_series(bits);
    uint64_t bi = val_index(bits) < bs->tail ? val_index(bits) : bs->tail;
    uint64_t nbits = (bs->tail - bi) * 8;
    auto set = [&](uint8_t b) { return b < nbits && (ser_at(bs, bi)[b >> 3] & (1u << (b & 7))); };
    if (!reverse) {
        for (uint64_t i = from; i < to; i++)
            if (set(*ser_at(s, i))) return (int64_t)i;
    } else {
        for (uint64_t i = to; i-- > from;)
            if (set(*ser_at(s, i))) return (int64_t)i;
    }
    return -1;
}

static Cell* do_find(Cell* target, const Cell* value, Context* frame, int action) {
    bool find = action == A_FIND;
    bool only = ref_on(frame, ACTION_FIND_REF_ONLY);
    uint8_t scratch;
    bool case_sensitive = ref_on(frame, ACTION_FIND_REF_CASE);
    bool wild = ref_on(frame, ACTION_FIND_REF_ANY) || ref_on(frame, ACTION_FIND_REF_WITH);
    uint64_t skip = 1;
    if (ref_on(frame, ACTION_FIND_REF_SKIP)) {
        Cell* size = arg(frame, ACTION_FIND_ARG_SIZE);
        int64_t k = size->type == T_INTEGER ? val_int(size) : 1;
        skip = k < 1 ? 1 : (uint64_t)k;
    }
    bool match = find && ref_on(frame, ACTION_FIND_REF_MATCH);
    bool tail_opt = find && ref_on(frame, ACTION_FIND_REF_TAIL);
    bool last = find && ref_on(frame, ACTION_FIND_REF_LAST);
    bool reverse = find && ref_on(frame, ACTION_FIND_REF_REVERSE);
    Cell t = *target;
    Series* s = val_series(&t);
    uint64_t span = s->tail - series_index(&t);
    if (ref_on(frame, ACTION_FIND_REF_PART)) span = (uint64_t)series_part_length(&t, arg(frame, ACTION_FIND_ARG_RANGE));
    uint64_t N = series_index(&t);
    // The searched range: from..from+span.
    uint64_t from = N;
    if (reverse) {
        from = 0;
        span = N;
    }
    bool backward = last || reverse;
    if (s->width == 1 && value->type == T_BITSET && !only) {
        int64_t p = find_bitset(&t, value, from, from + span, backward);
        if (p < 0) return NoneCell;
        if (!find) {
            if ((uint64_t)p + 1 >= s->tail) return NoneCell;
            val_init_char(CharCell, *ser_at(s, (uint64_t)p + 1));
            return CharCell;
        }
        return result_at(&t, (uint64_t)(tail_opt ? p + 1 : p));
    }
    Units u = prepare(&t, value, only, &scratch);
    if (u.count == 0) return NoneCell;
    uint64_t found, length = u.count;
    uint64_t none = from + span;
    Cell range = t;
    val_set_index(&range, from);
    if (s->width == sizeof(Cell)) {
        const Cell* cells = (const Cell*)u.data;
        if (t.type == T_HASH) found = hash_find(&t, from, span, cells, u.count, case_sensitive, backward ? -1 : 1, skip);
        else found = compare_find_value(&t, (uint32_t)from, (uint32_t)span, cells, (uint32_t)u.count, case_sensitive, backward, (uint32_t)skip);
    } else if (wild) {
        uint8_t any_char = '?', any_run = '*';
        if (ref_on(frame, ACTION_FIND_REF_WITH)) {
            Cell* w = arg(frame, ACTION_FIND_ARG_WILD);
            Series* ws = val_series(w);
            uint64_t wi = series_index(w);
            if (ws->tail - wi >= 1) any_char = *ser_at(ws, wi);
            if (ws->tail - wi >= 2) any_run = *ser_at(ws, wi + 1);
        }
        uint32_t matched = 0;
        int64_t p = compare_wildcard_find(&range, (uint32_t)span, u.data, (uint32_t)u.count, &matched, case_sensitive,
                                          backward, (uint32_t)skip, any_char, any_run);
        found = p < 0 ? none : (uint64_t)p;
        length = matched;
    } else {
        found = compare_find_text(&range, (uint32_t)span, u.data, (uint32_t)u.count, case_sensitive, backward,
                                  (uint32_t)skip);
    }
    if (found >= none) return NoneCell;
    if (!find) {
        uint64_t q = found + length;
        if (q >= s->tail) return NoneCell;
        if (skip > 1) {
            uint64_t k = skip - 1;
            if (k > s->tail - q) k = s->tail - q;   // a last record cut short gives what is there
            Cell out;
            val_init_series(&out, s->width == 1 ? T_STRING : T_BLOCK, ser_copy_bytes(s, q, k), 0);
            *ResultCell = out;
            if (t.type == T_HASH) hash_make(ResultCell);
            return ResultCell;
        }
        if (s->width == sizeof(Cell)) {
            *ResultCell = *ser_cell(s, q);
            ResultCell->markers &= ~MARK_NEWLINE;
            return ResultCell;
        }
        val_init_char(CharCell, *ser_at(s, q));
        return CharCell;
    }
    if (match) {
        if (found != from) return NoneCell;
        if (tail_opt) return found + length == s->tail ? result_at(&t, found) : NoneCell;
        return result_at(&t, found + length);
    }
    return result_at(&t, tail_opt ? found + length : found);
}

// find or select of one value (not a block) in a block or hash!, every refinement slot none:
// what do_find answers, without its refinements, units or range.
static Cell* find_plain(const Cell* target, const Cell* value, bool find) {
    Series* s = val_series(target);
    uint64_t N = series_index(target);
    uint64_t span = s->tail - N;
    uint64_t found = target->type == T_HASH ? hash_find(target, N, span, value, 1, false, 1, 1)
                                            : compare_find_value(target, (uint32_t)N, (uint32_t)span, value, 1, false, false, 1);
    if (found >= N + span) return NoneCell;
    if (find) return result_at(target, found);
    if (found + 1 >= s->tail) return NoneCell;
    *ResultCell = *ser_cell(s, found + 1);
    ResultCell->markers &= ~MARK_NEWLINE;
    return ResultCell;
}

// No refinement of find (or of select, whose slots are find's first ones) is a logic: none is set.
static inline bool refinements_none(Context* frame, bool find) {
    const Cell* c = ser_cell(frame->values, 0);
    bool set = (c[ACTION_FIND_REF_PART].type == T_LOGIC) | (c[ACTION_FIND_REF_ONLY].type == T_LOGIC) |
               (c[ACTION_FIND_REF_CASE].type == T_LOGIC) | (c[ACTION_FIND_REF_ANY].type == T_LOGIC) |
               (c[ACTION_FIND_REF_WITH].type == T_LOGIC) | (c[ACTION_FIND_REF_SKIP].type == T_LOGIC);
    if (find)
        set |= (c[ACTION_FIND_REF_MATCH].type == T_LOGIC) | (c[ACTION_FIND_REF_TAIL].type == T_LOGIC) |
               (c[ACTION_FIND_REF_LAST].type == T_LOGIC) | (c[ACTION_FIND_REF_REVERSE].type == T_LOGIC);
    return !set;
}

Cell* series_modify(Context* frame, int action) {
    GcHold hold;   // formed text and copies stay put until the units are written
    Cell* target = arg(frame, ACTIONS_ARG_SUBJECT);
    Cell* value = arg(frame, ACTION_INSERT_ARG_VALUE);
    if (action == A_INSERT) return do_insert(target, value, frame);
    if (action == A_CHANGE) return do_change(target, value, frame);
    if (val_series(target)->width == sizeof(Cell) && !type_is_any_block(value->type) &&
        refinements_none(frame, action == A_FIND))
        return find_plain(target, value, action == A_FIND);
    return do_find(target, value, frame, action);
}

// A block whose values form without reading the string s: scalars and other strings. Their
// text can then be formed straight onto s's tail instead of into a series of its own first.
static bool forms_onto(const Series* s, const Cell* block) {
    if (block->type != T_BLOCK) return false;
    const Series* b = val_series(block);
    for (uint64_t i = series_index(block); i < b->tail; i++) {
        const Cell* c = ser_cell(b, i);
        if (!(type_is_scalar(c->type) || (type_is_any_string(c->type) && val_series(c) != s))) return false;
    }
    return true;
}

// The insert at the tail of a string of such a block's values: an error while forming, or a
// string grown past the limit, leaves the string as it was.
static Cell* insert_formed(Cell* target, Series* s, const Cell* block) {
    uint64_t tail = s->tail;
    const Series* b = val_series(block);
    try {
        for (uint64_t i = series_index(block); i < b->tail; i++) series_form_into(s, ser_cell(b, i));
    } catch (...) {
        s->tail = (uint32_t)tail;
        ser_terminate(s);
        throw;
    }
    uint64_t count = s->tail - tail;
    if (count + tail >= GAP_LIMIT) {
        s->tail = (uint32_t)tail;
        ser_terminate(s);
        check_gap(1, count, tail);
    }
    ser_terminate(s);
    return result_at(target, tail + count);
}

// insert without /part and /dup, for a caller that holds no frame (the C path of append).
Cell* series_insert_plain(Cell* target, const Cell* value, bool only) {
    GcHold hold;
    Series* s = val_series(target);
    uint64_t N = series_index(target);
    if (N == s->tail && TailDirect) {
        if (s->width == sizeof(Cell)) {
            if (target->type != T_HASH && (only || !type_is_any_block(value->type)) &&
                (uint64_t)(N + 2) * sizeof(Cell) <= s->allocated && N + 1 < GAP_LIMIT) {
                // One value at the tail of a block with room for it: what the expansion and the write do.
                Cell* c = ser_cell(s, N);
                *c = *value;
                c->markers &= ~MARK_NEWLINE;
                s->tail = (uint32_t)(N + 1);
                ser_terminate(s);
                return result_at(target, N + 1);
            }
        } else if (value->type == T_BLOCK && s->width == 1 && type_is_any_string(target->type) &&
                   target->type != T_BINARY && forms_onto(s, value)) {
            return insert_formed(target, s, value);
        }
    }
    Cell v = *value;
    char digits[24];   // an integer into text is formed here, without a series for its text
    uint8_t scratch;
    Units u = value->type == T_INTEGER && s->width == 1
                  ? Units{(const uint8_t*)digits, (uint64_t)mold_integer_text(digits, val_int(value))}
                  : prepare(target, &v, only, &scratch);
    check_gap(1, u.count, s->tail);
    if (u.count == 0) return result_at(target, N);
    if (target->type == T_HASH) hash_before_insert(target, N, u.count);
    ser_expand(s, N, (int64_t)u.count);
    write_units(s, N, u, 1);
    ser_terminate(s);
    if (target->type == T_HASH) hash_after_write(target, N, u.count);
    return result_at(target, N + u.count);
}
