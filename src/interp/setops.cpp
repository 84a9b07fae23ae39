// Set operations: one engine of up to two passes over record series, keeping records by
// their presence in the other set, never two with equal first units; bitsets bytewise.
// Relies on hash.cpp for indexed lookups in blocks, compare.cpp for text searches,
// list.cpp for converting lists.
#include "setops.h"
#include "compare.h"
#include "error.h"
#include "hash.h"
#include "list.h"
#include "series_actions.h"
#include "interp/boot_slots_core.h"

// Builds unions, intersections, exclusions, differences and duplicate-free copies as new series.
// The natives read their frame slots and call set_operation, which picks the bitset, text or block
// engine by type. The last two run up to two passes: the first walks set1 and looks in set2, the
// second does the reverse. A record is kept if its pass's rule accepts what the other set answers
// and the result has no record with an equal first unit, so the first one met wins. The outcome is
// left in the shared ResultCell.
struct PassRule { bool run, look_up, keep_absent; };
// Rows are picked by the SET_ value, so their order must follow those constants; columns are the
// passes. With look_up, a record is skipped when its presence in the other set equals keep_absent.
// Difference of [1 2] and [2 3] thus keeps 1 in the first pass and 3 in the second.
static const PassRule set_rules[5][2] = {
    {{true, false, false}, {true, false, false}},   // union
    {{true, true, false}, {false, false, false}},   // intersect
    {{true, true, true}, {false, false, false}},    // exclude
    {{true, true, true}, {true, true, true}},       // difference
    {{true, false, false}, {false, false, false}},  // unique
};

// The record size is the search step, so only first units are compared: in "aXbY" with size 2, X
// is not found. An empty result has index and span 0, so no answer can count as a hit.
static bool text_has(const Cell* set, uint8_t unit, bool case_sensitive, uint64_t size) {
    uint64_t span = val_series_len(set);
    uint32_t at = compare_find_text(set, (uint32_t)span, &unit, 1, case_sensitive, false, (uint32_t)size);
    return at < series_index(set) + span;
}

// Expects a set with a hash index, which block_operation gives to both views and to the result.
// Only whether the answer falls inside the span matters, not which match it is.
static bool block_has(const Cell* set, const Cell* unit, bool case_sensitive, uint64_t size) {
    uint64_t start = series_index(set);
    uint64_t span = val_series(set)->tail - start;
    return hash_find(set, start, span, unit, 1, case_sensitive, 0, size) < start + span;
}

// The shorter set is read as if padded with zero bytes, so its missing part adds nothing to a
// union and removes nothing in an exclude. For bytes 1100 and 1010, exclude gives 0100 and
// difference 0110.
static Cell* bitset_operation(const Cell* a, const Cell* b, int operation) {
    Series* sa = val_series(a);
    Series* sb = val_series(b);
    uint64_t ia = series_index(a), ib = series_index(b);
    uint64_t la = sa->tail - ia, lb = sb->tail - ib;
    uint64_t n = la > lb ? la : lb;
    // One byte more than the tail leaves room for the terminator.
    Series* out = ser_make(n + 1, 1, false);
    out->tail = (uint32_t)n;
    ser_terminate(out);
    uint8_t* d = ser_data(out);
    for (uint64_t i = 0; i < n; i++) {
        uint8_t x = i < la ? *ser_at(sa, ia + i) : 0;
        uint8_t y = i < lb ? *ser_at(sb, ib + i) : 0;
        switch (operation) {
        case SET_UNION: d[i] = x | y; break;
        case SET_INTERSECT: d[i] = x & y; break;
        case SET_EXCLUDE: d[i] = x & ~y; break;
        // Only difference ends up here, as set_operation refuses unique for bitsets.
        default: d[i] = (x & ~y) | (y & ~x); break;
        }
    }
    val_init_series(ResultCell, T_BITSET, out, 0);
    return ResultCell;
}

