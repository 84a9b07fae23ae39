// Ordering and equality of any two values, and the text, byte and block comparisons and
// searches behind find, select, switch, sort, set operations and parse.
// Relies on cell.h and series.h; the per-datatype orders come from number, scalar and time.
#pragma once
#include "series.h"
#include "symbol.h"

// Sign of a compared with b. Values of different datatypes order by datatype number,
// except that integer! and decimal! compare numerically; decimal! and money! compare by
// approximate equality. case_sensitive matters only for text, chars and words.
int compare_values(const Cell* a, const Cell* b, bool case_sensitive);

// Equality as `equal?` (strict false: case-folded text, integer 1 equals decimal 1.0) or
// `strict-equal?` (strict true: same datatype and case-sensitive).
bool compare_equal(const Cell* a, const Cell* b, bool strict);
// The result of a comparison action (same? to maximum) from a three-way result c of a and b.
Cell* compare_result(int action, int c, const Cell* a, const Cell* b);

// Text from the two values' indexes (index past the tail counts as the tail): first
// differing byte decides (folded through the upper-case table unless case_sensitive),
// then the remaining lengths.
int compare_text(const Cell* a, const Cell* b, bool case_sensitive);
// compare_text(a, b, case) == 0, answered without ordering.
bool compare_equal_text(const Cell* a, const Cell* b, bool case_sensitive);
// n bytes at a and at b are the same: word loads, the last one overlapping, in place of a call.
inline bool compare_same_bytes(const uint8_t* a, const uint8_t* b, uint64_t n) {
    auto load8 = [](const uint8_t* p) { uint64_t v; __builtin_memcpy(&v, p, 8); return v; };
    auto load4 = [](const uint8_t* p) { uint32_t v; __builtin_memcpy(&v, p, 4); return v; };
    auto load2 = [](const uint8_t* p) { uint16_t v; __builtin_memcpy(&v, p, 2); return v; };
    if (n >= 8) {
        for (uint64_t i = 0; i + 8 < n; i += 8)
            if (load8(a + i) != load8(b + i)) return false;
        return load8(a + n - 8) == load8(b + n - 8);
    }
    if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    if (n >= 2) return load2(a) == load2(b) && load2(a + n - 2) == load2(b + n - 2);
    return n == 0 || a[0] == b[0];
}
// The units of compare_equal_text: n bytes each, the same or folded alike (folding maps byte to
// byte, so texts of different lengths never match).
inline bool compare_equal_units(const uint8_t* a, const uint8_t* b, uint64_t n, bool case_sensitive) {
    if (compare_same_bytes(a, b, n)) return true;
    if (case_sensitive) return false;
    for (uint64_t i = 0; i < n; i++)
        if (a[i] != b[i] && fold_table[a[i]] != fold_table[b[i]]) return false;
    return true;
}
// Raw bytes from the indexes; pixels: image series of 4-byte units.
int compare_bytes(const Cell* a, const Cell* b, bool pixels);
// Cells from the indexes with compare_values; then the datatype numbers where the walk stopped.
int compare_blocks(const Cell* a, const Cell* b, bool case_sensitive);

// Absolute index of the first match of length bytes of text in the string value, looking
// within span units from its index; index + span when there is none. skip > 1: only
// positions a multiple of skip from the index.
uint32_t compare_find_text(const Cell* string, uint32_t span, const uint8_t* text, uint32_t length,
                           bool case_sensitive, bool reverse, uint32_t skip);

// find/any: "?" one character, "*" any run, or the two characters given. Returns the
// absolute index of the match and its length in *length, or -1.
int64_t compare_wildcard_find(const Cell* string, uint32_t span, const uint8_t* pattern, uint32_t pattern_length,
                              uint32_t* length, bool case_sensitive, bool reverse, uint32_t skip,
                              uint8_t any_one = '?', uint8_t any_run = '*');

// Absolute index of the first run of count cells equal to values, searching span cells
// from start in the block value; start + span when there is none. A datatype! among
// the values matches cells of that datatype (or typeset).
uint32_t compare_find_value(const Cell* block, uint32_t start, uint32_t span, const Cell* values,
                        uint32_t count, bool case_sensitive, bool reverse, uint32_t skip);

// minimum-of / maximum-of: the series at its least or greatest record, records of size
// units compared by their first unit; none for an empty range. Result in ResultCell or NoneCell.
Cell* compare_max_min_of(const Cell* series, int size, bool maximum, bool case_sensitive);

// Hook for list! ordering, set by the list module; null compares lists as equal only when identical.

// Natives over a series: slots series, /skip, size, /case.
Cell* native_minimum_of(Context* frame, Position* pos);
Cell* native_maximum_of(Context* frame, Position* pos);
