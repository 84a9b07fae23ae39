// The draw dialect's entry: the native, the block runner the draw effect also calls, and the
// command resolution the shape sub-dialect shares.
// Relies on the interpreter core (cells, words, errors) and the graphics context.
#pragma once
#include <cstdint>
#include "interp/boot_tables.h"
#include "interp/cell.h"
#include "interp/function.h"
#include "interp/boot_components.h"

namespace draw { class GraphicsContext; struct DrawTarget; }

// The commands, written once: their numbers (DC_*, 1-based), the command table and its boot
// words (BW_* of the same name) are made from the list; each has its case in the command switch.
#define DRAW_COMMANDS(X) \
    X(ANTI_ALIAS, "anti-alias") \
    X(ARC, "arc") \
    X(ARROW, "arrow") \
    X(BOX, "box") \
    X(SPLINE, "spline") \
    X(CIRCLE, "circle") \
    X(CLIP, "clip") \
    X(CURV, "curv") \
    X(CURVE, "curve") \
    X(ELLIPSE, "ellipse") \
    X(FILL_PEN, "fill-pen") \
    X(FILL_RULE, "fill-rule") \
    X(FLOOD, "flood") \
    X(FONT, "font") \
    X(GAMMA, "gamma") \
    X(HLINE, "hline") \
    X(TRIANGLE, "triangle") \
    X(IMAGE, "image") \
    X(IMAGE_FILTER, "image-filter") \
    X(INVERT_MATRIX, "invert-matrix") \
    X(LINE, "line") \
    X(LINE_CAP, "line-cap") \
    X(LINE_JOIN, "line-join") \
    X(LINE_PATTERN, "line-pattern") \
    X(LINE_WIDTH, "line-width") \
    X(MATRIX, "matrix") \
    X(MOVE, "move") \
    X(PEN, "pen") \
    X(POLYGON, "polygon") \
    X(PUSH, "push") \
    X(QCURV, "qcurv") \
    X(QCURVE, "qcurve") \
    X(RESET_MATRIX, "reset-matrix") \
    X(ROTATE, "rotate") \
    X(SCALE, "scale") \
    X(SHAPE, "shape") \
    X(SKEW, "skew") \
    X(TEXT, "text") \
    X(TRANSFORM, "transform") \
    X(TRANSLATE, "translate") \
    X(VLINE, "vline")

// The keywords, written once, in the order of their run of the boot word list from radial on.
#define DRAW_KEYWORDS(X) \
    X(RADIAL, "radial") \
    X(CONIC, "conic") \
    X(DIAMOND, "diamond") \
    X(LINEAR, "linear") \
    X(DIAGONAL, "diagonal") \
    X(CUBIC, "cubic") \
    X(NON_ZERO, "non-zero") \
    X(EVEN_ODD, "even-odd") \
    X(BORDER, "border") \
    X(NEAREST, "nearest") \
    X(BILINEAR, "bilinear") \
    X(BUTT, "butt") \
    X(SQUARE, "square") \
    X(ROUNDED, "rounded") \
    X(MITER, "miter") \
    X(MITER_BEVEL, "miter-bevel") \
    X(ROUND, "round") \
    X(BEVEL, "bevel") \
    X(CLOSED, "closed") \
    X(ANTI_ALIASED, "anti-aliased") \
    X(VECTORIAL, "vectorial") \
    X(ALIASED, "aliased") \
    X(NORMAL, "normal") \
    X(REPEAT, "repeat") \
    X(REFLECT, "reflect")

#define DRAW_NUMBER(name, word) DC_##name,
enum DrawCommand { DC_NONE, DRAW_COMMANDS(DRAW_NUMBER) DC_END };
#undef DRAW_NUMBER
#define DRAW_NUMBER(name, word) DK_##name,
enum DrawKeyword { DK_NONE, DRAW_KEYWORDS(DRAW_NUMBER) DK_END };
#undef DRAW_NUMBER
enum { DRAW_COMMAND_COUNT = DC_END - 1, DRAW_KEYWORD_COUNT = DK_END - 1 };

// Draws the block at the block cell's index into the image. colour is 0x00RRGGBB (the face
// colour of a draw effect) or -1; the default pen is its complement (white for -1 and 0).
// Errors are raised on after the run's context is freed.
void draw_run_block(const Cell* image, int32_t colour, const Cell* block);

void draw_init_words();
// Resolves a value in place into out: a command word gives its number, a keyword stays a word,
// other words and paths are fetched. Returns the command number or 0.
int draw_resolve(const Cell* value, Cell* out);
int draw_keyword(const Cell* word, int first, int last);   // offset in the range, or -1
bool draw_word_is(const Cell* word, int keyword);          // exact (lower-case) spelling
void draw_parse_block(const Cell* block, draw::GraphicsContext* g);
void draw_parse_shape_block(const Cell* block, draw::GraphicsContext* g);

Cell* native_draw(Context* frame, Position* pos);
extern const NativeRow DrawNatives[NATIVE_COUNT_DRAW];   // as many as the component's specs
bool draw_component_init();
