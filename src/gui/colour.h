// The former spelling of gui/color.h, kept only for the files that still include it; goes with
// the last of those includes.
#pragma once
#include "gui/color.h"

inline int32_t colour_from(const Cell* v) { return color_from(v); }
inline bool colour_rgb_to_hsv(int32_t c, double* h, double* s, double* v) { return color_rgb_to_hsv(c, h, s, v); }
inline int32_t colour_hsv_to_rgb(double h, double s, double v) { return color_hsv_to_rgb(h, s, v); }
inline void colour_bevel(int32_t c, int32_t* light, int32_t* dark) { color_bevel(c, light, dark); }
