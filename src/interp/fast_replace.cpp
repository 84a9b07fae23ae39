// replace's C path: a string!, binary! or block! target, a search value and a replacement that is
// not a function. It does what replace's body does (fast.cpp checked that the body and its words
// are as at boot): the same answer, the same target after, the same words of its frame set, and
// the evaluator's counts of the steps the body takes. Any other call runs the body.
// Relies on compare.cpp's block search and fold table, the molder for formed text, the series
// primitives, fast.cpp for the checks of the body and its words, eval.cpp's eval_count.
#include "fast_replace.h"
#include <cstring>
#include <vector>
#include "fast.h"
#include "collector.h"
#include "compare.h"
#include "context.h"
#include "series_actions.h"
#include "symbol.h"
#include "types.h"

// The frame slots the body reads and sets, found by name at boot.
enum { FREP_TARGET, FREP_SEARCH, FREP_REPLACE, FREP_ALL, FREP_CASE, FREP_TAIL, FREP_START, FREP_POS, FREP_LEN,
       FREP_VALUE, FREP_LAST_POS, FREP_WITH_ARG, FREP_OUT, FREP_FROM, FREP_SLOTS };
static const char* const FrepSlotNames[FREP_SLOTS] = {"target", "search", "replace", "all", "case", "tail", "start",
                                                       "pos", "len", "value", "last-pos", "with-arg?", "out", "from"};
static uint32_t FrepSlot[FREP_SLOTS];
// The set-words of the body: a protected one raises its error there.
static const int FrepSet[] = {FREP_START, FREP_POS, FREP_LEN, FREP_VALUE, FREP_LAST_POS, FREP_WITH_ARG, FREP_OUT, FREP_FROM};
// system/words/tail: the body's path reads system's words field, then tail in it.
static uint32_t FrepSystem, FrepWords, FrepTail;

bool frep_init(const Cell* function) {
    Context* frame = function->p.fn.frame;
    for (int k = 0; k < FREP_SLOTS; k++) {
        int64_t slot = ctx_find_symbol(frame, sym_intern(FrepSlotNames[k], 0));
        if (slot < 0) return false;
        FrepSlot[k] = (uint32_t)slot;
    }
    FrepSystem = sym_intern("system", 0);
    FrepWords = sym_intern("words", 0);
    FrepTail = sym_intern("tail", 0);
    return true;
}

// ---- what the body's steps add ----

// The counts of a run of the body: values, function calls, blocks, countdown steps.
struct FrepCount {
    uint32_t values, calls, blocks, steps;
};
static FrepCount operator+(FrepCount a, FrepCount b) {
    return {a.values + b.values, a.calls + b.calls, a.blocks + b.blocks, a.steps + b.steps};
}
static void frep_count(FrepCount c) { eval_count(c.values, c.calls, c.blocks, c.steps); }
// n times c, in parts small enough for eval_count's 32-bit counts.
static void frep_count_times(uint64_t n, FrepCount c) {
    while (n) {
        uint32_t k = n < (1u << 24) ? (uint32_t)n : 1u << 24;
        eval_count(k * c.values, k * c.calls, k * c.blocks, k * c.steps);
        n -= k;
    }
}

// How len is found: from the text of a string's search, a block search's length, or 1.
enum { KIND_TEXT, KIND_BLOCK, KIND_ONE };
// The body up to an empty search's return (a search of one value is never empty).
static const FrepCount EmptySearch[3] = {{29, 12, 4, 33}, {28, 10, 5, 33}, {0, 0, 0, 0}};
// Without /all: the run when nothing matches, and what the one change adds.
static const FrepCount OneMiss[3] = {{54, 19, 7, 61}, {53, 17, 8, 61}, {52, 16, 8, 60}};
static const FrepCount OneHit = {19, 6, 3, 22};
// With /all: the run when nothing matches; what the first match adds (with the end's writing
// of the result over the target); each later match; /tail's skip once something matched.
static const FrepCount AllMiss[3] = {{58, 21, 6, 64}, {57, 19, 7, 64}, {56, 18, 7, 63}};
static const FrepCount AllFirst = {52, 18, 5, 57};
static const FrepCount AllMore = {35, 12, 4, 39};
static const FrepCount AllTail = {2, 1, 0, 2};

// ---- the values ----

// Units of a value for a target of the width: the search or the replacement as find, insert and
// change take it. Bytes point into the value's series or into own; cells into the value's series.
struct FrepUnits {
    const uint8_t* data;
    uint64_t count;
    std::vector<uint8_t> own;
};

