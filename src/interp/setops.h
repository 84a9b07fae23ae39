// Set operations on series and bitsets: union, intersect, exclude, difference and unique,
// with case-sensitivity and records of a given size identified by their first unit.
// Relies on hash.h for block lookups, list.h for lists.
#pragma once
#include "function.h"

enum SetOperation { SET_UNION, SET_INTERSECT, SET_EXCLUDE, SET_DIFFERENCE, SET_UNIQUE };

// Result in the ResultCell. Sets of different datatypes raise expect-set.
Cell* set_operation(const Cell* set1, const Cell* set2, int operation, bool case_sensitive, int64_t size);
// The series and bitset part of the difference native (two dates are another matter).
Cell* set_difference(const Cell* set1, const Cell* set2, bool case_sensitive, int64_t size);

Cell* native_union(Context* frame, Position* pos);
Cell* native_intersect(Context* frame, Position* pos);
Cell* native_exclude(Context* frame, Position* pos);
Cell* native_unique(Context* frame, Position* pos);
