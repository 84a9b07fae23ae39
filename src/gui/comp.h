// The face compositor: draws a window's face tree into its backing image through the update and
// clip regions, puts the changed parts on the screen, and the fills, copies, blends and colour
// helpers that effects and codecs use. Relies on the face manager's windows, regions and images.
#pragma once
#include "interp/cell.h"

struct ViduWindow;
struct Region;

int32_t comp_color(const Cell* v);   // a tuple as 0x00RRGGBB; -1 for anything else
void comp_window_image(ViduWindow* w, const Cell* face);
void comp_refresh(ViduWindow* w);
void comp_damage_face(ViduWindow* w, const Cell* face);
void comp_set_clip(ViduWindow* w, const Region* region, int x, int y, int width, int height);
void render_face(ViduWindow* w, const Cell* face, int x, int y);
Region* face_clip_region(ViduWindow* w, const Cell* face, bool keep_children, bool override);
bool face_opaque(const Cell* face);
// The size of the face's edge, clamped to the face (width by height); false when it has none.
bool comp_face_edge(const Cell* face, int width, int height, int* ex, int* ey);
void comp_fill_rect(ViduWindow* w, const Cell* image, int x, int y, int width, int height, int32_t color, bool use_clip);
void comp_copy_rect(ViduWindow* w, const Cell* target, int x, int y, int width, int height,
                    const Cell* source, int sx, int sy, bool use_clip);
void comp_blend_rect(ViduWindow* w, const Cell* target, int x, int y, int width, int height,
                     const Cell* source, int sx, int sy, int mode, int32_t level, bool clip_only);
Cell* comp_face_to_image(const Cell* face);
// The effect pipeline draws with this compositor's fills, copies, blends, clips and regions.
void comp_install_effect_services();
void apply_key_color(const Cell* image, int32_t level, int mode);
void img_fill_transparent(const Cell* image);
void bevel_colors(int32_t color, int32_t* light, int32_t* dark);
bool rgb_to_hsv_values(int32_t color, double* hue, double* saturation, double* value);
int32_t hsv_to_rgb_value(double hue, double saturation, double value);
// One pixel of a blend: mode 0 key colour, 1 luminance key, 2 transparency.
bool comp_blend_pixel(uint32_t source, uint32_t* target, int mode, int32_t level);
