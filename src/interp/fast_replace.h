// replace's C path (fast_replace.cpp), a row of fast.cpp's table.
// Relies on cell.h's records.
#pragma once
#include "interp/cell.h"

// Its frame's slots found at boot from replace's function; false when the function is not as
// the path knows it.
bool frep_init(const Cell* function);
// A call of the body as at boot whose arguments it takes; false: evaluate the body.
bool frep_run(Context* frame, const Series* body, Cell* out);
