// The color natives of Varo.
#pragma once
#include "interp/function.h"

Cell* native_rgb_to_hsv(Context* frame, Position* pos);
Cell* native_hsv_to_rgb(Context* frame, Position* pos);
