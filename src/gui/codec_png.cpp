// PNG reading (every color type and depth, Adam7, palettes and the three forms of transparency)
// straight into image! pixels, and writing an image as 8-bit RGB or RGBA.
// Relies on zlib's streaming inflate, deflate and CRC-32, and on image.h for the pixels.
#include <zlib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>
#include <vector>
#include "gui/gui.h"
#include "gui/pixels.h"
#include "interp/error.h"
#include "interp/image.h"

static uint32_t png_be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
static uint32_t png_be16(const uint8_t* p) { return p[0] << 8 | p[1]; }

// What one decode knows of its file; made afresh for every call.
struct PngState {
    uint32_t width, height;
    int depth, type;
    bool interlaced;
    int bits;              // bits a pixel
    int bpp;               // bytes a pixel for filtering, at least 1
    uint32_t palette[256];
    uint8_t alpha[256];
    int32_t grey_key, red_key, green_key, blue_key;   // -1 for none
    bool transparent;      // a 16-bit alpha below 0xFFFF was met
    uint32_t seen;         // top bytes of every pixel written, OR-ed
};

typedef void (*PngConvert)(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step);

// ---- row converters ----

static inline uint32_t png_alpha16(PngState* st, uint32_t color, uint32_t a) {
    if (a == 0xFFFF) return color;
    st->transparent = true;
    if (a == 0) return 0xFF000000u;
    uint32_t t = (65535 - a) / 255;
    return color | (t > 255 ? 255 : t) << 24;
}

// Samples of 8 bits and palette alphas read back exactly as they were written.
static inline uint32_t png_alpha8(uint32_t color, uint32_t a) { return color | (255 - a) << 24; }

static void png_grey_low(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    const int d = st->depth;
    const uint32_t mask = (1u << d) - 1, scale = d == 1 ? 255 : d == 2 ? 0x55 : 0x11;
    uint32_t seen = 0;
    for (uint64_t i = 0; i < count; i++, out += step) {
        uint64_t bit = i * d;
        uint32_t s = (row[bit >> 3] >> (8 - d - (bit & 7))) & mask;
        uint32_t p = (int32_t)s == st->grey_key ? 0xFF000000u : s * scale * 0x010101u;
        *out = p;
        seen |= p;
    }
    st->seen |= seen;
}

static void png_grey8(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    uint32_t seen = 0;
    for (uint64_t i = 0; i < count; i++, out += step) {
        uint32_t s = row[i];
        uint32_t p = (int32_t)s == st->grey_key ? 0xFF000000u : s * 0x010101u;
        *out = p;
        seen |= p;
    }
    st->seen |= seen;
}

static void png_grey16(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    uint32_t seen = 0;
    for (uint64_t i = 0; i < count; i++, out += step) {
        uint32_t s = png_be16(row + 2 * i);
        uint32_t p = (int32_t)s == st->grey_key ? 0xFF000000u : (s >> 8) * 0x010101u;
        *out = p;
        seen |= p;
    }
    st->seen |= seen;
}

static void png_rgb8(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    if (st->red_key < 0) {
        for (uint64_t i = 0; i < count; i++, out += step, row += 3)
            *out = (uint32_t)row[0] << 16 | row[1] << 8 | row[2];
        return;
    }
    uint32_t seen = 0;
    for (uint64_t i = 0; i < count; i++, out += step, row += 3) {
        bool key = row[0] == st->red_key && row[1] == st->green_key && row[2] == st->blue_key;
        uint32_t p = key ? 0xFF000000u : (uint32_t)row[0] << 16 | row[1] << 8 | row[2];
        *out = p;
        seen |= p;
    }
    st->seen |= seen;
}

static void png_rgb16(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    uint32_t seen = 0;
    for (uint64_t i = 0; i < count; i++, out += step, row += 6) {
        bool key = (int32_t)png_be16(row) == st->red_key && (int32_t)png_be16(row + 2) == st->green_key &&
                   (int32_t)png_be16(row + 4) == st->blue_key;
        uint32_t p = key ? 0xFF000000u : (uint32_t)row[0] << 16 | row[2] << 8 | row[4];
        *out = p;
        seen |= p;
    }
    st->seen |= seen;
}

