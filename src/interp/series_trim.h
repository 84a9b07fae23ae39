// trim of strings and blocks, the series action's refinements applied.
#pragma once
#include "interp/cell.h"

Cell* series_trim(Context* frame);
