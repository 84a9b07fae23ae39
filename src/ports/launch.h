// browse and launch: the natives that hand a target to the user's browser or start the
// interpreter again (launch.cpp).
#pragma once
#include "interp/cell.h"

Cell* native_browse(Context* frame, Position* pos);
Cell* native_launch(Context* frame, Position* pos);
