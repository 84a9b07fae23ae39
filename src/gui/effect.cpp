// The effect pipeline: the lookup of the effect table (effect_ops.cpp), the walk over a face's effect block with its
// owned and borrowed images, and the final drawing into the window's backing image.
// Relies on effect_ops.cpp for the operations and on the compositor table for the drawing.
#include "gui/effect_ops.h"
#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>
#include "gui/color.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/context.h"
#include "interp/host.h"
#include "interp/image.h"
#include "interp/memory.h"
#include "interp/symbol.h"


// The compositor whose services the walk draws with.
static const EffectCompositor* Compositor = &effect_headless_compositor;

// Asks the compositor in force, so the operations work the same with or without a real window. The
// headless one answers null when the window record holds no image.
Cell* effect_backing(void* window) { return Compositor->backing(window); }
Cell* effect_make_image(void* window, int width, int height) { return Compositor->make_image(window, width, height); }

static std::vector<uint8_t> EffectLookup;   // canonical symbol -> row, FX_NOT_EFFECT elsewhere
static Cell* WorkCurrent;                    // root cells of the walk's two work images
static Cell* WorkTarget;
// The number of walks in progress. Above zero at the start of a walk, the two work cells belong to
// an outer walk and must be saved.
static int WalkDepth;

// The word of a row as the effect is written: TILE_VIDU is tile-vidu.
static std::string row_word(const EffectEntry& row) {
    std::string word = row.name ? row.name : "";
    for (char& c : word) c = c == '_' ? '-' : (char)std::tolower((unsigned char)c);
    // A row without a name is reported by its word number, as in #12.
    return word.empty() ? "#" + std::to_string(row.word) : word;
}

// Gives the first fault as a readable line, or an empty string when the table holds together. The
// lookup and match_args rely on what is checked here.
std::string effect_table_fault(const EffectEntry* rows, int count) {
    // The lookup keeps a row number in one byte and uses FX_NOT_EFFECT as the mark for no row, so
    // a row number must stay below that mark.
    if (count >= FX_NOT_EFFECT)
        return "Effect table: " + std::to_string(count) + " rows, more than the lookup's " +
               std::to_string(FX_NOT_EFFECT - 1);
    for (int r = 0; r < count; r++) {
        const EffectEntry& row = rows[r];
        std::string at = "Effect table: " + row_word(row);
        if (row.word <= 0 || row.word >= BW_COUNT) return at + " has no word in the boot word list";
        // Two rows for one word would share a lookup entry, and the later would silently replace
        // the earlier.
        for (int before = 0; before < r; before++)
            if (rows[before].word == row.word) return at + " has a second row";
        // A spec is a run of letters; w is followed by a name and a slash, and ! after an argument
        // makes it required. The spec iwname/!p reads as an optional integer, the required word
        // name and an optional pair. A null spec means no arguments.
        const char* s = row.spec ? row.spec : "";
        int letters = 0;
        while (*s) {
            char letter = *s++;
            if (letter == 'w') {
                const char* name = s;
                while (*s && *s != '/') s++;
                if (*s != '/' || s == name) return at + " has a word argument without its name and /";
                s++;
            } else if (!std::strchr("bdilmnpt", letter)) {
                return at + " has an unknown argument letter '" + std::string(1, letter) + "'";
            }
            if (*s == '!') s++;
            // FxArgs has room for FX_MOST_ARGS values, and match_args reads no further than that.
            if (++letters > FX_MOST_ARGS) return at + " has more than five arguments";
        }
    }
    // The reverse check: a word in the boot list's effect range without a row would be skipped in
    // effect blocks as if it were no effect.
    for (int word = BW_EFFECT_FIRST; word <= BW_EFFECT_LAST; word++) {
        bool found = false;
        for (int r = 0; r < count && !found; r++) found = rows[r].word == word;
        if (!found) return std::string("Effect table: the effect word ") + boot_word_names[word] + " has no row";
    }
    return "";
}