static void png_palette(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    uint32_t colors[256];
    for (int i = 0; i < 256; i++) {
        uint32_t a = st->alpha[i];
        colors[i] = a == 255 ? st->palette[i] : a == 0 ? 0xFF000000u : png_alpha8(st->palette[i], a);
    }
    const int d = st->depth;
    const uint32_t mask = (1u << d) - 1;
    uint32_t seen = 0;
    for (uint64_t i = 0; i < count; i++, out += step) {
        uint32_t index;
        if (d == 8) index = row[i];
        else {
            uint64_t bit = i * d;
            index = (row[bit >> 3] >> (8 - d - (bit & 7))) & mask;
        }
        uint32_t p = colors[index];
        *out = p;
        seen |= p;
    }
    st->seen |= seen;
}

static void png_grey_alpha8(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    uint32_t seen = 0;
    for (uint64_t i = 0; i < count; i++, out += step, row += 2) {
        uint32_t p = png_alpha8(row[0] * 0x010101u, row[1]);
        *out = p;
        seen |= p;
    }
    st->seen |= seen;
}

static void png_grey_alpha16(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    for (uint64_t i = 0; i < count; i++, out += step, row += 4)
        *out = png_alpha16(st, row[0] * 0x010101u, png_be16(row + 2));
}

static void png_rgba8(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    uint32_t seen = 0;
    for (uint64_t i = 0; i < count; i++, out += step, row += 4) {
        uint32_t p = png_alpha8((uint32_t)row[0] << 16 | row[1] << 8 | row[2], row[3]);
        *out = p;
        seen |= p;
    }
    st->seen |= seen;
}

static void png_rgba16(PngState* st, const uint8_t* row, uint32_t* out, uint64_t count, uint64_t step) {
    for (uint64_t i = 0; i < count; i++, out += step, row += 8)
        *out = png_alpha16(st, (uint32_t)row[0] << 16 | row[2] << 8 | row[4], png_be16(row + 6));
}

// Indexed by color type and the power of two of the depth (1, 2, 4, 8, 16); null: refused.
static const PngConvert PngConverters[7][5] = {
    {png_grey_low, png_grey_low, png_grey_low, png_grey8, png_grey16},
    {},
    {nullptr, nullptr, nullptr, png_rgb8, png_rgb16},
    {png_palette, png_palette, png_palette, png_palette, nullptr},
    {nullptr, nullptr, nullptr, png_grey_alpha8, png_grey_alpha16},
    {},
    {nullptr, nullptr, nullptr, png_rgba8, png_rgba16},
};

// ---- header ----

// Reads IHDR into the state and answers its converter; bad-image for anything it refuses.
static PngConvert png_size(const uint8_t* data, uint64_t length, PngState* st) {
    if (length <= 44) err_raise(ERR_BAD_IMAGE);
    const uint8_t* h = data + 8;
    if (png_be32(h) != 13 || std::memcmp(h + 4, "IHDR", 4) != 0) err_raise(ERR_BAD_IMAGE);
    h += 8;
    std::memset(st, 0, sizeof *st);
    st->width = png_be32(h);
    st->height = png_be32(h + 4);
    st->depth = h[8];
    st->type = h[9];
    if (st->width == 0 || st->height == 0 || st->width >= 0x80000000u || st->height >= 0x80000000u)
        err_raise(ERR_BAD_IMAGE);
    if ((uint64_t)st->width * st->height > IMG_MAX_PIXELS) err_raise(ERR_BAD_IMAGE);
    int n = st->depth == 1 ? 0 : st->depth == 2 ? 1 : st->depth == 4 ? 2 : st->depth == 8 ? 3 : st->depth == 16 ? 4 : -1;
    if (n < 0 || st->type > 6 || !PngConverters[st->type][n]) err_raise(ERR_BAD_IMAGE);
    if (h[10] != 0 || h[11] != 0 || h[12] > 1) err_raise(ERR_BAD_IMAGE);
    st->interlaced = h[12] == 1;
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    st->bits = channels[st->type] * st->depth;
    st->bpp = (st->bits + 7) / 8;
    for (int i = 0; i < 256; i++) st->alpha[i] = 255;
    st->grey_key = st->red_key = st->green_key = st->blue_key = -1;
    return PngConverters[st->type][n];
}

