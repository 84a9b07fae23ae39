// The draw dialect's entry: the native, the block runner the draw effect also calls, and the
// command resolution the shape sub-dialect shares.
// Relies on the interpreter core (cells, words, errors) and the graphics context.
#pragma once
#include <cstdint>
#include "interp/boot_tables.h"
#include "interp/cell.h"
#include "interp/function.h"

namespace draw { class GraphicsContext; struct DrawTarget; }

enum { DRAW_COMMAND_COUNT = 41, DRAW_KEYWORD_COUNT = 25 };

// Command numbers (1-based positions of the command table).
enum DrawCommand {
    DC_ANTI_ALIAS = 1, DC_ARC, DC_ARROW, DC_BOX, DC_SPLINE, DC_CIRCLE, DC_CLIP, DC_CURV, DC_CURVE,
    DC_ELLIPSE, DC_FILL_PEN, DC_FILL_RULE, DC_FLOOD, DC_FONT, DC_GAMMA, DC_HLINE, DC_TRIANGLE,
    DC_IMAGE, DC_IMAGE_FILTER, DC_INVERT_MATRIX, DC_LINE, DC_LINE_CAP, DC_LINE_JOIN,
    DC_LINE_PATTERN, DC_LINE_WIDTH, DC_MATRIX, DC_MOVE, DC_PEN, DC_POLYGON, DC_PUSH, DC_QCURV,
    DC_QCURVE, DC_RESET_MATRIX, DC_ROTATE, DC_SCALE, DC_SHAPE, DC_SKEW, DC_TEXT, DC_TRANSFORM,
    DC_TRANSLATE, DC_VLINE,
};

// Keyword numbers (1-based).
enum DrawKeyword {
    DK_RADIAL = 1, DK_CONIC, DK_DIAMOND, DK_LINEAR, DK_DIAGONAL, DK_CUBIC, DK_NON_ZERO, DK_EVEN_ODD,
    DK_BORDER, DK_NEAREST, DK_BILINEAR, DK_BUTT, DK_SQUARE, DK_ROUNDED, DK_MITER, DK_MITER_BEVEL,
    DK_ROUND, DK_BEVEL, DK_CLOSED, DK_ANTI_ALIASED, DK_VECTORIAL, DK_ALIASED, DK_NORMAL, DK_REPEAT,
    DK_REFLECT,
};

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
