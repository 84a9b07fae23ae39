// The graphics context of one draw run: drawing state, matrix stack, path store and the
// display list of shape records that the renderer paints after parsing.
// Relies on AGG's path storage and affine matrix; the renderer lives in render.cpp.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include <deque>
#include "agg_path_storage.h"
#include "agg_trans_affine.h"
#include "draw/gradient.h"

namespace draw {

// Holds what one draw run accumulates and what the renderer needs to replay it. Settings live in
// DrawState, while a ShapeRecord has its own fields for the values it is painted with. The
// vertices sit in one shared path store, which records index into. Rendering walks the records in
// order, so later shapes paint over earlier ones and a clip record governs those after it. Records
// hold bare pointers to tables and dash arrays, which must stay alive until rendering ends.
struct Rgba { uint8_t r, g, b, a; };

// Selects the fill stage in render_shapes. FILL_SOLID tiles fill_image instead when one is set,
// and FILL_NONE goes straight to the stroke. Clip and text records skip the stroke stage.
enum FillKind {
    FILL_NONE = 0, FILL_SOLID = 1, FILL_TRIANGLE = 2, FILL_IMAGE = 3, FILL_IMAGE_QUAD = 4,
    FILL_GRADIENT = 5, FILL_TEXT_ALIASED = 6, FILL_TEXT_AA = 7, FILL_CLIP = 8,
};

// width, height, default colour (bytes low first: red, green, blue), second colour word.
struct DrawTarget {
    uint32_t width, height, color, color2;
};

struct DrawState {
    Rgba pen, fill, dash;
    bool pen_on;
    const uint32_t* pen_image; int pen_w, pen_h;
    int fill_kind;
    const uint32_t* fill_image; int fill_w, fill_h;
    bool pattern_on;
    const double* dash_array;        // count, then dash, gap, ...
    double line_width;
    int line_cap, line_join, dash_join, dash_cap;
    int fill_rule, image_filter;
    bool anti_alias;
    int arrow_end, arrow_start;
    const char* font_name;
    double font_size;
    bool bold, italic, underline, spare1, spare2;
    agg::gradient_polymorphic_wrapper_base* gradient;
    int spread;
    double range_start, range_end;
    agg::trans_affine gradient_matrix;
    const GradientColorTable* color_table;
    double gamma;
};

struct ShapeRecord {
    // Index of the first vertex in the shared path; reading runs from here to a stop command, so
    // earlier vertices must not be removed or moved.
    unsigned path_start;
    Rgba pen, fill, dash;
    // Corner colours for a triangle. For images, corners[0] is the colour key instead: a nonzero
    // alpha turns it on, and pixels matching its red, green and blue become fully transparent.
    Rgba corners[3];
    const uint32_t* image;
    const uint32_t* pen_image;
    const uint32_t* fill_image;
    int pen_w, pen_h, fill_w, fill_h;
    // Combined with shape_matrix and then inverted to map device pixels back to gradient or fill
    // pattern positions; without a usable inverse that fill is skipped.
    agg::trans_affine gradient_matrix;
    agg::trans_affine shape_matrix;
    // Meaning depends on kind: clip corners, triangle dilation in [0], image position in [2] and
    // [3], or gradient range in [0] and [1]. A gradient range is scaled by 16, so 0 to 100 becomes
    // 0 to 1600 and a value of 800 picks colour 800 * 256 / 1600 = 128.
    double geometry[4];
    int image_filter;
    bool pen_on;
    int kind;
    int fill_rule;
    bool pattern_on;
    // Element 0 is the count, and values are used in pairs: {3, 10, 5, 7} gives a dash of 10 and a
    // gap of 5, and the 7 is ignored. A count below 2 draws no dashes.
    const double* dash_array;
    bool anti_alias;
    int arrow_end, arrow_start;
    agg::gradient_polymorphic_wrapper_base* gradient;
    // Kept per record because gradient objects can be shared; the renderer sets it on the object
    // just before painting.
    int spread;
    const GradientColorTable* color_table;
    // Joins 0 to 3 are miter, miter revert, round and bevel; caps 0 to 2 are butt, square and
    // round. Other values fall back to miter and butt.
    int line_join, line_cap, dash_join, dash_cap;
    double line_width;
    const char* text; size_t text_len;
    const char* font_name;
    double font_size;
    bool bold, italic, underline, spare1, spare2;
    int image_w, image_h;    // image shapes
};

class GraphicsContext {
public:
    GraphicsContext(const DrawTarget& target, uint32_t* pixels);
    DrawTarget target;
    // Rows are width words long with no padding. The top byte is transparency, so 0 there is
    // opaque, the reverse of alpha in Rgba.
    uint32_t* pixels;
    agg::path_storage path;
    std::deque<ShapeRecord> records;            // stable addresses
    agg::trans_affine matrix;
    std::vector<agg::trans_affine> matrix_stack;
    DrawState state;
    // by_type returns pointers into this member, so the context must stay in place while they are
    // used.
    GradientShapes gradients;
    uint8_t index_map[256];
    // Read at render time rather than stored per record, so its final contents apply to all
    // anti-aliased shapes of the run.
    uint8_t gamma_table[256];
    // Every table and dash array made in the run, each freed once with the context.
    std::vector<std::unique_ptr<GradientColorTable>> tables;
    std::vector<std::unique_ptr<double[]>> dash_arrays;
    std::vector<std::unique_ptr<char[]>> texts;   // copies the renderer reads after parsing
};

GraphicsContext* gfx_new(const DrawTarget& target, uint32_t* pixels);
void gfx_reset(GraphicsContext* g);
void gfx_clear(GraphicsContext* g);
void gfx_delete(GraphicsContext* g);
int gfx_render(GraphicsContext* g);

void gfx_set_pen(GraphicsContext* g, Rgba c, const uint32_t* image, int w, int h);
void gfx_set_fill(GraphicsContext* g, Rgba c, const uint32_t* image, int w, int h);
void gfx_set_pattern_colour(GraphicsContext* g, Rgba c);
void gfx_set_line_pattern(GraphicsContext* g, const double* numbers, int count);
void gfx_set_line_width(GraphicsContext* g, double w);
void gfx_set_line_cap(GraphicsContext* g, int c);
void gfx_set_line_join(GraphicsContext* g, int j);
void gfx_set_pattern_join(GraphicsContext* g, int j);
void gfx_set_fill_rule(GraphicsContext* g, int r);
void gfx_set_image_filter(GraphicsContext* g, int f);
void gfx_set_anti_alias(GraphicsContext* g, bool on);
void gfx_set_arrows(GraphicsContext* g, int end_style, int start_style);
void gfx_set_font(GraphicsContext* g, const char* name, double size, bool bold, bool italic, bool underline);
void gfx_set_gamma(GraphicsContext* g, double gamma);
void gfx_set_gradient(GraphicsContext* g, int type, double ox, double oy, double start, double end,
                      double angle, double sx, double sy, const uint8_t* colors, int spread);

void gfx_translate(GraphicsContext* g, double x, double y);
void gfx_scale(GraphicsContext* g, double x, double y);
void gfx_rotate(GraphicsContext* g, double a);
void gfx_skew(GraphicsContext* g, double a, double b);
void gfx_transform(GraphicsContext* g, double angle, double cx, double cy, double sx, double sy,
                   double tx, double ty);
void gfx_apply_matrix(GraphicsContext* g, const double* m);
void gfx_reset_matrix(GraphicsContext* g);
void gfx_invert_matrix(GraphicsContext* g);
void gfx_push_matrix(GraphicsContext* g);
void gfx_pop_matrix(GraphicsContext* g);

ShapeRecord* gfx_begin_shape(GraphicsContext* g);
ShapeRecord* gfx_last_shape(GraphicsContext* g);
void gfx_begin_path(GraphicsContext* g, double x, double y);
void gfx_line_to(GraphicsContext* g, double x, double y);
void gfx_close_shape(GraphicsContext* g);
void gfx_add_line(GraphicsContext* g, double x1, double y1, double x2, double y2);
void gfx_add_box(GraphicsContext* g, double x1, double y1, double x2, double y2);
void gfx_add_rounded_box(GraphicsContext* g, double x1, double y1, double x2, double y2, double r);
void gfx_add_ellipse(GraphicsContext* g, double cx, double cy, double rx, double ry);
void gfx_add_arc(GraphicsContext* g, double cx, double cy, double rx, double ry, double start,
                 double sweep, bool closed);
void gfx_add_curve3(GraphicsContext* g, double x0, double y0, double x1, double y1, double x2, double y2);
void gfx_add_curve4(GraphicsContext* g, double x0, double y0, double x1, double y1, double x2, double y2,
                    double x3, double y3);
void gfx_add_triangle(GraphicsContext* g, const double* pts, const Rgba* colors, int last_alpha, double dilation);
void gfx_add_spline(GraphicsContext* g, int segments, bool closed);
void gfx_add_clip(GraphicsContext* g, double x1, double y1, double x2, double y2);
void gfx_add_image(GraphicsContext* g, const uint32_t* image, double x, double y, int w, int h,
                   int border, Rgba key);
void gfx_add_image_quad(GraphicsContext* g, const uint32_t* image, int w, int h, int border, Rgba key);

}  // namespace draw
