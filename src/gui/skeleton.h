// Stand-ins for the effect pipeline and the text layout until they land: the entries the
// compositor calls, under the names those modules give them.
// Relies on the face manager's windows and the regions.
#pragma once
#include "interp/cell.h"

struct ViduWindow;
struct Region;
// Draws a face's colour (and image, copied as it is) into the window's backing image within
// the rectangle and the region.
void run_effects(ViduWindow* w, const Cell* color, const Cell* image, const Cell* effect, const Cell* saved_area,
                 Region* region, int x, int y, int width, int height, int32_t edge_color);
// True when an effect of the facet needs what lies behind the face.
bool fx_needs_backdrop(const Cell* effect);
// Draws the face's text through the region at the content origin (mode render).
void layout_text(ViduWindow* w, const Cell* face, Region* region, int x, int y);
