// Stand-ins for the comparison, search and sort module and the random generator while
// their own files are not part of the build; each part compiles to nothing once they are.
// Relies on date.h for date order and object.h for word order.
#if !__has_include("compare.cpp")
#include <cmath>
#include "compare.h"
#include "date.h"
#include "error.h"
#include "eval.h"
#include "object.h"
#include "sort.h"
#include "types.h"

// Orders and searches interpreter values, and supplies a small random generator. three_way_compare
// is the centre: it picks a rule by type and sends series to the ser_compare functions, and blocks
// come back to it cell by cell. val_equal, the value searches and block comparison all rest on its
// answer, where the sign gives the order and zero means equal. The text and wildcard searches work
// directly on bytes and share only fold_table with it. Sorting and maximum-of go straight to
// err_feature_na. The generator keeps one state word, which seeding replaces and every draw
// advances.
int (*compare_list_hook)(const Cell* a, const Cell* b, bool case_sensitive);

int ser_compare_bytes(const Cell* a, const Cell* b, bool pixels) {
    Series* sa = val_series(a);
    Series* sb = val_series(b);
    // An index past the tail is pulled back to it, so the value counts as empty: tail 3 and index
    // 5 leave length 0 rather than a wrapped unsigned difference.
    uint64_t ia = val_index(a) < sa->tail ? val_index(a) : sa->tail;
    uint64_t ib = val_index(b) < sb->tail ? val_index(b) : sb->tail;
    uint64_t w = pixels ? 4 : 1;
    uint64_t la = (sa->tail - ia) * w, lb = (sb->tail - ib) * w;
    int c = std::memcmp(ser_data(sa) + ia * w, ser_data(sb) + ib * w, la < lb ? la : lb);
    if (c) return c;
    // The common part is equal here, so the shorter value sorts first.
    return la < lb ? -1 : la > lb;
}
// Tolerance relative to the size of the numbers: a sixteenth of the difference must vanish when
// added to b and when taken from a. With b at 1.0, an a four representable steps higher differs by
// a quarter step after the division and is equal; sixteen steps higher moves b by a whole step and
// is not. The relation is not transitive, since small differences add up along a chain.
static bool near_equal(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return false;
    long double d = (long double)a / 16 - (long double)b / 16;
    return (double)(b + d) == b && (double)(a - d) == a;
}

int ser_compare_text(const Cell* a, const Cell* b, bool case_sensitive) {
    Series* sa = val_series(a);
    Series* sb = val_series(b);
    uint64_t ia = val_index(a) < sa->tail ? val_index(a) : sa->tail;
    uint64_t ib = val_index(b) < sb->tail ? val_index(b) : sb->tail;
    int64_t la = sa->tail - ia, lb = sb->tail - ib;
    int64_t n = la < lb ? la : lb;
    const uint8_t* pa = ser_at(sa, ia);
    const uint8_t* pb = ser_at(sb, ib);
    for (int64_t i = 0; i < n; i++) {
        uint8_t x = pa[i], y = pb[i];
        if (!case_sensitive) { x = fold_table[x]; y = fold_table[y]; }
        // Bytes are widened first, so the difference keeps its sign; callers may rely on the sign
        // but not on the size.
        if (x != y) return (int)x - (int)y;
    }
    return la < lb ? -1 : la > lb ? 1 : 0;
}

int ser_compare_blocks(const Cell* a, const Cell* b, bool case_sensitive) {
    Series* sa = val_series(a);
    Series* sb = val_series(b);
    uint64_t ia = val_index(a) < sa->tail ? val_index(a) : sa->tail;
    uint64_t ib = val_index(b) < sb->tail ? val_index(b) : sb->tail;
    // Besides saving the walk, this settles a block that contains itself at the same position,
    // which would otherwise be entered again and again.
    if (sa == sb && ia == ib) return 0;
    // Nested blocks recurse through three_way_compare, so each level passes this check before
    // going deeper.
    eval_stack_check();
    // The loop has no bound of its own: it relies on a T_END cell closing each block.
    for (;; ia++, ib++) {
        const Cell* x = ser_cell(sa, ia);
        const Cell* y = ser_cell(sb, ib);
        // Two ends together give 0; if just one block has ended, the order comes from the type
        // number of T_END against that of the other cell.
        if (x->type == T_END || y->type == T_END) return (int)x->type - (int)y->type;
        if (x->type != y->type && !(type_is_number(x->type) && type_is_number(y->type)))
            return (int)x->type - (int)y->type;
        int c = three_way_compare(x, y, case_sensitive);
        if (c) return c;
    }
}

