// Gradient shapes behind one virtual interface (value of a point with the spread applied)
// and the 256-entry gradient colour table built by a cubic spline per channel.
// Relies on AGG's gradient functions, fast square root and bspline.
#pragma once
#include <cmath>
#include <cstdint>
#include <climits>
#include <algorithm>
#include <vector>
#include "agg_span_gradient.h"
#include "agg_bspline.h"
#include "agg_dda_line.h"
#include "draw/pixfmt.h"

namespace agg {

class gradient_polymorphic_wrapper_base {
public:
    virtual ~gradient_polymorphic_wrapper_base() {}
    virtual int calculate(int x, int y, int d) const = 0;
    // The values of a span whose subpixel positions run from (x1, y1) to (x2, y2) as the linear
    // span interpolator steps them, each position shifted down by shift first.
    virtual void calculate_span(int x1, int y1, int x2, int y2, unsigned len, int shift, int d, int* out) const = 0;
    // Whether the value reads the x position alone.
    virtual bool x_only() const = 0;
    virtual void set_spread(int mode) = 0;
};

// Circle in unsigned arithmetic, so that far points do not overflow into negative squares.
struct gradient_circle_unsigned {
    static int calculate(int x, int y, int) {
        unsigned ux = (unsigned)x, uy = (unsigned)y;
        return (int)fast_sqrt(ux * ux + uy * uy);
    }
};

// A full turn from -pi: the colours run once round the centre over the range 0 to 360.
struct gradient_conic_turn {
    static int calculate(int x, int y, int d) {
        double t = (std::atan2((double)y, (double)x) + pi) / (2.0 * pi);
        double v = t * 3.31776e7 / d;
        if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT_MIN;
        return (int)v;
    }
};

struct gradient_xy_guarded {
    static int calculate(int x, int y, int d) { return (int)((int64_t)std::abs(x) * std::abs(y) / d); }
};

struct gradient_sqrt_xy_unsigned {
    static int calculate(int x, int y, int) {
        return (int)fast_sqrt((unsigned)std::abs(x) * (unsigned)std::abs(y));
    }
};

struct gradient_diamond_plain {
    static int calculate(int x, int y, int) { int ax = std::abs(x), ay = std::abs(y); return ax > ay ? ax : ay; }
};

struct gradient_x_plain {
    static int calculate(int x, int, int) { return x; }
    enum { reads_x_only = 1 };
};

template <class G, class = void> struct gradient_reads_x_only { enum { value = 0 }; };
template <class G> struct gradient_reads_x_only<G, decltype(void(G::reads_x_only))> { enum { value = 1 }; };

template <class G> class gradient_polymorphic_wrapper : public gradient_polymorphic_wrapper_base {
public:
    gradient_polymorphic_wrapper() : m_spread(0) {}
    int calculate(int x, int y, int d) const override {
        if (d == 0) d = 1;
        return spread(G::calculate(x, y, d), d);
    }
    void calculate_span(int x1, int y1, int x2, int y2, unsigned len, int shift, int d, int* out) const override {
        if (d == 0) d = 1;
        dda2_line_interpolator lx(x1, x2, len), ly(y1, y2, len);
        if (m_spread == 0) {
            for (unsigned i = 0; i < len; i++, ++lx, ++ly) out[i] = (int)(int64_t)G::calculate(lx.y() >> shift, ly.y() >> shift, d);
            return;
        }
        for (unsigned i = 0; i < len; i++, ++lx, ++ly) out[i] = spread(G::calculate(lx.y() >> shift, ly.y() >> shift, d), d);
    }
    bool x_only() const override { return gradient_reads_x_only<G>::value; }
    void set_spread(int mode) override { m_spread = mode; }
private:
    int spread(int64_t v, int d) const {
        if (m_spread == 1) {
            v %= d;
            if (v < 0) v += d;
        } else if (m_spread == 2) {
            int64_t d2 = 2 * (int64_t)d;
            v %= d2;
            if (v < 0) v += d2;
            if (v >= d) v = d2 - v;
        }
        return (int)v;
    }
    int m_spread;
};

}  // namespace agg

