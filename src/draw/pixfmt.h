// The draw renderer's pixel format over image! pixels (0xTTRRGGBB, T transparency) with the
// plain and premultiplied blenders, and a read-only source format for sampled images.
// Relies on AGG's colour type and pixel-format concept (the templates call these members).
#pragma once
#include <cstdint>
#include <cstring>
#include <cwchar>
#include "agg_basics.h"
#include "agg_color_rgba.h"
#include "agg_rendering_buffer.h"

// AGG defines its sRGB tables in its header, and every file that includes it built them at
// start (a thousand pow calls) for colours this renderer never converts: they are declared
// here and defined nowhere, so a use would fail to link instead of costing every start.
template <> agg::sRGB_lut<float> agg::sRGB_conv_base<float>::lut;
template <> agg::sRGB_lut<agg::int16u> agg::sRGB_conv_base<agg::int16u>::lut;

namespace draw {

typedef agg::rgba8 Color;

// Reads a pixel as a colour: alpha is 255 - T.
inline Color pix_read(uint32_t p) {
    return Color((p >> 16) & 255, (p >> 8) & 255, p & 255, 255 - (p >> 24));
}

// Plain rule: a is the effective alpha (0 to 255) of source channels r, g, b.
inline void pix_blend_plain(uint8_t* p, unsigned r, unsigned g, unsigned b, unsigned a) {
    if (a == 0) return;
    if (a == 255) { p[0] = (uint8_t)b; p[1] = (uint8_t)g; p[2] = (uint8_t)r; p[3] = 0; return; }
    int ia = (int)a;
    p[0] = (uint8_t)(((p[0] << 8) + ((int)b - p[0]) * ia) >> 8);
    p[1] = (uint8_t)(((p[1] << 8) + ((int)g - p[1]) * ia) >> 8);
    p[2] = (uint8_t)(((p[2] << 8) + ((int)r - p[2]) * ia) >> 8);
    int t = p[3];
    p[3] = (uint8_t)(t - ia - ((ia * (t - 255)) >> 8));   // arithmetic shift: floor
}

inline unsigned pix_clamp(unsigned v) { return v > 255 ? 255 : v; }

// The length of the run of full covers (255) that starts the covers, at most len.
inline unsigned pix_full_run(const agg::int8u* covers, unsigned len) {
    unsigned i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t word;
        std::memcpy(&word, covers + i, 8);
        if (word != ~(uint64_t)0) break;
    }
    while (i < len && covers[i] == 255) i++;
    return i;
}

// Image pixels are 32-bit words, as wide as the C library's wide characters, whose filler
// is the library's fastest store of a repeated word.
static_assert(sizeof(wchar_t) == 4, "pixels are filled as wide characters");
inline void pix_fill(uint8_t* p, unsigned len, uint32_t pixel) {
    if (len < 16) {
        for (unsigned i = 0; i < len; i++) std::memcpy(p + i * 4, &pixel, 4);
        return;
    }
    std::wmemset((wchar_t*)p, (wchar_t)pixel, len);
}

// Premultiplied rule for a source of alpha ca painted with coverage cover.
inline void pix_blend_pre(uint8_t* p, unsigned r, unsigned g, unsigned b, unsigned ca, unsigned cover) {
    if (ca == 0) return;
    if (cover == 255) {
        if (ca == 255) { p[0] = (uint8_t)b; p[1] = (uint8_t)g; p[2] = (uint8_t)r; p[3] = 0; return; }
        unsigned m = 255 - ca;
        // A source that is not really premultiplied may overflow a byte: it saturates.
        p[0] = (uint8_t)pix_clamp(b + ((p[0] * m) >> 8));
        p[1] = (uint8_t)pix_clamp(g + ((p[1] * m) >> 8));
        p[2] = (uint8_t)pix_clamp(r + ((p[2] * m) >> 8));
        p[3] = (uint8_t)((m * p[3]) >> 8);
        return;
    }
    unsigned k = cover + 1;
    unsigned c = 255 - ((ca * k) >> 8);
    p[0] = (uint8_t)pix_clamp((k * b + p[0] * c) >> 8);
    p[1] = (uint8_t)pix_clamp((k * g + p[1] * c) >> 8);
    p[2] = (uint8_t)pix_clamp((k * r + p[2] * c) >> 8);
    p[3] = (uint8_t)((c * p[3]) >> 8);
}