// Compares in UTC, so two dates written in different zones are equal when they name the same
// instant.
static int compare_dates(const Cell* a, const Cell* b) {
    uint32_t ua = date_to_utc(a), ub = date_to_utc(b);
    int64_t d = days_between(ua, ub);
    if (d) return d < 0 ? -1 : 1;
    // A date without a time equals any time on the same UTC day, so two dates that differ in time
    // can both equal it.
    if (!date_has_time(a) || !date_has_time(b)) return 0;
    int32_t sa = time_utc_of_day(time_seconds(a), date_zone(a));
    int32_t sb = time_utc_of_day(time_seconds(b), date_zone(b));
    if (sa != sb) return sa < sb ? -1 : 1;
    return time_nanos(a) < time_nanos(b) ? -1 : time_nanos(a) > time_nanos(b);
}

int three_way_compare(const Cell* a, const Cell* b, bool case_sensitive) {
    int ta = a->type, tb = b->type;
    // Unlike types are ordered by type number, whatever their values; only number types mix.
    if (ta != tb && !(type_is_number(ta) && type_is_number(tb))) return ta - tb;
    switch (ta) {
    case T_INTEGER:
        // Compared rather than subtracted, because the difference of two large integers of
        // opposite sign could overflow.
        if (tb == T_INTEGER) return val_int(a) < val_int(b) ? -1 : val_int(a) > val_int(b);
        [[fallthrough]];
    case T_DECIMAL:
    case T_MONEY: {
        double x = ta == T_INTEGER ? val_int(a) : val_decimal(a);
        double y = tb == T_INTEGER ? val_int(b) : val_decimal(b);
        // Must come before the ordering test, or values differing only by rounding would be
        // ordered. A NaN is never near anything, so it falls through to 1 from either side and
        // does not even equal itself.
        if (near_equal(x, y)) return 0;
        return x < y ? -1 : 1;
    }
    case T_LOGIC: return val_int(a) - val_int(b);
    case T_DATATYPE: return (int)a->p.dtype.number - (int)b->p.dtype.number;
    case T_CHAR: {
        int x = val_int(a), y = val_int(b);
        // The mask keeps the index inside the 256 byte values that the fold table is used for.
        if (!case_sensitive) { x = fold_table[x & 0xFF]; y = fold_table[y & 0xFF]; }
        return x < y ? -1 : x > y;
    }
    case T_NATIVE: case T_ACTION: case T_ROUTINE: case T_OP: case T_FUNCTION:
        if (std::memcmp(&a->p, &b->p, sizeof a->p) == 0) return 0;
        return std::memcmp(&a->p, &b->p, sizeof a->p) < 0 ? -1 : 1;
    case T_OBJECT: case T_PORT:
        // Objects are equal only when they share one context; equal contents do not count, and the
        // order is merely that of the addresses.
        return a->p.obj.context == b->p.obj.context ? 0 : a->p.obj.context < b->p.obj.context ? -1 : 1;
    case T_WORD: case T_SET_WORD: case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT:
        return word_compare(a, b, case_sensitive);
    case T_TIME:
        // A missing time equals every time.
        if (time_seconds(a) == TIME_NONE || time_seconds(b) == TIME_NONE) return 0;
        if (time_seconds(a) != time_seconds(b)) return time_seconds(a) < time_seconds(b) ? -1 : 1;
        return time_nanos(a) < time_nanos(b) ? -1 : time_nanos(a) > time_nanos(b);
    case T_DATE: return compare_dates(a, b);
    case T_PAIR:
        // The y part decides first: 9x1 sorts before 1x2.
        if (a->p.pair.y != b->p.pair.y) return a->p.pair.y < b->p.pair.y ? -1 : 1;
        return a->p.pair.x < b->p.pair.x ? -1 : a->p.pair.x > b->p.pair.x;
    case T_TUPLE: {
        // The longer length is walked and missing parts read as 0, so 1.2.3 equals 1.2.3.0.
        int n = a->p.tuple.length > b->p.tuple.length ? a->p.tuple.length : b->p.tuple.length;
        for (int i = 0; i < n; i++) {
            int x = i < a->p.tuple.length ? a->p.tuple.bytes[i] : 0;
            int y = i < b->p.tuple.length ? b->p.tuple.bytes[i] : 0;
            if (x != y) return x - y;
        }
        return 0;
    }
    case T_BITSET: return ser_compare_text(a, b, true);
    case T_STRING: case T_ISSUE: case T_FILE: case T_EMAIL: case T_URL: case T_TAG:
        return ser_compare_text(a, b, case_sensitive);
    case T_BINARY: return ser_compare_bytes(a, b, false);
    case T_BLOCK: case T_PAREN: case T_PATH: case T_SET_PATH: case T_LIT_PATH: case T_HASH:
        return ser_compare_blocks(a, b, case_sensitive);
    // Types without a rule of their own compare equal whenever their types match.
    default: return 0;
    }
}