void effect_check_table(const EffectEntry* rows, int count) {
    std::string fault = effect_table_fault(rows, count);
    if (fault.empty()) return;
    std::string line = "VANTU Internal Error: " + fault;
    Host.fatal_exit(line.c_str());   // the line on standard error, armed or not
    // Reached only if the host's exit returns; the process ends here in any case.
    std::_Exit(50);
}

// Builds the lookup from the boot words, which must be in place by now. Canonical symbols are used
// as the index so that the spellings of one word find the same row.
void effect_init() {
    uint32_t largest = 0;
    for (int row = 0; row < FX_ROWS; row++) largest = std::max(largest, sym_canon(BootWordTable[effect_table[row].word]));
    EffectLookup.assign(largest + 1, FX_NOT_EFFECT);
    for (int row = 0; row < FX_ROWS; row++) {
        uint32_t sym = BootWordTable[effect_table[row].word];
        // A word with symbol zero gets no entry.
        if (sym) EffectLookup[sym_canon(sym)] = (uint8_t)row;
    }
}

// Has to run before the first walk, because WalkScope reads and writes through these two root
// cells. As roots they keep the work images alive through collections.
void effect_component_init() {
    WorkCurrent = mem_root_cell();
    WorkTarget = mem_root_cell();
    val_init_none(WorkCurrent);
    val_init_none(WorkTarget);
    WalkDepth = 0;
    effect_init();
}

// Only a plain word can name an effect. Symbols above the table's largest, such as words made
// later, lie outside the lookup and are answered without reading it.
int effect_row(const Cell* value) {
    if (value->type != T_WORD) return FX_NOT_EFFECT;
    uint32_t canon = sym_canon(val_word_sym(value));
    return canon < EffectLookup.size() ? (int)EffectLookup[canon] : (int)FX_NOT_EFFECT;
}

// Looks at the words on the block's top level from its index on. Words in argument places are not
// told apart, and nested blocks are not searched.
bool effect_needs_backdrop(const Cell* effect) {
    auto needs = [](const Cell* v) {
        int row = effect_row(v);
        return row != FX_NOT_EFFECT && (effect_table[row].flags & FX_BACKDROP);
    };
    if (effect->type != T_BLOCK) return needs(effect);
    Series* s = val_series(effect);
    for (uint32_t i = val_index(effect); i < s->tail; i++)
        if (needs(ser_cell(s, i))) return true;
    return false;
}

// Reads a scale from a window record. A missing window, a short record, a value that is no number,
// zero, a negative or an infinite one all give 1.0, so callers can divide by the result.
static double window_scale(void* record, int cell) {
    Series* window = (Series*)record;
    if (!window || window->tail <= (uint32_t)cell) return 1.0;
    const Cell* c = ser_cell(window, cell);
    double d = c->type == T_DECIMAL ? val_decimal(c) : c->type == T_INTEGER ? val_int(c) : 1.0;
    return d > 0 && std::isfinite(d) ? d : 1.0;
}

// Keeps the current size in face units for the next effect. Without an image it is the face's
// size.
static void update_size(FxWalk* walk) {
    if (walk->current->type != T_IMAGE) {
        walk->cur_w = walk->face_w;
        walk->cur_h = walk->face_h;
        return;
    }
    int32_t w, h;
    effect_op_dims(walk->current, &w, &h);
    // In face units, within the faces' reach (a huge span makes a device pixel a huge step).
    const double reach = 1 << 28;
    // Rounded to the nearest unit: 101 pixels at scale 1.25 make 126.25, stored as 126. The limit
    // is applied before the conversion, as a larger value might not fit an int32_t.
    walk->cur_w = (int32_t)std::min(w * walk->scale_x + 0.5, reach);
    walk->cur_h = (int32_t)std::min(h * walk->scale_y + 0.5, reach);
}