// Values whose formed text no script code makes and no error interrupts.
static bool frep_formed_plainly(int t) {
    switch (t) {
    case T_NONE: case T_LOGIC: case T_INTEGER: case T_DECIMAL: case T_MONEY: case T_TIME: case T_DATE:
    case T_PAIR: case T_TUPLE: case T_WORD: case T_SET_WORD: case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT:
    case T_TAG: case T_DATATYPE:
        return true;
    default:
        return false;
    }
}

// A string's search: a char or text taken as its bytes (a tag is formed with its brackets, and the
// rest are left to the body).
static bool frep_search_text(const Cell* v, FrepUnits* u) {
    if (v->type == T_CHAR) {
        u->own.assign(1, (uint8_t)val_int(v));
        u->data = u->own.data();
        u->count = 1;
        return true;
    }
    if (!type_is_any_string(v->type) || v->type == T_TAG || TypeHandlerTable[v->type] != type_series) return false;
    uint64_t i = series_index(v);
    u->data = ser_at(val_series(v), i);
    u->count = val_series(v)->tail - i;
    return true;
}

// A string's replacement: as the search, or a plain value's formed text.
static bool frep_value_text(const Cell* v, FrepUnits* u) {
    if (v->type != T_TAG && frep_search_text(v, u)) return true;
    if (!frep_formed_plainly(v->type)) return false;
    GcHold hold;
    Series* text = ser_make(32, 1, false);
    series_form_into(text, v);
    u->own.assign(ser_data(text), ser_data(text) + text->tail);
    u->data = u->own.data();
    u->count = u->own.size();
    return true;
}

// A block's search or replacement: a block's cells from its index, or the one value.
static bool frep_cells(const Cell* v, FrepUnits* u) {
    int t = v->type;
    if (t == T_UNSET || t == T_ERROR || t == T_LIST || type_is_any_function(t)) return false;
    if (type_is_any_block(t)) {
        if (TypeHandlerTable[t] != type_series && t != T_HASH) return false;
        uint64_t i = series_index(v);
        u->data = (const uint8_t*)ser_cell(val_series(v), i);
        u->count = val_series(v)->tail - i;
        return true;
    }
    u->data = (const uint8_t*)v;
    u->count = 1;
    return true;
}

// ---- searches ----

// First match of the text at or after from, or none (the string's tail): find's rule, each byte
// the same or, without /case, the same through the fold table.
static uint64_t frep_find_text(const Series* s, uint64_t from, const uint8_t* text, uint64_t length, bool cased) {
    uint64_t tail = s->tail;
    if (length == 0 || length > tail || from > tail - length) return tail;
    const uint8_t* data = s->data;
    uint64_t last = tail - length;
    if (cased) {
        uint8_t first = text[0];
        for (uint64_t p = from; p <= last;) {
            const void* at = std::memchr(data + p, first, last - p + 1);
            if (!at) return tail;
            p = (uint64_t)((const uint8_t*)at - data);
            if (std::memcmp(data + p + 1, text + 1, length - 1) == 0) return p;
            p++;
        }
        return tail;
    }
    uint8_t first = fold_table[text[0]];
    for (uint64_t p = from; p <= last; p++) {
        if (fold_table[data[p]] != first) continue;
        uint64_t k = 1;
        while (k < length && fold_table[data[p + k]] == fold_table[text[k]]) k++;
        if (k == length) return p;
    }
    return tail;
}

struct FrepSearch {
    const Cell* target;   // the series searched (a block's search reads its cell)
    const FrepUnits* sought;
    bool cased, cells;
};

static uint64_t frep_find(const FrepSearch& f, uint64_t from) {
    const Series* s = val_series(f.target);
    if (!f.cells) return frep_find_text(s, from, f.sought->data, f.sought->count, f.cased);
    if (from >= s->tail) return s->tail;
    uint32_t at = compare_find_value(f.target, (uint32_t)from, (uint32_t)(s->tail - from), (const Cell*)f.sought->data,
                                     (uint32_t)f.sought->count, f.cased, false, 1);
    return at >= s->tail ? s->tail : at;
}

// ---- writing ----