// strict does two jobs: it demands the same type and makes letter case count. So 1 and 1.0 are
// equal only when it is off.
bool val_equal(const Cell* a, const Cell* b, bool strict) {
    if (strict && a->type != b->type) return false;
    if (a->type != b->type && !(type_is_number(a->type) && type_is_number(b->type))) return false;
    return three_way_compare(a, b, strict) == 0;
}

static inline uint8_t fold(uint8_t b, bool case_sensitive) { return case_sensitive ? b : fold_table[b]; }

// Returns the position of the match, or index + span when there is none, an empty text included.
// The span must end within the series, as nothing here checks it against the tail.
uint32_t ser_find_text(const Cell* value, uint32_t span, const uint8_t* text, uint32_t length,
                       bool case_sensitive, bool reverse, uint32_t skip) {
    Series* s = val_series(value);
    uint64_t index = val_index(value) < s->tail ? val_index(value) : s->tail;
    uint64_t none = index + span;
    if (length == 0 || length > span) return none;
    if (skip < 1) skip = 1;
    const uint8_t* data = ser_data(s);
    // Last position where the whole text still fits: index 2, span 6 and length 3 give 5.
    uint64_t last = index + span - length;
    uint8_t first = fold(text[0], case_sensitive);
    auto matches = [&](uint64_t p) {
        if (fold(data[p], case_sensitive) != first) return false;
        for (uint64_t k = 1; k < length; k++)
            if (fold(data[p + k], case_sensitive) != fold(text[k], case_sensitive)) return false;
        return true;
    };
    if (!reverse) {
        for (uint64_t p = index; p <= last; p += skip)
            if (matches(p)) return p;
    } else {
        // Reverse search visits the same positions as forward search, from the far end: index 2,
        // last 9 and skip 3 start at 8, then 5, then 2.
        uint64_t p = index + ((last - index) / skip) * skip;
        for (;;) {
            if (matches(p)) return p;
            // Tested before subtracting, because p is unsigned and would wrap below zero.
            if (p < index + skip) break;
            p -= skip;
        }
    }
    return none;
}

// Matches pattern[0..n) against text ending exactly at end, the run wildcard taking the
// longest stretch: the pattern is read from the right.
static bool match_from_right(const uint8_t* data, uint64_t lo, uint64_t end, const uint8_t* pattern, uint64_t n,
                             bool case_sensitive, uint8_t any_char, uint8_t any_run) {
    while (n > 0) {
        uint8_t pc = pattern[n - 1];
        if (pc == any_run) {
            // Starting at lo leaves the least text to the rest of the pattern; reaching end lets
            // the run match nothing.
            for (uint64_t e = lo; e <= end; e++)
                if (match_from_right(data, lo, e, pattern, n - 1, case_sensitive, any_char, any_run)) return true;
            return false;
        }
        if (end <= lo) return false;
        if (pc != any_char && fold(pc, case_sensitive) != fold(data[end - 1], case_sensitive)) return false;
        end--;
        n--;
    }
    return true;   // what lies left of the matched part belongs to the first run wildcard
}

// Returns the match position or -1, and writes length only on a match. The bytes before the first
// run wildcard are matched in place, the rest from the right. With * as any_run, "a*c" in "xabcbc"
// matches at 1, and trying the farthest end first gives length 5.
int64_t wildcard_find(const Cell* value, uint32_t span, const uint8_t* pattern, uint32_t pattern_length,
                      uint32_t* length, bool case_sensitive, bool reverse, uint32_t skip,
                      uint8_t any_char, uint8_t any_run) {
    Series* s = val_series(value);
    uint64_t index = val_index(value) < s->tail ? val_index(value) : s->tail;
    uint64_t limit = index + span;
    if (skip < 1) skip = 1;
    const uint8_t* data = ser_data(s);
    uint64_t star = 0;
    while (star < pattern_length && pattern[star] != any_run) star++;
    bool has_run = star < pattern_length;
    uint64_t prefix = star;            // pattern bytes before the first run wildcard
    if (prefix > span) return -1;
    uint64_t rest_fixed = 0;           // bytes the part after the run must cover at least
    for (uint64_t k = star + 1; k < pattern_length; k++)
        if (pattern[k] != any_run) rest_fixed++;
    auto prefix_matches = [&](uint64_t p) {
        for (uint64_t k = 0; k < prefix; k++) {
            uint8_t pc = pattern[k];
            if (pc != any_char && fold(pc, case_sensitive) != fold(data[p + k], case_sensitive)) return false;
        }
        return true;
    };
    uint64_t last = limit - prefix;
    if (has_run && last >= rest_fixed) last -= rest_fixed;
    else if (has_run) return -1;
    uint64_t p = reverse ? index + ((last - index) / skip) * skip : index;
    for (;;) {
        if (reverse ? p < index : p > last) break;
        if (prefix_matches(p)) {
            if (!has_run) {
                *length = prefix;
                return (int64_t)p;
            }
            const uint8_t* after = pattern + star + 1;
            uint64_t after_n = pattern_length - star - 1;
            uint64_t lo = p + prefix;
            for (uint64_t e = limit; e + 1 > lo; e--) {
                if (match_from_right(data, lo, e, after, after_n, case_sensitive, any_char, any_run)) {
                    *length = e - p;
                    return (int64_t)p;
                }
                if (e == lo) break;
            }
            return -1;
        }
        if (reverse) {
            if (p < index + skip) break;
            p -= skip;
        } else {
            p += skip;
        }
    }
    return -1;
}

