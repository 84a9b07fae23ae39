// The sort and random actions of series and lists: argument checks around the sort engine,
// and shuffled copies and random picks.
// Relies on sort.h for the sort engine and number.h for the random generator.
#pragma once
#include "types.h"

Cell* series_sort(Context* frame);
Cell* series_random(Context* frame);
