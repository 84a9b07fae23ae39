// The sort engine of the `sort` action: record sizes, the comparator forms and a stable
// ordering of the records. Relies on compare.h and function.h (comparator calls).
#pragma once
#include "compare.h"

// Sorts count units from index of the series value in place, with the refinements of the
// sort action read from the frame (slots: 0 series, 1 /case, 2 /skip, 3 size, 4 /compare,
// 5 comparator, 6 /part, 7 length, 8 /all, 9 /reverse).
void sort_series(Context* frame, const Cell* series, uint32_t index, uint32_t count);
