// Ordering of any two values, text/byte/block comparison, the searches behind find and
// select, find/any wildcards, and minimum-of / maximum-of. Relies on number.h for
// approximate decimal equality, scalar.h and time.h for their datatypes' orders.
#include "compare.h"
#include <cstring>
#include "debug.h"
#include "eval.h"
#include "function.h"
#include "hooks.h"
#include "number.h"
#include "object.h"
#include "scalar.h"
#include "time.h"
#include "interp/boot_slots_core.h"


// Gives any two cells a three-way order and builds equality, searching and least or greatest
// selection on that order. compare_values picks the rule by datatype and hands blocks to
// compare_blocks, which calls it back for their cells, so nested blocks recurse between the two.
// The searches first clamp their range to the series tail, then let each_candidate walk the start
// positions with a test passed in as a lambda. Positions returned are absolute in the series, not
// relative to the value's index. Selections and the minimum and maximum actions write their answer
// into the shared ResultCell, so a caller has to use or copy it before something else is stored
// there.
static int sign3(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Compares rather than subtracts, so unsigned lengths, addresses and integers far apart cannot
// wrap or overflow into the wrong sign.
template <class T> static int order(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

// Near equality is tested before the order, so two decimals that differ only within the tolerance
// of num_decimal_near_equal give 0 instead of a sign.
static int compare_doubles(double a, double b) {
    if (num_decimal_near_equal(a, b)) return 0;
    return a < b ? -1 : 1;
}

static double number_of(const Cell* c) { return c->type == T_INTEGER ? (double)val_int(c) : val_decimal(c); }

// Units of a series value from its index: count and first unit (index past the tail: none).
static const uint8_t* units_from(const Cell* v, uint64_t* count) {
    const Series* s = val_series(v);
    uint64_t i = val_index(v);
    // An index can lie past the tail after the series has shrunk; without the clamp the unsigned
    // subtraction below would wrap to a huge count.
    if (i > s->tail) i = s->tail;
    *count = s->tail - i;
    return ser_at(s, i);
}

// The result is not normalised: a byte difference comes back as it is, so "a" against "d" gives -3
// when case-sensitive. Callers that need exactly -1, 0 or 1 wrap it in sign3. When one text is a
// prefix of the other the shorter sorts first, as "ab" before "abc".
int compare_text(const Cell* a, const Cell* b, bool case_sensitive) {
    uint64_t la, lb;
    const uint8_t* pa = units_from(a, &la);
    const uint8_t* pb = units_from(b, &lb);
    uint64_t n = la < lb ? la : lb;
    if (case_sensitive) {
        for (uint64_t i = 0; i < n; i++)
            if (pa[i] != pb[i]) return (int)pa[i] - (int)pb[i];
    } else {
        for (uint64_t i = 0; i < n; i++) {
            int fa = fold_table[pa[i]], fb = fold_table[pb[i]];
            if (fa != fb) return fa - fb;
        }
    }
    return order(la, lb);
}

bool compare_equal_text(const Cell* a, const Cell* b, bool case_sensitive) {
    uint64_t la, lb;
    const uint8_t* pa = units_from(a, &la);
    const uint8_t* pb = units_from(b, &lb);
    // The lengths must be compared first, because compare_equal_units reads la bytes from both
    // texts.
    return la == lb && compare_equal_units(pa, pb, la, case_sensitive);
}

int compare_bytes(const Cell* a, const Cell* b, bool pixels) {
    uint64_t la, lb;
    const uint8_t* pa = units_from(a, &la);
    const uint8_t* pb = units_from(b, &lb);
    // The counts are in units while memcmp takes bytes, so three pixels in common mean 12 bytes to
    // compare.
    uint64_t n = (la < lb ? la : lb) * (pixels ? 4 : 1);
    int c = n ? std::memcmp(pa, pb, n) : 0;
    if (c) return sign3(c);
    return order(la, lb);
}

int compare_blocks(const Cell* a, const Cell* b, bool case_sensitive) {
    // The same series at the same index is equal without a walk, which also lets a block that
    // contains itself be compared with itself.
    if (val_series(a) == val_series(b) && val_index(a) == val_index(b)) return 0;
    eval_stack_check();   // nested blocks recurse
    uint64_t na, nb;
    const Cell* ca = (const Cell*)units_from(a, &na);
    const Cell* cb = (const Cell*)units_from(b, &nb);
    // Only the first block is tested for its end cell. If the second ends sooner, its T_END
    // differs from the other cell's datatype and the check below breaks out, so neither walk
    // passes its terminator. This relies on both blocks being terminated at the tail.
    for (; ca->type != T_END; ca++, cb++) {
        if (ca->type != cb->type && !(type_is_number(ca->type) && type_is_number(cb->type))) break;
        int c = compare_values(ca, cb, case_sensitive);
        if (c) return c;
    }
    // Both walks at their end give 0. Otherwise the datatype numbers of the two cells that stopped
    // the walk decide, and one of them may be the end cell of the shorter block.
    return (int)ca->type - (int)cb->type;
}

// Values of different datatypes are ordered by datatype number unless both are numbers, so a mixed
// block can still be sorted. The size of the result carries no meaning, only its sign.
int compare_values(const Cell* a, const Cell* b, bool case_sensitive) {
    int ta = a->type, tb = b->type;
    if (ta != tb) {
        if (type_is_number(ta) && type_is_number(tb)) return compare_doubles(number_of(a), number_of(b));
        return ta - tb;
    }
    switch (ta) {
    case T_INTEGER: return order(val_int(a), val_int(b));
    case T_DECIMAL: case T_MONEY: return compare_doubles(val_decimal(a), val_decimal(b));
    case T_LOGIC: return val_int(a) - val_int(b);
    case T_DATATYPE: return sign3((int64_t)a->p.dtype.number - (int64_t)b->p.dtype.number);
    case T_CHAR:
        if (case_sensitive) return val_int(a) - val_int(b);
        // The mask keeps the table index within one byte, whatever the cell's integer holds.
        return sign3((int)fold_table[val_int(a) & 0xFF] - (int)fold_table[val_int(b) & 0xFF]);
    case T_NATIVE: case T_ACTION: case T_ROUTINE: case T_OP: case T_FUNCTION:
        for (int k = 0; k < 3; k++)   // identity: the same value, else a fixed order of the words
            if (a->p.word[k] != b->p.word[k]) return order(a->p.word[k], b->p.word[k]);
        return 0;
    // Objects and ports are equal only when they share one context; two objects with the same
    // fields and values still differ. The order between different ones follows their addresses.
    case T_OBJECT: case T_PORT: return order((uintptr_t)a->p.obj.context, (uintptr_t)b->p.obj.context);
    case T_WORD: case T_SET_WORD: case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT:
        return object_word_compare(a, b, case_sensitive);
    case T_TIME: return time_compare(a, b);
    case T_DATE: return time_compare_dates(a, b);
    case T_PAIR: return scalar_compare_pair(a, b);
    case T_TUPLE: return sign3(scalar_tuple_compare(a, b));
    case T_EVENT:   // field order of the event record: flags and code, offset, time
        for (int k = 0; k < 3; k++)
            if (a->p.word[k] != b->p.word[k]) return order(a->p.word[k], b->p.word[k]);
        return 0;
    // Bitsets are compared as raw bytes, whatever the caller asked for: folding would make
    // different bit patterns equal when their bytes happen to be the two cases of one letter.
    case T_BITSET: return sign3(compare_text(a, b, true));
    case T_STRING: case T_ISSUE: case T_FILE: case T_EMAIL: case T_URL: case T_TAG:
        return sign3(compare_text(a, b, case_sensitive));
    case T_BINARY: return compare_bytes(a, b, false);
    case T_IMAGE: return compare_bytes(a, b, true);
    case T_BLOCK: case T_PAREN: case T_PATH: case T_SET_PATH: case T_LIT_PATH: case T_HASH:
        return compare_blocks(a, b, case_sensitive);
    case T_LIST:
        return Hooks.compare_list(a, b, case_sensitive);
    // Two values of one datatype without a case above count as equal whatever they hold, so a
    // datatype with contents needs its own case.
    default: return 0;
    }
}

bool compare_equal(const Cell* a, const Cell* b, bool strict) {
    // Words match by canonical symbol in both modes, and strict only adds that the kind of word
    // must be the same. Without it a word and a set-word of one symbol are equal.
    if (type_is_any_word(a->type) && type_is_any_word(b->type)) {
        if (strict && a->type != b->type) return false;
        return sym_canon(val_word_sym(a)) == sym_canon(val_word_sym(b));
    }
    // Different datatypes are unequal here before any ordering, except two numbers in the loose
    // mode: 1 equals 1.0 loosely but not strictly. The strict flag then serves as case
    // sensitivity, while decimals keep their approximate equality in both modes.
    if (a->type != b->type && (strict || !(type_is_number(a->type) && type_is_number(b->type)))) return false;
    return compare_values(a, b, strict) == 0;
}

// ---- searching ----

static bool bytes_match(const uint8_t* p, const uint8_t* text, uint32_t length, bool case_sensitive) {
    if (case_sensitive) return std::memcmp(p, text, length) == 0;
    for (uint32_t i = 0; i < length; i++)
        if (fold_table[p[i]] != fold_table[text[i]]) return false;
    return true;
}

// Candidate positions from first to last (both absolute) a multiple of skip from first.
template <class F> static int64_t each_candidate(uint64_t first, uint64_t last, uint32_t skip, bool reverse, F test) {
    // A step of 0 would keep the loops on the same position for good.
    if (skip < 1) skip = 1;
    if (last < first) return -1;
    if (!reverse) {
        for (uint64_t p = first; p <= last; p += skip)
            if (test(p)) return (int64_t)p;
    } else {
        // Starts at the highest position not above last that is still a whole number of steps from
        // first. With first 2, last 9 and skip 3 it tries 8, 5 and 2.
        for (uint64_t p = first + (last - first) / skip * skip;; p -= skip) {
            if (test(p)) return (int64_t)p;
            // Tested before the subtraction, since p is unsigned and could wrap below zero instead
            // of falling under first.
            if (p < first + skip) break;
        }
    }
    return -1;
}

uint32_t compare_find_text(const Cell* string, uint32_t span, const uint8_t* text, uint32_t length,
                           bool case_sensitive, bool reverse, uint32_t skip) {
    const Series* s = val_series(string);
    uint64_t index = val_index(string) > s->tail ? s->tail : val_index(string);
    uint64_t end = index + span > s->tail ? s->tail : index + span;
    // Built from the span as given, not from the clamped end: index 2 with span 10 in a series of
    // 6 units gives 12. A caller must compare with that sum, not with the tail.
    uint32_t none = (uint32_t)(index + span);
    // Empty text is never found. The length test also keeps end - length below from wrapping, and
    // that last candidate keeps a match wholly inside the span.
    if (length == 0 || length > end - index) return none;
    const uint8_t* data = s->data;
    int64_t at = each_candidate(index, end - length, skip, reverse, [&](uint64_t p) {
        return bytes_match(data + p, text, length, case_sensitive);
    });
    return at < 0 ? none : (uint32_t)at;
}

static bool char_eq(uint8_t a, uint8_t b, bool case_sensitive) {
    return case_sensitive ? a == b : fold_table[a] == fold_table[b];
}

// Whole text against the whole pattern, with one-character and any-run wildcards.
static bool glob_match(const uint8_t* pat, uint32_t plen, const uint8_t* text, uint64_t tlen, bool cs,
                       uint8_t any_one, uint8_t any_run) {
    // Matches greedily and remembers only the latest run wildcard: star_p is its place in the
    // pattern, star_t the text position where its stretch currently ends. UINT64_MAX means none
    // has been met.
    uint64_t p = 0, t = 0, star_p = UINT64_MAX, star_t = 0;
    while (t < tlen) {
        if (p < plen && pat[p] == any_run) {
            // The run first takes no characters and matching goes on with the pattern after it.
            star_p = p++;
            star_t = t;
        } else if (p < plen && (pat[p] == any_one || char_eq(pat[p], text[t], cs))) {
            p++;
            t++;
        } else if (star_p != UINT64_MAX) {
            // On a mismatch the latest run takes one more character and the pattern after it is
            // tried again. For "*ab" on "aab", the "b" fails at text position 1, the run grows to
            // cover the first "a", and "ab" then matches the rest.
            p = star_p + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < plen && pat[p] == any_run) p++;
    // The text is used up, so anything left in the pattern other than run wildcards, which may
    // match nothing, means failure.
    return p == plen;
}

int64_t compare_wildcard_find(const Cell* string, uint32_t span, const uint8_t* pattern, uint32_t pattern_length,
                              uint32_t* length, bool case_sensitive, bool reverse, uint32_t skip, uint8_t any_one,
                              uint8_t any_run) {
    const Series* s = val_series(string);
    uint64_t index = val_index(string) > s->tail ? s->tail : val_index(string);
    uint64_t end = index + span > s->tail ? s->tail : index + span;
    const uint8_t* data = s->data;
    uint32_t head = 0, fixed = 0;   // characters before the first run wildcard; all non-run characters
    while (head < pattern_length && pattern[head] != any_run) head++;
    for (uint32_t i = 0; i < pattern_length; i++)
        if (pattern[i] != any_run) fixed++;
    bool has_run = head < pattern_length;
    // fixed is the shortest length a match can have, as each run may be empty. Since head is never
    // larger than fixed, the test of the leading characters stays inside the range for every
    // candidate.
    if (fixed > end - index) return -1;
    bool gave_up = false;
    int64_t found_length = 0;
    int64_t at = each_candidate(index, end - fixed, skip, reverse, [&](uint64_t p) {
        if (gave_up) return true;
        for (uint32_t i = 0; i < head; i++)
            if (pattern[i] != any_one && !char_eq(pattern[i], data[p + i], case_sensitive)) return false;
        if (!has_run) {
            found_length = head;
            return true;
        }
        // the rest after the first run is matched from the right: the run takes the longest stretch
        const uint8_t* rest = pattern + head;
        uint32_t rest_length = pattern_length - head;
        // For "a*b" in "xabcb" the head matches at 1, and "*b" is tried first on "bcb", which
        // fits, so the match is 4 long and not the shorter "ab".
        for (uint64_t e = end; e >= p + head; e--) {
            if (glob_match(rest, rest_length, data + p + head, e - p - head, case_sensitive, any_one, any_run)) {
                found_length = (int64_t)(e - p);
                return true;
            }
            // Stops before the unsigned e would wrap from zero and keep the loop going.
            if (e == 0) break;
        }
        gave_up = true;
        return true;
    });
    if (at < 0 || gave_up) return -1;
    *length = (uint32_t)found_length;
    return at;
}

// Accepts a cell of the wanted datatype and also a cell that is itself a datatype value. For the
// latter, a low of 0 asks for the same datatype number, otherwise the number must lie from low to
// high, both included.
static bool datatype_accepts(const Cell* dt, const Cell* c) {
    if (type_matches(dt, c->type)) return true;
    if (c->type != T_DATATYPE) return false;
    if (dt->p.dtype.low == 0) return c->p.dtype.number == dt->p.dtype.number;
    return c->p.dtype.number >= dt->p.dtype.low && c->p.dtype.number <= dt->p.dtype.high;
}

uint32_t compare_find_value(const Cell* block, uint32_t start, uint32_t span, const Cell* values, uint32_t count,
                        bool case_sensitive, bool reverse, uint32_t skip) {
    const Series* s = val_series(block);
    uint64_t first = start > s->tail ? s->tail : start;
    uint64_t end = first + span > s->tail ? s->tail : first + span;
    uint32_t none = start + span;
    if (count == 0 || count > end - first) return none;
    int64_t at = each_candidate(first, end - count, skip, reverse, [&](uint64_t p) {
        const Cell* cells = ser_cell(s, p);
        const Cell* v0 = &values[0];
        // Rejects most positions cheaply on the first cell. A first value that is not a datatype
        // needs a cell of exactly its own datatype, while later values may match across number
        // types: 1 2 is found in 1 2.0 but not in 1.0 2.
        if (v0->type == T_DATATYPE ? !datatype_accepts(v0, cells) : cells->type != v0->type) return false;
        for (uint32_t i = 0; i < count; i++) {
            const Cell* v = &values[i];
            const Cell* c = &cells[i];
            if (v->type == T_DATATYPE) {
                if (!datatype_accepts(v, c)) return false;
                continue;
            }
            if (v->type != c->type && !(type_is_number(v->type) && type_is_number(c->type))) return false;
            if (compare_values(v, c, case_sensitive) != 0) return false;
        }
        return true;
    });
    return at < 0 ? none : (uint32_t)at;
}

// ---- minimum-of, maximum-of ----

Cell* compare_max_min_of(const Cell* series, int size, bool maximum, bool case_sensitive) {
    if (size < 1) size = 1;
    const Series* s = val_series(series);
    uint64_t index = val_index(series) > s->tail ? s->tail : val_index(series);
    if (index >= s->tail) return NoneCell;
    int type = series->type;
    if (type == T_LIST) err_feature_na("list-maximum-of");
    uint64_t best = index;
    // Only the first unit of each record is compared, and an incomplete last record still takes
    // part: five units with size 2 compare positions 0, 2 and 4.
    for (uint64_t i = index + (uint64_t)size; i < s->tail; i += (uint64_t)size) {
        int c;
        if (type_is_any_string(type)) {
            uint8_t x = s->data[i], y = s->data[best];
            c = case_sensitive ? (int)x - (int)y : (int)fold_table[x] - (int)fold_table[y];
        } else if (s->width == 4) {
            // Four-byte units are compared as whole unsigned numbers, unlike compare_bytes, which
            // goes byte by byte in memory order.
            c = order(((const uint32_t*)s->data)[i], ((const uint32_t*)s->data)[best]);
        } else {
            c = compare_values(ser_cell(s, i), ser_cell(s, best), case_sensitive);
        }
        // The strict test keeps the earliest record on a tie, so the maximum of 3 7 7 is at
        // position 1.
        if (maximum ? c > 0 : c < 0) best = i;
    }
    *ResultCell = *series;
    // The result is the caller's series value with its index moved, so it shares the same data and
    // the units after the record remain reachable.
    val_set_index(ResultCell, best);
    return ResultCell;
}

Cell* native_minimum_of(Context* frame, Position*) {
    int size = ref_on(frame, MINIMUM_OF_REF_SKIP) ? val_int(arg(frame, MINIMUM_OF_ARG_SIZE)) : 1;
    return compare_max_min_of(arg(frame, MINIMUM_OF_ARG_SERIES), size, false, ref_on(frame, MINIMUM_OF_REF_CASE));
}

Cell* native_maximum_of(Context* frame, Position*) {
    int size = ref_on(frame, MAXIMUM_OF_REF_SKIP) ? val_int(arg(frame, MAXIMUM_OF_ARG_SIZE)) : 1;
    return compare_max_min_of(arg(frame, MAXIMUM_OF_ARG_SERIES), size, true, ref_on(frame, MAXIMUM_OF_REF_CASE));
}

Cell* compare_result(int action, int c, const Cell* a, const Cell* b) {
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: return c == 0 ? TrueCell : FalseCell;
    case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: return c != 0 ? TrueCell : FalseCell;
    case A_GREATER: return c > 0 ? TrueCell : FalseCell;
    case A_LESSER: return c < 0 ? TrueCell : FalseCell;
    case A_GREATER_OR_EQUAL: return c >= 0 ? TrueCell : FalseCell;
    case A_LESSER_OR_EQUAL: return c <= 0 ? TrueCell : FalseCell;
    // A tie returns a, here and for maximum, which matters when equal values differ in form, such
    // as 1 and 1.0. Any action not listed above is treated as maximum.
    case A_MINIMUM: *ResultCell = c > 0 ? *b : *a; return ResultCell;
    default: *ResultCell = c < 0 ? *b : *a; return ResultCell;
    }
}