// ---- chunks ----

struct PngChunk {
    const uint8_t* data;
    uint32_t length;
    char type[5];
};

struct PngReader {
    const uint8_t* data;
    uint64_t length;
    uint64_t pos;
};

static bool png_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The next chunk the decoder reads; false at the end of the data. Ancillary chunks it does not
// know are passed over; unknown critical chunks and broken ones are bad-image.
static bool png_next_chunk(PngReader* r, PngChunk* c) {
    for (;;) {
        if (r->length - r->pos < 12) return false;
        const uint8_t* p = r->data + r->pos;
        uint32_t length = png_be32(p);
        for (int i = 4; i < 8; i++)
            if (!png_letter(p[i])) err_raise(ERR_BAD_IMAGE);
        if ((uint64_t)length + 12 > r->length - r->pos) err_raise(ERR_BAD_IMAGE);
        r->pos += (uint64_t)length + 12;
        std::memcpy(c->type, p + 4, 4);
        c->type[4] = 0;
        c->data = p + 8;
        c->length = length;
        static const char* known[] = {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"};
        for (const char* k : known)
            if (std::memcmp(c->type, k, 4) == 0) return true;
        if (c->type[0] < 'a') err_raise(ERR_BAD_IMAGE);
    }
}

// ---- image data ----

// The inflate stream of one decode, ended however the decode ends.
struct PngInflate {
    z_stream z;
    bool open = false;
    ~PngInflate() { if (open) inflateEnd(&z); }
};

// Fills count bytes from the stream, taking further IDAT chunks as the input runs out.
static void png_inflate(PngInflate* s, PngReader* r, uint8_t* dst, uint64_t count) {
    z_stream* z = &s->z;
    z->next_out = dst;
    z->avail_out = (uInt)count;
    while (z->avail_out > 0) {
        if (z->avail_in == 0) {
            PngChunk c;
            if (!png_next_chunk(r, &c) || std::memcmp(c.type, "IDAT", 4) != 0) err_raise(ERR_BAD_IMAGE);
            z->next_in = (Bytef*)c.data;
            z->avail_in = c.length;
            continue;
        }
        int result = inflate(z, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            if (z->avail_out > 0) err_raise(ERR_BAD_IMAGE);   // the stream ends before the rows do
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) err_raise(ERR_BAD_IMAGE);
        if (result == Z_BUF_ERROR && z->avail_in > 0) err_raise(ERR_BAD_IMAGE);
    }
}

static inline uint8_t png_paeth(int a, int b, int c) {
    int pa = b > c ? b - c : c - b, pb = a > c ? a - c : c - a, pc = a + b - 2 * c;
    if (pc < 0) pc = -pc;
    if (pa <= pb && pa <= pc) return (uint8_t)a;   // ties prefer left, then up
    return (uint8_t)(pb <= pc ? b : c);
}

// Paeth a pixel at a time: the samples of one pixel do not wait on each other.
template <int BPP> static void png_paeth_row(uint8_t* row, const uint8_t* prior, uint64_t n) {
    const uint8_t* left = row - BPP;
    const uint8_t* up_left = prior - BPP;
    for (uint64_t i = 0; i < n; i += BPP)
        for (int k = 0; k < BPP; k++)
            row[i + k] = (uint8_t)(row[i + k] + png_paeth(left[i + k], prior[i + k], up_left[i + k]));
}

#ifdef __SSE2__
// The same for pixels of 3 or 4 bytes, the samples of a pixel in 16-bit lanes. Loads take 4
// bytes and may read one past a 3-byte pixel (the buffer has room); stores take BPP bytes.
template <int BPP> static void png_paeth_sse2(uint8_t* row, const uint8_t* prior, uint64_t n) {
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](const uint8_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    };
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    __m128i a = zero, c = zero;
    for (uint64_t i = 0; i < n; i += BPP) {
        __m128i b = load(prior + i);
        __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
        __m128i pa = abs16(p), pb = abs16(q), pc = abs16(_mm_add_epi16(p, q));
        __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        __m128i take_a = _mm_cmpeq_epi16(pa, least), take_b = _mm_cmpeq_epi16(pb, least);
        __m128i pred = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, c));
        pred = _mm_or_si128(_mm_and_si128(take_a, a), _mm_andnot_si128(take_a, pred));   // ties: left, then up
        int32_t x;
        std::memcpy(&x, row + i, 4);
        __m128i out = _mm_add_epi8(_mm_cvtsi32_si128(x), _mm_packus_epi16(pred, pred));
        int32_t v = _mm_cvtsi128_si32(out);
        std::memcpy(row + i, &v, BPP);
        a = _mm_unpacklo_epi8(out, zero);
        c = b;
    }
}
#endif

