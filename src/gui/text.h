// The face text layout: one engine that measures, draws, maps points to text positions and
// back, and describes lines of a face's text. Relies on the faces (gui/face.h), the fonts and regions.
#pragma once
#include "interp/cell.h"

struct ViduWindow;
struct Region;

enum TextMode { TEXT_SIZE = 0, TEXT_DRAW, TEXT_POINT_TO_POSITION, TEXT_POSITION_TO_POINT, TEXT_LINE_INFO };

// Runs one mode over the face's text; 1 when it found or drew something, else 0. Mode size
// answers width and height in p and q; draw takes the content origin in p, q and the region in
// extra; point-to-position takes the point and answers the position in p; position-to-point
// takes the position in p and answers the point in p, q; line-info takes the line number (or,
// with q set to 1, a character position) in p and the line-info object in extra.
int text_layout(ViduWindow* w, int mode, const Cell* face, int* p, int* q, void* extra);
// The compositor's entry: draws the face's text through the region at the content origin.
void text_draw_face(ViduWindow* w, const Cell* face, Region* region, int x, int y);
