// Searches in series: text, wildcard and value runs, plus the value comparison every
// series search and set operation goes through.
// Relies on series.h and types.h; value ordering comes from the comparison module.
#pragma once
#include "types.h"

// Sign of a compared with b (the one ordering of all values); case-sensitive with case.
int series_compare(const Cell* a, const Cell* b, bool case_sensitive);
// Equal for searching: same datatype (or both numbers) and comparing 0.
bool series_values_match(const Cell* sought, const Cell* cell, bool case_sensitive);
// The first sought value admits a candidate: a datatype by type or typeset, else the same datatype.
bool series_screen(const Cell* sought, const Cell* cell);

// Absolute index of the first match of length bytes, or index + span when there is none.
// Candidates lie at multiples of skip from the value's index.
uint64_t ser_find_text(const Cell* value, uint64_t span, const uint8_t* text, uint64_t length,
                       bool case_sensitive, bool reverse, uint64_t skip);
// Pattern search with a one-character and a run wildcard. Returns the index of the match
// or -1; the matched length is written to *length.
int64_t wildcard_find(const Cell* value, uint64_t span, const uint8_t* pattern, uint64_t pattern_length,
                      uint64_t* length, bool case_sensitive, bool reverse, uint64_t skip,
                      uint8_t any_char, uint8_t any_run);
// Index of the first run of count cells matching values, or start + span. Skip is measured from start.
uint64_t ser_find_value(const Cell* block, uint64_t start, uint64_t span, const Cell* values, uint64_t count,
                        bool case_sensitive, bool reverse, uint64_t skip);
// First cell from index comparing equal to value, or null.
Cell* ser_find_equal(Series* block, uint64_t index, const Cell* value);
// 2: equal exactly, 1: equal but for case, 0: different (also for different lengths).
int ser_compare_name(const Series* s, uint64_t index, const char* text, uint64_t length);