// Row bytes start after bpp zero bytes, so the left neighbour of the first pixel reads 0.
static void png_unfilter(int filter, uint8_t* row, const uint8_t* prior, uint64_t n, int bpp) {
    const uint8_t* left = row - bpp;
    const uint8_t* up_left = prior - bpp;
    switch (filter) {
    case 1:
        for (uint64_t i = 0; i < n; i++) row[i] = (uint8_t)(row[i] + left[i]);
        break;
    case 2:
        for (uint64_t i = 0; i < n; i++) row[i] = (uint8_t)(row[i] + prior[i]);
        break;
    case 3:
        for (uint64_t i = 0; i < n; i++) row[i] = (uint8_t)(row[i] + ((left[i] + prior[i]) >> 1));
        break;
    case 4:
        // Rows of whole pixels (8 bits a sample or more) are a multiple of bpp bytes.
        switch (bpp) {
#ifdef __SSE2__
        case 3: png_paeth_sse2<3>(row, prior, n); break;
        case 4: png_paeth_sse2<4>(row, prior, n); break;
#else
        case 3: png_paeth_row<3>(row, prior, n); break;
        case 4: png_paeth_row<4>(row, prior, n); break;
#endif
        case 6: png_paeth_row<6>(row, prior, n); break;
        case 8: png_paeth_row<8>(row, prior, n); break;
        default:
            for (uint64_t i = 0; i < n; i++) row[i] = (uint8_t)(row[i] + png_paeth(left[i], prior[i], up_left[i]));
        }
        break;
    default:
        break;   // 0, and filters it does not know, leave the row as it is
    }
}

// Inflates, unfilters and converts rows of count pixels into out, rows apart by row_step pixels.
static void png_rows(PngState* st, PngConvert convert, PngInflate* s, PngReader* r, std::vector<uint8_t>& buffer,
                     uint32_t* out, uint64_t count, uint64_t rows, uint64_t step, uint64_t row_step) {
    const uint64_t bytes = (count * st->bits + 7) / 8, stride = st->bpp + bytes;
    uint8_t* prior = buffer.data() + st->bpp;
    uint8_t* row = buffer.data() + stride + st->bpp;
    std::memset(buffer.data(), 0, 2 * stride);
    for (uint64_t y = 0; y < rows; y++) {
        png_inflate(s, r, row - 1, bytes + 1);   // the filter byte sits in the padding's last byte
        int filter = row[-1];
        row[-1] = 0;
        png_unfilter(filter, row, prior, bytes, st->bpp);
        convert(st, row, out + y * row_step, count, step);
        std::swap(row, prior);
    }
}

