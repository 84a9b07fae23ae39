// The stand-in for the face text layout until it lands: the entry the compositor calls, under
// the name that module gives it.
// Relies on the face manager's windows and the regions.
#pragma once
#include "interp/cell.h"

struct ViduWindow;
struct Region;
// Draws the face's text through the region at the content origin (mode render).
void layout_text(ViduWindow* w, const Cell* face, Region* region, int x, int y);
