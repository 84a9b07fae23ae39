// Graphics context operations: state setters, the matrix and its stack, and the shape
// builders that append outlines to the path store and records to the display list.
// Relies on AGG's shape generators (bezier arc, rounded rectangle, bspline).
#include "draw/gfx.h"
#include "draw/render.h"
#include <cmath>
#include "agg_bezier_arc.h"
#include "agg_rounded_rect.h"
#include "agg_conv_curve.h"
#include "agg_bspline.h"

namespace draw {

GraphicsContext::GraphicsContext(const DrawTarget& t, uint32_t* p) : target(t), pixels(p) {
    // Starts as the identity map. gfx_set_gradient hands it to gradient_build_table, and gfx_reset
    // leaves it alone, so it survives gfx_clear.
    for (int i = 0; i < 256; i++) index_map[i] = (uint8_t)i;
}

// The caller owns the result and ends it with gfx_delete. The pixels are borrowed and are not
// freed here.
GraphicsContext* gfx_new(const DrawTarget& target, uint32_t* pixels) {
    GraphicsContext* g = new GraphicsContext(target, pixels);
    gfx_reset(g);
    return g;
}

// Puts back the drawing state and the gamma table only; the current matrix, the path and the
// records keep their values.
void gfx_reset(GraphicsContext* g) {
    DrawState& s = g->state;
    s = DrawState{};
    uint32_t c = g->target.color, c2 = g->target.color2;
    // The low byte fills the first channel and the top byte is dropped: 0x00112233 gives {0x33,
    // 0x22, 0x11, 255}.
    s.pen = {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16), 255};
    s.pen_on = true;
    s.fill = {(uint8_t)c2, (uint8_t)(c2 >> 8), (uint8_t)(c2 >> 16), 255};
    // The second colour is loaded but not used for filling until gfx_set_fill or gfx_set_gradient
    // changes the kind.
    s.fill_kind = FILL_NONE;
    s.dash = {0, 0, 0, 255};
    s.line_width = 1.0;
    s.image_filter = 1;
    s.anti_alias = true;
    s.font_name = "helvetica";
    s.font_size = 12.0;
    s.gradient_matrix.reset();
    s.gamma = 1.0;
    for (int i = 0; i < 256; i++) g->gamma_table[i] = (uint8_t)i;
}

// The state and the records hold plain pointers into tables and dash_arrays, so all of them are
// emptied together; resetting the state first drops its pointers before their owners go. The
// matrix stack is emptied, but the current matrix stays as it is.
void gfx_clear(GraphicsContext* g) {
    gfx_reset(g);
    g->tables.clear();
    g->dash_arrays.clear();
    g->texts.clear();
    g->matrix_stack.clear();
    g->path.remove_all();
    g->records.clear();
}

void gfx_delete(GraphicsContext* g) {
    if (!g) return;
    gfx_clear(g);
    delete g;
}

int gfx_render(GraphicsContext* g) { return render_shapes(g); }

// ---- state ----

void gfx_set_pen(GraphicsContext* g, Rgba c, const uint32_t* image, int w, int h) {
    g->state.pen = c;
    g->state.pen_image = image;
    g->state.pen_w = image ? w : 0;
    g->state.pen_h = image ? h : 0;
    // Alpha alone decides whether the pen draws, so an image pen needs a colour with non-zero
    // alpha as well.
    g->state.pen_on = c.a != 0;
}

void gfx_set_fill(GraphicsContext* g, Rgba c, const uint32_t* image, int w, int h) {
    g->state.fill = c;
    g->state.fill_image = image;
    g->state.fill_w = image ? w : 0;
    g->state.fill_h = image ? h : 0;
    // Replaces a gradient fill too. Alpha 0 means no fill, even when an image is given.
    g->state.fill_kind = c.a != 0 ? FILL_SOLID : FILL_NONE;
}

