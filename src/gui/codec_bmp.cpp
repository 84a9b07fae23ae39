// BMP reading (core and info headers, palettes, 1, 4, 8 and 24 bits, RLE8 and RLE4) into an
// opaque image!, and writing an image as a 24-bit uncompressed BMP.
// Relies on image.h for the pixels; sizes are worked out in 64 bits against the data.
#include <algorithm>
#include <cstring>
#include "gui/gui.h"
#include "interp/error.h"
#include "interp/image.h"

static uint32_t bmp_le16(const uint8_t* p) { return p[0] | p[1] << 8; }
static uint32_t bmp_le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

struct BmpImage {
    uint32_t* pixels;
    int64_t width, height;
    bool top_down;
    const uint32_t* colors;
    uint32_t color_count;
};

static uint32_t* bmp_row(const BmpImage* b, int64_t r) {   // r counts rows as stored
    int64_t y = b->top_down ? r : b->height - 1 - r;
    return b->pixels + y * b->width;
}

static uint32_t bmp_color(const BmpImage* b, uint32_t index) {
    if (index >= b->color_count) err_raise(ERR_BAD_IMAGE);
    return b->colors[index];
}

// Whether uncompressed rows of the size fit in the data from pos: the last row may lack its padding.
static bool bmp_plain_fits(int64_t width, int64_t height, uint64_t length, uint64_t pos, int bits) {
    uint64_t row_bytes = ((uint64_t)width * bits + 31) / 32 * 4;
    uint64_t pixel_bytes = ((uint64_t)width * bits + 7) / 8;
    return height <= 0 || (pos <= length && length - pos >= row_bytes * (height - 1) + pixel_bytes);
}

// A row of 24-bit pixels (blue, green, red) into image pixels. Little-endian machines read each
// pixel as one word whose fourth byte is the next pixel's, all but the last of the row.
static void bmp_row_24(uint32_t* out, const uint8_t* p, int64_t width) {
    int64_t x = 0;
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        for (; x + 1 < width; x++) {
            uint32_t word;
            std::memcpy(&word, p + 3 * x, 4);
            out[x] = word & 0xFFFFFFu;
        }
    }
    for (; x < width; x++) out[x] = (uint32_t)p[3 * x + 2] << 16 | p[3 * x + 1] << 8 | p[3 * x];
}

static void bmp_plain(const BmpImage* b, const uint8_t* data, uint64_t length, uint64_t pos, int bits) {
    uint64_t row_bytes = ((uint64_t)b->width * bits + 31) / 32 * 4;
    if (!bmp_plain_fits(b->width, b->height, length, pos, bits)) err_raise(ERR_BAD_IMAGE);
    for (int64_t r = 0; r < b->height; r++) {
        const uint8_t* p = data + pos + r * row_bytes;
        uint32_t* out = bmp_row(b, r);
        switch (bits) {
        case 1:
            for (int64_t x = 0; x < b->width; x++) out[x] = bmp_color(b, (p[x >> 3] >> (7 - (x & 7))) & 1);
            break;
        case 4:
            for (int64_t x = 0; x < b->width; x++) out[x] = bmp_color(b, (p[x >> 1] >> (x & 1 ? 0 : 4)) & 15);
            break;
        case 8:
            for (int64_t x = 0; x < b->width; x++) out[x] = bmp_color(b, p[x]);
            break;
        default:
            bmp_row_24(out, p, b->width);
        }
    }
}

// Run-length data, 8 or 4 bits an index. Rows that an end of the bitmap leaves stay 0. Runs
// may cover the padding of the row's uncompressed form (ImageMagick writes them so); those
// pixels are dropped, and a run beyond the padding is bad data.
static void bmp_rle(const BmpImage* b, const uint8_t* data, uint64_t length, uint64_t pos, bool four) {
    int64_t x = 0, r = 0;
    const int64_t padded = ((b->width * (four ? 4 : 8) + 31) / 32 * 32) / (four ? 4 : 8);
    for (;;) {
        if (pos > length || length - pos < 2) {
            if (r >= b->height || (r == b->height - 1 && x >= b->width)) return;
            err_raise(ERR_BAD_IMAGE);   // the data end before the image does
        }
        uint32_t n = data[pos], value = data[pos + 1];
        pos += 2;
        if (n > 0) {
            if (r >= b->height || x + n > padded) err_raise(ERR_BAD_IMAGE);
            uint32_t* out = bmp_row(b, r);
            if (four) {
                uint32_t hi = bmp_color(b, value >> 4), lo = bmp_color(b, value & 15);
                for (uint32_t i = 0; i < n; i++, x++)
                    if (x < b->width) out[x] = i & 1 ? lo : hi;
            } else {
                uint32_t c = bmp_color(b, value);
                for (uint32_t i = 0; i < n; i++, x++)
                    if (x < b->width) out[x] = c;
            }
            continue;
        }
        if (value == 0) { x = 0; r++; continue; }
        if (value == 1) return;
        if (value == 2) err_raise(ERR_BAD_IMAGE);   // deltas are not read
        uint64_t bytes = four ? (value + 1) / 2 : value;
        if (length - pos < bytes || r >= b->height || x + value > padded) err_raise(ERR_BAD_IMAGE);
        uint32_t* out = bmp_row(b, r);
        for (uint32_t i = 0; i < value; i++, x++) {
            uint32_t index = four ? (data[pos + i / 2] >> (i & 1 ? 0 : 4)) & 15 : data[pos + i];
            uint32_t c = bmp_color(b, index);
            if (x < b->width) out[x] = c;
        }
        pos += bytes + (bytes & 1);   // absolute runs are padded to an even count of bytes
    }
}