// Frees a work image's pixels at once; nothing script-visible ever holds a work image, and the
// result cell that made it lets go of it too.
static void release(Cell* cell) {
    if (cell->type != T_IMAGE) return;
    // The series is kept aside first, because the cells that point to it must be cleared before
    // its memory goes.
    Series* pixels = val_series(cell);
    val_init_none(cell);
    if (ResultCell->type == T_IMAGE && val_series(ResultCell) == pixels) val_init_none(ResultCell);
    ser_free(pixels);
}

// Makes the current image the walk's own, copying a borrowed one.
static void own_current(FxWalk* walk) {
    // A borrowed image is the one the caller passed in, and changing its pixels would change the
    // caller's image. Calling this again on an owned image costs nothing.
    if (walk->owned || walk->current->type != T_IMAGE) return;
    int32_t w, h;
    effect_op_dims(walk->current, &w, &h);
    Cell copy = *img_make(nullptr, w, h);
    img_copy_rect(&copy, 0, 0, w, h, walk->current, 0, 0);
    // The pixels are the same, so what the flags say of them holds for the copy as well.
    img_header(&copy)->flags = img_header(walk->current)->flags;
    *walk->current = copy;
    walk->owned = true;
}

// A color key is recorded first and put into the pixels only when something needs it there. If
// nothing does, effect_run draws with the key directly and spares the copy.
static void apply_pending_key(FxWalk* walk) {
    if (!walk->key.pending || walk->current->type != T_IMAGE) return;
    own_current(walk);
    effect_op_apply_key(walk->current, walk->key.color, walk->key.mode);
    walk->key.pending = false;
}

// The letter w is not handled here, since match_args compares the word's spelling itself.
static bool letter_matches(char letter, const Cell* v) {
    switch (letter) {
    case 'b': return v->type == T_BLOCK;
    case 'd': return v->type == T_DECIMAL;
    case 'i': return v->type == T_INTEGER;
    case 'l': return v->type == T_LOGIC;
    case 'm': return v->type == T_IMAGE;
    case 'n': return v->type == T_INTEGER || v->type == T_DECIMAL;
    case 'p': return v->type == T_PAIR;
    case 't': return v->type == T_TUPLE;
    }
    return false;
}

// Matches the arguments of one effect from values[*at]; false when a required one is absent.
static bool match_args(const char* spec, const Cell* values, uint32_t tail, uint32_t* at, FxArgs* args) {
    // Slots left over from an absent optional argument read as none and not given.
    for (int k = 0; k < FX_MOST_ARGS; k++) {
        val_init_none(&args->value[k]);
        args->given[k] = false;
    }
    // The slot follows the letter's place in the spec, not the number of values found. With the
    // spec ip and the single value 3x4, slot 0 stays empty, slot 1 holds the pair, and *at moves
    // on by one.
    int k = 0;
    for (const char* s = spec; *s && k < FX_MOST_ARGS; k++) {
        char letter = *s++;
        const char* name = nullptr;
        size_t name_len = 0;
        if (letter == 'w') {
            name = s;
            while (*s && *s != '/') s++;
            name_len = (size_t)(s - name);
            if (*s == '/') s++;
        }
        bool required = *s == '!';
        if (required) s++;
        if (*at < tail) {
            const Cell* v = &values[*at];
            if (letter == 'w') {
                if (v->type == T_WORD) {
                    const char* spelled = sym_name(val_word_sym(v));
                    // The name in the spec is not terminated by a zero, so the length is compared
                    // first. Case does not matter.
                    if (std::strlen(spelled) == name_len && strncasecmp(spelled, name, name_len) == 0) {
                        args->value[k] = *v;
                        args->given[k] = true;
                        (*at)++;
                    }
                }
            } else {
                // A word that is no effect stands for its value. An effect's word is left alone,
                // so it normally ends the arguments and starts the next effect.
                if (v->type == T_WORD && effect_row(v) == FX_NOT_EFFECT) v = ctx_word_get(v);
                // A value that does not fit is not consumed; the next letter gets to try it.
                if (letter_matches(letter, v)) {
                    args->value[k] = *v;
                    args->given[k] = true;
                    (*at)++;
                }
            }
        }
        // The arguments matched so far stay consumed, so the walk goes on after them.
        if (required && !args->given[k]) return false;
    }
    return true;
}

