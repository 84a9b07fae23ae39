// The draw dialect's front end: command and keyword tables, word resolution, the argument
// collector, each command mapped onto the graphics context, the native and the error trap.
// Relies on the interpreter core (words, errors, image!) and gfx.h / text.h.
#include "draw/draw.h"
#include <cmath>
#include <cstring>
#include <vector>
#include "draw/gfx.h"
#include "draw/text.h"
#include "interp/boot.h"
#include "interp/boot_tables.h"
#include "interp/collector.h"
#include "interp/context.h"
#include "interp/error.h"
#include "interp/image.h"
#include "interp/symbol.h"
#include "interp/boot_components.h"
#include "interp/boot_slots_draw.h"

using namespace draw;

// Every command of the list has its case in the command switch: one left out stops the build.
#pragma GCC diagnostic error "-Wswitch"

// ---- tables ----

struct WordRow { int position; const char* name; };

// A row's place matters: command_of returns the index plus one and draw_command casts that to
// DrawCommand, so the list and the enum must keep the same order.
#define DRAW_ROW(name, word) {BW_##name, word},
static const WordRow CommandRows[] = {DRAW_COMMANDS(DRAW_ROW)};
#undef DRAW_ROW
// A command's word must be spelled as its boot word: a misspelled one would be interned apart
// and the command would have no value at its first use.
static constexpr bool same_spelling(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    // True only when both strings end together: "line" against "line-cap" stops at the terminator
    // against '-', so a mere prefix is refused.
    return *a == *b;
}
#define DRAW_SPELLING(name, word) \
    static_assert(same_spelling(boot_word_names[BW_##name], word), "draw command " #name " is not spelled as its boot word");
DRAW_COMMANDS(DRAW_SPELLING)
#undef DRAW_SPELLING
#define DRAW_NAME(name, word) word,
static const char* const KeywordNames[] = {DRAW_KEYWORDS(DRAW_NAME)};
#undef DRAW_NAME

// Filled by draw_init_words. Indices start at 0 while command and keyword numbers start at 1,
// hence the minus and plus one in the lookups.
static uint32_t CommandSymbols[DRAW_COMMAND_COUNT];   // as spelled in the word list
static uint32_t KeywordSymbols[DRAW_KEYWORD_COUNT];
static uint32_t StyleSymbols[3];                      // bold italic underline
static bool WordsReady = false;

// Takes the symbol from the boot table only if the position is in range, the entry is set and its
// spelling agrees; in every other case the name is interned, so a wrong position costs a lookup
// and not a wrong word.
static uint32_t boot_word(int position, const char* name) {
    uint32_t sym = position > 0 && position < BW_COUNT ? BootWordTable[position] : 0;
    if (!sym || std::strcmp(sym_name(sym), name) != 0) sym = sym_intern(name, std::strlen(name));
    return sym;
}

// Must run before any word is resolved; draw_run_block calls it first. The first command's symbol
// stands for the whole table when checking whether the stored symbols still fit the current boot.
void draw_init_words() {
    // Once per process; again only when the core was booted anew (the unit tests do).
    if (WordsReady && CommandSymbols[0] == boot_word(CommandRows[0].position, CommandRows[0].name)) return;
    for (int i = 0; i < DRAW_COMMAND_COUNT; i++) CommandSymbols[i] = boot_word(CommandRows[i].position, CommandRows[i].name);
    // Keywords are expected at consecutive boot positions from BW_RADIAL, in list order; where
    // that does not hold, the spelling check in boot_word falls back to interning.
    for (int i = 0; i < DRAW_KEYWORD_COUNT; i++) KeywordSymbols[i] = boot_word(BW_RADIAL + i, KeywordNames[i]);
    StyleSymbols[0] = boot_word(BW_BOLD, "bold");
    StyleSymbols[1] = boot_word(BW_ITALIC, "italic");
    StyleSymbols[2] = boot_word(BW_UNDERLINE, "underline");
    WordsReady = true;
}

static bool is_word_kind(int t) { return t == T_WORD || t == T_LIT_WORD; }

// Returns the command number from 1, or 0 if the word is no command. Canonical symbols are
// compared, so spellings that share a canon are the same command.
static int command_of(const Cell* word) {
    uint32_t canon = sym_canon(val_word_sym(word));
    for (int i = 0; i < DRAW_COMMAND_COUNT; i++)
        if (sym_canon(CommandSymbols[i]) == canon) return i + 1;
    return 0;
}

// Looks the word up among keywords first to last, both inclusive, and returns its offset from
// first, so the order of the keyword list supplies the option values. A match on first gives 0,
// hence -1 for no match or for a cell that is not a word.
int draw_keyword(const Cell* word, int first, int last) {
    if (!is_word_kind(word->type)) return -1;
    uint32_t canon = sym_canon(val_word_sym(word));
    for (int k = first; k <= last; k++)
        if (sym_canon(KeywordSymbols[k - 1]) == canon) return k - first;
    return -1;
}

// Compares the symbol itself, not its canon as draw_keyword does.
bool draw_word_is(const Cell* word, int keyword) {
    return is_word_kind(word->type) && val_word_sym(word) == KeywordSymbols[keyword - 1];
}

// Puts the value to use in out and returns its command number, or 0 for an argument. Commands and
// keywords are recognised before variables are read, so a variable with such a name is never
// looked up.
int draw_resolve(const Cell* value, Cell* out) {
    if (is_word_kind(value->type)) {
        int cmd = command_of(value);
        if (cmd) { *out = *value; return cmd; }
        if (draw_keyword(value, 1, DRAW_KEYWORD_COUNT) >= 0) { *out = *value; return 0; }
        *out = *ctx_word_get(value);
        // A variable may hold a command word: with x set to 'line, x starts a line command. Only
        // one level is followed; a word found here is not read in turn.
        if (is_word_kind(out->type)) return command_of(out);
        return 0;
    }
    // A path yields an argument even if its value is a command word.
    if (value->type == T_PATH) { *out = *ctx_word_get_path(value); return 0; }
    *out = *value;
    return 0;
}

// ---- the argument collector ----

struct ImageRef { const uint32_t* pixels; int width, height; };

// Trims the size to the whole rows that the pixel data covers, so that later reads stay inside it.
// With width 10, height 5 and 37 pixels covered, the height becomes 3.
static ImageRef image_ref(const Cell* image) {
    ImageHeader* h = img_header(image);
    ImageRef r = {img_pixels(image), h->width > 0 ? h->width : 0, h->height > 0 ? h->height : 0};
    uint64_t covered = img_covered(image);
    // The product is taken in 64 bits, since width times height can exceed 32. The width is tested
    // again before the division so that zero never divides.
    if (r.width == 0 || covered < (uint64_t)r.width * (uint64_t)r.height) r.height = r.width ? (int)(covered / r.width) : 0;
    // An empty image has both sides zero, so testing one is enough, as draw_run_block does with
    // the width.
    if (r.height == 0) r.width = 0;
    return r;
}

// One command's arguments sorted by type, each kind in the order given. Values beyond an array's
// size are dropped there but stay in raw; the counters tell a given value from a default.
struct DrawArgs {
    double num[6] = {}; int nnum = 0;
    double pair[4][2] = {}; int npair = 0;
    Rgba col[4] = {}; int ncol = 0;
    Cell word[2]; int nword = 0;
    bool logic[2] = {}; int nlogic = 0;
    // Text is borrowed from the string series and carries no terminator of its own, so it must be
    // read with its length.
    const char* str[2] = {"", ""}; size_t strlen[2] = {0, 0}; int nstr = 0;
    bool has_image = false; ImageRef image = {};
    bool has_block = false; Cell block;
    std::vector<Cell> raw;   // every argument, resolved
};

static Rgba tuple_colour(const Cell* t) {
    int n = t->p.tuple.length;
    const uint8_t* b = t->p.tuple.bytes;
    Rgba c = {n > 0 ? b[0] : (uint8_t)0, n > 1 ? b[1] : (uint8_t)0, n > 2 ? b[2] : (uint8_t)0,
              (uint8_t)(n > 3 ? 255 - b[3] : 255)};
    return c;
}

// Gives the text from the cell's index to the tail. A series whose elements are not one byte wide,
// or an index at or past the tail, gives empty text.
static void text_of(const Cell* s, const char** text, size_t* len) {
    Series* ser = val_series(s);
    uint32_t index = val_index(s);
    if (ser->width != 1 || index >= ser->tail) { *text = ""; *len = 0; return; }
    *text = (const char*)ser_at(ser, index);
    *len = ser->tail - index;
}

static void collect(DrawArgs& a, const Cell* first, int count, const DrawTarget& t) {
    // The second pair defaults to the last pixel of the target, so a box with one pair on a 100x80
    // image reaches 99x79.
    a.pair[1][0] = (double)t.width - 1;
    a.pair[1][1] = (double)t.height - 1;
    // The first colour starts as the target's default pen colour, but transparent; a word, logic
    // or none argument in this slot only clears the alpha.
    a.col[0] = {(uint8_t)t.color, (uint8_t)(t.color >> 8), (uint8_t)(t.color >> 16), 0};
    for (int i = 0; i < count; i++) {
        Cell v;
        draw_resolve(first + i, &v);
        a.raw.push_back(v);
        int type = v.type;
        // Objects are kept in raw alone; the font command resolves its argument again to reach it.
        if (type == T_OBJECT) continue;
        if (type == T_LOGIC || type == T_WORD || type == T_LIT_WORD || type == T_NONE) {
            if (type == T_LOGIC && a.nlogic < 2) a.logic[a.nlogic++] = val_logic(&v);
            // Logic values take a word slot too, so nword counts them, although draw_keyword never
            // matches them.
            if (type != T_NONE && a.nword < 2) a.word[a.nword++] = v;
            // Words take colour slots as well. In fill-pen radial 0x0 0 50 red, the word and the
            // tuple make ncol 2, which is what selects the gradient.
            if (a.ncol < 4) a.col[a.ncol++].a = 0;   // a transparent colour: pen none, fill-pen none
            continue;
        }
        switch (type) {
        // Integers and decimals share one array, so a number's meaning depends on its place among
        // all numbers.
        case T_INTEGER: if (a.nnum < 6) a.num[a.nnum++] = val_int(&v); break;
        case T_DECIMAL: if (a.nnum < 6) a.num[a.nnum++] = val_decimal(&v); break;
        case T_PAIR:
            if (a.npair < 4) { a.pair[a.npair][0] = v.p.pair.x; a.pair[a.npair][1] = v.p.pair.y; a.npair++; }
            break;
        case T_TUPLE: if (a.ncol < 4) a.col[a.ncol++] = tuple_colour(&v); break;
        case T_STRING:
            if (a.nstr < 2) { text_of(&v, &a.str[a.nstr], &a.strlen[a.nstr]); a.nstr++; }
            break;
        case T_IMAGE:
            if (!a.has_image) { a.has_image = true; a.image = image_ref(&v); }
            break;
        // The last block wins, whereas the first image is kept.
        case T_BLOCK: a.has_block = true; a.block = v; break;
        default: err_raise_invalid_arg(&v);
        }
    }
}

// ---- commands ----

static int clamp_int(double v);

// With no word given, the first number is the choice itself, 0 if absent, and its range is not
// checked here. A word outside the keyword range gives dflt.
static int word_choice(const DrawArgs& a, int first, int last, int dflt) {
    if (a.nword == 0) return clamp_int(a.num[0]);
    int k = draw_keyword(&a.word[0], first, last);
    return k >= 0 ? k : dflt;
}

static int closed_flag(const DrawArgs& a, double fallback) {
    if (a.nword > 0) return draw_word_is(&a.word[0], DK_CLOSED) ? 1 : 0;
    return clamp_int(fallback);
}

// Converting an out-of-range double to int is undefined in C++, so limits are tested before the
// cast: 3e9 gives INT32_MAX, and NaN, the one value unequal to itself, gives 0.
static int clamp_int(double v) {
    if (!(v == v)) return 0;
    return v < -2147483648.0 ? INT32_MIN : v > 2147483647.0 ? INT32_MAX : (int)v;
}

// Reads raw instead of the pair array, so lines and polygons are not held to four points. The
// result is flat x, y, x, y, so its size is always even.
static std::vector<double> raw_pairs(const DrawArgs& a) {
    std::vector<double> p;
    for (const Cell& c : a.raw)
        if (c.type == T_PAIR) { p.push_back(c.p.pair.x); p.push_back(c.p.pair.y); }
    return p;
}

// Makes a terminated copy owned by the context. The returned pointer stays valid when the owner
// moves into the vector, or when the vector grows, because only the owning pointer moves and not
// the characters.
static const char* keep_text(GraphicsContext* g, const char* text, size_t len) {
    std::unique_ptr<char[]> copy(new char[len + 1]);
    std::memcpy(copy.get(), text, len);
    copy[len] = 0;
    const char* kept = copy.get();
    g->texts.push_back(std::move(copy));
    return kept;
}

// The font of a face: name, style and size read by position.
static void draw_font(GraphicsContext* g, const Cell* object) {
    // Each field is read only if the object has that many values, so a short object falls back to
    // arial, 12 and no style.
    Context* ctx = val_context(object);
    uint32_t n = ctx->values->tail;
    const char* name = "arial";
    size_t name_len = 5;
    double size = 12;
    bool style[3] = {};
    if (n > FONT_NAME && type_is_any_string(ctx_value(ctx, FONT_NAME)->type)) text_of(ctx_value(ctx, FONT_NAME), &name, &name_len);
    if (n > FONT_STYLE) {
        const Cell* s = ctx_value(ctx, FONT_STYLE);
        // Accepts one style cell, whether it comes from a block or stands alone; cells that are
        // not words and unknown words are ignored.
        auto visit = [&](const Cell* w) {
            if (!type_is_any_word(w->type)) return;
            for (int k = 0; k < 3; k++) if (sym_canon(val_word_sym(w)) == sym_canon(StyleSymbols[k])) style[k] = true;
        };
        if (type_is_any_block(s->type)) {
            const Series* b = val_series(s);   // to its tail: an index past a shortened tail reads nothing
            for (uint32_t i = val_index(s); i < b->tail; i++) visit(ser_cell(b, i));
        } else {
            visit(s);
        }
    }
    if (n > FONT_SIZE) {
        const Cell* s = ctx_value(ctx, FONT_SIZE);
        if (s->type == T_INTEGER) size = val_int(s);
        else if (s->type == T_DECIMAL) size = std::trunc(val_decimal(s));
        // Written as a negation so that NaN is caught along with zero and negatives. A size of 0.5
        // was truncated to 0 above and also becomes 12.
        if (!(size > 0)) size = 12;
    }
    gfx_set_font(g, keep_text(g, name, name_len), size, style[0], style[1], style[2]);
}

static void draw_gradient(GraphicsContext* g, const DrawArgs& a) {
    // The first byte counts the colours and four bytes follow for each. Red and blue give 2, 255 0
    // 0 0, 0 0 255 0.
    std::vector<uint8_t> buffer(1, 0);
    for (const Cell& c : a.raw) {
        // The count lives in one byte, so colours after the 255th are skipped.
        if (c.type != T_TUPLE || buffer[0] == 255) continue;
        int n = c.p.tuple.length;
        // The fourth byte goes over as the tuple has it, not inverted as in tuple_colour; missing
        // parts are 0.
        for (int k = 0; k < 4; k++) buffer.push_back(k < n ? c.p.tuple.bytes[k] : 0);
        buffer[0]++;
    }
    int type = -1, spread = -1;
    for (int i = 0; i < a.nword; i++) {
        // Each word is tried as a type and as a spread, so the two may come in either order. The
        // first match of each kind holds, and the first keyword of its range is the default.
        if (type < 0) type = draw_keyword(&a.word[i], DK_RADIAL, DK_CUBIC);
        if (spread < 0) spread = draw_keyword(&a.word[i], DK_NORMAL, DK_REFLECT);
    }
    if (type < 0) type = 0;
    if (spread < 0) spread = 0;
    // Scales not given are 1: a zero scale would make the gradient collapse to no colour.
    double sx = a.nnum > 3 ? a.num[3] : 1, sy = a.nnum > 4 ? a.num[4] : 1;
    gfx_set_gradient(g, type, a.pair[0][0], a.pair[0][1], a.num[0], a.num[1], a.num[2], sx, sy,
                     buffer.data(), spread);
}

// Sorts the arguments, then acts on the context. Missing numbers and pairs read as 0, except the
// second pair, which collect sets to the far corner.
static void draw_command(int cmd, const Cell* first, int count, GraphicsContext* g) {
    DrawArgs a;
    collect(a, first, count, g->target);
    const double (*P)[2] = a.pair;
    const double* N = a.num;
    switch ((DrawCommand)cmd) {
    case DC_ANTI_ALIAS: gfx_set_anti_alias(g, a.nlogic ? a.logic[0] : false); break;
    case DC_ARC:
        gfx_add_arc(g, P[0][0], P[0][1], P[1][0], P[1][1], N[0], N[1], closed_flag(a, N[2]) != 0);
        break;
    case DC_ARROW: gfx_set_arrows(g, (int)P[0][0], (int)P[0][1]); break;
    case DC_BOX:
        if (a.nnum) gfx_add_rounded_box(g, P[0][0], P[0][1], P[1][0], P[1][1], N[0]);
        else gfx_add_box(g, P[0][0], P[0][1], P[1][0], P[1][1]);
        break;
    case DC_SPLINE: {
        if (count <= 2 || a.npair == 0) break;
        std::vector<double> p = raw_pairs(a);
        gfx_begin_path(g, p[0], p[1]);
        for (size_t i = 2; i < p.size(); i += 2) gfx_line_to(g, p[i], p[i + 1]);
        // An absent number or one below 1 gives a single segment.
        int segments = a.nnum == 0 || N[0] < 1 ? 1 : clamp_int(N[0]);
        gfx_add_spline(g, segments, closed_flag(a, N[1]) != 0);
        break;
    }
    case DC_CIRCLE: {
        double rx = a.nnum == 0 ? P[0][0] : N[0];
        // One number serves as both radii, two give x and y separately: circle 50x50 20 10 is 20
        // wide and 10 high from the centre.
        double ry = a.nnum == 0 ? P[0][0] : a.nnum == 1 ? N[0] : N[1];
        gfx_add_ellipse(g, P[0][0], P[0][1], rx, ry);
        break;
    }
    case DC_CLIP: gfx_add_clip(g, P[0][0], P[0][1], P[1][0], P[1][1]); break;
    case DC_CURVE:
        if (a.npair >= 4) gfx_add_curve4(g, P[0][0], P[0][1], P[1][0], P[1][1], P[2][0], P[2][1], P[3][0], P[3][1]);
        else if (a.npair == 3) gfx_add_curve3(g, P[0][0], P[0][1], P[1][0], P[1][1], P[2][0], P[2][1]);
        else gfx_add_curve3(g, P[0][0], P[0][1], P[1][0], P[1][1], P[1][0], P[1][1]);
        break;
    case DC_ELLIPSE: gfx_add_ellipse(g, P[0][0], P[0][1], P[1][0], P[1][1]); break;
    case DC_FILL_PEN:
        // An image wins over colours. A single colour or none fills plainly, and with none given
        // the default is transparent.
        if (a.has_image) gfx_set_fill(g, {0, 0, 0, 255}, a.image.pixels, a.image.width, a.image.height);
        else if (a.ncol < 2) gfx_set_fill(g, a.col[0], nullptr, 0, 0);
        else draw_gradient(g, a);
        break;
    case DC_FILL_RULE: gfx_set_fill_rule(g, word_choice(a, DK_NON_ZERO, DK_EVEN_ODD, 0)); break;
    case DC_FONT:
        if (count > 0) {
            Cell v;
            draw_resolve(first, &v);
            if (v.type == T_OBJECT) draw_font(g, &v);
        }
        break;
    case DC_GAMMA: gfx_set_gamma(g, N[0]); break;
    case DC_TRIANGLE: {
        double p[6] = {P[0][0], P[0][1], P[1][0], P[1][1], P[2][0], P[2][1]};
        // Two pairs give a right-angled triangle: 10x10 and 50x40 put the third corner at 10x40.
        if (a.npair == 2) { p[4] = P[0][0]; p[5] = P[1][1]; }
        Rgba c[3] = {a.col[0], a.col[1], a.col[2]};
        // With two colours the third is the bitwise complement of the first, alpha included:
        // opaque red gives cyan with alpha 0.
        if (a.ncol == 2) c[2] = {(uint8_t)~c[0].r, (uint8_t)~c[0].g, (uint8_t)~c[0].b, (uint8_t)~c[0].a};
        gfx_add_triangle(g, p, c, a.ncol == 0 ? -1 : c[2].a, N[0]);
        break;
    }
    case DC_IMAGE: {
        if (!a.has_image) break;
        int border = a.nword ? (draw_word_is(&a.word[0], DK_BORDER) ? 1 : 0) : clamp_int(N[0]);
        const ImageRef& im = a.image;
        // With at most one pair the image is placed at its own size; more pairs stretch it over
        // four corners.
        if (a.npair <= 1) {
            gfx_add_image(g, im.pixels, P[0][0], P[0][1], im.width, im.height, border, a.col[0]);
            break;
        }
        double q[8];
        if (a.npair == 2) {
            // Two pairs are opposite corners; the other two are built from their coordinates.
            double v[8] = {P[0][0], P[0][1], P[1][0], P[0][1], P[1][0], P[1][1], P[0][0], P[1][1]};
            std::memcpy(q, v, sizeof q);
        } else if (a.npair == 3) {
            // The fourth corner takes its x from the first pair and its y from the third.
            double v[8] = {P[0][0], P[0][1], P[1][0], P[1][1], P[2][0], P[2][1], P[0][0], P[2][1]};
            std::memcpy(q, v, sizeof q);
        } else {
            double v[8] = {P[0][0], P[0][1], P[1][0], P[1][1], P[2][0], P[2][1], P[3][0], P[3][1]};
            std::memcpy(q, v, sizeof q);
        }
        // The corners go into the path first, because the quad call is not given them.
        gfx_begin_path(g, q[0], q[1]);
        for (int i = 2; i < 8; i += 2) gfx_line_to(g, q[i], q[i + 1]);
        gfx_add_image_quad(g, im.pixels, im.width, im.height, border, a.col[0]);
        break;
    }
    case DC_IMAGE_FILTER: gfx_set_image_filter(g, word_choice(a, DK_NEAREST, DK_BILINEAR, 0)); break;
    case DC_INVERT_MATRIX: gfx_invert_matrix(g); break;
    case DC_LINE: {
        // Arguments that are not points are passed over.
        std::vector<double> p = raw_pairs(a);
        // Each point joins the next: three points make six numbers and two segments, and a lone
        // point draws nothing.
        for (size_t i = 0; i + 3 < p.size(); i += 2) gfx_add_line(g, p[i], p[i + 1], p[i + 2], p[i + 3]);
        break;
    }
    case DC_LINE_CAP: {
        int v = clamp_int(N[0]);
        if (a.nword) {
            int k = draw_keyword(&a.word[0], DK_BUTT, DK_ROUNDED);
            // Round is tested by itself and always gives 2; any other word gives its offset from
            // butt, or 0 if unknown.
            v = draw_keyword(&a.word[0], DK_ROUND, DK_ROUND) == 0 ? 2 : k < 0 ? 0 : k;
        }
        gfx_set_line_cap(g, v);
        break;
    }
    case DC_LINE_JOIN: {
        int v = a.nword ? word_choice(a, DK_MITER, DK_BEVEL, 0) : clamp_int(N[0]);
        gfx_set_line_join(g, v);
        gfx_set_pattern_join(g, v);
        break;
    }
    case DC_LINE_PATTERN: {
        if (a.nnum < 2) gfx_set_pattern_colour(g, {0, 0, 0, 0});
        double numbers[6];
        int n = 0;
        for (const Cell& c : a.raw) {
            // Only the leading run of numbers counts, six at most; the first argument of another
            // type ends it.
            if (n == 6 || !type_is_number(c.type)) break;
            numbers[n++] = c.type == T_INTEGER ? val_int(&c) : val_decimal(&c);
        }
        gfx_set_line_pattern(g, numbers, n);
        break;
    }
    case DC_LINE_WIDTH: gfx_set_line_width(g, N[0]); break;
    case DC_MATRIX: {
        if (!a.has_block) break;
        double m[6];
        int n = 0;
        const Series* b = val_series(&a.block);
        for (uint32_t i = val_index(&a.block); i < b->tail; i++) {
            const Cell* c = ser_cell(b, i);
            if (!type_is_number(c->type)) err_raise_invalid_arg(c);
            // Counting goes on past six without storing, so a block that is too long fails the
            // length check instead of overrunning m.
            if (n < 6) m[n] = c->type == T_INTEGER ? val_int(c) : val_decimal(c);
            n++;
        }
        if (n != 6) err_raise_invalid_arg(&a.raw.back());
        gfx_apply_matrix(g, m);
        break;
    }
    case DC_PEN:
        if (a.has_image) { gfx_set_pen(g, {0, 0, 0, 255}, a.image.pixels, a.image.width, a.image.height); break; }
        // A second colour becomes the pattern colour, as in pen red blue; with one colour the
        // pattern colour is left as it was.
        if (a.ncol >= 2) gfx_set_pattern_colour(g, a.col[1]);
        gfx_set_pen(g, a.col[0], nullptr, 0, 0);
        break;
    case DC_POLYGON: {
        if (a.npair == 0) break;
        std::vector<double> p = raw_pairs(a);
        gfx_begin_path(g, p[0], p[1]);
        for (size_t i = 2; i < p.size(); i += 2) gfx_line_to(g, p[i], p[i + 1]);
        gfx_close_shape(g);
        break;
    }
    case DC_PUSH:
        gfx_push_matrix(g);
        // With a block the matrix is restored after it; without one the pushed matrix stays in
        // force for the commands that follow.
        if (a.has_block) {
            draw_parse_block(&a.block, g);
            gfx_pop_matrix(g);
        }
        break;
    case DC_RESET_MATRIX: gfx_reset_matrix(g); break;
    case DC_ROTATE: gfx_rotate(g, N[0]); break;
    case DC_SCALE:
        if (a.npair) gfx_scale(g, P[0][0], P[0][1]); else gfx_scale(g, N[0], N[1]);
        break;
    case DC_SHAPE:
        if (!a.has_block) break;
        gfx_begin_shape(g);
        // The shape's own parser must run between begin and close, which bracket its path.
        draw_parse_shape_block(&a.block, g);
        gfx_close_shape(g);
        break;
    case DC_SKEW:
        if (a.npair) gfx_skew(g, P[0][0], P[0][1]); else gfx_skew(g, N[0], N[1]);
        break;
    case DC_TEXT: {
        std::vector<double> path;
        if (a.npair >= 2) path = raw_pairs(a);
        int mode = -1, closed = -1;
        double base = 0;
        // Goes backwards so that the earlier of two mode words has the last say.
        for (int i = a.nword - 1; i >= 0; i--) {
            if (draw_word_is(&a.word[i], DK_CLOSED)) { closed = 1; continue; }
            int k = draw_keyword(&a.word[i], DK_ANTI_ALIASED, DK_ALIASED);
            if (k >= 0) { mode = k; base = N[0]; }
        }
        // A mode word leaves the first number free to be the base. Without one, the first number
        // is the mode and the second the base.
        if (mode < 0) { mode = clamp_int(N[0]); base = N[1]; }
        if (closed < 0) closed = clamp_int(N[2]);
        text_draw(g, P[0][0], P[0][1], mode, a.str[0], a.strlen[0], path, closed != 0, base);
        break;
    }
    case DC_TRANSFORM: gfx_transform(g, N[0], P[0][0], P[0][1], N[1], N[2], P[1][0], P[1][1]); break;
    case DC_TRANSLATE:
        if (a.npair) gfx_translate(g, P[0][0], P[0][1]); else gfx_translate(g, N[0], N[1]);
        break;
    case DC_FLOOD:   // flood and the shape-only commands take their arguments and draw nothing
    case DC_CURV:
    case DC_HLINE:
    case DC_MOVE:
    case DC_QCURV:
    case DC_QCURVE:
    case DC_VLINE:
    case DC_NONE:
    case DC_END:
        break;
    }
}

// Relies on the T_END cell that closes the block; counting starts at the given cell, not at the
// head.
static int block_length(const Cell* cells) {
    int n = 0;
    while (cells[n].type != T_END) n++;
    return n;
}

void draw_parse_block(const Cell* block, GraphicsContext* g) {
    // The block is re-read by position each command: commands never change it.
    Series* s = val_series(block);
    uint32_t index = val_index(block);
    if (index >= s->tail) return;
    const Cell* cells = ser_cell(s, index);
    int n = block_length(cells);
    int i = 0;
    while (i < n) {
        Cell v;
        int cmd = draw_resolve(&cells[i], &v);
        // Each round starts on a command, so this can only fail on the block's first value.
        if (!cmd) err_raise_invalid_arg(&v);
        int j = i + 1;
        while (j < n) {
            Cell w;
            // Values are resolved here only to find the end; collect resolves them again for use.
            if (draw_resolve(&cells[j], &w)) break;
            j++;
        }
        draw_command(cmd, &cells[i + 1], j - i - 1, g);
        i = j;
    }
}

// ---- the entry ----

void draw_run_block(const Cell* image, int32_t colour, const Cell* block) {
    draw_init_words();
    if (image->type != T_IMAGE) err_raise_invalid_arg(image);
    ImageRef target_image = image_ref(image);
    // The value -1 is taken as black, so both -1 and 0 give a white pen; 0xFF0000 gives 0x00FFFF.
    uint32_t complement = colour == -1 ? 0xFFFFFFu : (~(uint32_t)colour & 0xFFFFFFu);
    // Bytes low first are red, green, blue: the pen is the complement of the face colour.
    uint32_t red = (complement >> 16) & 255, green = (complement >> 8) & 255, blue = complement & 255;
    DrawTarget target = {(uint32_t)target_image.width, (uint32_t)target_image.height,
                         red | (green << 8) | (blue << 16), 0};
    // An empty target passes no pixel pointer at all.
    GraphicsContext* g = gfx_new(target, target_image.width ? img_pixels(image) : nullptr);
    text_begin_run();
    CatchFrame frame;
    err_catch_enter(&frame);
    try {
        draw_parse_block(block, g);
        gfx_render(g);
    } catch (ErrorUnwind&) {
        // The catch state is put back before anything is thrown again, and the context is deleted
        // on each of the three ways out.
        err_catch_restore(&frame);
        gfx_delete(g);
        // Copied to a local so that the value handed to err_throw does not depend on the shared
        // ThrownValue.
        Cell error = *ThrownValue;
        err_throw(&error);   // on to the next catch point, or printed at the top level
    } catch (...) {
        err_catch_restore(&frame);
        gfx_delete(g);
        throw;
    }
    err_catch_leave(&frame);
    gfx_delete(g);
    img_header(image)->flags = IMG_UNKNOWN;   // painting may have changed the transparency
}

// ---- the native and the component ----

Cell* native_draw(Context* frame, Position*) {
    Cell* target = arg(frame, DRAW_ARG_IMAGE);
    Cell* commands = arg(frame, DRAW_ARG_COMMANDS);
    Cell image;
    // A pair asks for a new, cleared image of that size; zero sides are allowed, negative ones
    // raise an error.
    if (target->type == T_PAIR) {
        int w = target->p.pair.x, h = target->p.pair.y;
        if (w < 0 || h < 0) err_raise_invalid_arg(target);
        image = *img_make(nullptr, w, h);
        img_clear(&image);
    } else {
        image = *target;
    }
    GcProtect keep;
    // A new image is held only by this local, so it is protected from the collector while the
    // commands run.
    gc_protect_value(&image);
    draw_run_block(&image, 0, commands);
    *ResultCell = image;
    return ResultCell;
}

const NativeRow DrawNatives[] = {{"draw", native_draw}};

// Nothing to prepare: the words are looked up on the first draw.
bool draw_component_init() { return true; }