void gfx_set_pattern_colour(GraphicsContext* g, Rgba c) {
    // Alpha is stored in both cases, but an alpha of 0 keeps the former red, green and blue.
    g->state.dash.a = c.a;
    if (c.a != 0) {
        g->state.dash.r = c.r; g->state.dash.g = c.g; g->state.dash.b = c.b;
        g->state.pattern_on = true;
    } else {
        g->state.pattern_on = false;
    }
}

void gfx_set_line_pattern(GraphicsContext* g, const double* numbers, int count) {
    // The count goes in front of the numbers, so the array carries its own length: {5, 3} is
    // stored as {2, 5, 3}.
    std::unique_ptr<double[]> a(new double[count + 1]);
    a[0] = count;
    for (int i = 0; i < count; i++) a[i + 1] = numbers[i];
    g->state.dash_array = a.get();
    // The context owns the array and the state only points at it. Each call adds a new array, so
    // records made earlier keep their own pattern until gfx_clear. Moving the owner does not move
    // the numbers, so the pointer taken above stays good.
    g->dash_arrays.push_back(std::move(a));
}

// Zero, negative and NaN widths all become 1.0, since none of them is greater than 0.
void gfx_set_line_width(GraphicsContext* g, double w) { g->state.line_width = w > 0 ? w : 1.0; }
void gfx_set_line_cap(GraphicsContext* g, int c) { g->state.line_cap = c; }
void gfx_set_line_join(GraphicsContext* g, int j) { g->state.line_join = j; }
void gfx_set_pattern_join(GraphicsContext* g, int j) { g->state.dash_join = j; }
void gfx_set_fill_rule(GraphicsContext* g, int r) { g->state.fill_rule = r; }
void gfx_set_image_filter(GraphicsContext* g, int f) { g->state.image_filter = f; }
void gfx_set_anti_alias(GraphicsContext* g, bool on) { g->state.anti_alias = on; }
void gfx_set_arrows(GraphicsContext* g, int end_style, int start_style) {
    g->state.arrow_end = end_style;
    g->state.arrow_start = start_style;
}

void gfx_set_font(GraphicsContext* g, const char* name, double size, bool bold, bool italic, bool underline) {
    g->state.font_name = name;
    g->state.font_size = size;
    g->state.bold = bold;
    g->state.italic = italic;
    g->state.underline = underline;
    g->state.spare1 = g->state.spare2 = false;
}

// The table belongs to the whole context and is not copied into shape records. The test is written
// as a negation so that NaN is caught as well.
void gfx_set_gamma(GraphicsContext* g, double gamma) {
    // A gamma of 0 or below has no curve; it means no correction.
    if (!(gamma > 0) || !std::isfinite(gamma)) gamma = 1.0;
    g->state.gamma = gamma;
    for (int i = 0; i < 256; i++) {
        // Adding 0.5 rounds to the nearest level: with gamma 2, level 64 gives sqrt(64/255) * 255
        // + 0.5 = 128.25, stored as 128. Levels 0 and 255 stay put.
        double v = std::pow(i / 255.0, 1.0 / gamma) * 255.0 + 0.5;
        g->gamma_table[i] = (uint8_t)(v > 255 ? 255 : v < 0 ? 0 : v);
    }
}

void gfx_set_gradient(GraphicsContext* g, int type, double ox, double oy, double start, double end,
                      double angle, double sx, double sy, const uint8_t* colors, int spread) {
    DrawState& s = g->state;
    s.gradient = g->gradients.by_type(type);
    s.range_start = start;
    s.range_end = end;
    // Builds the map from gradient space to drawing space: scale, then rotate, then move to the
    // origin. With sx 2, angle 90 and origin (10, 20), the point (1, 0) goes to (2, 0), (0, 2) and
    // finally (10, 22).
    agg::trans_affine m;
    m *= agg::trans_affine_scaling(sx, sy);
    m *= agg::trans_affine_rotation(angle * agg::pi / 180.0);
    m *= agg::trans_affine_translation(ox, oy);
    s.gradient_matrix = m;
    s.spread = spread;
    // A new table for every call, kept by the context, because records already made still point at
    // the earlier ones.
    std::unique_ptr<GradientColorTable> t(new GradientColorTable);
    gradient_build_table(t.get(), colors, g->index_map);
    s.color_table = t.get();
    g->tables.push_back(std::move(t));
    s.fill_kind = FILL_GRADIENT;
}