// Decodes into the pixels; answers whether any transparency was produced.
static bool png_decode(const uint8_t* data, uint64_t length, PngState* st, PngConvert convert, uint32_t* pixels) {
    PngReader r = {data, length, 33};
    bool palette_seen = false;
    PngChunk c;
    for (;;) {
        if (!png_next_chunk(&r, &c)) err_raise(ERR_BAD_IMAGE);   // no image data
        if (std::memcmp(c.type, "PLTE", 4) == 0) {
            if (c.length % 3 != 0 || c.length > 768) err_raise(ERR_BAD_IMAGE);
            for (uint32_t i = 0; i < c.length / 3; i++) {
                const uint8_t* p = c.data + 3 * i;
                st->palette[i] = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
            }
            palette_seen = true;
        } else if (std::memcmp(c.type, "tRNS", 4) == 0) {
            // A chunk of the wrong length for its color type is passed over.
            if (st->type == 2 && c.length == 6) {
                st->red_key = png_be16(c.data);
                st->green_key = png_be16(c.data + 2);
                st->blue_key = png_be16(c.data + 4);
            } else if (st->type == 3) {
                for (uint32_t i = 0; i < c.length && i < 256; i++) st->alpha[i] = c.data[i];
            } else if (st->type == 0 && c.length == 2) {
                st->grey_key = png_be16(c.data);
            }
        } else if (std::memcmp(c.type, "IEND", 4) == 0) {
            err_raise(ERR_BAD_IMAGE);
        } else if (std::memcmp(c.type, "IDAT", 4) == 0) {
            break;
        }
    }
    if (st->type == 3 && !palette_seen) err_raise(ERR_BAD_IMAGE);

    PngInflate s;
    std::memset(&s.z, 0, sizeof s.z);
    if (inflateInit(&s.z) != Z_OK) err_raise(ERR_NO_MEMORY);
    s.open = true;
    s.z.next_in = (Bytef*)c.data;
    s.z.avail_in = c.length;
    const uint64_t w = st->width, h = st->height;
    std::vector<uint8_t> buffer(2 * (st->bpp + (w * st->bits + 7) / 8) + 8);   // room for 4-byte loads
    if (!st->interlaced) {
        png_rows(st, convert, &s, &r, buffer, pixels, w, h, 1, w);
    } else {
        static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
        static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; p++) {
            uint64_t pw = w > (uint64_t)x0[p] ? (w - x0[p] + dx[p] - 1) / dx[p] : 0;
            uint64_t ph = h > (uint64_t)y0[p] ? (h - y0[p] + dy[p] - 1) / dy[p] : 0;
            if (pw == 0 || ph == 0) continue;
            png_rows(st, convert, &s, &r, buffer, pixels + y0[p] * w + x0[p], pw, ph, dx[p], dy[p] * w);
        }
    }
    return st->transparent || (st->seen & 0xFF000000u) != 0;
}

// Whether the IDAT chunks can inflate to the image's rows. Deflate makes at most 1032 bytes of
// one (a 258-byte match in two bits), so a file short of data is refused before its image is
// made and filled; the walk over the chunks stops, without a complaint, where they break.
static bool png_data_can_fill(const uint8_t* data, uint64_t length, const PngState* st) {
    uint64_t compressed = 0;
    for (uint64_t pos = 33; length - pos >= 12;) {
        uint64_t n = png_be32(data + pos);
        if (n + 12 > length - pos) break;
        if (std::memcmp(data + pos + 4, "IDAT", 4) == 0) compressed += n;
        if (std::memcmp(data + pos + 4, "IEND", 4) == 0) break;
        pos += n + 12;
    }
    uint64_t rows = (uint64_t)st->width * st->height / 8 * st->bits;   // fewer bytes than the rows hold
    return rows / 1032 <= compressed;
}

void img_load_png(const uint8_t* data, uint64_t length, Cell* out) {
    PngState st;
    PngConvert convert = png_size(data, length, &st);
    if (!png_data_can_fill(data, length, &st)) err_raise(ERR_BAD_IMAGE);
    *out = *img_make(nullptr, st.width, st.height);   // not cleared: a decode that ends writes every pixel
    pix_prefault(img_pixels(out), (uint64_t)st.width * st.height);
    if (png_decode(data, length, &st, convert, img_pixels(out))) img_header(out)->flags = IMG_TRANSPARENT;
}

// ---- writing ----

static uint8_t* png_put32(uint8_t* p, uint32_t v) {
    p[0] = v >> 24; p[1] = v >> 16; p[2] = v >> 8; p[3] = v;
    return p + 4;
}

// Writes one chunk with its CRC at p and answers the position after it.
static uint8_t* png_write_chunk(uint8_t* p, const char* type, const uint8_t* data, uint32_t length) {
    p = png_put32(p, length);
    std::memcpy(p, type, 4);
    if (length) std::memcpy(p + 4, data, length);
    uint32_t crc = (uint32_t)crc32(0, p, 4 + length);
    return png_put32(p + 4 + length, crc);
}