// Runs one effect in three steps: the row's flags decide which image it gets, the operation runs,
// and a target it filled becomes the current image. An effect that reads the image must be able to
// count on its size being set, which update_size sees to at the end.
static void run_one(FxWalk* walk, const EffectEntry* e, FxArgs* args) {
    uint32_t flags = e->flags;
    bool has_image = walk->current->type == T_IMAGE;
    if ((flags & FX_NEEDS_IMAGE) && !has_image) {
        // With no image yet, the effect gets a plain one in the face color. A color of -1 means
        // the face has none.
        Cell made = *Compositor->make_image(walk->window, walk->cur_w, walk->cur_h);
        effect_op_fill(&made, walk->color == -1 ? 0xFFFFFFFFu : (uint32_t)walk->color);
        *walk->current = made;
        walk->owned = true;
    } else if ((flags & FX_FACE_IMAGE) && !walk->owned) {
        // A borrowed image is set aside for a fresh one of the face's size; it is not released, as
        // it is not the walk's.
        Cell made = *Compositor->make_image(walk->window, walk->face_w, walk->face_h);
        // Uncleared pixels would reach the screen when nothing paints them (smooth).
        if (!e->run) effect_op_fill(&made, walk->color == -1 ? 0xFFFFFFFFu : (uint32_t)walk->color);
        *walk->current = made;
        walk->owned = true;
    } else if (!has_image) {
        if (flags & FX_SKIP_EMPTY) return;
        if (e->run) e->run(walk, args);   // on the face color alone
        // Without a target the effect has changed only the walk's own fields, such as its color,
        // and there are no pixels to follow up.
        if (!walk->has_target) return;        // merge makes an image even so
    }
    // A target at this point means the operation has already run above, and it must not run twice.
    if (walk->current->type == T_IMAGE && !walk->has_target) {
        int32_t w, h;
        effect_op_dims(walk->current, &w, &h);
        if (w == 0 || h == 0) return;   // nothing to change, and no size to divide by
        // Operations with this flag work on pixels that already carry the key.
        if (flags & FX_APPLY_KEY) apply_pending_key(walk);
        if (flags & FX_IN_PLACE) {
            own_current(walk);
        } else if ((flags & FX_TARGET) || ((flags & FX_TARGET_UNOWNED) && !walk->owned)) {
            // An operation that cannot read and write the same pixels gets a second image. With
            // FX_TARGET_UNOWNED that is needed only for a borrowed source; an owned one may be
            // overwritten.
            if (flags & FX_TARGET_FACE_SIZE) effect_op_new_target_face(walk, walk->face_w, walk->face_h);
            else effect_op_new_target(walk, w, h);
        }
        if (e->run) e->run(walk, args);
    }
    if (walk->has_target) {
        // Only the walk's own image is freed; a borrowed one still belongs to the caller. The
        // target cell is cleared afterwards so that a single work cell holds the new pixels.
        if (walk->owned) release(walk->current);
        *walk->current = *walk->target;
        val_init_none(walk->target);
        walk->has_target = false;
        walk->owned = true;
    }
    // The pixels may have changed, so what was known about their transparency no longer counts.
    if (walk->current->type == T_IMAGE) img_header(walk->current)->flags = IMG_UNKNOWN;
    update_size(walk);
}