// ---- the matrix ----

static void premultiply(GraphicsContext* g, const agg::trans_affine& op) {
    // The newest operation acts on points first. After gfx_translate(10, 0) and then gfx_scale(2,
    // 2), the point (1, 0) is scaled to (2, 0) and then moved to (12, 0).
    agg::trans_affine m = op;
    m *= g->matrix;   // first op, then the former matrix
    g->matrix = m;
}

// Drops whole turns and keeps the sign: 725 becomes 5 and -450 becomes -90.
static double reduce_degrees(double a) { return a - 360.0 * std::trunc(a / 360.0); }

void gfx_translate(GraphicsContext* g, double x, double y) { premultiply(g, agg::trans_affine_translation(x, y)); }
void gfx_scale(GraphicsContext* g, double x, double y) { premultiply(g, agg::trans_affine_scaling(x, y)); }
void gfx_rotate(GraphicsContext* g, double a) {
    double r = reduce_degrees(a) * agg::pi / 180.0;
    premultiply(g, agg::trans_affine(std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0));
}
// The first angle shifts x in proportion to y, the second shifts y in proportion to x: with a 45
// and b 0, (0, 10) goes to (10, 10).
void gfx_skew(GraphicsContext* g, double a, double b) {
    premultiply(g, agg::trans_affine(1, std::tan(b * agg::pi / 180.0), std::tan(a * agg::pi / 180.0), 1, 0, 0));
}
void gfx_transform(GraphicsContext* g, double angle, double cx, double cy, double sx, double sy,
                   double tx, double ty) {
    double r = reduce_degrees(angle) * agg::pi / 180.0;
    // The centre is moved to zero so that scaling and rotation leave it in place, then moved back
    // together with the translation. With centre (50, 50), scale 2, angle 0 and translation (10,
    // 0), the point (60, 50) becomes (10, 0), (20, 0) and then (80, 50).
    agg::trans_affine op = agg::trans_affine_translation(-cx, -cy);
    op *= agg::trans_affine_scaling(sx, sy);
    op *= agg::trans_affine(std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0);
    op *= agg::trans_affine_translation(cx + tx, cy + ty);
    premultiply(g, op);
}
// Reads six numbers in AGG's order; the last two are the translation.
void gfx_apply_matrix(GraphicsContext* g, const double* m) {
    premultiply(g, agg::trans_affine(m[0], m[1], m[2], m[3], m[4], m[5]));
}
void gfx_reset_matrix(GraphicsContext* g) { g->matrix.reset(); }
void gfx_invert_matrix(GraphicsContext* g) {
    // A singular matrix has no inverse; it is left as it is rather than filled with infinities.
    double d = g->matrix.determinant();
    if (std::fabs(d) < 1e-300 || !std::isfinite(d)) return;
    g->matrix.invert();
}
void gfx_push_matrix(GraphicsContext* g) { g->matrix_stack.push_back(g->matrix); }
void gfx_pop_matrix(GraphicsContext* g) {
    // A pop without a matching push keeps the current matrix.
    if (g->matrix_stack.empty()) return;
    g->matrix = g->matrix_stack.back();
    g->matrix_stack.pop_back();
}

// ---- shapes ----