struct PngDeflate {
    z_stream z;
    bool open = false;
    ~PngDeflate() { if (open) deflateEnd(&z); }
};

static const uint64_t PNG_IDAT_BLOCK = 65536;

Series* img_png_encode(const Cell* image) {
    const ImageHeader* h = img_header(image);
    if (h->width <= 0 || h->height <= 0) err_raise_invalid_arg(image);   // no PNG has no pixels
    const uint64_t w = h->width, height = h->height;
    const bool alpha = img_has_transparency(image, false);
    const uint64_t channels = alpha ? 4 : 3, row_bytes = 1 + w * channels;
    const uint32_t* pixels = img_pixels(image);
    const uint64_t covered = img_covered(image);

    PngDeflate d;
    std::memset(&d.z, 0, sizeof d.z);
    if (deflateInit(&d.z, Z_DEFAULT_COMPRESSION) != Z_OK) err_raise(ERR_NO_MEMORY);
    d.open = true;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> rows;
    const uint64_t batch = row_bytes > (1u << 18) ? 1 : (1u << 18) / row_bytes;   // rows a deflate call
    rows.resize(batch * row_bytes);
    uint64_t produced = 0;
    for (uint64_t y = 0; y < height;) {
        uint64_t n = height - y < batch ? height - y : batch;
        uint8_t* q = rows.data();
        for (uint64_t k = 0; k < n; k++, y++) {
            *q++ = 0;   // filter: none
            uint64_t start = y * w;
            for (uint64_t x = 0; x < w; x++) {
                uint32_t c = start + x < covered ? pixels[start + x] : 0;
                q[0] = c >> 16; q[1] = c >> 8; q[2] = c;
                if (alpha) { q[3] = (c >> 24) ^ 0xFF; q += 4; }
                else q += 3;
            }
        }
        d.z.next_in = rows.data();
        d.z.avail_in = (uInt)(q - rows.data());
        int flush = y == height ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            if (packed.size() - produced < PNG_IDAT_BLOCK) packed.resize(packed.size() + PNG_IDAT_BLOCK);
            d.z.next_out = packed.data() + produced;
            d.z.avail_out = (uInt)(packed.size() - produced);
            int result = deflate(&d.z, flush);
            produced = packed.size() - d.z.avail_out;
            if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) err_raise(ERR_NO_MEMORY);
            if (result == Z_STREAM_END) break;
            if (d.z.avail_in == 0 && d.z.avail_out > 0 && flush != Z_FINISH) break;
        }
    }

    static const char software[] = "Software\0VANTU/Tovel";
    const uint32_t software_length = sizeof software - 1;
    uint64_t blocks = (produced + PNG_IDAT_BLOCK - 1) / PNG_IDAT_BLOCK;
    uint64_t size = 8 + (12 + 13) + (12 + software_length) + blocks * 12 + produced + 12;
    if (size >= UINT32_MAX) err_raise(ERR_NO_MEMORY);
    Series* s = ser_make(size + 1, 1, false);
    uint8_t* p = s->data;
    std::memcpy(p, "\x89PNG\r\n\x1a\n", 8);
    uint8_t header[13];
    png_put32(header, (uint32_t)w);
    png_put32(header + 4, (uint32_t)height);
    header[8] = 8;
    header[9] = alpha ? 6 : 2;
    header[10] = header[11] = header[12] = 0;
    p = png_write_chunk(p + 8, "IHDR", header, 13);
    p = png_write_chunk(p, "tEXt", (const uint8_t*)software, software_length);
    for (uint64_t at = 0; at < produced; at += PNG_IDAT_BLOCK) {
        uint64_t n = produced - at < PNG_IDAT_BLOCK ? produced - at : PNG_IDAT_BLOCK;
        p = png_write_chunk(p, "IDAT", packed.data() + at, (uint32_t)n);
    }
    p = png_write_chunk(p, "IEND", nullptr, 0);
    s->tail = (uint32_t)(p - s->data);
    ser_terminate(s);
    return s;
}