static Cell* text_operation(const Cell* set1, const Cell* set2, int operation, bool case_sensitive, uint64_t size) {
    const Cell* sets[2] = {set1, set2};
    Series* out = ser_make(32, 1, false);
    // This cell refers to the series being filled, so the duplicate check sees each record as soon
    // as it is appended.
    Cell result;
    val_init_series(&result, T_STRING, out, 0);
    for (int pass = 0; pass < 2; pass++) {
        const PassRule& rule = set_rules[operation][pass];
        if (!rule.run) continue;
        const Cell* set = sets[pass];
        const Cell* other = sets[1 - pass];
        Series* s = val_series(set);
        for (uint64_t i = series_index(set); i < s->tail; i += size) {
            uint8_t unit = *ser_at(s, i);
            if (rule.look_up && text_has(other, unit, case_sensitive, size) == rule.keep_absent) continue;
            if (text_has(&result, unit, case_sensitive, size)) continue;
            uint64_t units = s->tail - i < size ? s->tail - i : size;   // a short last record as it is
            ser_append(out, ser_at(s, i), units);
        }
    }
    // Text sets give text; binaries stay binary.
    val_init_series(ResultCell, set1->type == T_BINARY ? T_BINARY : T_STRING, out, 0);
    return ResultCell;
}

// The set as a hash! view sharing its cells: its own index, or a temporary one.
static void indexed_view(Cell* view, const Cell* set) {
    *view = *set;
    // Only the view cell is changed, so the caller's set keeps its type. A hash! whose index is
    // not there gets a temporary one like a block.
    if (view->type == T_HASH && view->p.ser.extra) return;
    hash_make(view);
}

// Records are judged by their first value and copied whole: the union of [1 a 2 b] and [2 c 3 d]
// with size 2 is [1 a 2 b 3 d]. A short last record is copied as it is.
static Cell* block_operation(const Cell* set1, const Cell* set2, int operation, bool case_sensitive, uint64_t size) {
    Cell views[2];
    indexed_view(&views[0], set1);
    // Unique runs one pass without a lookup, so set2 is not read and set1 fills the second view.
    indexed_view(&views[1], operation == SET_UNIQUE ? set1 : set2);
    Cell result;
    val_init_series(&result, T_BLOCK, ser_make_block(nullptr, 8), 0);
    hash_make(&result);
    Series* out = val_series(&result);
    for (int pass = 0; pass < 2; pass++) {
        const PassRule& rule = set_rules[operation][pass];
        if (!rule.run) continue;
        const Cell* set = &views[pass];
        const Cell* other = &views[1 - pass];
        Series* s = val_series(set);
        for (uint64_t i = series_index(set); i < s->tail; i += size) {
            const Cell* unit = ser_cell(s, i);
            if (rule.look_up && block_has(other, unit, case_sensitive, size) == rule.keep_absent) continue;
            if (block_has(&result, unit, case_sensitive, size)) continue;
            uint64_t units = s->tail - i < size ? s->tail - i : size;
            // Taken before the append moves the tail; the marker loop and the index update both
            // start from here.
            uint64_t at = out->tail;
            // The index is told before the cells go in and again once they are there, the same
            // order do_insert keeps. The next duplicate check relies on it being current.
            hash_before_insert(&result, at, units);
            ser_append(out, ser_cell(s, i), units);
            for (uint64_t k = 0; k < units; k++) ser_cell(out, at + k)->markers &= ~MARK_NEWLINE;
            hash_after_write(&result, at, units);
        }
    }
    *ResultCell = result;
    // The index served the duplicate checks only. Unless set1 is a hash!, the result takes back
    // set1's type, so a paren gives a paren, and drops the index.
    if (set1->type != T_HASH) {
        ResultCell->type = set1->type;
        ResultCell->p.ser.extra = nullptr;
    }
    return ResultCell;
}