static void record_from_state(ShapeRecord& r, const DrawState& s) {
    // A snapshot: state changes after this do not alter the shape. Tables, dash arrays and images
    // are copied as pointers, so they must outlive the record.
    r.pen = s.pen; r.fill = s.fill; r.dash = s.dash;
    r.pen_image = s.pen_image; r.pen_w = s.pen_w; r.pen_h = s.pen_h;
    r.fill_image = s.fill_image; r.fill_w = s.fill_w; r.fill_h = s.fill_h;
    r.gradient_matrix = s.gradient_matrix;
    // These slots hold the gradient range by default; the triangle, image and clip builders
    // overwrite them with values of their own.
    r.geometry[0] = s.range_start; r.geometry[1] = s.range_end;
    r.image_filter = s.image_filter;
    r.pen_on = s.pen_on;
    r.kind = s.fill_kind;
    r.fill_rule = s.fill_rule;
    r.pattern_on = s.pattern_on;
    r.dash_array = s.dash_array;
    r.anti_alias = s.anti_alias;
    r.arrow_end = s.arrow_end; r.arrow_start = s.arrow_start;
    r.gradient = s.gradient; r.spread = s.spread;
    r.color_table = s.color_table;
    r.line_join = s.line_join; r.line_cap = s.line_cap;
    r.dash_join = s.dash_join; r.dash_cap = s.dash_cap;
    r.line_width = s.line_width;
}

// A stop marker closes each shape's vertices, also those of a shape that added none.
static void new_sub_path(GraphicsContext* g) {
    g->path.start_new_path();
    // A record that starts at the current end has no vertices, and start_new_path adds no second
    // marker after an existing one. Without this one, the empty record and the next would share a
    // start, and reading the empty one would run into the next outline.
    if (!g->records.empty() && g->records.back().path_start == g->path.total_vertices())
        g->path.vertices().add_vertex(0.0, 0.0, agg::path_cmd_stop);
}

// Must come before the shape's vertices are added, because the start index is taken here, after
// the previous shape's marker.
ShapeRecord* gfx_begin_shape(GraphicsContext* g) {
    new_sub_path(g);
    g->records.emplace_back();
    ShapeRecord& r = g->records.back();
    r = ShapeRecord{};
    r.path_start = g->path.total_vertices();
    record_from_state(r, g->state);
    // Vertices are stored untransformed and the matrix travels with the record, so later matrix
    // changes do not move this shape.
    r.shape_matrix = g->matrix;
    return &r;
}

ShapeRecord* gfx_last_shape(GraphicsContext* g) { return g->records.empty() ? nullptr : &g->records.back(); }

// Opens an outline that gfx_line_to and gfx_close_shape extend, and that gfx_add_spline or
// gfx_add_image_quad can then convert.
void gfx_begin_path(GraphicsContext* g, double x, double y) {
    gfx_begin_shape(g);
    g->path.move_to(x, y);
}
void gfx_line_to(GraphicsContext* g, double x, double y) { g->path.line_to(x, y); }
void gfx_close_shape(GraphicsContext* g) { g->path.close_polygon(); }

void gfx_add_line(GraphicsContext* g, double x1, double y1, double x2, double y2) {
    gfx_begin_shape(g);
    g->path.move_to(x1, y1);
    g->path.line_to(x2, y2);
}

void gfx_add_box(GraphicsContext* g, double x1, double y1, double x2, double y2) {
    gfx_begin_shape(g);
    g->path.move_to(x1, y1);
    g->path.line_to(x2, y1);
    g->path.line_to(x2, y2);
    g->path.line_to(x1, y2);
    g->path.close_polygon();
}

void gfx_add_rounded_box(GraphicsContext* g, double x1, double y1, double x2, double y2, double r) {
    gfx_begin_shape(g);
    agg::rounded_rect rr(x1, y1, x2, y2, r);
    // Shrinks a radius that does not fit the sides: 40 on a 100 by 20 box becomes 10.
    rr.normalize_radius();
    rr.approximation_scale(1.0);
    g->path.concat_path(rr, 0);
}

void gfx_add_ellipse(GraphicsContext* g, double cx, double cy, double rx, double ry) {
    gfx_begin_shape(g);
    // The arc is stored as Bezier curve commands, not as line segments.
    agg::bezier_arc arc(cx, cy, rx, ry, 0, 2 * agg::pi);
    g->path.concat_path(arc, 0);
    g->path.close_polygon();
}