// The target format. Row starts come from an AGG rendering buffer over the image.
class ImagePixelFormat {
public:
    typedef Color color_type;
    typedef agg::order_bgra order_type;
    typedef agg::int8u value_type;
    typedef agg::int32u calc_type;
    typedef agg::rendering_buffer::row_data row_data;
    enum { pix_width = 4, base_shift = 8, base_scale = 256, base_mask = 255 };

    explicit ImagePixelFormat(agg::rendering_buffer& rb) : m_rb(&rb), m_premultiplied(false) {}
    void premultiplied(bool on) { m_premultiplied = on; }

    unsigned width() const { return m_rb->width(); }
    unsigned height() const { return m_rb->height(); }
    int stride() const { return m_rb->stride(); }
    uint8_t* pix_ptr(int x, int y) { return m_rb->row_ptr(y) + x * 4; }
    const uint8_t* pix_ptr(int x, int y) const { return m_rb->row_ptr(y) + x * 4; }
    row_data row(int y) const { return m_rb->row(y); }

    Color pixel(int x, int y) const {
        uint32_t p; std::memcpy(&p, pix_ptr(x, y), 4); return pix_read(p);
    }
    void copy_pixel(int x, int y, const Color& c) {
        uint8_t* p = pix_ptr(x, y);
        p[0] = c.b; p[1] = c.g; p[2] = c.r; p[3] = (uint8_t)(255 - c.a);
    }
    void blend_pixel(int x, int y, const Color& c, agg::int8u cover) { blend(pix_ptr(x, y), c, cover); }
    void copy_hline(int x, int y, unsigned len, const Color& c) {
        uint8_t* p = pix_ptr(x, y);
        for (unsigned i = 0; i < len; i++, p += 4) { p[0] = c.b; p[1] = c.g; p[2] = c.r; p[3] = (uint8_t)(255 - c.a); }
    }
    void copy_vline(int x, int y, unsigned len, const Color& c) {
        for (unsigned i = 0; i < len; i++) copy_pixel(x, y + (int)i, c);
    }
    void blend_hline(int x, int y, unsigned len, const Color& c, agg::int8u cover) {
        uint8_t* p = pix_ptr(x, y);
        if (!m_premultiplied && ((c.a * (cover + 1u)) >> 8) == 255) {   // a run of copies
            pix_fill(p, len, ((uint32_t)c.r << 16) | ((uint32_t)c.g << 8) | c.b);
            return;
        }
        for (unsigned i = 0; i < len; i++, p += 4) blend(p, c, cover);
    }
    void blend_vline(int x, int y, unsigned len, const Color& c, agg::int8u cover) {
        for (unsigned i = 0; i < len; i++) blend(pix_ptr(x, y + (int)i), c, cover);
    }
    void blend_solid_hspan(int x, int y, unsigned len, const Color& c, const agg::int8u* covers) {
        uint8_t* p = pix_ptr(x, y);
        if (m_premultiplied) {
            for (unsigned i = 0; i < len; i++, p += 4) blend(p, c, covers[i]);
            return;
        }
        const unsigned ca = c.a, r = c.r, g = c.g, b = c.b;
        if (ca == 255) {   // full covers copy the colour: runs of them are filled
            const uint32_t pixel = (r << 16) | (g << 8) | b;
            for (unsigned i = 0; i < len;) {
                unsigned run = pix_full_run(covers + i, len - i);
                if (run) { pix_fill(p + i * 4, run, pixel); i += run; continue; }
                pix_blend_plain(p + i * 4, r, g, b, (ca * (covers[i] + 1u)) >> 8);
                i++;
            }
            return;
        }
        for (unsigned i = 0; i < len; i++, p += 4) pix_blend_plain(p, r, g, b, (ca * (covers[i] + 1u)) >> 8);
    }
    // Image pixels (0xTTRRGGBB) through covers, by the plain rule.
    void blend_pixel_hspan(int x, int y, unsigned len, const uint32_t* pixels, const agg::int8u* covers) {
        uint8_t* p = pix_ptr(x, y);
        for (unsigned i = 0; i < len; i++, p += 4) {
            uint32_t s = pixels[i];
            pix_blend_plain(p, (s >> 16) & 255, (s >> 8) & 255, s & 255, ((255 - (s >> 24)) * (covers[i] + 1u)) >> 8);
        }
    }
    // Image pixels through one cover; opaque: none has a T, and a full cover copies them.
    void blend_pixel_hline(int x, int y, unsigned len, const uint32_t* pixels, unsigned cover, bool opaque) {
        uint8_t* p = pix_ptr(x, y);
        if (opaque && cover == 255) {
            std::memcpy(p, pixels, len * 4);
            return;
        }
        for (unsigned i = 0; i < len; i++, p += 4) {
            uint32_t s = pixels[i];
            pix_blend_plain(p, (s >> 16) & 255, (s >> 8) & 255, s & 255, ((255 - (s >> 24)) * (cover + 1u)) >> 8);
        }
    }
    void blend_solid_vspan(int x, int y, unsigned len, const Color& c, const agg::int8u* covers) {
        for (unsigned i = 0; i < len; i++) blend(pix_ptr(x, y + (int)i), c, covers[i]);
    }
    void copy_color_hspan(int x, int y, unsigned len, const Color* colors) {
        for (unsigned i = 0; i < len; i++) copy_pixel(x + (int)i, y, colors[i]);
    }
    void copy_color_vspan(int x, int y, unsigned len, const Color* colors) {
        for (unsigned i = 0; i < len; i++) copy_pixel(x, y + (int)i, colors[i]);
    }
    void blend_color_hspan(int x, int y, unsigned len, const Color* colors, const agg::int8u* covers,
                           agg::int8u cover) {
        uint8_t* p = pix_ptr(x, y);
        for (unsigned i = 0; i < len; i++, p += 4) blend(p, colors[i], covers ? covers[i] : cover);
    }
    void blend_color_vspan(int x, int y, unsigned len, const Color* colors, const agg::int8u* covers,
                           agg::int8u cover) {
        for (unsigned i = 0; i < len; i++) blend(pix_ptr(x, y + (int)i), colors[i], covers ? covers[i] : cover);
    }

private:
    void blend(uint8_t* p, const Color& c, unsigned cover) {
        if (m_premultiplied) { pix_blend_pre(p, c.r, c.g, c.b, c.a, cover); return; }
        pix_blend_plain(p, c.r, c.g, c.b, (c.a * (cover + 1)) >> 8);
    }
    agg::rendering_buffer* m_rb;
    bool m_premultiplied;
};

// A sampled image as the image accessors see it: raw bytes blue, green, red, T, so that the
// filters average T like a channel; the span converter below turns T into alpha afterwards.
class ImageSource {
public:
    typedef Color color_type;
    typedef agg::order_bgra order_type;
    typedef agg::int8u value_type;
    enum { pix_width = 4 };
    ImageSource(const uint32_t* pixels, unsigned w, unsigned h) : m_pixels(pixels), m_w(w), m_h(h) {}
    unsigned width() const { return m_w; }
    unsigned height() const { return m_h; }
    const agg::int8u* pix_ptr(int x, int y) const { return (const agg::int8u*)(m_pixels + (size_t)y * m_w + x); }
    static void make_pix(agg::int8u* p, const Color& c) { p[0] = c.b; p[1] = c.g; p[2] = c.r; p[3] = c.a; }
private:
    const uint32_t* m_pixels;
    unsigned m_w, m_h;
};

// After sampling: the fourth channel holds T; make it alpha.
struct TransparencyToAlpha {
    void prepare() {}
    void generate(Color* span, int, int, unsigned len) {
        for (unsigned i = 0; i < len; i++) span[i].a = (agg::int8u)(255 - span[i].a);
    }
};

}  // namespace draw