// Saves an outer walk's work cells and gives them back, also when an error unwinds.
struct WalkScope {
    Cell saved_current, saved_target;
    GcProtect keep;   // the saved cells of an outer walk
    explicit WalkScope() {
        saved_current = *WorkCurrent;
        saved_target = *WorkTarget;
        // Only a nested walk has outer images to keep from the collector while the root cells are
        // in use for its own.
        if (WalkDepth > 0) {
            gc_protect_value(&saved_current);
            gc_protect_value(&saved_target);
        }
        WalkDepth++;
        // walk_begin stores an image only when it is given one, so the cells must start empty.
        val_init_none(WorkCurrent);
        val_init_none(WorkTarget);
    }
    ~WalkScope() {
        // Lowered first, so that this test gives the same answer as the one made on entry.
        WalkDepth--;
        if (WalkDepth > 0) {
            *WorkCurrent = saved_current;
            *WorkTarget = saved_target;
        } else {
            // The outermost walk leaves no image behind in the root cells.
            val_init_none(WorkCurrent);
            val_init_none(WorkTarget);
        }
    }
};

// Needs a live WalkScope, which has emptied the work cells. The face's image is stored as
// borrowed, so the first effect that changes it in place makes a copy.
static void walk_begin(FxWalk* walk, void* window, const Cell* color, const Cell* image, const Cell* saved_area,
                       int x, int y, int width, int height, int32_t edge_color) {
    walk->window = window;
    walk->scale_x = Compositor->scale(window, 0);
    walk->scale_y = Compositor->scale(window, 1);
    walk->current = WorkCurrent;
    walk->target = WorkTarget;
    walk->owned = false;
    walk->has_target = false;
    walk->face_x = x;
    walk->face_y = y;
    walk->face_w = width;
    walk->face_h = height;
    walk->color = color_from(color);
    walk->edge = edge_color;
    // No key is pending at the start.
    walk->key = {-1, 0, false};
    walk->saved_area = saved_area;
    if (image->type == T_IMAGE) *walk->current = *image;
    update_size(walk);
}

static void walk_block(FxWalk* walk, const Cell* effect) {
    const Cell* values;
    uint32_t tail, at;
    // A single word is treated as a block of one value.
    if (effect->type == T_WORD) {
        values = effect;
        tail = 1;
        at = 0;
    } else if (effect->type == T_BLOCK) {
        Series* s = val_series(effect);
        values = ser_cells(s);
        tail = s->tail;
        at = val_index(effect);
    } else {
        return;
    }
    while (at < tail) {
        int row = effect_row(&values[at]);
        at++;
        // Values that name no effect are passed over, including arguments that an earlier effect
        // did not take.
        if (row == FX_NOT_EFFECT) continue;
        FxArgs args;
        if (!match_args(effect_table[row].spec, values, tail, &at, &args)) continue;
        run_one(walk, &effect_table[row], &args);
        // A block that the effects themselves changed is read again only up to its new tail.
        if (effect->type == T_BLOCK) {
            // A series that grew may have moved its cells, so the pointer is fetched again along
            // with the tail.
            values = ser_cells(val_series(effect));
            tail = val_series(effect)->tail;
        }
    }
}

void effect_walk_image(void* window, const Cell* color, const Cell* image, const Cell* effect,
                       const Cell* saved_area, int x, int y, int width, int height, int32_t edge_color,
                       Cell* out, int32_t* color_out) {
    // Declared before the walk and alive until the result has been copied out, since its
    // destructor empties or restores the current cell.
    WalkScope scope;
    FxWalk walk;
    walk_begin(&walk, window, color, image, saved_area, x, y, width, height, edge_color);
    walk_block(&walk, effect);
    // The caller gets only an image, not the key, so a pending key has to go into the pixels now.
    // If no effect needed pixels of its own, the result is still the image passed in.
    if (walk.key.pending && walk.current->type == T_IMAGE) apply_pending_key(&walk);
    *out = *walk.current;
    if (color_out) *color_out = walk.color;
}

// ---- headless drawing: the backing image through one clip rectangle ----

static struct { int x, y, w, h; } HeadlessClip;

