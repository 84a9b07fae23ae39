// The series action handler for strings and blocks (hash! and list! build on it), the /part
// rule, and the find/select/insert/change engine.
// Relies on series.h and types.h; searches in find.h, hash upkeep in hash.h.
#pragma once
#include "function.h"

// Registers the series, hash, list, word, object and function handlers in TypeHandlerTable.
void series_init_handlers();

Cell* type_series(Context* frame, int action);
Cell* series_modify(Context* frame, int action);
// A path's integer pick of a block, paren or hash! (none past either end), and the set-path's
// poke (out-of-range raised), as the handlers' path action gives them without a frame; false
// where that action must run, as series_path_direct tells beforehand.
bool series_path_direct(const Cell* container, const Cell* selector);
bool series_path_pick(const Cell* container, const Cell* selector, Cell* out);
bool series_path_poke(Cell* container, const Cell* selector, const Cell* value);
// insert of one value at the target's index without /part and /dup: what the insert action gives.
Cell* series_insert_plain(Cell* target, const Cell* value, bool only);
// Off: a plain insert at a series' tail takes the general expansion and write, and a block's
// values are formed into a series of their own before they go into a string (for the tests).
void series_tail_direct(bool on);

// Count from the value's index given by a /part range; a negative range moves the value's
// index back and counts the units before it.
int64_t series_part_length(Cell* value, const Cell* range);
uint64_t val_series_len(const Cell* value);
uint32_t series_count_args(const Cell* fn);

// The value's index clipped to its tail.
inline uint64_t series_index(const Cell* c) {
    uint64_t i = val_index(c), n = val_series(c)->tail;
    return i < n ? i : n;
}
// An offset or index argument: integer, decimal truncated, or logic (true_is, false_is).
// Other values raise invalid-arg. Huge decimals saturate.
int64_t series_offset_arg(const Cell* c, int64_t true_is, int64_t false_is);
// The /dup count (integer or decimal truncated, negative as 0), 1 without /dup.
int64_t series_dup_count(const Cell* c);

// Text of a value as it is formed, appended to out (a byte series).
void series_form_into(Series* out, const Cell* value);
// A hash! value's index after its elements changed wholesale.
void series_rehash(Cell* value);
