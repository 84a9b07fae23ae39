// The text natives: case, tabs, base encodings, hex, reverse, shift.
#pragma once
#include "function.h"

// Declares natives that share one signature: arguments and refinements come in through the call's
// frame, and the answer goes back as a pointer to a cell.
Cell* native_debase(Context* frame, Position* pos);
Cell* native_dehex(Context* frame, Position* pos);
Cell* native_enbase(Context* frame, Position* pos);
Cell* native_reverse(Context* frame, Position* pos);
Cell* native_shift(Context* frame, Position* pos);
Cell* native_lowercase(Context* frame, Position* pos);
Cell* native_uppercase(Context* frame, Position* pos);
Cell* native_entab(Context* frame, Position* pos);
Cell* native_detab(Context* frame, Position* pos);