// Headless drawing knows no regions: none is empty and all cover the face. Only the rectangle
// given to set_clip limits the drawing.
static bool headless_region_empty(Region* region) { return false; }
static bool headless_region_covers(Region* region, int x, int y, int w, int h) { return true; }
static void headless_set_clip(void* window, Region* region, int x, int y, int w, int h) {
    HeadlessClip = {x, y, w, h};
}

// Turns face units into device pixels, rounding halves away from zero: 5 at scale 2 gives 3, and
// -5 gives -3.
static int64_t device(double v, double scale) {
    double d = v / scale;
    return (int64_t)(d < 0 ? d - 0.5 : d + 0.5);
}

// The rectangle cut by the clip, in device pixels; false when nothing is left.
static bool device_rect(void* window, int x, int y, int w, int h, bool use_clip, int64_t* dx, int64_t* dy,
                        int64_t* dw, int64_t* dh) {
    // Computed in 64 bits, so that x + w cannot overflow for faces near the integer limits.
    int64_t l = x, t = y, r = (int64_t)x + w, b = (int64_t)y + h;
    if (use_clip) {
        l = std::max<int64_t>(l, HeadlessClip.x);
        t = std::max<int64_t>(t, HeadlessClip.y);
        r = std::min<int64_t>(r, (int64_t)HeadlessClip.x + HeadlessClip.w);
        b = std::min<int64_t>(b, (int64_t)HeadlessClip.y + HeadlessClip.h);
    }
    if (r <= l || b <= t) return false;
    // The edges are converted rather than the sizes, so neighbors meet without a gap. At scale 2,
    // the spans 0 to 3 and 3 to 6 become pixels 0 to 2 and 2 to 3.
    double sx = window_scale(window, 8), sy = window_scale(window, 9);
    *dx = device((double)l, sx);
    *dy = device((double)t, sy);
    *dw = device((double)r, sx) - *dx;
    *dh = device((double)b, sy) - *dy;
    // A rectangle can vanish in the conversion: one unit at scale 4 rounds to no pixels.
    return *dw > 0 && *dh > 0;
}

static void headless_fill_rect(void* window, const Cell* image, int x, int y, int w, int h, int32_t color,
                               bool use_clip) {
    int64_t dx, dy, dw, dh;
    if (!device_rect(window, x, y, w, h, use_clip, &dx, &dy, &dw, &dh)) return;
    int32_t iw, ih;
    effect_op_dims(image, &iw, &ih);
    // The rectangle is cut to the image before any pixel is written, as it may reach outside on
    // all sides. The color replaces the pixel whole, without blending.
    int64_t x0 = std::max<int64_t>(dx, 0), y0 = std::max<int64_t>(dy, 0);
    int64_t x1 = std::min<int64_t>(dx + dw, iw), y1 = std::min<int64_t>(dy + dh, ih);
    uint32_t* p = img_pixels(image);
    for (int64_t row = y0; row < y1; row++)
        for (int64_t col = x0; col < x1; col++) p[row * iw + col] = (uint32_t)color;
}

// Walks the device rectangle that the source and target share, calling put for each pixel pair.
template <class Put>
static void headless_each(void* window, const Cell* target, int x, int y, int w, int h, const Cell* source,
                          int sx, int sy, bool use_clip, Put put) {
    int64_t dx, dy, dw, dh;
    if (!target || !device_rect(window, x, y, w, h, use_clip, &dx, &dy, &dw, &dh)) return;
    double scx = window_scale(window, 8), scy = window_scale(window, 9);
    // The source position that lands on the rectangle's first device pixel.
    int64_t ox = device((double)x, scx) - device((double)sx, scx);
    // The offset from source to target: with scale 1, x 10 and sx 4 it is 6, so target column 10
    // reads source column 4.
    int64_t oy = device((double)y, scy) - device((double)sy, scy);
    int32_t tw, th, sw, sh;
    effect_op_dims(target, &tw, &th);
    effect_op_dims(source, &sw, &sh);
    // The offsets take part in the limits so that neither image is read or written outside its own
    // pixels, even when the source is smaller or starts at a negative position.
    int64_t x0 = std::max<int64_t>({dx, 0, ox}), y0 = std::max<int64_t>({dy, 0, oy});
    int64_t x1 = std::min<int64_t>({dx + dw, (int64_t)tw, (int64_t)sw + ox});
    int64_t y1 = std::min<int64_t>({dy + dh, (int64_t)th, (int64_t)sh + oy});
    uint32_t* t = img_pixels(target);
    const uint32_t* s = img_pixels(source);
    for (int64_t row = y0; row < y1; row++)
        for (int64_t col = x0; col < x1; col++) put(t[row * tw + col], s[(row - oy) * sw + (col - ox)]);
}

