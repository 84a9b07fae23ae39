// The natives of loading: load, save, do, script?.
#pragma once
#include "function.h"

Cell* native_do(Context* frame, Position* pos);
Cell* native_load(Context* frame, Position* pos);
Cell* native_save(Context* frame, Position* pos);
Cell* native_script_q(Context* frame, Position* pos);
