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

// Arguments in the order of their letters; an absent one is none with given false.
struct FxArgs {
    Cell value[5];
    bool given[5];
};


// Helpers the walk shares with the operations.
void effect_op_dims(const Cell* image, int32_t* w, int32_t* h);
Cell* effect_op_new_target(FxWalk* walk, int64_t pixels_w, int64_t pixels_h);   // pixel sizes
Cell* effect_op_new_target_face(FxWalk* walk, int64_t w, int64_t h);           // face units
void effect_op_apply_key(const Cell* image, int32_t color, int mode);
void effect_op_fill(const Cell* image, uint32_t pixel);
// The draw dialect's entry for the draw effect.
void effect_op_draw_block(const Cell* image, int32_t color, const Cell* block);
// The draw dialect's entry for the `draw` effect, set by the draw subsystem; null without it.
