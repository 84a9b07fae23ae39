// The face compositor: draws a window's face tree into its backing image through the update and
// clip regions, puts the changed parts on the screen, and the fills, copies and blends that effects and
// codecs use. Relies on the faces' windows, regions and images.
#pragma once
#include "interp/cell.h"

struct ViduWindow;
struct Region;

void comp_window_image(ViduWindow* w, const Cell* face);
void comp_refresh(ViduWindow* w);
void comp_damage_face(ViduWindow* w, const Cell* face);
void comp_set_clip(ViduWindow* w, const Region* region, int x, int y, int width, int height);
void comp_render_face(ViduWindow* w, const Cell* face, int x, int y);
Region* comp_face_clip_region(ViduWindow* w, const Cell* face, bool keep_children, bool override);
bool comp_face_opaque(const Cell* face);
// The size of the face's edge, clamped to the face (width by height); false when it has none.
void comp_fill_rect(ViduWindow* w, const Cell* image, int x, int y, int width, int height, int32_t color, bool use_clip);
void comp_copy_rect(ViduWindow* w, const Cell* target, int x, int y, int width, int height,
                    const Cell* source, int sx, int sy, bool use_clip);
void comp_blend_rect(ViduWindow* w, const Cell* target, int x, int y, int width, int height,
                     const Cell* source, int sx, int sy, int mode, int32_t level, bool clip_only);
// The effect pipeline draws with this compositor's fills, copies, blends, clips and regions.
void comp_install_effect_services();
// One pixel of a blend: mode 0 key color, 1 luminance key, 2 transparency.
bool comp_blend_pixel(uint32_t source, uint32_t* target, int mode, int32_t level);
