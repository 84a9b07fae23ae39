// Colours as 0x00RRGGBB integers, -1 for none: the colour of a value, HSV both ways (h in
// degrees 0..360, s and v 0..1) and the bevel shades. Relies on the core's cells.
#pragma once
#include "interp/cell.h"

int32_t colour_from(const Cell* v);   // a tuple's red, green, blue (missing bytes 0); -1 for anything else
// False for a grey or black (no hue), with only the value set.
bool colour_rgb_to_hsv(int32_t colour, double* hue, double* saturation, double* value);
int32_t colour_hsv_to_rgb(double hue, double saturation, double value);   // channels held to 0..255
// Light and dark shades: value up and down 0.25, greys by 63; none (negative) counts as black.
void colour_bevel(int32_t colour, int32_t* light, int32_t* dark);
