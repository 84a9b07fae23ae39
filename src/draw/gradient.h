// Gradient shapes behind one virtual interface (value of a point with the spread applied)
// and the 256-entry gradient colour table built by a cubic spline per channel.
// Relies on AGG's gradient functions, fast square root and bspline.
#pragma once
#include <cmath>
#include <cstdint>
#include <climits>
#include "agg_span_gradient.h"
#include "agg_bspline.h"
#include "draw/pixfmt.h"

namespace agg {

class gradient_polymorphic_wrapper_base {
public:
    virtual ~gradient_polymorphic_wrapper_base() {}
    virtual int calculate(int x, int y, int d) const = 0;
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
};

template <class G> class gradient_polymorphic_wrapper : public gradient_polymorphic_wrapper_base {
public:
    gradient_polymorphic_wrapper() : m_spread(0) {}
    int calculate(int x, int y, int d) const override {
        if (d == 0) d = 1;
        int64_t v = G::calculate(x, y, d);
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
    void set_spread(int mode) override { m_spread = mode; }
private:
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
}

// The gradient span generator: the value of each pixel centre through the inverse matrix,
// in 1/16 pixel, turned into a table index in 64-bit arithmetic (far values do not wrap).
template <class Interpolator> class GradientSpan {
public:
    GradientSpan(Interpolator& interpolator, const agg::gradient_polymorphic_wrapper_base& shape,
                 const GradientColorTable& table, int d1, int d2)
        : m_interpolator(&interpolator), m_shape(&shape), m_table(&table), m_d1(d1), m_d2(d2) {}
    void prepare() {}
    void generate(Color* span, int x, int y, unsigned len) {
        const int shift = Interpolator::subpixel_shift - 4;
        int64_t dd = (int64_t)m_d2 - m_d1;
        if (dd < 1) dd = 1;
        m_interpolator->begin(x + 0.5, y + 0.5, len);
        for (unsigned i = 0; i < len; i++, ++*m_interpolator) {
            int px, py;
            m_interpolator->coordinates(&px, &py);
            int64_t v = m_shape->calculate(px >> shift, py >> shift, m_d2);
            int64_t index = (v - m_d1) * 256 / dd;
            span[i] = (*m_table)[index < 0 ? 0 : index > 255 ? 255 : (unsigned)index];
        }
    }
private:
    Interpolator* m_interpolator;
    const agg::gradient_polymorphic_wrapper_base* m_shape;
    const GradientColorTable* m_table;
    int m_d1, m_d2;
};

}  // namespace draw