static void headless_copy_rect(void* window, const Cell* target, int x, int y, int w, int h, const Cell* source,
                               int sx, int sy, bool use_clip) {
    headless_each(window, target, x, y, w, h, source, sx, sy, use_clip, [](uint32_t& t, uint32_t s) { t = s; });
}

static void headless_blend_rect(void* window, const Cell* target, int x, int y, int w, int h,
                                const Cell* source, int sx, int sy, int mode, int32_t level, bool clip_only) {
    headless_each(window, target, x, y, w, h, source, sx, sy, true, [mode, level](uint32_t& t, uint32_t s) {
        uint32_t r = (s >> 16) & 0xFF, g = (s >> 8) & 0xFF, b = s & 0xFF;
        // Key color: source pixels that match the level in their lower 24 bits are left out, and
        // the top byte is ignored.
        if (mode == 0) {
            if ((s & 0xFFFFFF) != ((uint32_t)level & 0xFFFFFF)) t = s;
        } else if (mode == 1) {
            // Luminance key: only pixels brighter than the level are drawn. Pure red weighs 30 *
            // 255 / 100 = 76, so it shows at level 75 and not at 76.
            if ((int32_t)((59 * g + 30 * r + 11 * b) / 100) > level) t = s;
        } else {
            // The top byte is transparency, not opacity: 0 replaces the target pixel and 255
            // leaves it untouched.
            uint32_t a = s >> 24;
            if (a == 0) {
                t = s;
            } else if (a != 255) {
                uint32_t tr = (t >> 16) & 0xFF, tg = (t >> 8) & 0xFF, tb = t & 0xFF;
                // The target's share grows with a: source 200 over target 100 with a = 51 gives
                // (200 * 204 + 100 * 51) / 255 = 180. The target keeps its own top byte.
                r = (r * (255 - a) + tr * a) / 255;
                g = (g * (255 - a) + tg * a) / 255;
                b = (b * (255 - a) + tb * a) / 255;
                t = (t & 0xFF000000u) | r << 16 | g << 8 | b;
            }
        }
    });
}

// The headless window is a plain series with its backing image in cell 4. A null result makes
// effect_run skip the drawing.
static Cell* backing_of(void* record) {
    Series* window = (Series*)record;
    if (!window || window->tail <= 4) return nullptr;
    Cell* c = ser_cell(window, 4);
    return c->type == T_IMAGE ? c : nullptr;
}

static double headless_scale(void* window, int axis) { return window_scale(window, axis ? 9 : 8); }
static Cell* headless_make_image(void* window, int width, int height) { return img_make((Series*)window, width, height); }

// The entries are matched to the struct's fields by position, so their order must follow the
// declaration.
const EffectCompositor effect_headless_compositor = {
    backing_of, headless_scale, headless_make_image,
    headless_region_empty, headless_region_covers, headless_set_clip,
    headless_fill_rect, headless_copy_rect, headless_blend_rect,
};

// Only the pointer is kept, so the table must stay alive while it is in use. Null goes back to
// headless drawing.
void effect_set_compositor(const EffectCompositor* services) {
    Compositor = services ? services : &effect_headless_compositor;
}