namespace draw {

// Six instances per context, by type number: radial conic diamond linear diagonal cubic.
struct GradientShapes {
    agg::gradient_polymorphic_wrapper<agg::gradient_circle_unsigned> circle;
    agg::gradient_polymorphic_wrapper<agg::gradient_conic_turn> conic;
    agg::gradient_polymorphic_wrapper<agg::gradient_diamond_plain> diamond;
    agg::gradient_polymorphic_wrapper<agg::gradient_x_plain> x;
    agg::gradient_polymorphic_wrapper<agg::gradient_xy_guarded> xy;
    agg::gradient_polymorphic_wrapper<agg::gradient_sqrt_xy_unsigned> sqrt_xy;
    agg::gradient_polymorphic_wrapper_base* by_type(int type) {
        switch (type) {
        case 1: return &conic;
        case 2: return &diamond;
        case 3: return &x;
        case 4: return &xy;
        case 5: return &sqrt_xy;
        default: return &circle;
        }
    }
};

struct GradientColorTable {
    Color colors[256];
    const uint8_t* index_map;   // the context's identity map
    uint32_t pixels[256];       // the colours through the map as image pixels (0xTTRRGGBB)
    bool opaque;                // every colour is
    unsigned size() const { return 256; }
    const Color& operator[](unsigned i) const { return colors[index_map[i]]; }
};

// buffer: a count byte, then count colours of red, green, blue, transparency.
inline void gradient_build_table(GradientColorTable* table, const uint8_t* buffer, const uint8_t* index_map) {
    table->index_map = index_map;
    unsigned n = buffer[0];
    const uint8_t* c = buffer + 1;
    double xs[256], ys[4][256];
    for (unsigned i = 0; i < n; i++) {
        xs[i] = n > 1 ? (double)i / (n - 1) : 0.0;
        for (int ch = 0; ch < 4; ch++) ys[ch][i] = c[i * 4 + ch] / 255.0;
    }
    agg::bspline splines[4];
    if (n >= 3)
        for (int ch = 0; ch < 4; ch++) splines[ch].init((int)n, xs, ys[ch]);
    for (int p = 0; p < 256; p++) {
        double t = p / 255.0, v[4];
        for (int ch = 0; ch < 4; ch++) {
            if (n >= 3) v[ch] = splines[ch].get(t);
            else if (n == 2) v[ch] = ys[ch][0] + (ys[ch][1] - ys[ch][0]) * t;
            else v[ch] = n == 1 ? ys[ch][0] : 0.0;
        }
        uint8_t rgb[3];
        for (int ch = 0; ch < 3; ch++)
            rgb[ch] = v[ch] < 0 ? 0 : v[ch] > 1 ? 255 : (uint8_t)(v[ch] * 255);
        double f = v[3];
        uint8_t alpha = f < 0 ? 255 : f > 1 ? 0 : (uint8_t)(255 - (int)(f * 255));
        table->colors[p] = Color(rgb[0], rgb[1], rgb[2], alpha);
    }
    table->opaque = true;
    for (int p = 0; p < 256; p++) {
        const Color& c = (*table)[p];
        table->pixels[p] = (uint32_t)(255 - c.a) << 24 | (uint32_t)c.r << 16 | (uint32_t)c.g << 8 | c.b;
        if (c.a != 255) table->opaque = false;
    }
}

// The gradient's pixels of a span: the value of each pixel centre through the inverse matrix,
// in 1/16 pixel, stepped as AGG's linear span interpolator steps it, turned into a table index
// as (value - d1) * 256 / (d2 - d1) in 64 bits (far values do not wrap). A value of the x
// position alone repeats a span of the same positions, as down the rows of an upright linear
// gradient, and makes one colour of a span whose x does not change.
class GradientPixels {
public:
    enum { subpixel_shift = 8, value_shift = subpixel_shift - 4 };
    GradientPixels(const agg::trans_affine& inverse, const agg::gradient_polymorphic_wrapper_base& shape,
                   const GradientColorTable& table, int d1, int d2)
        : m_inverse(inverse), m_shape(&shape), m_table(&table), m_d1(d1), m_d2(d2) {
        m_dd = (int64_t)d2 - d1;
        if (m_dd < 1) m_dd = 1;
        m_reciprocal = 1.0 / (double)m_dd;
    }
    bool opaque() const { return m_table->opaque; }

    // The span's pixels, good until the next call.
    const uint32_t* generate(int x, int y, unsigned len) {
        if (m_pixels.size() < len) { m_pixels.resize(len); m_values.resize(len); m_key_len = 0; }
        int x1, y1, x2, y2;
        ends(x + 0.5, y + 0.5, len, &x1, &y1, &x2, &y2);
        if (m_shape->x_only()) {
            if (m_key_len == len && m_key_x == x && m_key_x1 == x1 && m_key_x2 == x2) return m_pixels.data();
            m_key_len = len; m_key_x = x; m_key_x1 = x1; m_key_x2 = x2;
            if (x1 == x2) {   // one position: one colour
                m_shape->calculate_span(x1, y1, x2, y2, 1, value_shift, m_d2, m_values.data());
                std::fill_n(m_pixels.data(), len, m_table->pixels[index(m_values[0])]);
                return m_pixels.data();
            }
        }
        m_shape->calculate_span(x1, y1, x2, y2, len, value_shift, m_d2, m_values.data());
        for (unsigned i = 0; i < len; i++) m_pixels[i] = m_table->pixels[index(m_values[i])];
        return m_pixels.data();
    }

private:
    // The subpixel positions of the span's two ends, as the interpolator's begin finds them.
    void ends(double x, double y, unsigned len, int* x1, int* y1, int* x2, int* y2) const {
        double tx = x, ty = y;
        m_inverse.transform(&tx, &ty);
        *x1 = agg::iround(tx * (1 << subpixel_shift));
        *y1 = agg::iround(ty * (1 << subpixel_shift));
        tx = x + len;
        ty = y;
        m_inverse.transform(&tx, &ty);
        *x2 = agg::iround(tx * (1 << subpixel_shift));
        *y2 = agg::iround(ty * (1 << subpixel_shift));
    }
    // (v - d1) * 256 / dd cut to the table, the quotient found through the reciprocal and
    // corrected to the exact one.
    unsigned index(int v) const {
        int64_t n = ((int64_t)v - m_d1) * 256;
        if (n < m_dd) return 0;
        if (n >= 255 * m_dd) return 255;
        int64_t q = (int64_t)((double)n * m_reciprocal);
        if (q * m_dd > n) q--;
        else if ((q + 1) * m_dd <= n) q++;
        return (unsigned)q;
    }
    agg::trans_affine m_inverse;
    const agg::gradient_polymorphic_wrapper_base* m_shape;
    const GradientColorTable* m_table;
    int m_d1, m_d2;
    int64_t m_dd;
    double m_reciprocal;
    std::vector<uint32_t> m_pixels;
    std::vector<int> m_values;
    unsigned m_key_len = 0;   // the span m_pixels holds for an x-only value; 0 none
    int m_key_x = 0, m_key_x1 = 0, m_key_x2 = 0;
};

}  // namespace draw
