// Paints the display list: per record the fill by kind (solid, pattern, corner colours,
// images, gradient, text, clip), then the pen stroke with arrowheads and the dashes.
// Relies on AGG's converters, span generators and renderers over the image pixel format.
#include <cmath>
#include <vector>
#include "agg_conv_transform.h"
#include "agg_conv_curve.h"
#include "agg_conv_stroke.h"
#include "agg_conv_dash.h"
#include "agg_conv_marker.h"
#include "agg_conv_segmentator.h"
#include "agg_vcgen_markers_term.h"
#include "agg_scanline_p.h"
#include "agg_span_allocator.h"
#include "agg_span_converter.h"
#include "agg_span_gouraud_rgba.h"
#include "agg_span_gradient.h"
#include "agg_span_image_filter_rgba.h"
#include "agg_span_interpolator_linear.h"
#include "agg_image_accessors.h"
#include "agg_trans_perspective.h"
#include "agg_renderer_outline_image.h"
#include "agg_rasterizer_outline_aa.h"
#include "agg_pattern_filters_rgba.h"
#include "draw/render.h"
#include "draw/text.h"

namespace draw {

typedef agg::conv_transform<agg::path_storage> PathTransform;
typedef agg::conv_curve<PathTransform> PathChain;
typedef agg::span_interpolator_linear<agg::trans_affine> LinearInterpolator;
typedef agg::span_allocator<Color> SpanAllocator;

// The arrowheads at the two ends of a stroked path, in the marker's frame (x towards the line).
class Arrowheads {
public:
    struct End { double d[4]; bool on; int shape; };
    End ends[2] = {};   // 0 the path's start, 1 its end
    void rewind(unsigned id) {
        m_count = 0; m_index = 0;
        const End& e = ends[id ? 1 : 0];
        if (!e.on) return;
        const double* d = e.d;
        if (e.shape == 1) {
            add(-d[0], 0); add(d[1] + d[3], -d[2]); add(d[1], 0); add(d[1] + d[3], d[2]);
        } else {
            add(d[0], 0); add(d[0] - d[3], d[2]); add(-d[1] - d[3], d[2]); add(-d[1], 0);
            add(-d[1] - d[3], -d[2]); add(d[0] - d[3], -d[2]);
        }
    }
    unsigned vertex(double* x, double* y) {
        if (m_index < m_count) {
            *x = m_x[m_index]; *y = m_y[m_index];
            return m_index++ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
        }
        if (m_index == m_count && m_count) { m_index++; *x = *y = 0; return (unsigned)agg::path_cmd_end_poly | agg::path_flags_close | agg::path_flags_ccw; }
        return agg::path_cmd_stop;
    }
    void set(int which, int style, double v) {
        End& e = ends[which];
        if (style == 0) { e.on = false; return; }
        if (style == 1) { e.on = true; e.shape = 1; e.d[0] = e.d[1] = 4 * v; e.d[2] = 3 * v; e.d[3] = 2 * v; }
        else if (style == 2) { e.on = true; e.shape = 2; e.d[0] = v; e.d[1] = 1.5 * v; e.d[2] = 3 * v; e.d[3] = 5 * v; }
    }
private:
    void add(double x, double y) { m_x[m_count] = x; m_y[m_count] = y; m_count++; }
    double m_x[6], m_y[6];
    unsigned m_count = 0, m_index = 0;
};

struct GammaLookup {
    const uint8_t* table;
    double operator()(double x) const { int i = (int)(x * 255.0 + 0.5); return table[i < 0 ? 0 : i > 255 ? 255 : i] / 255.0; }
};

// The source's fill pattern: tiled with wrap-around in both directions.
class PatternSource {
public:
    PatternSource(const uint32_t* px, int w, int h) : m_px(px), m_w(w), m_h(h) {}
    unsigned width() const { return m_w; }
    unsigned height() const { return m_h; }
    Color pixel(int x, int y) const { return pix_read(m_px[(size_t)y * m_w + x]); }
private:
    const uint32_t* m_px; int m_w, m_h;
};

// Per-pixel perspective sampling. Near the transform's horizon positions run off to infinity:
// they are held far outside the image, where the filters find nothing or an edge pixel.
class PerspectiveInterpolator {
public:
    enum { subpixel_shift = 8, subpixel_scale = 1 << subpixel_shift };
    explicit PerspectiveInterpolator(const agg::trans_perspective& t) : m_t(&t) {}
    void begin(double x, double y, unsigned) { m_x = x; m_y = y; }
    void operator++() { m_x += 1.0; }
    void coordinates(int* x, int* y) const {
        double tx = m_x, ty = m_y;
        m_t->transform(&tx, &ty);
        *x = held(tx);
        *y = held(ty);
    }
private:
    static int held(double v) {
        const double limit = 1e6;   // pixels; times 256 well inside 32 bits
        if (!(v > -limit)) v = -limit;   // also NaN
        if (v > limit) v = limit;
        return agg::iround(v * (int)subpixel_scale);
    }
    const agg::trans_perspective* m_t;
    double m_x = 0, m_y = 0;
};

static bool near_identity(const agg::trans_affine& m) {
    return std::fabs(m.sx - 1) <= 1e-14 && std::fabs(m.shy) <= 1e-14 && std::fabs(m.shx) <= 1e-14 &&
           std::fabs(m.sy - 1) <= 1e-14 && std::fabs(m.tx) <= 1e-14 && std::fabs(m.ty) <= 1e-14;
}

// An inverse that maps device pixels back; false when the matrix has none.
static bool invert_checked(agg::trans_affine& m) {
    double d = m.determinant();
    if (!std::isfinite(d) || std::fabs(d) < 1e-12) return false;
    m.invert();
    return std::isfinite(m.sx) && std::isfinite(m.sy) && std::isfinite(m.shx) && std::isfinite(m.shy) &&
           std::isfinite(m.tx) && std::isfinite(m.ty);
}

// Coordinates of the record's vertices through the chain, shifted by offset.
static std::vector<double> gfx_path_points(PathChain& chain, unsigned start, double offset) {
    std::vector<double> pts;
    chain.rewind(start);
    double x, y;
    unsigned cmd;
    while (!agg::is_stop(cmd = chain.vertex(&x, &y))) {
        if (agg::is_vertex(cmd)) { pts.push_back(x + offset); pts.push_back(y + offset); }
    }
    return pts;
}

// Blends an untransformed image at (x, y) inside the clip box; walks backwards when the
// source may lie under the target (drawing an image into itself).
static void blit_image(ImagePixelFormat& pf, const RendererBase& ren, const uint32_t* src, int w, int h,
                       int x, int y, bool same_image) {
    int x1 = std::max(x, ren.xmin()), y1 = std::max(y, ren.ymin());
    int x2 = std::min(x + w - 1, ren.xmax()), y2 = std::min(y + h - 1, ren.ymax());
    if (x1 > x2 || y1 > y2) return;
    bool rows_back = same_image && y > 0, cols_back = same_image && x > 0;
    for (int k = 0; k <= y2 - y1; k++) {
        int ty = rows_back ? y2 - k : y1 + k;
        for (int j = 0; j <= x2 - x1; j++) {
            int tx = cols_back ? x2 - j : x1 + j;
            uint32_t s = src[(size_t)(ty - y) * w + (tx - x)];
            pix_blend_plain(pf.pix_ptr(tx, ty), (s >> 16) & 255, (s >> 8) & 255, s & 255, 255 - (s >> 24));
        }
    }
}

template <class Source, class Interpolator, class Filter>
static void paint_sampled(Rasterizer& ras, agg::scanline_u8& sl, RendererBase& ren, Source& src,
                          Interpolator& interp) {
    Filter filter(src, interp);
    TransparencyToAlpha flip;
    agg::span_converter<Filter, TransparencyToAlpha> conv(filter, flip);
    SpanAllocator alloc;
    agg::render_scanlines_aa(ras, sl, ren, alloc, conv);
}

// An image through an interpolator: nearest (clipped, plain blender) or bilinear (mirrored,
// premultiplied blender).
template <class Interpolator>
static void paint_image(Rasterizer& ras, agg::scanline_u8& sl, RendererBase& ren, ImagePixelFormat& pf,
                        const uint32_t* px, int w, int h, int filter, Interpolator& interp) {
    ImageSource src(px, w, h);
    if (filter == 0) {
        typedef agg::image_accessor_clip<ImageSource> Accessor;
        Accessor acc(src, Color(0, 0, 0, 255));   // raw T 255: outside paints nothing
        paint_sampled<Accessor, Interpolator, agg::span_image_filter_rgba_nn<Accessor, Interpolator>>(
            ras, sl, ren, acc, interp);
    } else {
        typedef agg::image_accessor_wrap<ImageSource, agg::wrap_mode_reflect_auto_pow2,
                                         agg::wrap_mode_reflect_auto_pow2> Accessor;
        Accessor acc(src);
        pf.premultiplied(true);
        paint_sampled<Accessor, Interpolator, agg::span_image_filter_rgba_bilinear<Accessor, Interpolator>>(
            ras, sl, ren, acc, interp);
        pf.premultiplied(false);
    }
}

// A generator of image pixels through the scanlines. The packed scanline keeps a run of one
// cover as one span; a generator sees the spans as render_scanlines_aa over the unpacked
// scanline did, each run of touching spans whole, and its pixels are cut to the clip box.
template <class Generator>
static void paint_pixels(Rasterizer& ras, agg::scanline_p8& sl, RendererBase& ren, ImagePixelFormat& pf,
                         Generator& gen) {
    if (!ras.rewind_scanlines()) return;
    sl.reset(ras.min_x(), ras.max_x());
    const bool opaque = gen.opaque();
    while (ras.sweep_scanline(sl)) {
        int y = sl.y();
        if (y < ren.ymin() || y > ren.ymax()) continue;
        agg::scanline_p8::const_iterator span = sl.begin(), end = span + sl.num_spans();
        while (span != end) {
            agg::scanline_p8::const_iterator last = span + 1;
            int run_x = span->x, run_end = span->x + std::abs((int)span->len);
            while (last != end && last->x == run_end) run_end += std::abs((int)(last++)->len);
            const uint32_t* pixels = gen.generate(run_x, y, (unsigned)(run_end - run_x));
            for (; span != last; ++span) {
                int x = span->x, len = std::abs((int)span->len);
                bool one_cover = span->len < 0;
                const agg::int8u* covers = span->covers;
                const uint32_t* from = pixels + (x - run_x);
                if (x < ren.xmin()) {
                    int d = ren.xmin() - x;
                    len -= d;
                    if (len <= 0) continue;
                    if (!one_cover) covers += d;
                    from += d;
                    x = ren.xmin();
                }
                if (x + len > ren.xmax()) {
                    len = ren.xmax() - x + 1;
                    if (len <= 0) continue;
                }
                if (one_cover) pf.blend_pixel_hline(x, y, (unsigned)len, from, *covers, opaque);
                else pf.blend_pixel_hspan(x, y, (unsigned)len, from, covers);
            }
        }
    }
}

// A rectangle on whole device pixels: columns x1 to x2 - 1, rows y1 to y2 - 1.
struct PixelRect { int x1, y1, x2, y2; };

// Whether the record's outline through m is one rectangle with its corners on whole pixels,
// cut by the rasterizer's box (whole too). Such an outline covers each of its rows in one span
// of the full cover, which the rows can be painted with, without the rasterizer.
static bool whole_pixel_rect(const agg::path_storage& path, unsigned start, const agg::trans_affine& m,
                             const double* box, PixelRect* out) {
    double x[4], y[4];
    unsigned n = 0, i = start;
    for (; i < path.total_vertices(); i++) {
        double vx, vy;
        unsigned cmd = path.vertex(i, &vx, &vy);
        if (agg::is_stop(cmd)) break;
        if (agg::is_end_poly(cmd) && n == 4) continue;
        if (n == 4 || (n == 0 ? !agg::is_move_to(cmd) : !agg::is_line_to(cmd))) return false;
        m.transform(&vx, &vy);
        if (!(std::fabs(vx) < 1e9 && std::fabs(vy) < 1e9) || vx != std::floor(vx) || vy != std::floor(vy)) return false;
        x[n] = vx;
        y[n] = vy;
        n++;
    }
    if (n != 4) return false;
    bool across = y[0] == y[1] && x[1] == x[2] && y[2] == y[3] && x[3] == x[0];
    bool down = x[0] == x[1] && y[1] == y[2] && x[2] == x[3] && y[3] == y[0];
    if (!across && !down) return false;
    double x1 = std::min(x[0], x[2]), x2 = std::max(x[0], x[2]), y1 = std::min(y[0], y[2]), y2 = std::max(y[0], y[2]);
    if (x1 == x2 || y1 == y2) return false;
    for (int k = 0; k < 4; k++)
        if (box[k] != std::floor(box[k]) || !(std::fabs(box[k]) < 1e9)) return false;
    x1 = std::max(x1, box[0]);
    y1 = std::max(y1, box[1]);
    x2 = std::min(x2, box[2]);
    y2 = std::min(y2, box[3]);
    if (x1 > x2) x1 = x2;
    if (y1 > y2) y1 = y2;
    *out = {(int)x1, (int)y1, (int)x2, (int)y2};
    return true;
}

// Through the packed scanline, as render_scanlines paints a colour: a run of one cover is one
// fill of the row. The row below is asked for ahead, near where this one starts: the outline
// of a steep line steps into it next, and its pixels lie a whole row away in memory.
static void paint_solid(Rasterizer& ras, agg::scanline_p8& sl, RendererBase& ren, Rgba c) {
    if (!ras.rewind_scanlines()) return;
    sl.reset(ras.min_x(), ras.max_x());
    const Color colour(c.r, c.g, c.b, c.a);
    while (ras.sweep_scanline(sl)) {
        int y = sl.y();
        agg::scanline_p8::const_iterator span = sl.begin();
        if (y + 1 >= ren.ymin() && y + 1 <= ren.ymax() && span->x >= ren.xmin() && span->x <= ren.xmax())
            __builtin_prefetch(ren.ren().pix_ptr(span->x, y + 1), 1);
        for (unsigned spans = sl.num_spans(); spans; spans--, ++span) {
            int x = span->x;
            if (span->len > 0) ren.blend_solid_hspan(x, y, (unsigned)span->len, colour, span->covers);
            else ren.blend_hline(x, y, (unsigned)(x - span->len - 1), colour, *span->covers);
        }
    }
}

// A whole-pixel rectangle's rows, each one span of the rasterizer's full cover.
static void paint_solid_rect(const PixelRect& rect, unsigned cover, RendererBase& ren, Rgba c) {
    if (!cover || rect.x1 >= rect.x2) return;
    Color colour(c.r, c.g, c.b, c.a);
    for (int y = rect.y1; y < rect.y2; y++) ren.blend_hline(rect.x1, y, rect.x2 - 1, colour, (agg::int8u)cover);
}

template <class Generator>
static void paint_pixels_rect(const PixelRect& rect, unsigned cover, RendererBase& ren, ImagePixelFormat& pf,
                              Generator& gen) {
    if (!cover || rect.x1 >= rect.x2) return;
    const bool opaque = gen.opaque();
    for (int y = std::max(rect.y1, ren.ymin()); y < rect.y2 && y <= ren.ymax(); y++) {
        int x = rect.x1, len = rect.x2 - rect.x1;
        const uint32_t* from = gen.generate(x, y, (unsigned)len);
        if (x < ren.xmin()) {
            int d = ren.xmin() - x;
            len -= d;
            if (len <= 0) continue;
            from += d;
            x = ren.xmin();
        }
        if (x + len > ren.xmax()) {
            len = ren.xmax() - x + 1;
            if (len <= 0) continue;
        }
        pf.blend_pixel_hline(x, y, (unsigned)len, from, cover, opaque);
    }
}

static double path_length(PathChain& chain, unsigned start) {
    double len = 0, lx = 0, ly = 0, x, y;
    unsigned cmd;
    chain.rewind(start);
    while (!agg::is_stop(cmd = chain.vertex(&x, &y))) {
        if (agg::is_line_to(cmd)) len += std::hypot(x - lx, y - ly);
        if (agg::is_vertex(cmd)) { lx = x; ly = y; }
    }
    return len;
}

constexpr double DASHES_PER_RECORD = 200000;

// Geometry beyond this many pixels from the origin is no picture but a way to make curve
// flattening and the fixed-point rasterizer run away: such a record is not painted.
static const double DEVICE_LIMIT = 1e9;
// Sample positions go to the image filters as 1/256 pixel in 32 bits.
static const double SAMPLE_LIMIT = 8e6;

// Corner colours and pen images work in 1/256 pixel in 32 bits: a tighter bound.
static const double FIXED_LIMIT = 4e6;

static bool record_in_range(const agg::path_storage& path, unsigned start, const agg::trans_affine& m,
                            double limit) {
    for (unsigned i = start; i < path.total_vertices(); i++) {
        double x, y;
        unsigned cmd = path.vertex(i, &x, &y);
        if (agg::is_stop(cmd)) break;
        if (!agg::is_vertex(cmd)) continue;
        m.transform(&x, &y);
        if (!(std::fabs(x) < limit && std::fabs(y) < limit)) return false;
    }
    return true;
}

// Whether every vertex of a pen-image outline is near enough for its 24.8 fixed point.
template <class Source> static bool pieces_in_range(Source& source, unsigned start) {
    source.rewind(start);
    double x, y;
    unsigned cmd;
    while (!agg::is_stop(cmd = source.vertex(&x, &y)))
        if (agg::is_vertex(cmd) && !(std::fabs(x) < 1e5 && std::fabs(y) < 1e5)) return false;
    return true;
}

// Whether every pixel of the clip box maps through inv to a position the filters can hold.
static bool samples_in_range(const agg::trans_affine& inv, const RendererBase& ren) {
    const double xs[2] = {(double)ren.xmin(), ren.xmax() + 1.0}, ys[2] = {(double)ren.ymin(), ren.ymax() + 1.0};
    for (double x0 : xs)
        for (double y0 : ys) {
            double x = x0, y = y0;
            inv.transform(&x, &y);
            if (!(std::fabs(x) < SAMPLE_LIMIT && std::fabs(y) < SAMPLE_LIMIT)) return false;
        }
    return true;
}

int render_shapes(GraphicsContext* g) {
    int width = (int)g->target.width, height = (int)g->target.height;
    agg::rendering_buffer rb;
    rb.attach((agg::int8u*)g->pixels, width, height, width * 4);
    ImagePixelFormat pf(rb);
    RendererBase ren(pf);
    Rasterizer ras;
    agg::scanline_u8 sl;
    agg::scanline_p8 packed;
    if (width <= 0 || height <= 0 || !g->pixels) ren.clip_box(1, 1, 0, 0);
    else ren.clip_box(0, 0, width - 1, height - 1);
    ras.clip_box(0, 0, width, height);
    double ras_box[4] = {0, 0, (double)width, (double)height};   // as the rasterizer has it
    uint8_t aliased[256];
    for (int i = 0; i < 256; i++) aliased[i] = i ? 255 : 0;
    RenderTarget target = {&ren, &ras, &sl, g->gamma_table};
    Arrowheads arrows;
    int painted = 0;
    const uint8_t* rasterizer_gamma = nullptr;
    PixelRect rect;

    for (ShapeRecord& r : g->records) {
        painted++;
        if (r.kind == FILL_CLIP) {
            double x1 = r.geometry[0], y1 = r.geometry[1], x2 = r.geometry[2], y2 = r.geometry[3];
            auto clampi = [](double v) { return v < -2e9 ? -2000000000 : v > 2e9 ? 2000000000 : (int)v; };
            int ix1 = clampi(x1), iy1 = clampi(y1), ix2 = clampi(x2), iy2 = clampi(y2);
            if (ix1 > ix2) std::swap(ix1, ix2);
            if (iy1 > iy2) std::swap(iy1, iy2);
            if (!ren.clip_box(ix1, iy1, ix2, iy2)) ren.clip_box(1, 1, 0, 0);
            if (width <= 0 || height <= 0) ren.clip_box(1, 1, 0, 0);
            // The rasterizer's box also stops at the image: nothing beyond it can be painted,
            // and a box larger than the image would only make cells for nothing.
            double bx1 = std::max(std::min(x1, x2), 0.0), by1 = std::max(std::min(y1, y2), 0.0);
            double bx2 = std::min(std::max(x1, x2), (double)width), by2 = std::min(std::max(y1, y2), (double)height);
            if (bx1 > bx2) bx1 = bx2 = 0;   // no overlap: an empty box
            if (by1 > by2) by1 = by2 = 0;
            ras.clip_box(bx1, by1, bx2, by2);
            ras_box[0] = bx1; ras_box[1] = by1; ras_box[2] = bx2; ras_box[3] = by2;
            continue;
        }
        // The rasterizer's table is made again only when the record's differs from the last.
        const uint8_t* gamma_table = r.anti_alias ? g->gamma_table : aliased;
        if (gamma_table != rasterizer_gamma) {
            GammaLookup gamma = {gamma_table};
            ras.gamma(gamma);
            rasterizer_gamma = gamma_table;
        }
        if (r.kind == FILL_TEXT_ALIASED || r.kind == FILL_TEXT_AA) {
            ras.reset();
            text_render_record(r, target);   // a text whose font cannot be had paints nothing
            continue;
        }
        agg::trans_affine m = r.shape_matrix;
        if (r.pen_on) m *= agg::trans_affine_translation(0.5, 0.5);
        PathTransform transformed(g->path, m);
        PathChain chain(transformed);
        double scale = m.scale();
        double limit = r.kind == FILL_TRIANGLE || (r.pen_on && r.pen_image) ? FIXED_LIMIT : DEVICE_LIMIT;
        if (!std::isfinite(scale) || !record_in_range(g->path, r.path_start, m, limit)) continue;
        // Finer than 1/64 pixel changes nothing visible and only multiplies the vertices.
        chain.approximation_scale(scale > 0 ? std::min(scale, 64.0) : 1.0);
        chain.angle_tolerance(0);
        ras.reset();
        ras.filling_rule(r.fill_rule == 1 ? agg::fill_even_odd : agg::fill_non_zero);

        switch (r.kind) {
        case FILL_SOLID:
            if (!r.fill_image && whole_pixel_rect(g->path, r.path_start, m, ras_box, &rect)) {
                paint_solid_rect(rect, ras.apply_gamma(255), ren, r.fill);
                break;
            }
            ras.add_path(chain, r.path_start);
            if (!r.fill_image) { paint_solid(ras, packed, ren, r.fill); break; }
            {
                agg::trans_affine inv = r.gradient_matrix;
                inv *= m;
                if (!invert_checked(inv) || !samples_in_range(inv, ren) || r.fill_w <= 0 || r.fill_h <= 0) break;
                LinearInterpolator interp(inv);
                ImageSource src(r.fill_image, r.fill_w, r.fill_h);
                typedef agg::image_accessor_wrap<ImageSource, agg::wrap_mode_repeat_auto_pow2,
                                                 agg::wrap_mode_repeat_auto_pow2> Accessor;
                Accessor acc(src);
                paint_sampled<Accessor, LinearInterpolator,
                              agg::span_image_filter_rgba_bilinear<Accessor, LinearInterpolator>>(ras, sl, ren, acc, interp);
            }
            break;
        case FILL_TRIANGLE: {
            std::vector<double> p = gfx_path_points(chain, r.path_start, 0);
            if (p.size() < 6) break;
            auto col = [](Rgba c) { return Color(c.r, c.g, c.b, c.a); };
            double d = std::max(-1e4, std::min(1e4, r.geometry[0]));
            // The outline is the generator's bevelled, dilated triangle. Its colours are spread
            // between the miter corners, which run off without bound as the triangle flattens
            // and which it turns into ints: they are found as it finds them and clamped first.
            agg::span_gouraud_rgba<Color> outline(col(r.corners[0]), col(r.corners[1]), col(r.corners[2]),
                                                  p[0], p[1], p[2], p[3], p[4], p[5], d);
            double cx[3] = {p[0], p[2], p[4]}, cy[3] = {p[1], p[3], p[5]};
            if (d != 0.0) {
                double x[6], y[6];
                agg::dilate_triangle(p[0], p[1], p[2], p[3], p[4], p[5], x, y, d);
                agg::calc_intersection(x[4], y[4], x[5], y[5], x[0], y[0], x[1], y[1], &cx[0], &cy[0]);
                agg::calc_intersection(x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], &cx[1], &cy[1]);
                agg::calc_intersection(x[2], y[2], x[3], y[3], x[4], y[4], x[5], y[5], &cx[2], &cy[2]);
            }
            for (int k = 0; k < 3; k++) {
                cx[k] = std::max(-FIXED_LIMIT, std::min(FIXED_LIMIT, cx[k]));
                cy[k] = std::max(-FIXED_LIMIT, std::min(FIXED_LIMIT, cy[k]));
            }
            agg::span_gouraud_rgba<Color> gen(col(r.corners[0]), col(r.corners[1]), col(r.corners[2]),
                                              cx[0], cy[0], cx[1], cy[1], cx[2], cy[2], 0.0);
            ras.add_path(outline);
            SpanAllocator alloc;
            agg::render_scanlines_aa(ras, sl, ren, alloc, gen);
            break;
        }
        case FILL_IMAGE: {
            std::vector<uint32_t> keyed;
            const uint32_t* px = r.image;
            int w = r.image_w, h = r.image_h;
            if (!px || w <= 0 || h <= 0) break;
            if (r.corners[0].a != 0) {
                keyed.assign(px, px + (size_t)w * h);
                uint32_t key = ((uint32_t)r.corners[0].r << 16) | ((uint32_t)r.corners[0].g << 8) | r.corners[0].b;
                for (uint32_t& p : keyed) if ((p & 0xFFFFFF) == key) p = 0xFF000000u;
                px = keyed.data();
            }
            if (near_identity(r.shape_matrix)) {
                double x = r.geometry[2], y = r.geometry[3];
                if (!(std::fabs(x) < 2e9 && std::fabs(y) < 2e9)) break;
                blit_image(pf, ren, px, w, h, (int)x, (int)y, r.image == g->pixels);
                break;
            }
            agg::trans_affine inv = agg::trans_affine_translation(r.geometry[2], r.geometry[3]);
            inv *= m;
            if (!invert_checked(inv) || !samples_in_range(inv, ren)) break;
            ras.add_path(chain, r.path_start);
            LinearInterpolator interp(inv);
            paint_image(ras, sl, ren, pf, px, w, h, r.image_filter, interp);
            break;
        }
        case FILL_IMAGE_QUAD: {
            std::vector<uint32_t> keyed;
            const uint32_t* px = r.image;
            int w = r.image_w, h = r.image_h;
            if (!px || w <= 0 || h <= 0) break;
            if (r.corners[0].a != 0) {
                keyed.assign(px, px + (size_t)w * h);
                uint32_t key = ((uint32_t)r.corners[0].r << 16) | ((uint32_t)r.corners[0].g << 8) | r.corners[0].b;
                for (uint32_t& p : keyed) if ((p & 0xFFFFFF) == key) p = 0xFF000000u;
                px = keyed.data();
            }
            std::vector<double> q = gfx_path_points(chain, r.path_start, -0.5);
            if (q.size() < 8) break;
            agg::trans_perspective tp;
            if (!tp.quad_to_rect(q.data(), 0, 0, w, h) || !tp.is_valid()) break;
            ras.add_path(chain, r.path_start);
            PerspectiveInterpolator interp(tp);
            paint_image(ras, sl, ren, pf, px, w, h, r.image_filter, interp);
            break;
        }
        case FILL_GRADIENT: {
            if (!r.gradient || !r.color_table) break;
            agg::trans_affine inv = r.gradient_matrix;
            inv *= m;
            if (!invert_checked(inv) || !samples_in_range(inv, ren)) break;
            r.gradient->set_spread(r.spread);
            double d1 = std::trunc(r.geometry[0] * 16), d2 = std::trunc(r.geometry[1] * 16);
            if (!(std::fabs(d1) < 1e8 && std::fabs(d2) < 1e8)) break;
            GradientPixels gen(inv, *r.gradient, *r.color_table, (int)d1, (int)d2);
            if (whole_pixel_rect(g->path, r.path_start, m, ras_box, &rect)) {
                paint_pixels_rect(rect, ras.apply_gamma(255), ren, pf, gen);
                break;
            }
            ras.add_path(chain, r.path_start);
            paint_pixels(ras, packed, ren, pf, gen);
            break;
        }
        default:
            break;
        }

        // The stroke stage.
        // Wider than this covers any image whole; a wider join would only cost vertices.
        double w = std::min(r.line_width * scale, 1e5);
        if (!std::isfinite(w)) continue;
        ras.reset();
        ras.filling_rule(agg::fill_non_zero);
        if (r.pen_on) {
            if (w > 1) chain.angle_tolerance(0.2);
            if (r.pen_image && r.pen_w > 0 && r.pen_h > 0) {
                typedef agg::line_image_pattern<agg::pattern_filter_bilinear_rgba8> Pattern;
                typedef agg::renderer_outline_image<RendererBase, Pattern> OutlineRenderer;
                agg::pattern_filter_bilinear_rgba8 filter;
                PatternSource src(r.pen_image, r.pen_w, r.pen_h);
                Pattern pattern(filter, src);
                OutlineRenderer outline(ren, pattern);
                outline.scale_x(1.0);
                // The outline renderer measures lines and joins in 32-bit fixed point: lines are fed
                // in pieces of at most 256 pixels, and outlines far out are not drawn. Its own line
                // clipping is left off: a line that only touches its box makes it loop for ever.
                agg::conv_segmentator<PathChain> pieces(chain);
                pieces.approximation_scale(1.0 / 256);
                if (pieces_in_range(pieces, r.path_start)) {
                    agg::rasterizer_outline_aa<OutlineRenderer> ras_outline(outline);
                    ras_outline.add_path(pieces, r.path_start);
                }
            } else {
                agg::conv_stroke<PathChain, agg::vcgen_markers_term> stroke(chain);
                stroke.width(w);
                static const agg::line_join_e joins[4] = {agg::miter_join, agg::miter_join_revert,
                                                          agg::round_join, agg::bevel_join};
                static const agg::line_cap_e caps[3] = {agg::butt_cap, agg::square_cap, agg::round_cap};
                stroke.line_join(r.line_join >= 0 && r.line_join < 4 ? joins[r.line_join] : agg::miter_join);
                stroke.line_cap(r.line_cap >= 0 && r.line_cap < 3 ? caps[r.line_cap] : agg::butt_cap);
                stroke.miter_limit(4.0);
                stroke.inner_join(agg::inner_round);
                ras.add_path(stroke, r.path_start);
                if (r.arrow_end >= 1 || r.arrow_start >= 1) {
                    double v = std::pow(w, 0.7);
                    arrows.set(1, r.arrow_end, v);
                    arrows.set(0, r.arrow_start, v);
                    agg::conv_marker<agg::vcgen_markers_term, Arrowheads> marker(stroke.markers(), arrows);
                    ras.add_path(marker);
                }
                paint_solid(ras, packed, ren, r.pen);
            }
        }
        if (r.pattern_on && r.dash_array && (int)r.dash_array[0] >= 2) {
            int count = (int)r.dash_array[0];
            double period = 0;
            for (int j = 1; j + 1 <= count; j += 2) {
                double a = r.dash_array[j] * scale, b = r.dash_array[j + 1] * scale;
                period += (a > 0 ? a : 0) + (b > 0 ? b : 0);
            }
            // Dashes with no length repeat forever: such a pattern draws nothing. A pattern far
            // finer than the path is long is widened to a bounded number of dashes.
            if (period > 1e-9 && std::isfinite(period)) {
                double stretch = 1.0, len = path_length(chain, r.path_start);
                if (len / period > DASHES_PER_RECORD) stretch = len / period / DASHES_PER_RECORD;
                agg::conv_dash<PathChain> dash(chain);
                dash.remove_all_dashes();
                for (int j = 1; j + 1 <= count; j += 2) {
                    double a = r.dash_array[j] * scale * stretch, b = r.dash_array[j + 1] * scale * stretch;
                    dash.add_dash(a > 0 ? a : 0, b > 0 ? b : 0);
                }
                agg::conv_stroke<agg::conv_dash<PathChain>> dstroke(dash);
                dstroke.width(w);
                static const agg::line_join_e joins[4] = {agg::miter_join, agg::miter_join_revert,
                                                          agg::round_join, agg::bevel_join};
                dstroke.line_join(r.dash_join >= 0 && r.dash_join < 4 ? joins[r.dash_join] : agg::miter_join);
                dstroke.line_cap(agg::butt_cap);
                dstroke.miter_limit(4.0);
                ras.reset();
                ras.add_path(dstroke, r.path_start);
                paint_solid(ras, packed, ren, r.dash);
            }
        }
    }
    return painted;
}

}  // namespace draw