// Draws a face's background, image and effects into the window's backing. The order matters: save
// what lies beneath, walk the effects, then draw the result through the clip.
void effect_run(void* window, const Cell* color, const Cell* image, const Cell* effect, Cell* saved_area,
                 Region* region, int x, int y, int width, int height, int32_t edge_color) {
    if (Compositor->region_empty(region)) return;
    Cell* backing = Compositor->backing(window);
    // Saving happens only when it is asked for (not none), not yet done (not an image) and the
    // region covers the whole face; a part would leave the saved picture incomplete. It comes
    // before the walk, which hands the saved area to the effects.
    if (saved_area && saved_area->type != T_NONE && saved_area->type != T_IMAGE && backing &&
        Compositor->region_covers(region, x, y, width, height)) {
        Cell saved = *Compositor->make_image(window, width, height);
        GcProtect keep;
        gc_protect_value(&saved);
        // The copy may not reach all pixels when the face extends past the backing.
        img_clear(&saved);
        Compositor->copy_rect(window, &saved, 0, 0, width, height, backing, x, y, false);
        *saved_area = saved;
    }
    WalkScope scope;
    FxWalk walk;
    walk_begin(&walk, window, color, image, saved_area, x, y, width, height, edge_color);
    walk_block(&walk, effect);
    if (!backing) {
        if (walk.owned) release(walk.current);
        return;
    }
    // Set after the walk, because the clip is a single shared setting that drawing during the walk
    // could change.
    Compositor->set_clip(window, region, x, y, width, height);
    bool has_image = walk.current->type == T_IMAGE;
    // An opaque image over the whole face hides whatever is beneath, so the background need not be
    // drawn first.
    if (has_image && walk.cur_w >= width && walk.cur_h >= height && !walk.key.pending &&
        !img_has_transparency(walk.current, false)) {
        Compositor->copy_rect(window, backing, x, y, width, height, walk.current, 0, 0, true);
        if (walk.owned) release(walk.current);
        return;
    }
    if (!has_image && walk.color != -1) {
        Compositor->fill_rect(window, backing, x, y, width, height, walk.color, true);
        return;
    }
    // What shows around or through the image is drawn first: the saved area if there is one,
    // otherwise the face color. With neither, the backing stays as it is.
    if (saved_area && saved_area->type == T_IMAGE)
        Compositor->copy_rect(window, backing, x, y, width, height, saved_area, 0, 0, true);
    else if (walk.color != -1)
        Compositor->fill_rect(window, backing, x, y, width, height, walk.color, true);
    if (!has_image) return;
    // A smaller image sits at the face's top left and a larger one is cut. The clip is narrowed to
    // match.
    int w = std::min(walk.cur_w, width), h = std::min(walk.cur_h, height);
    Compositor->set_clip(window, region, x, y, w, h);
    bool transparent = img_has_transparency(walk.current, false);
    // One blend handles either a key or transparency, not both. With both present, the key goes
    // into the pixels and the transparency blend does the rest.
    if (walk.key.pending && transparent) {
        apply_pending_key(&walk);
        Compositor->blend_rect(window, backing, x, y, w, h, walk.current, 0, 0, 2, 0, false);
    } else if (walk.key.pending) {
        // A key alone is handled by the blend, so a borrowed image needs no copy.
        Compositor->blend_rect(window, backing, x, y, w, h, walk.current, 0, 0, walk.key.mode, walk.key.color, false);
    } else if (transparent) {
        Compositor->blend_rect(window, backing, x, y, w, h, walk.current, 0, 0, 2, 0, false);
    } else {
        Compositor->copy_rect(window, backing, x, y, w, h, walk.current, 0, 0, true);
    }
    // An owned result has served its purpose once drawn, and its pixels are freed without waiting
    // for a collection.
    if (walk.owned) release(walk.current);
}
