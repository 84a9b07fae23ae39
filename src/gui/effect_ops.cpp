// The effect table with each effect's named arguments, and the operations it names: one function
// per effect over 32-bit pixels 0xTTRRGGBB, reading its arguments by name, with the color helpers
// they share (luma, tints, keying) and the radial distance table. Relies on image.h and
// gui/color.h (HSV, bevel shades); the walk (effect.cpp) has prepared the current and target images.
#include "gui/effect_ops.h"
#include "gui/effect.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>
#include "gui/color.h"
#include "gui/gui_hooks.h"
#include "interp/boot_tables.h"
#include "interp/error.h"
#include "interp/image.h"

// The pixel loops are written to be vectorized, which g++'s -O2 does not do (clang's does).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

// ---- the effect table ----

// The effect words in the order they are looked up: word, operation (none: the effect paints
// nothing of its own), how the walk readies the images for it, then its arguments in the order
// the word takes them, each a name and its letters (see effect.h). The row's letters are made
// from that list and the operation reads by the names, so that letters and reads cannot drift
// apart: a read of a kind the letter does not give, or of an optional argument as always given,
// stops the build naming the row. A row names its word as the boot word list does.
#define FX_EFFECTS(ROW)                                                                                       \
    ROW(CLIP, effect_op_clip, FX_TARGET | FX_TARGET_FACE_SIZE | FX_SKIP_EMPTY)                               \
    ROW(TILE, effect_op_tile, FX_TARGET | FX_TARGET_FACE_SIZE | FX_SKIP_EMPTY)                               \
    ROW(TILE_VIDU, effect_op_tile_vidu, FX_TARGET | FX_TARGET_FACE_SIZE | FX_SKIP_EMPTY)                     \
    ROW(FIT, effect_op_fit, FX_SKIP_EMPTY)                                                                   \
    ROW(CROSS, effect_op_cross, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_IN_PLACE, (COLOR, "t"))                   \
    ROW(OVAL, effect_op_oval, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_IN_PLACE, (COLOR, "t"))                     \
    ROW(ARROW, effect_op_arrow, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_IN_PLACE, (COLOR, "t"), (SCALE, "d"))     \
    ROW(ASPECT, effect_op_aspect, FX_SKIP_EMPTY)                                                             \
    ROW(FLIP, effect_op_flip, FX_TARGET_UNOWNED | FX_SKIP_EMPTY, (DIRECTION, "p"))                           \
    ROW(BLUR, effect_op_blur, FX_APPLY_KEY | FX_TARGET | FX_SKIP_EMPTY)                                      \
    ROW(CROP, effect_op_crop, FX_SKIP_EMPTY, (OFFSET, "p"), (SIZE, "p"))                                     \
    ROW(SHARPEN, effect_op_sharpen, FX_APPLY_KEY | FX_TARGET | FX_SKIP_EMPTY)                                \
    ROW(LUMA, effect_op_luma, FX_APPLY_KEY | FX_TARGET_UNOWNED, (AMOUNT, "i"))                               \
    ROW(TINT, effect_op_tint, FX_APPLY_KEY | FX_TARGET_UNOWNED, (DEGREES, "i"))                              \
    ROW(CONTRAST, effect_op_contrast, FX_APPLY_KEY | FX_TARGET_UNOWNED | FX_SKIP_EMPTY, (AMOUNT, "i"))       \
    ROW(GRAYSCALE, effect_op_grayscale, FX_APPLY_KEY | FX_TARGET_UNOWNED)                                    \
    ROW(EMBOSS, effect_op_emboss, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_TARGET)                                 \
    ROW(CONVOLVE, effect_op_convolve, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_TARGET, (KERNEL, "b!"),             \
        (DIVISOR, "n"), (OFFSET, "n"), (GRAY, "l"))                                                          \
    ROW(INVERT, effect_op_invert, FX_APPLY_KEY | FX_TARGET_UNOWNED)                                          \
    ROW(REFLECT, effect_op_reflect, FX_TARGET_UNOWNED | FX_SKIP_EMPTY, (DIRECTION, "p!"))                    \
    ROW(ROTATE, effect_op_rotate, FX_SKIP_EMPTY, (DEGREES, "i!"))                                            \
    ROW(COLORIZE, effect_op_colorize, FX_APPLY_KEY | FX_TARGET_UNOWNED, (COLOR, "t"), (INTENSITY, "i"))      \
    ROW(GRADIENT, effect_op_gradient, FX_FACE_IMAGE, (DIRECTION, "p"), (FROM, "t"), (TO, "t"))               \
    ROW(GRADMUL, effect_op_gradmul, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_TARGET_UNOWNED, (DIRECTION, "p"),     \
        (FROM, "t"), (TO, "t"))                                                                              \
    ROW(GRADCOL, effect_op_gradcol, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_TARGET_UNOWNED, (DIRECTION, "p"),     \
        (FROM, "t"), (TO, "t"))                                                                              \
    ROW(DIFFERENCE, effect_op_difference, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_TARGET_UNOWNED, (IMAGE, "m"),   \
        (COLOR, "t"), (GRAY, "i"))                                                                           \
    ROW(MULTIPLY, effect_op_multiply, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_TARGET_UNOWNED, (IMAGE, "m"),       \
        (COLOR, "t"), (GRAY, "i"))                                                                           \
    ROW(ADD, effect_op_add, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_TARGET_UNOWNED, (OFFSET, "p"), (IMAGE, "m!"))  \
    ROW(HSV, effect_op_hsv, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_TARGET_UNOWNED, (CHANGE, "t!"))               \
    ROW(MIX, effect_op_mix, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_TARGET_UNOWNED, (OFFSET, "p"), (IMAGE, "m!"))  \
    ROW(KEY, effect_op_key, FX_NEEDS_IMAGE | FX_APPLY_KEY, (LEVEL, "i"), (COLOR, "t"))                       \
    ROW(SHADOW, effect_op_shadow, FX_APPLY_KEY | FX_SKIP_EMPTY, (SMOOTH, "wsmooth/"))                        \
    ROW(CHISEL, effect_op_chisel, FX_FACE_IMAGE)                                                             \
    ROW(SMOOTH, nullptr, FX_FACE_IMAGE)                                                                      \
    ROW(GRID, effect_op_grid, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_IN_PLACE, (SPACING, "p"), (OFFSET, "p"),    \
        (COLOR, "t"), (WIDTH, "i"), (WIDTHS, "p"))                                                           \
    ROW(ROUND, effect_op_round, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_IN_PLACE | FX_BACKDROP, (DIRECTION, "p"), \
        (COLOR, "t"), (RADIUS, "i"), (WIDTH, "i"))                                                           \
    ROW(EXTEND, effect_op_extend, FX_APPLY_KEY | FX_SKIP_EMPTY, (POSITION, "p"), (AMOUNT, "p"))              \
    ROW(DRAW, effect_op_draw, FX_NEEDS_IMAGE | FX_APPLY_KEY | FX_IN_PLACE, (COMMANDS, "b!"))                 \
    ROW(MERGE, effect_op_merge, FX_APPLY_KEY | FX_BACKDROP)                                                  \
    ROW(ANTI_ALIAS, effect_op_anti_alias, FX_APPLY_KEY | FX_TARGET | FX_SKIP_EMPTY)                          \
    ROW(ALPHAMUL, effect_op_alphamul, FX_APPLY_KEY | FX_TARGET_UNOWNED | FX_SKIP_EMPTY, (AMOUNT, "i!"))

// M applied to each (name, letters) of a row's arguments, up to eight so that a row of more
// than five is refused by name.
#define FX_EACH(M, ...)                                                                              \
    __VA_OPT__(FX_EACH_PICK(__VA_ARGS__, FX_EACH8, FX_EACH7, FX_EACH6, FX_EACH5, FX_EACH4, FX_EACH3, \
                            FX_EACH2, FX_EACH1)(M, __VA_ARGS__))
// Hands back its ninth argument. The row's own arguments push the list of FX_EACH names to the
// right, so the name that lands ninth matches their number: with two arguments, places three to
// eight take FX_EACH8 to FX_EACH3 and the ninth is FX_EACH2.
#define FX_EACH_PICK(a1, a2, a3, a4, a5, a6, a7, a8, each, ...) each
// The argument is itself a bracketed pair such as (COLOR, "t"), so writing M directly before it
// makes a macro call with the name and the letters as its two parameters.
#define FX_EACH1(M, a) M a
#define FX_EACH2(M, a, ...) M a FX_EACH1(M, __VA_ARGS__)
#define FX_EACH3(M, a, ...) M a FX_EACH2(M, __VA_ARGS__)
#define FX_EACH4(M, a, ...) M a FX_EACH3(M, __VA_ARGS__)
#define FX_EACH5(M, a, ...) M a FX_EACH4(M, __VA_ARGS__)
#define FX_EACH6(M, a, ...) M a FX_EACH5(M, __VA_ARGS__)
#define FX_EACH7(M, a, ...) M a FX_EACH6(M, __VA_ARGS__)
#define FX_EACH8(M, a, ...) M a FX_EACH7(M, __VA_ARGS__)

