// The effect operations' view of a walk: its images, colors and pending key, the matched
// arguments, and the operations themselves, one per effect code.
// Relies on image.h; the walk (effect.cpp) prepares current and target images by the flags.
#pragma once
#include "gui/effect.h"

struct FxKey {
    int32_t color;       // color, or the level in mode 1; -1 none
    int mode;             // 0 color, 1 level
    bool pending;
};

struct FxWalk {
    void* window;
    double scale_x, scale_y;
    Cell* current;        // work cell: the current image or none
    Cell* target;         // work cell: a new target or none
    bool owned;           // the current image was made by the walk
    bool has_target;
    int32_t cur_w, cur_h; // current size in face units
    int32_t face_x, face_y, face_w, face_h;
    int32_t color;       // 0x00RRGGBB or -1
    int32_t edge;         // edge color or -1
    FxKey key;
    const Cell* saved_area;
};

// Arguments in the order of their letters; an absent one is none with given false. The
// operations read them by their rows' names (effect_ops.cpp), never by position.
enum { FX_MOST_ARGS = 5 };
struct FxArgs {
    Cell value[FX_MOST_ARGS];
    bool given[FX_MOST_ARGS];
};


// Helpers the walk shares with the operations.
void effect_op_dims(const Cell* image, int32_t* w, int32_t* h);
Cell* effect_op_new_target(FxWalk* walk, int64_t pixels_w, int64_t pixels_h);   // pixel sizes
Cell* effect_op_new_target_face(FxWalk* walk, int64_t w, int64_t h);           // face units
void effect_op_apply_key(const Cell* image, int32_t color, int mode);
void effect_op_fill(const Cell* image, uint32_t pixel);
// The draw dialect's entry for the draw effect.
void effect_op_draw_block(const Cell* image, int32_t color, const Cell* block);

// The operations of the effect table, one per effect: each works on the images the walk has
// readied by the row's flags.
void effect_op_clip(FxWalk* walk, FxArgs* args);
void effect_op_tile(FxWalk* walk, FxArgs* args);
void effect_op_tile_vidu(FxWalk* walk, FxArgs* args);
void effect_op_fit(FxWalk* walk, FxArgs* args);
void effect_op_aspect(FxWalk* walk, FxArgs* args);
void effect_op_cross(FxWalk* walk, FxArgs* args);
void effect_op_oval(FxWalk* walk, FxArgs* args);
void effect_op_arrow(FxWalk* walk, FxArgs* args);
void effect_op_flip(FxWalk* walk, FxArgs* args);
void effect_op_blur(FxWalk* walk, FxArgs* args);
void effect_op_sharpen(FxWalk* walk, FxArgs* args);
void effect_op_crop(FxWalk* walk, FxArgs* args);
void effect_op_luma(FxWalk* walk, FxArgs* args);
void effect_op_tint(FxWalk* walk, FxArgs* args);
void effect_op_contrast(FxWalk* walk, FxArgs* args);
void effect_op_grayscale(FxWalk* walk, FxArgs* args);
void effect_op_invert(FxWalk* walk, FxArgs* args);
void effect_op_emboss(FxWalk* walk, FxArgs* args);
void effect_op_convolve(FxWalk* walk, FxArgs* args);
void effect_op_reflect(FxWalk* walk, FxArgs* args);
void effect_op_rotate(FxWalk* walk, FxArgs* args);
void effect_op_colorize(FxWalk* walk, FxArgs* args);
void effect_op_gradient(FxWalk* walk, FxArgs* args);
void effect_op_gradmul(FxWalk* walk, FxArgs* args);
void effect_op_gradcol(FxWalk* walk, FxArgs* args);
void effect_op_difference(FxWalk* walk, FxArgs* args);
void effect_op_multiply(FxWalk* walk, FxArgs* args);
void effect_op_add(FxWalk* walk, FxArgs* args);
void effect_op_mix(FxWalk* walk, FxArgs* args);
void effect_op_hsv(FxWalk* walk, FxArgs* args);
void effect_op_key(FxWalk* walk, FxArgs* args);
void effect_op_shadow(FxWalk* walk, FxArgs* args);
void effect_op_chisel(FxWalk* walk, FxArgs* args);
void effect_op_grid(FxWalk* walk, FxArgs* args);
void effect_op_round(FxWalk* walk, FxArgs* args);
void effect_op_extend(FxWalk* walk, FxArgs* args);
void effect_op_draw(FxWalk* walk, FxArgs* args);
void effect_op_merge(FxWalk* walk, FxArgs* args);
void effect_op_anti_alias(FxWalk* walk, FxArgs* args);
void effect_op_alphamul(FxWalk* walk, FxArgs* args);