void img_bmp_decode(const uint8_t* data, uint64_t length, Cell* out) {
    if (length < 18 || data[0] != 'B' || data[1] != 'M') err_raise(ERR_BAD_IMAGE);
    uint64_t offset = bmp_le32(data + 10);
    uint64_t header = bmp_le32(data + 14);
    int64_t width, height;
    uint32_t bits, compression = 0, colors_used = 0, entry_size;
    if (header < 40) {
        if (header < 12 || length < 14 + 12) err_raise(ERR_BAD_IMAGE);
        width = bmp_le16(data + 18);
        height = bmp_le16(data + 20);
        bits = bmp_le16(data + 24);
        entry_size = 3;
    } else {
        if (length < 14 + 40) err_raise(ERR_BAD_IMAGE);
        width = (int32_t)bmp_le32(data + 18);
        height = (int32_t)bmp_le32(data + 22);
        bits = bmp_le16(data + 28);
        compression = bmp_le32(data + 30);
        colors_used = bmp_le32(data + 46);
        entry_size = 4;
    }
    bool top_down = height < 0;   // rows stored top row first
    if (top_down) height = -height;
    if (width < 0 || height > INT32_MAX || (uint64_t)width * (uint64_t)height > IMG_MAX_PIXELS)
        err_raise(ERR_BAD_IMAGE);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) err_raise(ERR_BAD_IMAGE);
    if (compression > 2) err_raise(ERR_BAD_IMAGE);

    uint64_t entries = colors_used;
    if (header < 40 || (entries == 0 && bits < 24)) entries = bits < 24 ? 1u << bits : 0;
    uint64_t pos = 14 + header;
    if (pos > length || (length - pos) / entry_size < entries) err_raise(ERR_BAD_IMAGE);
    uint32_t colors[256] = {};
    uint32_t count = entries < 256 ? (uint32_t)entries : 256;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* p = data + pos + (uint64_t)i * entry_size;
        colors[i] = (uint32_t)p[2] << 16 | p[1] << 8 | p[0];
    }
    pos += entries * entry_size;
    if (offset != pos) pos = offset;
    if (pos > length) err_raise(ERR_BAD_IMAGE);
    // The image is made only for data that can fill it: all the rows of uncompressed data,
    // and for runs no more than the file's pixel budget.
    if (width > 0 && height > 0) {
        if (compression == 0 && !bmp_plain_fits(width, height, length, pos, bits)) err_raise(ERR_BAD_IMAGE);
        if (compression != 0 && (uint64_t)width * (uint64_t)height > img_decode_budget(length)) err_raise(ERR_BAD_IMAGE);
    }

    *out = *img_make(nullptr, width, height);
    if (compression != 0) img_clear(out);   // uncompressed rows write every pixel
    BmpImage b = {img_pixels(out), width, height, top_down, colors, bits < 24 ? count : 0};
    if (height == 0 || width == 0) return;
    if (compression == 0) bmp_plain(&b, data, length, pos, bits);
    else if (bits < 24) bmp_rle(&b, data, length, pos, compression == 2);
    else err_raise(ERR_BAD_IMAGE);
}

Series* img_bmp_encode(const Cell* image) {
    const ImageHeader* h = img_header(image);
    uint64_t width = h->width > 0 ? h->width : 0, height = h->height > 0 ? h->height : 0;
    uint64_t row_bytes = (3 * width + 3) & ~3ull;
    uint64_t size = 54 + height * row_bytes;
    if (size > UINT32_MAX - 1) err_raise(ERR_NO_MEMORY);
    Series* s = ser_make(size + 1, 1, false);
    uint8_t* p = s->data;
    std::memset(p, 0, 54);
    auto put32 = [](uint8_t* at, uint32_t v) { at[0] = v; at[1] = v >> 8; at[2] = v >> 16; at[3] = v >> 24; };
    p[0] = 'B'; p[1] = 'M';
    put32(p + 2, (uint32_t)size);
    put32(p + 10, 54);
    put32(p + 14, 40);
    put32(p + 18, (uint32_t)width);
    put32(p + 22, (uint32_t)height);
    p[26] = 1;
    p[28] = 24;
    const uint32_t* pixels = img_pixels(image);
    uint64_t covered = img_covered(image);
    for (uint64_t y = 0; y < height; y++) {
        uint8_t* row = p + 54 + (height - 1 - y) * row_bytes;   // bottom row first
        // Pixels past a shortened series are black, as is the padding.
        uint64_t have = covered > y * width ? std::min<uint64_t>(covered - y * width, width) : 0;
        const uint32_t* from = pixels + y * width;
        uint64_t x = 0;
        // On little-endian machines each pixel is stored as one word, whose fourth byte the
        // next pixel's first overwrites.
        if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
            for (; x + 1 < have; x++) std::memcpy(row + 3 * x, from + x, 4);
        for (; x < have; x++) {
            uint32_t c = from[x];
            row[3 * x] = c; row[3 * x + 1] = c >> 8; row[3 * x + 2] = c >> 16;
        }
        std::memset(row + 3 * have, 0, row_bytes - 3 * have);
    }
    s->tail = (uint32_t)size;
    ser_terminate(s);
    return s;
}