namespace {

// A row's letters one argument at a time, as the walk matches them: a letter, or w and a name
// up to its /, then ! when required.
constexpr const char* fx_next(const char* s) {
    // A word argument takes up its whole name: from the start of "wsmooth/" the step passes eight
    // characters. The tests for the terminator here and below keep a step at the end of the text
    // where it is, which fx_at and fx_count rely on to stop.
    if (*s == 'w') {
        while (*s && *s != '/') s++;
    }
    if (*s) s++;
    if (*s == '!') s++;
    return s;
}
constexpr const char* fx_at(const char* s, int k) {
    while (k-- > 0 && *s) s = fx_next(s);
    return s;
}
// Counts arguments, not characters: "b!nnl" gives 4. The row's static_assert compares this with
// the number of names, so a name paired with "tt" or with no letter stops the build.
constexpr int fx_count(const char* s) {
    int n = 0;
    for (; *s; s = fx_next(s)) n++;
    return n;
}
constexpr char fx_letter(const char* s, int k) { return *fx_at(s, k); }
constexpr bool fx_required(const char* s, int k) {
    const char* at = fx_at(s, k);
    // The ! belongs to the argument it follows, so it is the last character before the next
    // argument. In "b!nnl" argument 0 ends in ! and argument 1 ends in n. The comparison with at
    // keeps an index past the last argument from reading the character before the terminator.
    const char* next = fx_next(at);
    return next > at && next[-1] == '!';
}

// Per row, FxRow_NAME: its letters and an enum of its argument names, FxRow_ARROW::SCALE 1.
#define FX_ARG_NAME(name, letters) name,
// Neighbouring string literals join into one, so CONVOLVE's four arguments become "b!nnl". The
// empty literal that starts the row's letters gives a row without arguments a valid, empty text.
#define FX_ARG_LETTERS(name, letters) letters
// COUNT comes after the argument names in the enum and so equals their number, while each name
// equals its place in the row. That place is also the index into the value and given arrays of
// FxArgs, so reordering a row's arguments changes the order scripts must give them in but needs no
// change in the operation.
#define FX_ARGUMENTS(ROW, run, flags, ...)                                                           \
    struct FxRow_##ROW {                                                                             \
        enum : int { FX_EACH(FX_ARG_NAME, __VA_ARGS__) COUNT };                                      \
        static constexpr char letters[] = "" FX_EACH(FX_ARG_LETTERS, __VA_ARGS__);                   \
    };                                                                                               \
    static_assert(fx_count(FxRow_##ROW::letters) == FxRow_##ROW::COUNT,                              \
                  "effect row " #ROW ": an argument's letters give other than one argument");        \
    static_assert(FxRow_##ROW::COUNT <= (int)FX_MOST_ARGS,                                           \
                  "effect row " #ROW ": more arguments than the walk matches");
FX_EFFECTS(FX_ARGUMENTS)
#undef FX_ARGUMENTS
#undef FX_ARG_NAME
#undef FX_ARG_LETTERS

double number_of(const Cell* v) {
    // Any other type counts as 0, so a kernel cell that is neither an integer nor a decimal acts
    // as a zero tap.
    return v->type == T_INTEGER ? val_int(v) : v->type == T_DECIMAL ? val_decimal(v) : 0.0;
}

struct FxPair {
    int32_t x, y;
};

// A matched argument as the kind its letter gives: a color 0x00RRGGBB for t, the value itself
// for a block or an image.
template <char Letter>
auto fx_value(const Cell* v) {
    // The letter is a template parameter, so each reader has its own return type and the wrong one
    // cannot be picked at run time. The letter w has no reader here: a word argument carries no
    // value beyond its presence, which FX_GIVEN asks for.
    if constexpr (Letter == 'i') return val_int(v);
    else if constexpr (Letter == 't') return color_from(v);
    else if constexpr (Letter == 'p') return FxPair{v->p.pair.x, v->p.pair.y};
    else if constexpr (Letter == 'd') return val_decimal(v);
    else if constexpr (Letter == 'n') return number_of(v);
    else if constexpr (Letter == 'l') return val_logic(v);
    else {
        static_assert(Letter == 'b' || Letter == 'm', "a letter without a reader");
        return v;
    }
}

}   // namespace

// Argument NAME of the row ROW read as the kind of LETTER: FX_INT and the like for a required
// argument (the walk runs the effect only when it was matched), FX_OPT_INT and the like as an
// optional, empty when the argument was absent.
#define FX_READ(args, ROW, NAME, LETTER, KIND, REQUIRED)                                              \
    ([](const FxArgs* fx_args) {                                                                      \
        constexpr int k = FxRow_##ROW::NAME;                                                          \
        static_assert(fx_letter(FxRow_##ROW::letters, k) == LETTER, "effect row " #ROW                \
                      ": its operation reads " #NAME " as " KIND ", which its letter does not give"); \
        static_assert(!(REQUIRED) || fx_required(FxRow_##ROW::letters, k), "effect row " #ROW         \
                      ": its operation reads " #NAME " as always given, which its letter does not "   \
                      "require (!)");                                                                 \
        if constexpr (REQUIRED) return fx_value<LETTER>(&fx_args->value[k]);                          \
        else return fx_args->given[k] ? std::optional(fx_value<LETTER>(&fx_args->value[k])) : std::nullopt; \
    }(args))
// Tells only whether the argument was matched. Unlike FX_READ it checks no letter, so it fits an
// argument of any kind.
#define FX_GIVEN(args, ROW, NAME) ((args)->given[FxRow_##ROW::NAME])
#define FX_INT(args, ROW, NAME) FX_READ(args, ROW, NAME, 'i', "an integer", true)
#define FX_OPT_INT(args, ROW, NAME) FX_READ(args, ROW, NAME, 'i', "an integer", false)
#define FX_COLOR(args, ROW, NAME) FX_READ(args, ROW, NAME, 't', "a tuple", true)
#define FX_OPT_COLOR(args, ROW, NAME) FX_READ(args, ROW, NAME, 't', "a tuple", false)
#define FX_PAIR(args, ROW, NAME) FX_READ(args, ROW, NAME, 'p', "a pair", true)
#define FX_OPT_PAIR(args, ROW, NAME) FX_READ(args, ROW, NAME, 'p', "a pair", false)
#define FX_OPT_DECIMAL(args, ROW, NAME) FX_READ(args, ROW, NAME, 'd', "a decimal", false)
#define FX_OPT_NUMBER(args, ROW, NAME) FX_READ(args, ROW, NAME, 'n', "a number", false)
#define FX_OPT_LOGIC(args, ROW, NAME) FX_READ(args, ROW, NAME, 'l', "a logic", false)
#define FX_BLOCK(args, ROW, NAME) FX_READ(args, ROW, NAME, 'b', "a block", true)
#define FX_IMAGE(args, ROW, NAME) FX_READ(args, ROW, NAME, 'm', "an image", true)
#define FX_OPT_IMAGE(args, ROW, NAME) FX_READ(args, ROW, NAME, 'm', "an image", false)

// The row name is pasted and quoted as it is written, giving from one token the letters struct,
// the BW_ position and the name text. The letters have static storage, so the pointer kept in the
// table stays valid for the whole run.
#define FX_ENTRY(ROW, run, flags, ...) {FxRow_##ROW::letters, BW_##ROW, #ROW, run, flags},
const EffectEntry effect_table[] = {FX_EFFECTS(FX_ENTRY)};
#undef FX_ENTRY
const int FX_ROWS = (int)std::size(effect_table);
// 255 is FX_NOT_EFFECT, the answer for a word without a row, so a row number must stay below it to
// be told apart in a byte.
static_assert(std::size(effect_table) < FX_NOT_EFFECT, "rows are looked up as bytes");

namespace {

inline int R(uint32_t p) { return (p >> 16) & 0xFF; }
inline int G(uint32_t p) { return (p >> 8) & 0xFF; }
inline int B(uint32_t p) { return p & 0xFF; }
// T is transparency, not opacity: 0 is opaque and 255 shows nothing. The pixel is unsigned, so the
// shift brings in no sign bits.
inline int T(uint32_t p) { return p >> 24; }
inline int clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : (int)v; }
// The channels are not masked, so each must already lie in 0 to 255. A negative or larger value
// would spill into the channels above it, which is why the callers clamp whatever can leave that
// range.
inline uint32_t pack(uint32_t t, int r, int g, int b) {
    return t << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}
inline uint32_t keep_t(uint32_t p, int r, int g, int b) { return pack(p >> 24, r, g, b); }

// A view of an image's pixels that owns nothing. Rows follow each other without padding, so pixel
// (x, y) is p[y * w + x]. A view taken before the walk gets a new target still shows the old
// destination, so operations call dest again after making one.
struct Img {
    uint32_t* p;
    int32_t w, h;
};

Img img_of(const Cell* c) {
    Img i;
    // The size comes from effect_op_dims rather than straight from the header, so loops over w * h
    // stay within the pixels the series really holds.
    effect_op_dims(c, &i.w, &i.h);
    i.p = img_pixels(c);
    return i;
}

Img source(FxWalk* walk) { return img_of(walk->current); }
// Without a target the destination is the current image itself, and source and dest return the
// same pixels. Operations that read neighbours need a separate target; those that work pixel by
// pixel can run either way and compare s.p with d.p to skip a needless copy.
Img dest(FxWalk* walk) { return img_of(walk->has_target ? walk->target : walk->current); }
bool has_image(FxWalk* walk) { return walk->current->type == T_IMAGE; }

// The argument wins, then the face's edge color unless it is -1, then the inverse of the face
// color: a face of 0x102030 is marked in 0xEFDFCF. A face without a color (-1) inverts to 0, so
// its marks are black.
int32_t mark_color(FxWalk* walk, std::optional<int32_t> color) {
    if (color) return *color;
    if (walk->edge != -1) return walk->edge;
    return ~walk->color & 0xFFFFFF;
}

int64_t to_device(double v, double scale) { return (int64_t)(v / scale + (v < 0 ? -0.5 : 0.5)); }

// Copies a w x h block from (sx, sy) of src to (dx, dy) of dst, cut to both images.
void copy_clipped(Img dst, int64_t dx, int64_t dy, Img src, int64_t sx, int64_t sy, int64_t w, int64_t h) {
    // A start before the source's edge moves the destination forward by the same amount, so that
    // the remaining pixels keep their places: sx -3, dx 0 and w 10 become sx 0, dx 3 and w 7. The
    // next two lines do the same for a start before the destination's edge.
    if (sx < 0) { dx -= sx; w += sx; sx = 0; }
    if (sy < 0) { dy -= sy; h += sy; sy = 0; }
    if (dx < 0) { sx -= dx; w += dx; dx = 0; }
    if (dy < 0) { sy -= dy; h += dy; dy = 0; }
    w = std::min({w, (int64_t)dst.w - dx, (int64_t)src.w - sx});
    h = std::min({h, (int64_t)dst.h - dy, (int64_t)src.h - sy});
    // Must come before the copy, where the width is turned into an unsigned size and a negative
    // one would become huge.
    if (w <= 0 || h <= 0) return;
    for (int64_t row = 0; row < h; row++)
        std::memmove(dst.p + (dy + row) * dst.w + dx, src.p + (sy + row) * src.w + sx, (size_t)w * 4);
}

void fill_rect(Img im, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t pixel) {
    int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    int64_t x1 = std::min<int64_t>(x + w, im.w), y1 = std::min<int64_t>(y + h, im.h);
    // std::fill needs its start at or before its end, so a rectangle wholly to the left or right
    // of the image has to leave here. One above or below simply gives the row loop nothing to do.
    if (x1 <= x0) return;
    for (int64_t row = y0; row < y1; row++) std::fill(im.p + row * im.w + x0, im.p + row * im.w + x1, pixel);
}

// Points outside the image are dropped silently. Callers count on it: line is given end points
// just beyond the corners, and thick strokes overlap the edges.
inline void plot(Img im, int64_t x, int64_t y, uint32_t pixel) {
    if (x >= 0 && y >= 0 && x < im.w && y < im.h) im.p[y * im.w + x] = pixel;
}

// Applies f(pixel) -> pixel from the current image to the destination, which may be the same.
template <class F>
void each_pixel(FxWalk* walk, F f) {
    Img s = source(walk), d = dest(walk);
    uint64_t n = (uint64_t)std::min(s.w, d.w) * std::min(s.h, d.h);
    // One running index serves both images, which holds only while their rows are equally long.
    // With different widths nothing is written.
    if (s.w == d.w)
        for (uint64_t i = 0; i < n; i++) d.p[i] = f(s.p[i]);
}

// ---- scaling by integer ratios ----

std::vector<int32_t> scale_map(int64_t from, int64_t to) {
    // The map gives the source index for each target index. Growing 2 to 5 gives 0 0 1 1 1, since
    // the first source pixel fills targets 0 to 1 and the second 2 to 4; shrinking 5 to 2 gives 0
    // 2. It never decreases, so equal entries lie side by side.
    std::vector<int32_t> map((size_t)std::max<int64_t>(to, 0));
    if (from <= 0) return map;
    if (to >= from) {   // each source pixel repeated D(j+1)/S - Dj/S times
        for (int64_t j = 0; j < from; j++)
            for (int64_t t = to * j / from; t < to * (j + 1) / from; t++) map[(size_t)t] = (int32_t)j;
    } else {            // each target pixel takes one source pixel, the source advancing S(j+1)/D - Sj/D
        for (int64_t j = 0; j < to; j++) map[(size_t)j] = (int32_t)(from * j / to);
    }
    return map;
}

void scale_into(Img dst, Img src) {
    std::vector<int32_t> mx = scale_map(src.w, dst.w), my = scale_map(src.h, dst.h);
    for (int32_t y = 0; y < dst.h; y++) {
        uint32_t* d = dst.p + (int64_t)y * dst.w;
        // Looking one row back is enough to find repeats, because the map never decreases. The
        // copy comes from the row just finished in the destination, so the lookups by column run
        // once per source row used.
        if (y > 0 && my[y] == my[y - 1]) {   // a repeated row is a copy of the finished one
            std::memcpy(d, d - dst.w, (size_t)dst.w * 4);
            continue;
        }
        const uint32_t* s = src.p + (int64_t)my[y] * src.w;
        for (int32_t x = 0; x < dst.w; x++) d[x] = s[mx[x]];
    }
}

// ---- color helpers ----

int32_t color_luma(int32_t c, int n) { return clamp255(R(c) + n) << 16 | clamp255(G(c) + n) << 8 | clamp255(B(c) + n); }

// Turns a color around its own gray level in integers, with c and s the cosine and sine times 256.
// The gray level is y, and u and v are how far blue and red stand from it. For a gray pixel both
// are 0, so grays come out as they went in.
struct Tint {
    int c, s;
    uint32_t operator()(uint32_t p) const {
        int r = R(p), g = G(p), b = B(p);
        int y = (30 * r + 59 * g + 11 * b) / 100;
        int u = (89 * b - 30 * r - 59 * g) / 100;
        int v = (70 * r - 59 * g - 11 * b) / 100;
        int r2 = y + (u * s + v * c) / 256;
        int u2 = (u * c - v * s) / 256;
        int g2 = y + (-51 * v - 19 * u2) / 100;
        int b2 = y + u2;
        return keep_t(p, clamp255(r2), clamp255(g2), clamp255(b2));
    }
};

Tint make_tint(int degrees) {
    double a = degrees * M_PI / 180.0;
    // The cast drops the tiny remainders of the floating-point functions: 90 degrees gives c 0 and
    // s 256, and 0 degrees gives c 256 and s 0.
    return Tint{(int)(std::cos(a) * 256), (int)(std::sin(a) * 256)};
}

// The weighted sum is a whole number of hundredths at least a hundredth from the next: integer
// division gives what the division in doubles did.
inline uint32_t gray_of(uint32_t p) {
    // The weights add up to 100, so y stays within 0 to 255, and the multiplication copies it into
    // three bytes without carry. Pure red gives 30 * 255 / 100 = 76, hence 0x4C4C4C.
    uint32_t y = (59u * G(p) + 30u * R(p) + 11u * B(p)) / 100u;
    return (p & 0xFF000000u) | y * 0x010101u;
}

// ---- gradients ----

std::vector<uint16_t> DistanceTable;   // floor(sqrt(i*i + j*j)), DistanceSize x DistanceSize, only grown
// Both the side of the table and its row stride. It may be larger than the current image needs, so
// lookups must multiply by it and not by the image's size.
int32_t DistanceSize;

void distances_for(int32_t n) {
    if (n <= DistanceSize) return;
    std::vector<uint16_t> t((size_t)n * n);
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++) {
            int64_t sq = (int64_t)i * i + (int64_t)j * j;
            // The root of a large square can round up or down in floating point, so the two loops
            // after it move the result until r * r <= sq < (r + 1) * (r + 1) holds exactly.
            int64_t r = (int64_t)std::sqrt((double)sq);
            while (r * r > sq) r--;
            while ((r + 1) * (r + 1) <= sq) r++;
            t[(size_t)i * n + j] = (uint16_t)r;
        }
    // The table is replaced before its size is recorded, so the size and stride always belong to
    // the table in use. Both are shared by every radial gradient and have no lock here.
    DistanceTable.swap(t);
    DistanceSize = n;
}

// The gradient color of every pixel of a w x h image, computed by row, column or distance.
struct Gradient {
    int kind;             // 0 columns, 1 rows, 2 radial
    bool reverse_x, reverse_y;
    int32_t w, h, n, count;
    std::vector<uint32_t> ramp;   // color by index
    // Distances are measured from the corner where the gradient starts; a reversed axis counts
    // from the far edge. A radial gradient on an oblong image squeezes the longer axis to the
    // shorter one, so both coordinates stay below min(w, h), the size distances_for was asked for:
    // with w 200 and h 100, x 199 becomes 99.
    uint32_t at(int32_t x, int32_t y) const {
        if (kind == 0) return ramp[(size_t)(reverse_x ? w - 1 - x : x)];
        if (kind == 1) return ramp[(size_t)(reverse_y ? h - 1 - y : y)];
        int64_t ox = reverse_x ? w - 1 - x : x, oy = reverse_y ? h - 1 - y : y;
        if (w > h) ox = ox * h / w;
        else if (h > w) oy = oy * w / h;
        return ramp[DistanceTable[(size_t)oy * DistanceSize + ox]];
    }
};

// The arguments the three gradient effects share.
struct GradientArgs {
    std::optional<FxPair> direction;
    std::optional<int32_t> from, to;
};
// A macro because the row's name must be pasted into the name of its letters struct. It lets the
// three gradient effects share make_gradient while each read is still checked against its own row.
#define FX_GRADIENT_ARGS(args, ROW) \
    GradientArgs{FX_OPT_PAIR(args, ROW, DIRECTION), FX_OPT_COLOR(args, ROW, FROM), FX_OPT_COLOR(args, ROW, TO)}

Gradient make_gradient(FxWalk* walk, const GradientArgs& a, int32_t w, int32_t h) {
    int32_t face = walk->color & 0xFFFFFF;
    int32_t from, to;
    // Two colors are used as given. A single one, whichever of the two it is, becomes the start
    // and the face color the end. With none, the gradient runs from the face color to its inverse.
    if (a.from && a.to) { from = *a.from; to = *a.to; }
    else if (a.from || a.to) { from = a.from ? *a.from : *a.to; to = face; }
    else { from = face; to = ~walk->color & 0xFFFFFF; }
    Gradient g{};
    g.w = w;
    g.h = h;
    FxPair direction = a.direction.value_or(FxPair{1, 0});
    int32_t px = direction.x, py = direction.y;
    // A pair with only y set runs by rows and one with only x set by columns, a negative value
    // starting from the far edge. Every other pair is radial, and that includes 0x0, which starts
    // from the top right corner because reverse_x is also set for an x of 0.
    if (px == 0 && py != 0) { g.kind = 1; g.reverse_y = py < 0; g.n = h; }
    else if (py == 0 && px != 0) { g.kind = 0; g.reverse_x = px < 0; g.n = w; }
    else {
        g.kind = 2;
        g.reverse_x = !(px > 0);
        g.reverse_y = py < 0;
        int32_t n = std::min(w, h);
        // Must run before at is called on a radial gradient, since at reads the shared table
        // without checking its size.
        distances_for(n);
        // The diagonal of the shorter side is the longest distance the ramp must cover: for 100
        // the farthest pixel is floor(99 * 1.414) = 139 or 140, below the 141 computed here. At
        // least 1, because the ramp divides by it.
        g.n = std::max<int32_t>((int32_t)(n * 1.4142135624), 1);
    }
    int dr = R(to) - R(from), dg = G(to) - G(from), db = B(to) - B(from);
    // One entry more than n, so that index n exists and holds the end color exactly. Rows and
    // columns use indexes up to n - 1: from 0 to 255 over 100 columns, the last column gets 255 *
    // 99 / 100 = 252.
    g.ramp.resize((size_t)g.n + 1);
    for (int64_t i = 0; i <= g.n; i++)
        g.ramp[(size_t)i] = pack(0, R(from) + (int)(dr * i / g.n), G(from) + (int)(dg * i / g.n),
                                 B(from) + (int)(db * i / g.n));
    return g;
}

// ---- operations ----

void tile_from(Img d, Img s, int64_t ox, int64_t oy) {
    // Needs a source with at least one pixel and offsets that are not negative, since both go
    // straight into a remainder used as an index. Each row is copied in runs: a tile 10 wide at
    // offset 7 fills a row of 25 with runs of 3, 10, 10 and 2.
    for (int32_t y = 0; y < d.h; y++) {
        const uint32_t* row = s.p + ((y + oy) % s.h) * s.w;
        uint32_t* out = d.p + (int64_t)y * d.w;
        int64_t sx = ox % s.w;
        for (int32_t x = 0; x < d.w;) {
            int64_t run = std::min<int64_t>(s.w - sx, d.w - x);
            std::memcpy(out + x, row + sx, (size_t)run * 4);
            x += (int32_t)run;
            sx = 0;
        }
    }
}

// Steps one pixel at a time along the longer axis and moves sideways whenever the error term falls
// below 0. Thickness is laid across the shorter axis: 3 covers offsets -1 to 1, and 2 covers -1
// and 0. The starting point is a single pixel whatever the thickness.
void line(Img im, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int thick, uint32_t pixel) {
    int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
    int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    bool steep = dy > dx;
    plot(im, x0, y0, pixel);
    int64_t err = (steep ? dy : dx) / 2, steps = steep ? dy : dx;
    int64_t x = x0, y = y0;
    for (int64_t i = 0; i < steps; i++) {
        if (steep) {
            y += sy;
            err -= dx;
            if (err < 0) { x += sx; err += dy; }
            for (int k = 0; k < thick; k++) plot(im, x - thick / 2 + k, y, pixel);
        } else {
            x += sx;
            err -= dy;
            if (err < 0) { y += sy; err += dx; }
            for (int k = 0; k < thick; k++) plot(im, x, y - thick / 2 + k, pixel);
        }
    }
}

// Interior pixels from a five-point sum; the outermost rows and columns copied.
template <class F>
void five_point(FxWalk* walk, F f) {
    Img s = source(walk), d = dest(walk);
    // The whole image is copied first and the interior then overwritten, which leaves the border
    // as it was. An image under 3 pixels in either direction has no interior and is only copied.
    // The sums read neighbours from the source, so the destination must be a separate image.
    copy_clipped(d, 0, 0, s, 0, 0, s.w, s.h);
    for (int32_t y = 1; y < s.h - 1; y++) {
        const uint32_t* row = s.p + (int64_t)y * s.w;
        uint32_t* out = d.p + (int64_t)y * d.w;
        for (int32_t x = 1; x < s.w - 1; x++) {
            uint32_t p = row[x], l = row[x - 1], r = row[x + 1], u = row[x - s.w], dn = row[x + s.w];
            out[x] = keep_t(p, f(R(p), R(l) + R(r) + R(u) + R(dn)), f(G(p), G(l) + G(r) + G(u) + G(dn)),
                            f(B(p), B(l) + B(r) + B(u) + B(dn)));
        }
    }
}

// The 3 x 3 neighbourhood of (x, y) with edge pixels repeated.
inline uint32_t near_pixel(Img s, int32_t x, int32_t y) {
    // Coordinates outside the image take the nearest edge pixel, so the filters need no special
    // weights at the border. The image must have at least one pixel.
    x = std::clamp(x, 0, s.w - 1);
    y = std::clamp(y, 0, s.h - 1);
    return s.p[(int64_t)y * s.w + x];
}

// The kernel's taps that count, as offsets into the 3 x 3 neighbourhood.
struct Tap {
    // The column i and row j run from 0 to 2, with 1 the centre, which is why the users subtract
    // 1. Only the integer path reads whole; the other path reads k.
    int i, j;
    double k;
    int64_t whole;
};

// A kernel, divisor and offset of small whole numbers sum in integers: (sum + offset * divisor)
// / divisor truncated is what the sum in doubles divided and offset gave, for no quotient of
// such numbers comes nearer a whole number than 1 / divisor without being one.
template <bool Whole, bool Gray>
void convolve_rows(Img s, Img d, const Tap* taps, int count, double divisor, double offset) {
    // Only a whole divisor and offset are turned into integers; others may lie beyond them.
    const int64_t whole_divisor = Whole ? (int64_t)divisor : 1;
    const int64_t whole_offset = Whole ? (int64_t)offset * (int64_t)divisor : 0;
    auto ch = [&](double v) {
        double q = v / divisor + offset;
        // The quotient is held just outside the byte range before the cast, because casting a
        // double too large for the integer type is undefined. NaN would pass through the clamp, so
        // it is turned into 0 first.
        return std::isnan(q) ? 0 : clamp255((int64_t)std::clamp(q, -1.0, 256.0));
    };
    auto ch_whole = [&](int64_t v) {
        // The offset joins the sum before the division, already multiplied by the divisor: a sum
        // of 900 with divisor 9 and offset 10 gives (900 + 90) / 9 = 110, the same as 900 / 9 +
        // 10.
        v += whole_offset;
        return clamp255(whole_divisor == 1 ? v : v / whole_divisor);
    };
    // In gray mode each of the three channels reads the same average, so the result is gray
    // without a separate pass.
    auto value = [](uint32_t p, int c) {
        if (Gray) return (R(p) + G(p) + B(p)) / 3;
        return c == 0 ? R(p) : c == 1 ? G(p) : B(p);
    };
    for (int32_t y = 0; y < s.h; y++) {
        bool edge_row = y == 0 || y == s.h - 1;
        for (int32_t x = 0; x < s.w; x++) {
            uint32_t near[9];
            // Only the outermost pixels pay for the clamped lookup. Inside, each neighbour lies
            // within the image and is reached by a plain offset from the current pixel.
            if (edge_row || x == 0 || x == s.w - 1) {
                for (int t = 0; t < count; t++) near[t] = near_pixel(s, x + taps[t].i - 1, y + taps[t].j - 1);
            } else {
                const uint32_t* at = s.p + (int64_t)y * s.w + x;
                for (int t = 0; t < count; t++) near[t] = at[(int64_t)(taps[t].j - 1) * s.w + taps[t].i - 1];
            }
            uint32_t out;
            if (Whole) {
                int64_t r = 0, g = 0, b = 0;
                for (int t = 0; t < count; t++) {
                    r += taps[t].whole * value(near[t], 0);
                    g += taps[t].whole * value(near[t], 1);
                    b += taps[t].whole * value(near[t], 2);
                }
                out = pack(0, ch_whole(r), ch_whole(g), ch_whole(b));
            } else {
                double r = 0, g = 0, b = 0;
                for (int t = 0; t < count; t++) {
                    r += taps[t].k * value(near[t], 0);
                    g += taps[t].k * value(near[t], 1);
                    b += taps[t].k * value(near[t], 2);
                }
                out = pack(0, ch(r), ch(g), ch(b));
            }
            d.p[(int64_t)y * d.w + x] = out;
        }
    }
}

// Blends a gradient the size of the source into it, with f taking the pixel's channel and the
// gradient's. One index serves both images, so source and destination must be equally wide. The
// pixel's transparency is kept.
template <class F>
void with_gradient(FxWalk* walk, const GradientArgs& a, F f) {
    Img s = source(walk), d = dest(walk);
    Gradient g = make_gradient(walk, a, s.w, s.h);
    for (int32_t y = 0; y < s.h; y++)
        for (int32_t x = 0; x < s.w; x++) {
            int64_t i = (int64_t)y * s.w + x;
            uint32_t p = s.p[i], q = g.at(x, y);
            d.p[i] = keep_t(p, f(R(p), R(q)), f(G(p), G(q)), f(B(p), B(q)));
        }
}

// A shift rather than a product: o 128 leaves the channel alone, lower values darken it and higher
// ones brighten it. For c 100, o 192 adds 382 - 255 = 127 and gives 227, while o 64 takes away 128
// and gives 0.
inline int multiply_channel(int c, int o) { return clamp255(c + 255 * o / 128 - 255); }

// Over the area both images cover from their top-left corners, f(c, o) per channel.
template <class F>
void with_image(FxWalk* walk, const Cell* other, int64_t ox, int64_t oy, F f) {
    Img s = source(walk), d = dest(walk), o = img_of(other);
    // The current image is copied over whole first, so pixels the other image does not reach keep
    // their value. The loops then start at the offset itself, which must therefore not be
    // negative.
    if (s.p != d.p) std::memcpy(d.p, s.p, (size_t)s.w * s.h * 4);
    int64_t x1 = std::min<int64_t>(s.w, ox + o.w), y1 = std::min<int64_t>(s.h, oy + o.h);
    for (int64_t y = oy; y < y1; y++)
        for (int64_t x = ox; x < x1; x++) {
            uint32_t& p = d.p[y * d.w + x];
            p = f(p, o.p[(y - oy) * o.w + (x - ox)]);
        }
}

int32_t difference_color(FxWalk* walk, std::optional<int32_t> color, std::optional<int32_t> gray) {
    if (color) return *color;
    // A gray of 64 becomes 0x404040. The clamp keeps a larger number from running into the next
    // channel.
    if (gray) { int g = std::clamp(*gray, 0, 255); return g << 16 | g << 8 | g; }
    return walk->color & 0xFFFFFF;
}

void placed(FxWalk* walk, std::optional<FxPair> offset, const Cell* image, bool mix) {
    int64_t ox = 0, oy = 0;
    if (offset) {
        // Offsets come in face units and are turned into pixels of the image. Negative ones are
        // held at 0, as with_image needs.
        ox = std::max<int64_t>(to_device(offset->x, walk->scale_x), 0);
        oy = std::max<int64_t>(to_device(offset->y, walk->scale_y), 0);
    }
    if (mix)
        with_image(walk, image, ox, oy, [](uint32_t c, uint32_t o) {
            // The weight is the other image's transparency: at 0 its pixel replaces the current
            // one, at 255 the current one stays. With t 51, 200 over 100 gives (200 * 204 + 100 *
            // 51) / 255 = 180.
            int t = T(o);
            return keep_t(c, (R(o) * (255 - t) + R(c) * t) / 255, (G(o) * (255 - t) + G(c) * t) / 255,
                          (B(o) * (255 - t) + B(c) * t) / 255);
        });
    else
        with_image(walk, image, ox, oy, [](uint32_t c, uint32_t o) {
            return keep_t(c, std::min(255, R(c) + R(o)), std::min(255, G(c) + G(o)), std::min(255, B(c) + B(o)));
        });
}

// Lays the pixel over a black shadow of transparency ts. The combined transparency is t * ts /
// 255, and the color is weighted by the pixel's share of the combined opacity. With t and ts both
// 128, a channel of 200 becomes 133 and the transparency 64; an opaque pixel comes out unchanged.
inline uint32_t over_shadow(uint32_t p, uint32_t ts) {
    uint32_t t = p >> 24, prod = t * ts;
    // Two fully transparent layers leave no opacity to divide by, so the answer is given directly.
    if (prod == 65025) return 0xFF000000u;
    uint32_t div = 65025 - prod;
    auto ch = [&](int c) { return (int)((uint64_t)c * 255 * (255 - t) / div); };
    return pack(prod / 255, clamp255(ch(R(p))), clamp255(ch(G(p))), clamp255(ch(B(p))));
}

}   // namespace

// ---- the operations, one per effect ----

void effect_op_clip(FxWalk* walk, FxArgs*) {
    Img s = source(walk), d = dest(walk);
    // The area the image does not cover takes the face color, or the key's color when the face has
    // none. The fill must come before the copy, which overwrites the top left part.
    int32_t fill = walk->color != -1 ? walk->color : walk->key.color;
    effect_op_fill(walk->target, (uint32_t)fill);
    copy_clipped(d, 0, 0, s, 0, 0, s.w, s.h);
}

void effect_op_tile(FxWalk* walk, FxArgs*) { tile_from(dest(walk), source(walk), 0, 0); }

void effect_op_tile_vidu(FxWalk* walk, FxArgs*) {
    Img s = source(walk);
    int64_t x = to_device(walk->face_x, walk->scale_x), y = to_device(walk->face_y, walk->scale_y);
    // The face's position in the window sets where in the tile it begins, so neighbouring faces
    // with the same tile join without a seam. The remainder is taken twice because a negative
    // position gives a negative one: -3 in a tile of 10 becomes 7.
    tile_from(dest(walk), s, ((x % s.w) + s.w) % s.w, ((y % s.h) + s.h) % s.h);
}

void effect_op_fit(FxWalk* walk, FxArgs*) {
    // An image that already has the face's size stays the current image, and no target is made.
    if (walk->cur_w == walk->face_w && walk->cur_h == walk->face_h) return;
    effect_op_new_target_face(walk, walk->face_w, walk->face_h);
    scale_into(dest(walk), source(walk));
}

void effect_op_aspect(FxWalk* walk, FxArgs*) {
    int64_t cw = walk->cur_w, ch = walk->cur_h;
    if (cw <= 0 || ch <= 0) return;
    // Tries the full face height first and falls back to the full width. A 50x50 image in a
    // 200x100 face becomes 100x100; a 100x50 image in a 60x100 face would need a width of 200, so
    // it becomes 60x30.
    int64_t w = (int64_t)walk->face_h * cw / ch, h;
    if (w > walk->face_w) { w = walk->face_w; h = walk->face_w * ch / cw; }
    else h = walk->face_h;
    effect_op_new_target_face(walk, w, h);
    scale_into(dest(walk), source(walk));
}

void effect_op_cross(FxWalk* walk, FxArgs* a) {
    Img im = dest(walk);
    uint32_t c = (uint32_t)mark_color(walk, FX_OPT_COLOR(a, CROSS, COLOR));
    int32_t big = std::max(walk->cur_w, walk->cur_h);
    int thick = big < 11 ? 1 : big < 31 ? 2 : big < 101 ? 3 : big < 241 ? 4 : big < 501 ? 5 : 6;
    // The ends lie one pixel beyond the corners. The thin starting pixel of line thus falls
    // outside the image, and the strokes reach the corners at full thickness.
    line(im, -1, -1, im.w, im.h, thick, c);
    line(im, -1, im.h, im.w, -1, thick, c);
}

void effect_op_oval(FxWalk* walk, FxArgs* a) {
    Img im = dest(walk);
    uint32_t c = (uint32_t)mark_color(walk, FX_OPT_COLOR(a, OVAL, COLOR));
    int64_t w = im.w, h = im.h, cx = w / 2, cy = h / 2;
    // Everything outside the ellipse is painted and the inside is left alone. At 200x100 the half
    // height is 49 and the half width 98, so the middle row keeps columns 2 to 198.
    double b = h * 0.5 - 1, ax = b * w / h;
    for (int64_t y = 0; y < h; y++) {
        uint32_t* row = im.p + y * w;
        double dy = (double)(y - cy);
        // Rows beyond the ellipse are filled whole. This also keeps the root below from a negative
        // number and its division from a zero b, which an image 2 pixels high has.
        if (y == 0 || y == h - 1 || b <= 0 || std::fabs(dy) > b) {
            std::fill(row, row + w, c);
            continue;
        }
        double half = ax * std::sqrt(1.0 - (dy * dy) / (b * b));
        int64_t left = (int64_t)std::ceil(cx - half), right = (int64_t)std::floor(cx + half);
        for (int64_t x = 0; x < w; x++)
            if (x < left || x > right) row[x] = c;
    }
}

void effect_op_arrow(FxWalk* walk, FxArgs* a) {
    Img im = dest(walk);
    uint32_t c = (uint32_t)mark_color(walk, FX_OPT_COLOR(a, ARROW, COLOR));
    double s = FX_OPT_DECIMAL(a, ARROW, SCALE).value_or(1.0), scale = walk->scale_x;
    int64_t w = walk->cur_w, h = walk->cur_h;
    // Capped at the size before truncating, so that any decimal scale stays in range.
    auto capped = [](double v, int64_t cap) { return std::isfinite(v) ? (int64_t)std::clamp(v, (double)-cap, (double)cap) : 0; };
    // Without a scale the arrow spans about 80 percent of the width and 40 percent of the height:
    // at 100x100, aw is 80 and t is 40. Both are in face units.
    int64_t aw = capped(s * (double)(w - 2 * (w / 10)), w);
    int64_t t = capped(s * (double)(h - 2 * (30 * h / 100)), h);
    // A zero or negative scale, or one that is not finite, ends here with nothing drawn, before
    // the slope is divided by t.
    if (t <= 0 || t / scale + 0.5 < 1) return;
    // Builds an upward triangle from rows stacked above a base line. At 100x100 the base is at 40
    // + 60 * 23 / 60 = 63 and the margin is 10. Each row is narrowed by aw * r / (2 * t) on either
    // side, which reaches half the width at the tip.
    int64_t base = t + (h - t) * 23 / 60, margin = (w - aw) / 2;
    int64_t rect_h = (int64_t)(scale + 0.5);
    for (int64_t j = 0; j < t / scale + 0.5; j++) {
        int64_t r = (int64_t)(0.5 + scale * j);
        int64_t inset = aw * r / (2 * t);
        int64_t x = margin + inset, y = base - r;
        // Each strip is at least one device pixel high, so that rounding cannot make it vanish.
        fill_rect(im, to_device((double)x, walk->scale_x), to_device((double)y, walk->scale_y),
                  to_device((double)(aw - 2 * inset), walk->scale_x), std::max<int64_t>(to_device((double)rect_h, walk->scale_y), 1), c);
    }
}

void effect_op_flip(FxWalk* walk, FxArgs* a) {
    Img s = source(walk), d = dest(walk);
    std::optional<FxPair> direction = FX_OPT_PAIR(a, FLIP, DIRECTION);
    bool rows = direction && direction->y != 0;
    // Without a direction the image is mirrored left to right. A pair with both parts set does
    // both swaps, which amounts to half a turn. The middle row or column of an odd size stays in
    // place.
    bool cols = !direction || direction->x != 0;
    if (s.p != d.p) copy_clipped(d, 0, 0, s, 0, 0, s.w, s.h);
    if (rows)
        for (int32_t y = 0; y < d.h / 2; y++)
            std::swap_ranges(d.p + (int64_t)y * d.w, d.p + (int64_t)y * d.w + d.w, d.p + (int64_t)(d.h - 1 - y) * d.w);
    if (cols)
        for (int32_t y = 0; y < d.h; y++) std::reverse(d.p + (int64_t)y * d.w, d.p + (int64_t)y * d.w + d.w);
}

void effect_op_blur(FxWalk* walk, FxArgs*) { five_point(walk, [](int p, int n) { return (p + n) / 5; }); }

void effect_op_sharpen(FxWalk* walk, FxArgs*) { five_point(walk, [](int p, int n) { return clamp255((8 * p - n) / 4); }); }

void effect_op_crop(FxWalk* walk, FxArgs* a) {
    FxPair offset = FX_OPT_PAIR(a, CROP, OFFSET).value_or(FxPair{0, 0});
    FxPair size = FX_OPT_PAIR(a, CROP, SIZE).value_or(FxPair{walk->face_w, walk->face_h});
    int64_t ox = offset.x, oy = offset.y, w = size.x, h = size.y;
    Cell* t = effect_op_new_target_face(walk, w, h);
    // Prepares the target as white and fully transparent, for the parts of the crop rectangle that
    // lie outside the image and that the copy below does not reach.
    effect_op_fill(t, 0xFFFFFFFFu);
    Img s = source(walk), d = dest(walk);
    int64_t sx = to_device((double)ox, walk->scale_x), sy = to_device((double)oy, walk->scale_y);
    copy_clipped(d, 0, 0, s, sx, sy, d.w, d.h);   // the source rectangle cut to the image
}

void effect_op_luma(FxWalk* walk, FxArgs* a) {
    // With no image in the walk, the face color itself is changed, unless it is -1 and there is
    // none. Tint, grayscale, invert and colorize do the same.
    int n = std::clamp(FX_OPT_INT(a, LUMA, AMOUNT).value_or(2), -255, 255);   // the same result, without overflow
    if (!has_image(walk)) {
        if (walk->color != -1) walk->color = color_luma(walk->color, n);
        return;
    }
    // The three channels at once, each byte added to or taken from without carry or borrow
    // into the next and held at 255 or 0.
    const uint32_t H = 0x808080u, L = 0x7F7F7Fu, m = (uint32_t)std::abs(n) * 0x010101u;
    if (n >= 0)
        each_pixel(walk, [=](uint32_t p) {
            uint32_t x = p & 0xFFFFFFu;
            // The low seven bits of each byte are added alone, so nothing can pass into the next
            // byte, and the top bits are put in by exclusive or. A byte that overflowed has its
            // top bit set in carry, and the shifts spread that bit to 0xFF: 0xF8 plus 0x10 leaves
            // 0x08 with a carry, hence 0xFF.
            uint32_t sum = ((x & L) + (m & L)) ^ ((x ^ m) & H);
            uint32_t carry = ((x & m) | ((x | m) & ~sum)) & H;
            return (p & 0xFF000000u) | sum | ((carry << 1) - (carry >> 7));
        });
    else
        each_pixel(walk, [=](uint32_t p) {
            uint32_t x = p & 0xFFFFFFu;
            // Setting the top bit of each byte first means the subtraction never borrows from its
            // neighbour; the exclusive or then restores the true top bit. A byte that went below 0
            // is masked out: 0x08 less 0x10 leaves 0xF8 with a borrow, hence 0.
            uint32_t diff = ((x | H) - (m & L)) ^ ((x ^ ~m) & H);
            uint32_t borrow = ((~x & m) | (~(x ^ m) & diff)) & H;
            return (p & 0xFF000000u) | (diff & ~((borrow << 1) - (borrow >> 7)) & 0xFFFFFFu);
        });
}

void effect_op_tint(FxWalk* walk, FxArgs* a) {
    Tint t = make_tint(std::clamp(FX_OPT_INT(a, TINT, DEGREES).value_or(2), -180, 180));
    if (!has_image(walk)) {
        if (walk->color != -1) walk->color = (int32_t)(t((uint32_t)walk->color) & 0xFFFFFF);
        return;
    }
    each_pixel(walk, t);
}

void effect_op_contrast(FxWalk* walk, FxArgs* a) {
    int n = std::clamp(FX_OPT_INT(a, CONTRAST, AMOUNT).value_or(10), -128, 128);
    Img s = source(walk);
    // Even with no change the pixels must reach the destination, which may be a separate image.
    if (n == 0) {
        each_pixel(walk, [](uint32_t p) { return p; });
        return;
    }
    uint64_t count = (uint64_t)s.w * s.h, sr = 0, sg = 0, sb = 0;
    for (uint64_t i = 0; i < count; i++) {
        sr += R(s.p[i]);
        sg += G(s.p[i]);
        sb += B(s.p[i]);
    }
    // The average of each channel is the point values are moved away from or toward. The division
    // needs at least one pixel. With an average of 100, a value of 120 becomes 140 for an amount
    // of 18, where the factor is 36 / 18, and 110 for -11, where it is 18 / 36.
    int mr = (int)(sr / count), mg = (int)(sg / count), mb = (int)(sb / count), m = std::abs(n);
    if (n > 0)
        each_pixel(walk, [=](uint32_t p) {
            return keep_t(p, clamp255(mr + (R(p) - mr) * (m + 18) / 18), clamp255(mg + (G(p) - mg) * (m + 18) / 18),
                          clamp255(mb + (B(p) - mb) * (m + 18) / 18));
        });
    else
        each_pixel(walk, [=](uint32_t p) {
            return keep_t(p, clamp255((R(p) - mr) * 18 / (m + 25) + mr), clamp255((G(p) - mg) * 18 / (m + 25) + mg),
                          clamp255((B(p) - mb) * 18 / (m + 25) + mb));
        });
}

void effect_op_grayscale(FxWalk* walk, FxArgs*) {
    if (!has_image(walk)) {
        if (walk->color != -1) walk->color = (int32_t)(gray_of((uint32_t)walk->color) & 0xFFFFFF);
        return;
    }
    each_pixel(walk, gray_of);
}

void effect_op_invert(FxWalk* walk, FxArgs*) {
    if (!has_image(walk)) {
        // The test for -1 matters: flipping the low 24 bits of -1 would turn the mark for no color
        // into an ordinary number.
        if (walk->color != -1) walk->color ^= 0xFFFFFF;
        return;
    }
    each_pixel(walk, [](uint32_t p) { return p ^ 0xFFFFFFu; });
}

void effect_op_emboss(FxWalk* walk, FxArgs*) {
    Img s = source(walk), d = dest(walk);
    static const int k[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
    // The raw sums are kept, signed, because the scaling below needs the lowest and highest over
    // the whole image before any pixel can be written. One range serves all three channels, so
    // their relation survives.
    std::vector<int32_t> sums((size_t)s.w * s.h * 3);
    int32_t lo = 65535, hi = 0;
    for (int32_t y = 0; y < s.h; y++)
        for (int32_t x = 0; x < s.w; x++) {
            int32_t r = 0, g = 0, b = 0;
            for (int j = 0; j < 3; j++)
                for (int i = 0; i < 3; i++) {
                    if (!k[j][i]) continue;
                    uint32_t p = near_pixel(s, x + i - 1, y + j - 1);
                    r += k[j][i] * R(p);
                    g += k[j][i] * G(p);
                    b += k[j][i] * B(p);
                }
            int32_t* o = &sums[((size_t)y * s.w + x) * 3];
            o[0] = r, o[1] = g, o[2] = b;
            lo = std::min({lo, r, g, b});
            hi = std::max({hi, r, g, b});
        }
    uint64_t n = (uint64_t)s.w * s.h;
    for (uint64_t i = 0; i < n; i++) {
        // A flat image has only sums of 0 and no range to divide by, so it becomes middle gray.
        // Otherwise the range is stretched to 0 to 255: with lo -200 and hi 300, a sum of 0 gives
        // 200 * 255 / 500 = 102.
        if (hi <= lo) { d.p[i] = 0x808080; continue; }
        const int32_t* o = &sums[i * 3];
        int64_t span = hi - lo;
        d.p[i] = keep_t(s.p[i], (int)((o[0] - lo) * 255 / span), (int)((o[1] - lo) * 255 / span),
                        (int)((o[2] - lo) * 255 / span));
    }
}

void effect_op_convolve(FxWalk* walk, FxArgs* a) {
    double kernel[9] = {0};
    const Cell* numbers = FX_BLOCK(a, CONVOLVE, KERNEL);
    Series* blk = val_series(numbers);
    // Reads from the block's current index to its tail, at most nine numbers. A shorter block
    // leaves the remaining taps at 0.
    for (uint32_t i = 0; i < 9 && val_index(numbers) + i < blk->tail; i++)
        kernel[i] = number_of(ser_cell(blk, val_index(numbers) + i));
    double divisor = FX_OPT_NUMBER(a, CONVOLVE, DIVISOR).value_or(0);
    // A missing or zero divisor becomes the sum of the kernel, which keeps the brightness: nine
    // ones give 9. A kernel that sums to 0 or less, as edge filters do, is divided by 1.
    if (divisor == 0)
        for (double k : kernel) divisor += k;
    if (divisor <= 0) divisor = 1;
    double offset = FX_OPT_NUMBER(a, CONVOLVE, OFFSET).value_or(0);
    bool gray = FX_OPT_LOGIC(a, CONVOLVE, GRAY).value_or(false);
    // Whole numbers small enough that the doubles' rounding stays far below 1 / divisor.
    auto whole = [](double v) { return v == std::trunc(v) && std::fabs(v) <= 65536; };
    bool all_whole = whole(divisor) && whole(offset);
    Tap taps[9];
    int count = 0;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) {
            double k = kernel[j * 3 + i];
            if (k == 0) continue;   // also a tap of NaN counts, as it did
            if (!whole(k)) all_whole = false;
            // The cast is made only while every value so far was whole, since casting NaN or a
            // huge number is undefined. If a later tap is fractional, all_whole turns false and
            // the integers already stored are not read.
            taps[count++] = {i, j, k, all_whole ? (int64_t)k : 0};
        }
    Img s = source(walk), d = dest(walk);
    // The kind of arithmetic and the gray mode are settled here once, as template parameters, so
    // the pixel loop carries no test for them.
    if (all_whole && gray) convolve_rows<true, true>(s, d, taps, count, divisor, offset);
    else if (all_whole) convolve_rows<true, false>(s, d, taps, count, divisor, offset);
    else if (gray) convolve_rows<false, true>(s, d, taps, count, divisor, offset);
    else convolve_rows<false, false>(s, d, taps, count, divisor, offset);
}

void effect_op_reflect(FxWalk* walk, FxArgs* a) {
    Img s = source(walk), d = dest(walk);
    if (s.p != d.p) copy_clipped(d, 0, 0, s, 0, 0, s.w, s.h);
    FxPair direction = FX_PAIR(a, REFLECT, DIRECTION);
    int32_t px = direction.x, py = direction.y;
    int64_t w = d.w, h = d.h;
    for (int64_t i = 0; i < h / 2 && py != 0; i++) {
        // A positive y copies the top half mirrored onto the bottom, a negative one the bottom
        // onto the top. The x part below does the same with left and right, working on the rows as
        // already reflected. The middle line of an odd size is kept.
        int64_t from = py > 0 ? i : h - 1 - i, to = py > 0 ? h - 1 - i : i;
        std::memcpy(d.p + to * w, d.p + from * w, (size_t)w * 4);
    }
    if (px != 0)
        for (int64_t y = 0; y < h; y++) {
            uint32_t* row = d.p + y * w;
            for (int64_t i = 0; i < w / 2; i++) {
                if (px > 0) row[w - 1 - i] = row[i];
                else row[i] = row[w - 1 - i];
            }
        }
}

void effect_op_rotate(FxWalk* walk, FxArgs* a) {
    int n = FX_INT(a, ROTATE, DEGREES);
    Img s = source(walk);
    if (n == 180) {
        if (!walk->owned) {   // never reverse the script's own image
            effect_op_new_target(walk, s.w, s.h);
            Img d = dest(walk);
            uint64_t count = (uint64_t)s.w * s.h;
            for (uint64_t i = 0; i < count; i++) d.p[i] = s.p[count - 1 - i];
        } else {
            std::reverse(s.p, s.p + (uint64_t)s.w * s.h);
        }
        return;
    }
    // Only quarter and half turns are carried out; any other angle, such as 45 or -90, leaves the
    // image as it is.
    if (n != 90 && n != 270) return;
    effect_op_new_target(walk, s.h, s.w);
    Img d = dest(walk);
    for (int64_t y = 0; y < s.h; y++)
        for (int64_t x = 0; x < s.w; x++) {
            uint32_t p = s.p[y * s.w + x];
            // For 90 the top left pixel goes to the top right, a clockwise turn; for 270 it goes
            // to the bottom left. The target has the sides exchanged, so a source row becomes a
            // target column.
            if (n == 90) d.p[x * d.w + (s.h - 1 - y)] = p;
            else d.p[(s.w - 1 - x) * d.w + y] = p;
        }
}

void effect_op_colorize(FxWalk* walk, FxArgs* a) {
    int32_t color = FX_OPT_COLOR(a, COLORIZE, COLOR).value_or(walk->color & 0xFFFFFF);
    int k = std::clamp(FX_OPT_INT(a, COLORIZE, INTENSITY).value_or(255), 0, 255);
    double h, s, v;
    bool hue = color_rgb_to_hsv(color, &h, &s, &v);
    if (!has_image(walk)) {
        if (walk->color == -1) return;
        int m = std::max({R(walk->color), G(walk->color), B(walk->color)});
        // The face keeps its own brightness, its largest channel, and takes hue and saturation
        // from the color. For a color without a hue, the blue channel serves as its gray level.
        if (hue) walk->color = color_hsv_to_rgb(h, s, m * v / 255);
        else { int g = m * B(color) / 255; walk->color = g << 16 | g << 8 | g; }
        return;
    }
    // The new color depends only on a pixel's largest channel, so 256 conversions serve an image
    // of any size.
    uint32_t table[256];
    for (int i = 0; i < 256; i++) {
        if (hue) {
            double x = i * v / 255;
            // Intensity weighs the color's own saturation against 1 - x, which falls as the
            // brightness x rises. At 255 the color's saturation is used alone, at 0 only the
            // other.
            table[i] = (uint32_t)color_hsv_to_rgb(h, (k * s + (1 - x) * (255 - k)) / 255, x);
        } else {
            int g = i * B(color) / 255;
            table[i] = (uint32_t)(g << 16 | g << 8 | g);
        }
    }
    each_pixel(walk, [&table](uint32_t p) { return (p & 0xFF000000u) | table[std::max({R(p), G(p), B(p)})]; });
}

void effect_op_gradient(FxWalk* walk, FxArgs* a) {
    Img d = dest(walk);
    Gradient g = make_gradient(walk, FX_GRADIENT_ARGS(a, GRADIENT), d.w, d.h);
    for (int32_t y = 0; y < d.h; y++)
        for (int32_t x = 0; x < d.w; x++) d.p[(int64_t)y * d.w + x] = g.at(x, y);
}

void effect_op_gradmul(FxWalk* walk, FxArgs* a) { with_gradient(walk, FX_GRADIENT_ARGS(a, GRADMUL), multiply_channel); }

void effect_op_gradcol(FxWalk* walk, FxArgs* a) { with_gradient(walk, FX_GRADIENT_ARGS(a, GRADCOL), [](int c, int g) { return std::min(255, c * g / 128); }); }

void effect_op_difference(FxWalk* walk, FxArgs* a) {
    // An image argument takes precedence, and a color or gray given with it is not read. Pixels
    // beyond the other image keep their value.
    if (const Cell* other = FX_OPT_IMAGE(a, DIFFERENCE, IMAGE).value_or(nullptr)) {
        with_image(walk, other, 0, 0, [](uint32_t c, uint32_t o) {
            return keep_t(c, std::abs(R(c) - R(o)), std::abs(G(c) - G(o)), std::abs(B(c) - B(o)));
        });
        return;
    }
    uint32_t k = (uint32_t)difference_color(walk, FX_OPT_COLOR(a, DIFFERENCE, COLOR), FX_OPT_INT(a, DIFFERENCE, GRAY));
    each_pixel(walk, [k](uint32_t c) { return keep_t(c, std::abs(R(c) - R(k)), std::abs(G(c) - G(k)), std::abs(B(c) - B(k))); });
}

void effect_op_multiply(FxWalk* walk, FxArgs* a) {
    if (const Cell* other = FX_OPT_IMAGE(a, MULTIPLY, IMAGE).value_or(nullptr)) {
        with_image(walk, other, 0, 0, [](uint32_t c, uint32_t o) {
            return keep_t(c, multiply_channel(R(c), R(o)), multiply_channel(G(c), G(o)), multiply_channel(B(c), B(o)));
        });
        return;
    }
    uint32_t k = (uint32_t)difference_color(walk, FX_OPT_COLOR(a, MULTIPLY, COLOR), FX_OPT_INT(a, MULTIPLY, GRAY));
    // A plain product with 128 as the neutral value, unlike the shift used for an image argument:
    // 100 with 64 gives 50 here and 0 there. The largest product below the limit, 32767, still
    // gives 255, so no further clamp is needed.
    auto ch = [](int c, int k) { return c * k < 32768 ? c * k / 128 : 255; };
    each_pixel(walk, [k, ch](uint32_t c) { return keep_t(c, ch(R(c), R(k)), ch(G(c), G(k)), ch(B(c), B(k))); });
}

void effect_op_add(FxWalk* walk, FxArgs* a) { placed(walk, FX_OPT_PAIR(a, ADD, OFFSET), FX_IMAGE(a, ADD, IMAGE), false); }

void effect_op_mix(FxWalk* walk, FxArgs* a) { placed(walk, FX_OPT_PAIR(a, MIX, OFFSET), FX_IMAGE(a, MIX, IMAGE), true); }

void effect_op_hsv(FxWalk* walk, FxArgs* a) {
    int32_t t = FX_COLOR(a, HSV, CHANGE);
    // The tuple's bytes are signed changes around a middle: 127 leaves the hue alone and 255 adds
    // 180 degrees, while 128 leaves saturation and value alone and 0 takes a whole unit away.
    double dh = (R(t) - 127) * 180.0 / 128, ds = (G(t) - 128) / 128.0, dv = (B(t) - 128) / 128.0;
    each_pixel(walk, [=](uint32_t p) {
        double h = 0, s = 0, v;
        bool hue = color_rgb_to_hsv((int32_t)(p & 0xFFFFFF), &h, &s, &v);
        v = std::clamp(v + dv, 0.0, 1.0);
        // A pixel without a hue only changes in brightness. Giving it saturation would color it by
        // an arbitrary hue of 0. The hue is held at 0 and 360 and does not wrap around.
        if (hue) {
            h = std::clamp(h + dh, 0.0, 360.0);
            s = std::clamp(s + ds, 0.0, 1.0);
        }
        return (p & 0xFF000000u) | (uint32_t)color_hsv_to_rgb(h, s, v);
    });
}

void effect_op_key(FxWalk* walk, FxArgs* a) {
    std::optional<int32_t> level = FX_OPT_INT(a, KEY, LEVEL), color = FX_OPT_COLOR(a, KEY, COLOR);
    // Changes no pixels, only the walk's key record. The second field is the mode that
    // effect_op_apply_key takes: 1 compares luminance with the level, 0 compares the pixel with
    // the color. A level wins over a color, and with neither the key is black.
    if (level) walk->key = {*level, 1, true};
    else if (color) walk->key = {*color, 0, true};
    else walk->key = {0, 0, true};
}

void effect_op_shadow(FxWalk* walk, FxArgs* a) {
    bool smooth = FX_GIVEN(a, SHADOW, SMOOTH);
    // The shadow lies 4 pixels right and down. The smooth form adds one more pixel, so that the
    // blur has room at the right and bottom edges.
    int k = smooth ? 5 : 4;
    Img s = source(walk);
    effect_op_new_target(walk, (int64_t)s.w + k, (int64_t)s.h + k);
    Img d = dest(walk);
    // Everything outside the source starts as black and fully transparent, ready to take the
    // shadow. The source pixels stay readable through s, since the new target is a separate image.
    effect_op_fill(walk->target, 0xFF000000u);
    copy_clipped(d, 0, 0, s, 0, 0, s.w, s.h);
    // The transparency of the pixel 4 up and left in the enlarged image, read before any change.
    auto shadow_t = [&](int64_t x, int64_t y) -> uint32_t {
        int64_t sx = x - 4, sy = y - 4;
        uint32_t sv = sx >= 0 && sy >= 0 && sx < s.w && sy < s.h ? (uint32_t)T(s.p[sy * s.w + sx]) : 255;
        // Under an opaque pixel the shadow is half transparent, 128. It fades to 255, no shadow,
        // as the pixel above it grows transparent.
        return 128 + 127 * sv / 255;
    };
    if (!smooth) {
        for (int64_t y = 4; y < d.h; y++)
            for (int64_t x = 4; x < d.w; x++) {
                uint32_t& p = d.p[y * d.w + x];
                int64_t sx = x - 4, sy = y - 4;
                uint32_t sv = sx < s.w && sy < s.h ? (uint32_t)T(s.p[sy * s.w + sx]) : 255;
                if ((p >> 24) != 0 && sv != 255) p = over_shadow(p, 128 + 127 * sv / 255);
            }
        return;
    }
    std::vector<uint8_t> mask((size_t)d.w * d.h), blurred((size_t)d.w * d.h);
    for (int64_t y = 0; y < d.h; y++)
        for (int64_t x = 0; x < d.w; x++) mask[(size_t)(y * d.w + x)] = x < 4 || y < 4 ? 255 : (uint8_t)shadow_t(x, y);
    // The blur writes to a copy so that each average reads unblurred neighbours, and the copy
    // gives the outermost rows and columns their values. A shadow pixel of 128 among four of 255
    // becomes 1148 / 5 = 229.
    blurred = mask;
    for (int64_t y = 1; y < d.h - 1; y++)
        for (int64_t x = 1; x < d.w - 1; x++) {
            size_t i = (size_t)(y * d.w + x);
            blurred[i] = (uint8_t)((mask[i] + mask[i - 1] + mask[i + 1] + mask[i - d.w] + mask[i + d.w]) / 5);
        }
    uint64_t n = (uint64_t)d.w * d.h;
    for (uint64_t i = 0; i < n; i++) d.p[i] = over_shadow(d.p[i], blurred[i]);
}

void effect_op_chisel(FxWalk* walk, FxArgs*) {
    Img d = dest(walk);
    int32_t light, dark;
    color_bevel(walk->color & 0xFFFFFF, &light, &dark);
    int64_t w = d.w, h = d.h;
    for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++) {
            // The longer side decides the split: a wide or square face is dark in its top half, a
            // tall one in its left half.
            bool is_dark = w >= h ? y < h / 2 : x < w / 2;
            d.p[y * w + x] = (uint32_t)(is_dark ? dark : light);
        }
    int64_t m = std::min(w, h);
    // Adds a light triangle in the lower right corner that gives the bevel its diagonal edge. Each
    // row up starts one pixel further right: at 100x20 the bottom row is light from column 80 and
    // the top row only at column 99. The width passed is too large on purpose and is cut by
    // fill_rect.
    for (int64_t i = 0; i < m; i++) fill_rect(d, w - m + i, h - 1 - i, w, 1, (uint32_t)light);
}

void effect_op_grid(FxWalk* walk, FxArgs* a) {
    Img d = dest(walk);
    int64_t spx = 8, spy = 8, ofx = 8, ofy = 8, wx = 1, wy = 1;
    if (std::optional<FxPair> spacing = FX_OPT_PAIR(a, GRID, SPACING)) { spx = std::llabs(spacing->x); spy = std::llabs(spacing->y); }
    if (std::optional<FxPair> offset = FX_OPT_PAIR(a, GRID, OFFSET)) { ofx = offset->x; ofy = offset->y; }
    if (std::optional<int32_t> width = FX_OPT_INT(a, GRID, WIDTH)) wx = wy = *width;
    if (std::optional<FxPair> widths = FX_OPT_PAIR(a, GRID, WIDTHS)) { wx = widths->x; wy = widths->y; }
    // An offset outside one spacing counts as 0. The defaults rely on it: offset 8 with spacing 8
    // puts the first line at the edge.
    if (ofx < 0 || ofx >= spx) ofx = 0;
    if (ofy < 0 || ofy >= spy) ofy = 0;
    // A line is at least 1 wide and never wider than the spacing. The inner limit of 1 keeps the
    // bounds in order when the spacing is 0.
    wx = std::min(std::max<int64_t>(wx, 1), std::max<int64_t>(spx, 1));
    wy = std::min(std::max<int64_t>(wy, 1), std::max<int64_t>(spy, 1));
    uint32_t c = (uint32_t)mark_color(walk, FX_OPT_COLOR(a, GRID, COLOR));
    // A spacing of 0 draws no lines along this axis; without the test the loop would never
    // advance. Starting one spacing early catches a line that reaches in from outside: with
    // spacing 8, offset 7 and width 8, the first starts at -4 and shows in columns 0 to 3.
    if (spx > 0)
        for (int64_t x = ofx - (wx - 1) / 2 - spx; x < d.w; x += spx) fill_rect(d, x, 0, wx, d.h, c);
    if (spy > 0)
        for (int64_t y = ofy - (wy - 1) / 2 - spy; y < d.h; y += spy) fill_rect(d, 0, y, d.w, wy, c);
}

void effect_op_round(FxWalk* walk, FxArgs* a) {
    FxPair direction = FX_OPT_PAIR(a, ROUND, DIRECTION).value_or(FxPair{0, 1});
    int32_t px = direction.x, py = direction.y;
    // Exactly one part of the pair must be set, since only one end of the face is rounded. Both or
    // neither leave the image unchanged.
    if ((px != 0) == (py != 0)) return;
    Img d = dest(walk);
    bool vertical = py != 0;
    int64_t extent = vertical ? d.h : d.w, other = vertical ? d.w : d.h;
    int64_t r = FX_OPT_INT(a, ROUND, RADIUS).value_or(0), width = std::max(FX_OPT_INT(a, ROUND, WIDTH).value_or(1), 1);
    if (extent < r + 1) r = extent - 1;
    // A missing radius becomes half the length along the direction. The checks below then shrink
    // it until two corners of r + 1 pixels fit side by side: across 40 pixels, 30 becomes 19. An
    // image too small for any corner is left alone.
    if (r <= 0) r = extent / 2;
    if (r == 0) return;
    if (other < 2 * r + 2) r = other / 2 - 1;
    if (r <= 0) return;
    width = std::min(width, r);
    uint32_t face = (uint32_t)(walk->color & 0xFFFFFF), outline = (uint32_t)mark_color(walk, FX_OPT_COLOR(a, ROUND, COLOR));
    // The corner: distance from the circle's centre at (r, r) decides inside, ring or outside.
    int64_t n = r + 1;
    std::vector<uint32_t> corner((size_t)(n * n));
    for (int64_t y = 0; y < n; y++)
        for (int64_t x = 0; x < n; x++) {
            double dist = std::sqrt((double)((r - x) * (r - x) + (r - y) * (r - y)));
            // With radius 10 and width 2, pixels farther than 10.5 from the centre are white and
            // fully transparent, those beyond 8.5 are outline, and the rest are face color.
            corner[(size_t)(y * n + x)] = dist > r + 0.5 ? 0xFFFFFFFFu : dist > r + 0.5 - width ? outline : face;
        }
    // The whole image is repainted in the face color, so the corners and outline are drawn on a
    // plain ground and earlier content is gone.
    effect_op_fill(walk->current, face);
    // Laid out for corners at the top-left and top-right (vertical) or top-left and bottom-left.
    auto put = [&](int64_t x, int64_t y, uint32_t p) {
        // One layout serves both ends: the corner and side loops work for the top or the left, and
        // put mirrors the coordinates for the bottom or the right.
        if (vertical && py < 0) y = d.h - 1 - y;
        if (!vertical && px > 0) x = d.w - 1 - x;
        plot(d, x, y, p);
    };
    for (int64_t y = 0; y < n; y++)
        for (int64_t x = 0; x < n; x++) {
            uint32_t p = corner[(size_t)(y * n + x)];
            if (vertical) { put(x, y, p); put(d.w - 1 - x, y, p); }
            else { put(x, y, p); put(x, d.h - 1 - y, p); }
        }
    for (int64_t k = 0; k < width; k++) {
        if (vertical) {   // the sides below the corners and the end between them
            // The outline runs along both sides and the rounded end only. The opposite end stays
            // open, as a tab joined to its page needs.
            for (int64_t y = n; y < d.h; y++) { put(k, y, outline); put(d.w - 1 - k, y, outline); }
            for (int64_t x = n; x < d.w - n; x++) put(x, k, outline);
        } else {
            for (int64_t x = n; x < d.w; x++) { put(x, k, outline); put(x, d.h - 1 - k, outline); }
            for (int64_t y = n; y < d.h - n; y++) put(k, y, outline);
        }
    }
    // The face color is now in the image. Operations that look for a face color, such as clip and
    // merge, find none from here on.
    walk->color = -1;
}

void effect_op_extend(FxWalk* walk, FxArgs* a) {
    Img s = source(walk);
    FxPair position = FX_OPT_PAIR(a, EXTEND, POSITION).value_or(FxPair{s.w / 2, s.h / 2});
    // The default amount is what the image lacks to the face's size. Negative amounts become 0,
    // and when both are 0 or the position lies outside the image, nothing changes.
    FxPair amount = FX_OPT_PAIR(a, EXTEND, AMOUNT).value_or(FxPair{walk->face_w - walk->cur_w, walk->face_h - walk->cur_h});
    int64_t px = position.x, py = position.y, ax = amount.x, ay = amount.y;
    if (ax < 0) ax = 0;
    if (ay < 0) ay = 0;
    if (px < 0 || py < 0 || px >= s.w || py >= s.h || (ax == 0 && ay == 0)) return;
    effect_op_new_target(walk, s.w + ax, s.h + ay);
    Img d = dest(walk);
    for (int64_t y = 0; y < d.h; y++) {
        // Rows up to py are taken as they are, the next ay rows repeat row py, and the rest follow
        // shifted down. With py 4 and ay 3, rows 5 to 7 repeat row 4 and row 8 takes source row 5.
        // The columns below are stretched at px in the same way.
        int64_t sy = y <= py ? y : y <= py + ay ? py : y - ay;
        const uint32_t* row = s.p + sy * s.w;
        uint32_t* out = d.p + y * d.w;
        std::memcpy(out, row, (size_t)(px + 1) * 4);
        std::fill(out + px + 1, out + px + 1 + ax, row[px]);
        std::memcpy(out + px + 1 + ax, row + px + 1, (size_t)(s.w - px - 1) * 4);
    }
}

void effect_op_draw(FxWalk* walk, FxArgs* a) { effect_op_draw_block(walk->current, walk->color, FX_BLOCK(a, DRAW, COMMANDS)); }

void effect_op_merge(FxWalk* walk, FxArgs*) {
    Cell* t = effect_op_new_target_face(walk, walk->face_w, walk->face_h);
    // Gives a value to pixels that neither the saved area nor the backing image covers. It must
    // come before the backdrop is copied in.
    effect_op_fill(t, walk->color == -1 ? 0xFFFFFFFFu : (uint32_t)walk->color);
    Img d = dest(walk);
    const Cell* behind = walk->saved_area && walk->saved_area->type == T_IMAGE ? walk->saved_area : nullptr;
    // A saved area is read from its own top left corner, as it holds just what lies behind the
    // face. The backing image shows the whole window and is read at the face's position in device
    // pixels.
    if (behind) {
        copy_clipped(d, 0, 0, img_of(behind), 0, 0, d.w, d.h);
    } else if (const Cell* backing = walk->window ? effect_backing(walk->window) : nullptr) {
        copy_clipped(d, 0, 0, img_of(backing), to_device(walk->face_x, walk->scale_x),
                     to_device(walk->face_y, walk->scale_y), d.w, d.h);
    }
    // Without an image the backdrop alone is the result.
    if (!has_image(walk)) return;
    Img s = source(walk);
    int64_t w = std::min(s.w, d.w), h = std::min(s.h, d.h);
    bool blend = img_has_transparency(walk->current, false);
    for (int64_t y = 0; y < h; y++)
        for (int64_t x = 0; x < w; x++) {
            uint32_t p = s.p[y * s.w + x], &q = d.p[y * d.w + x];
            int tt = T(p);
            // An image without transparency replaces the backdrop outright. Otherwise opaque
            // pixels replace it, fully transparent ones leave it, and those between are mixed by
            // weight, with the backdrop's transparency byte kept.
            if (!blend || tt == 0) q = p;
            else if (tt != 255)
                q = keep_t(q, (R(p) * (255 - tt) + R(q) * tt) / 255, (G(p) * (255 - tt) + G(q) * tt) / 255,
                           (B(p) * (255 - tt) + B(q) * tt) / 255);
        }
}

void effect_op_anti_alias(FxWalk* walk, FxArgs*) {
    Img s = source(walk), d = dest(walk);
    // The order matters: the first four are the side neighbours, the last four the diagonal ones,
    // and both loops below tell them apart by index.
    static const int nx[8] = {0, -1, 1, 0, -1, 1, -1, 1}, ny[8] = {-1, 0, 0, 1, -1, -1, 1, 1};
    for (int64_t y = 0; y < s.h; y++)
        for (int64_t x = 0; x < s.w; x++) {
            uint32_t p = s.p[y * s.w + x];
            d.p[y * d.w + x] = p;
            if (T(p) != 255) continue;
            int edges = 0;
            for (int k = 0; k < 4; k++) {
                int64_t xx = x + nx[k], yy = y + ny[k];
                if (xx >= 0 && yy >= 0 && xx < s.w && yy < s.h && T(s.p[yy * s.w + xx]) != 255) edges++;
            }
            // Only a fully transparent pixel with two or more visible side neighbours is filled,
            // which is the inner corner of a staircase. It also guarantees that weights is above 0
            // for the division.
            if (edges < 2) continue;
            int64_t r = 0, g = 0, b = 0, weights = 0, opacity = 0;
            for (int k = 0; k < 8; k++) {
                int64_t xx = x + nx[k], yy = y + ny[k];
                if (xx < 0 || yy < 0 || xx >= s.w || yy >= s.h) continue;
                uint32_t q = s.p[yy * s.w + xx];
                if (T(q) == 255) continue;
                // Four sides at 17 and four diagonals at 8 add up to 100, hence the division of
                // opacity by 100. Two opaque side neighbours alone give 2 * 17 * 255 / 100 = 86, a
                // transparency of 169.
                int wgt = k < 4 ? 17 : 8;
                r += R(q) * wgt, g += G(q) * wgt, b += B(q) * wgt, weights += wgt;
                opacity += (255 - T(q)) * wgt;
            }
            d.p[y * d.w + x] = pack((uint32_t)clamp255(255 - opacity / 100), (int)(r / weights), (int)(g / weights),
                                    (int)(b / weights));
        }
}

void effect_op_alphamul(FxWalk* walk, FxArgs* a) {
    int k = std::clamp(FX_INT(a, ALPHAMUL, AMOUNT), 0, 255);
    each_pixel(walk, [k](uint32_t p) {
        // Scales the opacity, not the transparency: 0 leaves the pixel alone and 255 makes it
        // vanish. With an amount of 51, a transparency of 55 has opacity 200, which becomes 160,
        // hence 95.
        uint32_t t = 255 - (255 - (p >> 24)) * (255 - k) / 255;
        return (p & 0xFFFFFF) | t << 24;
    });
}

// ---- shared helpers ----

void effect_op_dims(const Cell* image, int32_t* w, int32_t* h) {
    const ImageHeader* head = img_header(image);
    *w = std::max(head->width, 0);
    *h = std::max(head->height, 0);
    uint64_t covered = img_covered(image);
    // The height is cut to the whole rows the series still holds: 100x50 with 3250 pixels left
    // counts as 32 rows. A width of 0 is handled first, which also avoids dividing by it.
    if (*w == 0) *h = 0;
    else if ((uint64_t)*w * (uint64_t)*h > covered) *h = (int32_t)(covered / (uint64_t)*w);   // a shortened series
}

Cell* effect_op_new_target(FxWalk* walk, int64_t pixels_w, int64_t pixels_h) {
    *walk->target = *img_make(nullptr, pixels_w, pixels_h);
    // From here on dest returns the target, so a view of the destination has to be taken after
    // this call. The current image is not touched, and source still gives the pixels to read from.
    // The size is in pixels; effect_op_new_target_face takes face units.
    walk->has_target = true;
    return walk->target;
}

Cell* effect_op_new_target_face(FxWalk* walk, int64_t w, int64_t h) {
    *walk->target = *effect_make_image(walk->window, (int)w, (int)h);
    walk->has_target = true;
    return walk->target;
}

void effect_op_fill(const Cell* image, uint32_t pixel) {
    int32_t w, h;
    effect_op_dims(image, &w, &h);
    std::fill(img_pixels(image), img_pixels(image) + (uint64_t)w * h, pixel);
}

void effect_op_apply_key(const Cell* image, int32_t color, int mode) {
    Img im = img_of(image);
    uint64_t n = (uint64_t)im.w * im.h;
    bool changed = false;
    for (uint64_t i = 0; i < n; i++) {
        uint32_t p = im.p[i];
        // Mode 0 compares all 32 bits, so with a key below 0x01000000 only opaque pixels can
        // match. The other mode treats the color as a level: at 10, 0x0A0A0A is hit and 0x0B0B0B
        // is not. A hit keeps its color and becomes fully transparent.
        bool hit = mode == 0 ? p == (uint32_t)color : (59 * G(p) + 30 * R(p) + 11 * B(p)) / 100 <= color;
        if (hit) {
            im.p[i] = p | 0xFF000000u;
            changed = true;
        }
    }
    // The image is marked transparent only when some pixel matched, so an image the key never hit
    // keeps its flags.
    if (changed) img_header(image)->flags = IMG_TRANSPARENT;
}

void effect_op_draw_block(const Cell* image, int32_t color, const Cell* block) {
    // Drawing goes through the hook table, so this code does not depend on the draw commands' own
    // implementation. The hook must be set before a draw effect runs.
    GuiHooks.effect_draw(image, color, block);
}
