// Handlers of the small value types: none!, logic!, char!, pair!, tuple! and bitset!,
// with the orders of pairs and tuples. Relies on number.h for the random generator.
#pragma once
#include "number.h"

Cell* type_none(Context* frame, int action);
Cell* type_logic(Context* frame, int action);
Cell* type_char(Context* frame, int action);
Cell* type_pair(Context* frame, int action);
Cell* type_tuple(Context* frame, int action);
Cell* type_bitset(Context* frame, int action);

int scalar_compare_pair(const Cell* a, const Cell* b);    // y first, then x
int scalar_tuple_compare(const Cell* a, const Cell* b);       // bytes over the longer length, missing bytes 0

void scalar_init_handlers();