void gfx_add_arc(GraphicsContext* g, double cx, double cy, double rx, double ry, double start,
                 double sweep, bool closed) {
    gfx_begin_shape(g);
    agg::bezier_arc arc(cx, cy, rx, ry, start * agg::pi / 180.0, sweep * agg::pi / 180.0);
    g->path.concat_path(arc, 0);
    // A closed arc becomes a pie slice through the centre. A full turn skips this, as the line to
    // the centre would show as a spoke.
    if (closed && sweep < 360) {
        g->path.line_to(cx, cy);
        g->path.close_polygon();
    }
}

void gfx_add_curve3(GraphicsContext* g, double x0, double y0, double x1, double y1, double x2, double y2) {
    gfx_begin_shape(g);
    g->path.move_to(x0, y0);
    g->path.curve3(x1, y1, x2, y2);
}

void gfx_add_curve4(GraphicsContext* g, double x0, double y0, double x1, double y1, double x2, double y2,
                    double x3, double y3) {
    gfx_begin_shape(g);
    g->path.move_to(x0, y0);
    g->path.curve4(x1, y1, x2, y2, x3, y3);
}

// p holds three x, y pairs. colors is read only when last_alpha is not -1; otherwise the triangle
// gets a plain fill in the state's fill colour, whatever the fill kind was.
void gfx_add_triangle(GraphicsContext* g, const double* p, const Rgba* colors, int last_alpha, double dilation) {
    ShapeRecord* r = gfx_begin_shape(g);
    g->path.move_to(p[0], p[1]);
    g->path.line_to(p[2], p[3]);
    g->path.line_to(p[4], p[5]);
    g->path.close_polygon();
    if (last_alpha == -1) {
        r->kind = FILL_SOLID;
        r->fill_image = nullptr;
        return;
    }
    r->kind = FILL_TRIANGLE;
    for (int i = 0; i < 3; i++) r->corners[i] = colors[i];
    r->geometry[0] = dilation;
}

enum { SPLINE_MAX_SEGMENTS = 1000, SPLINE_MAX_VERTICES = 1000000 };

// Replaces the last record's outline by a smooth curve through its points, so the points must have
// been added first. Without a record it does nothing.
void gfx_add_spline(GraphicsContext* g, int segments, bool closed) {
    ShapeRecord* r = gfx_last_shape(g);
    if (!r) return;
    if (closed) g->path.close_polygon();
    std::vector<double> xs, ys;
    for (unsigned i = r->path_start; i < g->path.total_vertices(); i++) {
        double x, y;
        unsigned cmd = g->path.vertex(i, &x, &y);
        // Close and stop commands carry no point and are skipped.
        if (agg::is_vertex(cmd)) { xs.push_back(x); ys.push_back(y); }
    }
    if (segments <= 0) segments = 1;
    if (segments > SPLINE_MAX_SEGMENTS) segments = SPLINE_MAX_SEGMENTS;
    size_t n = xs.size();
    // Bounds the total work: 5000 points at 1000 segments would give 5000000 vertices, so segments
    // drops to 1000000 / 5000 + 1 = 201. The added 1 keeps it above zero for huge point counts.
    if (n * (size_t)segments > SPLINE_MAX_VERTICES) segments = (int)(SPLINE_MAX_VERTICES / (n ? n : 1)) + 1;
    // The curve is appended after the old points, which is why those were copied out first.
    new_sub_path(g);
    unsigned start = g->path.total_vertices();
    if (n < 2) {
        if (n == 1) g->path.move_to(xs[0], ys[0]);
    } else if (n == 2) {
        // AGG's bspline needs at least three points, so two points give a straight line.
        g->path.move_to(xs[0], ys[0]);
        g->path.line_to(xs[1], ys[1]);
    } else {
        // A parametric interpolating spline through every point, segments steps apart.
        size_t m = closed ? n + 1 : n;
        std::vector<double> t(m), px(m), py(m);
        // The parameter is the point's index. For a closed curve the index wraps, so four points
        // give five entries, the last equal to the first.
        for (size_t i = 0; i < m; i++) { t[i] = (double)i; px[i] = xs[i % n]; py[i] = ys[i % n]; }
        agg::bspline sx((int)m, t.data(), px.data()), sy((int)m, t.data(), py.data());
        double step = 1.0 / segments;
        g->path.move_to(px[0], py[0]);
        size_t steps = (m - 1) * (size_t)segments;
        for (size_t k = 1; k <= steps; k++) {
            double u = k * step;
            // Every segments-th step lands on a given point and uses its exact coordinates instead
            // of an interpolated value: with 10 segments, step 20 is point 2.
            if (k % (size_t)segments == 0) { size_t i = k / segments; g->path.line_to(px[i], py[i]); }
            else g->path.line_to(sx.get(u), sy.get(u));
        }
        if (closed) g->path.close_polygon();
    }
    // Only the start moves, so the record keeps its pen, fill and matrix. The old points stay in
    // the path store, but no record starts at them any more.
    r->path_start = start;
}