Cell* set_operation(const Cell* set1, const Cell* set2, int operation, bool case_sensitive, int64_t size) {
    // The types must be identical, not just related: a block and a hash! are refused.
    if (set1->type != set2->type) {
        Cell x, y;
        val_init_word(&x, type_word_symbol(set1->type));
        val_init_word(&y, type_word_symbol(set2->type));
        err_raise_arg2(ERR_EXPECT_SET, &x, &y);
    }
    // A step of 0 would keep the record loops on the same unit for ever.
    uint64_t record = size < 1 ? 1 : (uint64_t)size;
    GcHold hold;   // temporary indexes and converted lists live only while the engine runs
    if (set1->type == T_BITSET) {
        if (operation == SET_UNIQUE) err_raise_invalid_arg(set1);
        return bitset_operation(set1, set2, operation);
    }
    // Has to come before the any-block test, which lists pass too. The engine sees plain blocks,
    // and its result is turned into a list at the end.
    if (set1->type == T_LIST) {
        Cell a, b;
        val_init_series(&a, T_BLOCK, list_to_block(set1), 0);
        val_init_series(&b, T_BLOCK, list_to_block(set2), 0);
        Cell* r = block_operation(&a, &b, operation, case_sensitive, record);
        Cell out = *r;
        list_make(&out, val_series(&out)->tail, true);
        *ResultCell = out;
        return ResultCell;
    }
    if (type_is_any_string(set1->type)) return text_operation(set1, set2, operation, case_sensitive, record);
    if (type_is_any_block(set1->type)) return block_operation(set1, set2, operation, case_sensitive, record);
    err_raise_invalid_arg(set1);
}

Cell* set_difference(const Cell* set1, const Cell* set2, bool case_sensitive, int64_t size) {
    return set_operation(set1, set2, SET_DIFFERENCE, case_sensitive, size);
}

// Frame slots: set1, set2, /case, /skip, size.
static Cell* two_set_native(Context* frame, int operation) {
    Cell a = *arg(frame, UNION_ARG_SET1), b = *arg(frame, UNION_ARG_SET2);
    // The size slot is read only when /skip is on; otherwise each unit is its own record.
    int64_t size = ref_on(frame, UNION_REF_SKIP) ? val_int(arg(frame, UNION_ARG_SIZE)) : 1;
    return set_operation(&a, &b, operation, ref_on(frame, UNION_REF_CASE), size);
}

Cell* native_union(Context* frame, Position* pos) { return two_set_native(frame, SET_UNION); }
Cell* native_intersect(Context* frame, Position* pos) { return two_set_native(frame, SET_INTERSECT); }
Cell* native_exclude(Context* frame, Position* pos) { return two_set_native(frame, SET_EXCLUDE); }

Cell* native_unique(Context* frame, Position* pos) {
    Cell a = *arg(frame, UNIQUE_ARG_SET);
    int64_t size = ref_on(frame, UNIQUE_REF_SKIP) ? val_int(arg(frame, UNIQUE_ARG_SIZE)) : 1;
    // Passing the same set twice satisfies the type check; unique's rule runs only the first pass.
    return set_operation(&a, &a, SET_UNIQUE, ref_on(frame, UNIQUE_REF_CASE), size);
}

// Functions serving several natives or actions read the slots of the first.
static_assert(EXCLUDE_ARG_SET1 == UNION_ARG_SET1, "exclude is read through the slots of union");
// two_set_native reads every frame through union's slots, so a slot that moved must stop the build
// instead of feeding it the wrong argument. Unique reads its own slots and needs no such check.
static_assert(EXCLUDE_ARG_SET2 == UNION_ARG_SET2, "exclude is read through the slots of union");
static_assert(EXCLUDE_ARG_SIZE == UNION_ARG_SIZE, "exclude is read through the slots of union");
static_assert(EXCLUDE_REF_CASE == UNION_REF_CASE, "exclude is read through the slots of union");
static_assert(EXCLUDE_REF_SKIP == UNION_REF_SKIP, "exclude is read through the slots of union");
static_assert(INTERSECT_ARG_SER1 == UNION_ARG_SET1, "intersect is read through the slots of union");
static_assert(INTERSECT_ARG_SER2 == UNION_ARG_SET2, "intersect is read through the slots of union");
static_assert(INTERSECT_ARG_SIZE == UNION_ARG_SIZE, "intersect is read through the slots of union");
static_assert(INTERSECT_REF_CASE == UNION_REF_CASE, "intersect is read through the slots of union");
static_assert(INTERSECT_REF_SKIP == UNION_REF_SKIP, "intersect is read through the slots of union");