// A datatype matches any cell of that type; otherwise it is compared as an ordinary value, so it
// can also find itself in a block.
static bool match_one(const Cell* sought, const Cell* cell, bool case_sensitive) {
    if (sought->type == T_DATATYPE && type_matches(sought, cell->type)) return true;
    if (sought->type != cell->type && !(type_is_number(sought->type) && type_is_number(cell->type))) return false;
    return three_way_compare(sought, cell, case_sensitive) == 0;
}

uint32_t ser_find_value(const Cell* block, uint32_t start, uint32_t span, const Cell* values, uint32_t count,
                        bool case_sensitive, bool reverse, uint32_t skip) {
    Series* s = val_series(block);
    uint64_t none = start + span;
    if (count == 0 || count > span) return none;
    if (skip < 1) skip = 1;
    uint64_t last = start + span - count;
    auto matches = [&](uint64_t p) {
        const Cell* cells = ser_cell(s, p);
        // The first cell must have the sought type exactly, so a leading 1 does not find 1.0,
        // although match_one would accept that pair at later cells.
        if (values[0].type == T_DATATYPE ? !(type_matches(&values[0], cells[0].type) || (cells[0].type == T_DATATYPE && cells[0].p.dtype.number == values[0].p.dtype.number)) : cells[0].type != values[0].type) return false;
        for (uint64_t k = 0; k < count; k++)
            if (!match_one(&values[k], &cells[k], case_sensitive)) return false;
        return true;
    };
    if (!reverse) {
        for (uint64_t p = start; p <= last; p += skip)
            if (matches(p)) return p;
    } else {
        uint64_t p = start + ((last - start) / skip) * skip;
        for (;;) {
            if (matches(p)) return p;
            if (p < start + skip) break;
            p -= skip;
        }
    }
    return none;
}

// Ignores letter case. The result points into the block's own cells, and is null when nothing is
// equal.
Cell* ser_find_equal(Series* block, uint64_t index, const Cell* value) {
    for (uint64_t i = index; i < block->tail; i++)
        if (three_way_compare(ser_cell(block, i), value, false) == 0) return ser_cell(block, i);
    return nullptr;
}

// Returns 2 for an exact match, 1 when only letter case differs and 0 otherwise: "Name" against
// "name" gives 1. Lengths must agree, so a mere prefix gives 0.
int ser_compare_name(const Series* s, uint32_t index, const char* text, uint32_t length) {
    // The first test protects the unsigned subtraction in the second from wrapping.
    if (index > s->tail || s->tail - index != length) return 0;
    const uint8_t* data = ser_at(s, index);
    int result = 2;
    for (uint64_t i = 0; i < length; i++) {
        uint8_t a = data[i], b = (uint8_t)text[i];
        if (a == b) continue;
        if (fold_table[a] != fold_table[b]) return 0;
        result = 1;
    }
    return result;
}

Cell* max_min_of(const Cell* series, int size, bool maximum, bool case_sensitive) { err_feature_na("maximum-of"); }
void sort_series(Context* frame, const Cell* series, uint32_t index, uint32_t count) { err_feature_na("sort"); }
#endif

#if !__has_include("number.cpp")
#include "number.h"
// Starts at 1, so an unseeded run repeats the same sequence.
static uint32_t standin_random_state = 1;
// Hands back the old state, so a caller can restore it later and resume the sequence.
uint32_t math_random_seed(uint32_t seed) {
    uint32_t old = standin_random_state;
    standin_random_state = seed;
    return old;
}
uint32_t math_random_next(bool secure) {
    // Unsigned arithmetic wraps modulo 2^32 by definition. Each draw takes two steps and joins
    // their upper halves, as the low bits of such a generator repeat with short periods. From
    // state 1 the first step gives 1103527590, whose upper half is 16838.
    standin_random_state = standin_random_state * 1103515245u + 12345u;
    uint32_t high = standin_random_state >> 16;
    standin_random_state = standin_random_state * 1103515245u + 12345u;
    return (high << 16) | (standin_random_state >> 16);
}
#endif
