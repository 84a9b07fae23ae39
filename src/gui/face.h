// Faces and the windows they are drawn in: face fields by position, the window record
// (ViduWindow) with its collector-visible cells, and the accessors the face manager, the
// compositor and the text layout share. Relies on the core's objects, the window layer and
// the regions.
#pragma once
#include "gui/region.h"
#include "gui/window.h"
#include "interp/boot_components.h"
#include "interp/cell.h"

// Face fields by position (FACE_*, and EDGE_*, FONT_*, PARA_*, FEEL_* of its sub-objects) are
// generated from the graphics component, system/vidu's (VIDU_*) from the varo component.

// The cells of a window kept for the collector in its window-list entry.
enum { VW_FACE, VW_SHOWN, VW_IMAGE, VW_PARENT, VW_MIN_SIZE, VW_CELLS };

struct ViduWindow {
    int slot;
    uint32_t flags;             // WIN_*
    WindowRecord* record;       // null before the X window exists
    int x, y;                   // position on the screen
    int width, height;          // the window face's size
    int backing_width, backing_height;   // face units
    double scale_x, scale_y;    // face units per device pixel
    Region* clip;
    Region* update;
    Series* cells;              // the collector-visible cells (VW_*), held in the window list
    int timer_count;
    bool temporary;             // made for a face-to-image, never shown
};

// Face geometry is read clamped to +-FACE_REACH: far beyond any screen, yet a sum of a few
// such offsets, sizes and edges stays well within an int. Sums that go on (offsets down a
// pane, pens along a text) are made in 64 bits and clamped again with face_clamp.
enum { FACE_REACH = 1 << 28 };
int face_clamp(int64_t v);
int face_clamp_real(double v);   // rounded, then clamped

// Face fields and tests.
Cell* face_field(const Cell* face, int field);
Cell* face_sub(const Cell* object, int field);   // a field of an edge, font, para or feel object; null if not an object
bool face_is(const Cell* v);
bool face_pair(const Cell* v, int* x, int* y);   // a pair of the geometry, clamped
bool face_same(const Cell* a, const Cell* b);    // the same face object
Cell* face_window_cell(const ViduWindow* w, int k);   // a collector-visible cell of the window
// The edge's size clamped to the face (width x height); false when the face has no edge size.
bool face_edge(const Cell* face, int width, int height, int* ex, int* ey);
void face_window_offset(const Cell* face, int* x, int* y);
void face_size(ViduWindow* w, const Cell* face, int* width, int* height);