static void frep_set(Context* frame, int k, const Cell* v) {
    val_copy_clear(arg(frame, (int)FrepSlot[k]), v, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
}

static void frep_set_int(Context* frame, int k, uint64_t n) {
    Cell c;
    val_init_integer(&c, (int32_t)n);
    frep_set(frame, k, &c);
}

static void frep_set_at(Context* frame, int k, const Cell* series, uint64_t index) {
    Cell c;
    val_copy_at(&c, series, index);
    frep_set(frame, k, &c);
}

static void frep_set_none(Context* frame, int k) {
    Cell c;
    val_init_none(&c);
    frep_set(frame, k, &c);
}

// units at the end of the series; cells lose their newline markers, as insert writes them.
static void frep_append(Series* s, const uint8_t* units, uint64_t count) {
    if (!count) return;
    uint64_t at = s->tail;
    // Within the room (and its terminator's) the tail just moves; the caller terminates.
    if ((at + count + 1) * s->width <= s->allocated) s->tail = (uint32_t)(at + count);
    else ser_expand(s, at, (int64_t)count);
    std::memcpy(ser_at(s, at), units, count * s->width);
    if (s->width == sizeof(Cell))
        for (uint64_t i = 0; i < count; i++) ser_cell(s, at + i)->markers &= ~MARK_NEWLINE;
}

// Units [index, index + length) of the series become count units: change/part's write.
static void frep_change(Series* s, uint64_t index, uint64_t length, const uint8_t* units, uint64_t count) {
    if (count > length) ser_expand(s, index + length, (int64_t)(count - length));
    else if (count < length) ser_remove(s, index, (int64_t)(length - count));
    if (count) std::memcpy(ser_at(s, index), units, count * s->width);
    if (s->width == sizeof(Cell))
        for (uint64_t i = 0; i < count; i++) ser_cell(s, index + i)->markers &= ~MARK_NEWLINE;
    ser_terminate(s);
}

static bool frep_protected(Context* frame) {
    for (int k : FrepSet)
        if (ctx_key(frame, FrepSlot[k])->markers & MARK_PROTECTED) return true;
    return false;
}

// system/words/tail gives the tail action: system's words are the global words.
static bool frep_tail_as_at_boot() {
    const Cell* system = ctx_global_value(FrepSystem);
    if (!system || system->type != T_OBJECT) return false;
    int64_t slot = ctx_find_symbol(val_context(system), FrepWords);
    if (slot < 0) return false;
    const Cell* words = ctx_value(val_context(system), (uint64_t)slot);
    if (words->type != T_OBJECT || val_context(words) != GlobalContext) return false;
    const Cell* tail = ctx_global_value(FrepTail);
    return tail && tail->type == T_ACTION && tail->p.fn.action == A_TAIL;
}

// insert and change refuse a series that would reach this many units (out of memory): a run
// that comes near it is left to the body, which raises the error where it does.
static const uint64_t FREP_UNITS_LIMIT = (uint64_t)1 << 29;

bool frep_run(Context* frame, const Series* body, Cell* out) {
    if (!EvalDirect || frep_protected(frame)) return false;
    Cell target = *arg(frame, (int)FrepSlot[FREP_TARGET]);
    const Cell* search = arg(frame, (int)FrepSlot[FREP_SEARCH]);
    const Cell* replacement = arg(frame, (int)FrepSlot[FREP_REPLACE]);
    int tt = target.type;
    if (!(tt == T_STRING || tt == T_BINARY || tt == T_BLOCK) || TypeHandlerTable[tt] != type_series) return false;
    int rt = replacement->type;
    if (rt == T_UNSET || rt == T_ERROR || type_is_any_function(rt)) return false;
    bool all = ref_on(frame, (int)FrepSlot[FREP_ALL]);
    bool cased = ref_on(frame, (int)FrepSlot[FREP_CASE]);
    bool tail = ref_on(frame, (int)FrepSlot[FREP_TAIL]);
    // A refinement is none or true as the call sets it; a script may have set its word.
    for (int k : {FREP_ALL, FREP_CASE, FREP_TAIL}) {
        int t = arg(frame, (int)FrepSlot[k])->type;
        if (t != T_NONE && t != T_LOGIC) return false;
    }
    if (all && !frep_tail_as_at_boot()) return false;
    bool text = tt != T_BLOCK;
    FrepUnits sought, value;
    int kind;
    if (text) {
        if (!frep_search_text(search, &sought) || !frep_value_text(replacement, &value)) return false;
        kind = KIND_TEXT;
    } else {
        if (!frep_cells(search, &sought) || !frep_cells(replacement, &value)) return false;
        kind = type_is_any_block(search->type) ? KIND_BLOCK : KIND_ONE;
    }
    // One value is read from a copy: the frame's slots are no place to hold units across the run.
    Cell search_cell = *search, value_cell = *replacement;
    value_cell.markers &= ~MARK_NEWLINE;
    if (!text && kind == KIND_ONE) sought.data = (const uint8_t*)&search_cell;
    if (!text && !type_is_any_block(rt)) value.data = (const uint8_t*)&value_cell;
    Series* s = val_series(&target);
    uint64_t start = series_index(&target);
    uint64_t len = sought.count;
    Position saved = NearPosition;
    NearPosition = Position{(Series*)body, 0};
    GcProtect keep;
    gc_protect_value(&target);
    Cell with_arg;   // the body's with-arg? for a replacement that is not a function
    val_init_logic(&with_arg, false);
    auto set_start = [&]() {
        frep_set(frame, FREP_WITH_ARG, &with_arg);
        frep_set(frame, FREP_START, &target);
        frep_set_int(frame, FREP_LEN, len);
    };
    if (len == 0) {
        frep_count(EmptySearch[kind]);
        set_start();
        *out = target;
        NearPosition = saved;
        return true;
    }
    FrepSearch f{&target, &sought, cased, !text};
    if (!all) {
        uint64_t at = frep_find(f, start);
        if (at < s->tail && value.count + s->tail >= FREP_UNITS_LIMIT) {
            NearPosition = saved;
            return false;
        }
        frep_count(at < s->tail ? OneMiss[kind] + OneHit : OneMiss[kind]);
        set_start();
        if (at >= s->tail) {
            frep_set_none(frame, FREP_POS);
            frep_set(frame, FREP_LAST_POS, &target);
            *out = target;
            NearPosition = saved;
            return true;
        }
        // The replacement may be the target's own units: they are read before the change moves them.
        if (type_is_series(value_cell.type) && (const void*)value.data != (const void*)value.own.data() &&
            val_series(&value_cell) == s) {
            value.own.assign(value.data, value.data + value.count * s->width);
            value.data = value.own.data();
        }
        frep_set(frame, FREP_VALUE, &value_cell);
        uint64_t length = s->tail - at < len ? s->tail - at : len;
        frep_change(s, at, length, value.data, value.count);
        frep_set_at(frame, FREP_POS, &target, at + value.count);
        frep_set_at(frame, FREP_LAST_POS, &target, at + value.count);
        Cell result;
        val_copy_at(&result, &target, at + value.count);
        *out = tail ? result : target;
        NearPosition = saved;
        return true;
    }
    // Every match: the result is built once, then written over the target from its index.
    uint64_t matches = 0, from = start, last_pos = 0;
    Cell out_cell;
    Series* built = nullptr;
    for (uint64_t at; (at = frep_find(f, from)) < s->tail; from = at + len) {
        if (!built) {
            GcHold hold;
            uint64_t room = s->tail - start;
            built = text ? ser_make(room + 1, 1, false) : ser_make_block(nullptr, room);
            built->tail = 0;
            ser_terminate(built);
            val_init_series(&out_cell, tt, built, 0);
            gc_protect_value(&out_cell);
        }
        if (built->tail + (at - from) + value.count + s->tail >= FREP_UNITS_LIMIT) {
            NearPosition = saved;
            return false;
        }
        frep_append(built, ser_at(s, from), at - from);
        frep_append(built, value.data, value.count);
        last_pos = built->tail;
        matches++;
    }
    if (!built) {
        frep_count(AllMiss[kind]);
        set_start();
        frep_set_none(frame, FREP_OUT);
        frep_set(frame, FREP_FROM, &target);
        frep_set_int(frame, FREP_LAST_POS, 0);
        frep_set_none(frame, FREP_POS);
        *out = target;
        NearPosition = saved;
        return true;
    }
    if (built->tail + (s->tail - from) + s->tail >= FREP_UNITS_LIMIT) {
        NearPosition = saved;
        return false;
    }
    frep_append(built, ser_at(s, from), s->tail - from);
    ser_terminate(built);
    frep_count(tail ? AllMiss[kind] + AllFirst + AllTail : AllMiss[kind] + AllFirst);
    frep_count_times(matches - 1, AllMore);
    set_start();
    frep_set(frame, FREP_OUT, &out_cell);
    frep_set_at(frame, FREP_FROM, &target, from);
    frep_set_int(frame, FREP_LAST_POS, last_pos);
    frep_set_none(frame, FREP_POS);
    frep_set(frame, FREP_VALUE, &value_cell);
    // The counts' checks may have run code that shortened the target.
    uint64_t at = series_index(&target);
    frep_change(s, at, s->tail - at, ser_data(built), built->tail);
    Cell result;
    val_copy_at(&result, &target, at + last_pos);
    *out = tail ? result : target;
    NearPosition = saved;
    return true;
}
