// Matching rules shared by the value searches of hash! and list!, so that both answer
// exactly as a search of the equal block does.
// Relies on compare.h for the ordering of values.
#pragma once
#include "compare.h"
#include "types.h"

// Sought value against one cell: a datatype matches cells of its type or typeset; otherwise
// the same datatype (or both numbers) and a three-way comparison of 0.
bool find_values_match(const Cell* sought, const Cell* cell, bool case_sensitive);
// The first sought value admits a candidate: a datatype by type or typeset (or an equal
// datatype value), anything else by exactly the same datatype.
bool find_screen(const Cell* sought, const Cell* cell);
