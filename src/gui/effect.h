// The effect pipeline: the table of effect words, the walk that turns a face's color, image and
// effect block into a final image, and its drawing into a window's backing image.
// Relies on image.h (image! makers) and the boot word table; the compositor's drawing services
// reach it through the EffectCompositor table, which works headless on the backing image alone.
#pragma once
#include <string>
#include "interp/cell.h"

struct Region;   // the compositor's clip and update regions; opaque here
struct FxWalk;
struct FxArgs;
typedef void (*FxOperation)(FxWalk* walk, FxArgs* args);

// One row of the effect table.
struct EffectEntry {
    const char* spec;     // argument letters, made from the row's named arguments (effect_ops.cpp)
    int word;             // position in the boot word table
    const char* name;     // the word as the boot word list's position names it (TILE_VIDU)
    FxOperation run;      // null: the effect paints nothing of its own
    uint32_t flags;       // FX_*
};

enum : uint32_t {
    FX_NEEDS_IMAGE = 0x01, FX_APPLY_KEY = 0x02, FX_IN_PLACE = 0x04, FX_TARGET = 0x08,
    FX_TARGET_UNOWNED = 0x10, FX_TARGET_FACE_SIZE = 0x20, FX_FACE_IMAGE = 0x40,
    FX_SKIP_EMPTY = 0x80, FX_BACKDROP = 0x100,
};
enum { FX_NOT_EFFECT = 255 };
extern const EffectEntry effect_table[];   // with the operations, in effect_ops.cpp
extern const int FX_ROWS;                  // its rows, fewer than FX_NOT_EFFECT

// The compositor's services as the walk uses them, on the compositor's own window record (opaque
// here). Coordinates are face units; the window's scales turn them into device pixels. A null
// region means the whole face. The headless defaults take a window record block (cell 4 the
// backing image, cells 8 and 9 the scales) and draw through one clip rectangle.
struct EffectCompositor {
    Cell* (*backing)(void* window);                  // the backing image, or null
    double (*scale)(void* window, int axis);        // face units per device pixel: 0 x, 1 y
    Cell* (*make_image)(void* window, int width, int height);   // device pixels of a face-unit size
    bool (*region_empty)(Region* region);
    bool (*region_covers)(Region* region, int x, int y, int w, int h);
    void (*set_clip)(void* window, Region* region, int x, int y, int w, int h);
    void (*fill_rect)(void* window, const Cell* image, int x, int y, int w, int h, int32_t color, bool use_clip);
    void (*copy_rect)(void* window, const Cell* target, int x, int y, int w, int h,
                      const Cell* source, int sx, int sy, bool use_clip);
    // mode 0 key color, 1 luminance key, 2 transparency
    void (*blend_rect)(void* window, const Cell* target, int x, int y, int w, int h,
                       const Cell* source, int sx, int sy, int mode, int32_t level, bool clip_only);
};
void effect_set_compositor(const EffectCompositor* services);
// The current compositor's backing image of a window, and a new image of a face-unit size.
Cell* effect_backing(void* window);
Cell* effect_make_image(void* window, int width, int height);
extern const EffectCompositor effect_headless_compositor;

// What makes rows unfit to be the effect table, as a line naming the row, or an empty text: an
// argument letter the walk does not read, a second row for one word, more rows than the lookup
// holds, or an effect word of the boot word list left without its row. The argument letters:
// b block, d decimal, i integer, l logic, m image, n number, p pair, t tuple, each followed by !
// when required; wNAME/ a word spelled NAME. Five at most.
std::string effect_table_fault(const EffectEntry* rows, int count);
// Stops the process with that line when the rows have a fault. The graphics subsystem checks
// the effect table when it registers, so that the program and the build's image maker stop.
void effect_check_table(const EffectEntry* rows, int count);

// The graphics component's init hook: the two work cells and the effect lookup.
void effect_component_init();
void effect_init();
// Row of the effect table for a word, or FX_NOT_EFFECT.
int effect_row(const Cell* value);

void effect_run(void* window, const Cell* color, const Cell* image, const Cell* effect, Cell* saved_area,
                 Region* region, int x, int y, int width, int height, int32_t edge_color);
// True when the effect (a word or a block of them) needs what lies behind the face (round, merge).
bool effect_needs_backdrop(const Cell* effect);

// The walk alone, without drawing: the final image (or none) in out, for the face at (x, y)
// of the given size in the window. Used by effect_run and by tests of single effects.
void effect_walk_image(void* window, const Cell* color, const Cell* image, const Cell* effect,
                       const Cell* saved_area, int x, int y, int width, int height, int32_t edge_color,
                       Cell* out, int32_t* color_out);