void gfx_add_clip(GraphicsContext* g, double x1, double y1, double x2, double y2) {
    new_sub_path(g);
    g->records.emplace_back();
    ShapeRecord& r = g->records.back();
    // Filled by hand rather than from the state, so the current pen, fill and matrix have no
    // influence. The rectangle lives in geometry and the record adds no vertices; new_sub_path
    // gives it a marker when the next shape starts.
    r = ShapeRecord{};
    r.path_start = g->path.total_vertices();
    r.pen = {255, 255, 255, 0};
    r.gradient_matrix.reset();
    r.shape_matrix.reset();
    r.image_filter = 1;
    r.pen_on = true;
    r.anti_alias = true;
    r.line_join = 2; r.line_cap = 2; r.dash_join = 2; r.dash_cap = 0;
    r.line_width = 1.0;
    r.font_size = 12.0;
    r.kind = FILL_CLIP;
    r.geometry[0] = x1; r.geometry[1] = y1; r.geometry[2] = x2; r.geometry[3] = y2;
}

static void image_border_rule(ShapeRecord* r, int border) {
    // Changes this record only; with a border, the pen and pattern settings copied from the state
    // stay.
    if (border == 0) { r->pen_on = false; r->pattern_on = false; }
}

void gfx_add_image(GraphicsContext* g, const uint32_t* image, double x, double y, int w, int h,
                   int border, Rgba key) {
    ShapeRecord* r = gfx_begin_shape(g);
    g->path.move_to(x, y);
    g->path.line_to(x + w, y);
    g->path.line_to(x + w, y + h);
    g->path.line_to(x, y + h);
    g->path.close_polygon();
    r->kind = FILL_IMAGE;
    r->image = image;
    r->image_w = w; r->image_h = h;
    // Size first, then position, replacing the gradient range copied from the state. The gradient
    // matrix and the first corner colour are likewise reused, for the image's offset and the key
    // colour.
    r->geometry[0] = w; r->geometry[1] = h; r->geometry[2] = x; r->geometry[3] = y;
    r->corners[0] = key;
    r->gradient_matrix = agg::trans_affine_translation(x, y);
    image_border_rule(r, border);
}

// Turns the last outline into an image shape, so its corners must already have been added through
// gfx_begin_path and gfx_line_to. Without a record it does nothing.
void gfx_add_image_quad(GraphicsContext* g, const uint32_t* image, int w, int h, int border, Rgba key) {
    ShapeRecord* r = gfx_last_shape(g);
    if (!r) return;
    g->path.close_polygon();
    r->kind = FILL_IMAGE_QUAD;
    r->image = image;
    r->image_w = w; r->image_h = h;
    r->geometry[0] = w; r->geometry[1] = h;
    r->corners[0] = key;
    image_border_rule(r, border);
}

}  // namespace draw
