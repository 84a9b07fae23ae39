// GIF reading: every image of a file (LZW, interlace, the transparent color of the graphic
// control extension) into image! values, one image or a block of them.
// Relies on image.h for the pixels and on the collector's protect stack for the results.
#include <cstring>
#include "gui/gui.h"
#include "interp/collector.h"
#include "interp/error.h"
#include "interp/image.h"

enum { GIF_TABLE_MAX = 4096 };

// The LZW work area of one image.
struct GifLzw {
    uint16_t prefix[GIF_TABLE_MAX];
    uint8_t suffix[GIF_TABLE_MAX];
    uint8_t stack[GIF_TABLE_MAX + 1];
};

// Reads codes least significant bit first from the sub-blocks of one image's data.
struct GifBits {
    const uint8_t* data;
    uint64_t length;
    uint64_t pos;          // next byte to read
    uint32_t block_left;   // bytes left in the current sub-block
    uint32_t bits;
    int count;             // bits held
    bool ended;            // the terminator (or the end of the data) was reached
};

static bool gif_code(GifBits* r, int size, int* code) {
    while (r->count < size) {
        if (r->block_left == 0) {
            if (r->ended || r->pos >= r->length) { r->ended = true; return false; }
            uint32_t len = r->data[r->pos++];
            if (len == 0) { r->ended = true; return false; }
            uint64_t left = r->length - r->pos;
            r->block_left = len < left ? len : (uint32_t)left;
            if (r->block_left == 0) { r->ended = true; return false; }
        }
        r->bits |= (uint32_t)r->data[r->pos++] << r->count;
        r->block_left--;
        r->count += 8;
    }
    *code = (int)(r->bits & ((1u << size) - 1));
    r->bits >>= size;
    r->count -= size;
    return true;
}

// Where the next pixel goes, row by row or in the four interlace passes.
struct GifCursor {
    uint32_t* pixels;
    int64_t width, height, x, y;
    int pass;              // 0 without interlace; 1..4 the pass; 5 done
    bool interlaced;
    bool done;
};

static const int GifPassStart[5] = {0, 0, 4, 2, 1};
static const int GifPassStep[5] = {1, 8, 8, 4, 2};

static void gif_put(GifCursor* c, uint32_t color) {
    if (c->done) return;
    c->pixels[c->y * c->width + c->x] = color;
    if (++c->x < c->width) return;
    c->x = 0;
    if (!c->interlaced) {
        if (++c->y >= c->height) c->done = true;
        return;
    }
    c->y += GifPassStep[c->pass];
    while (c->y >= c->height) {
        if (++c->pass > 4) { c->done = true; return; }
        c->y = GifPassStart[c->pass];
    }
}

// Decodes one image's data at *pos into the pixels and moves *pos past its terminator.
static void gif_decode_lzw(uint32_t* pixels, const uint8_t* data, uint64_t length, uint64_t* pos,
                           int min_size, const uint32_t* colors, int color_count,
                           int64_t width, int64_t height, bool interlaced) {
    GifBits r = {data, length, *pos, 0, 0, 0, false};
    GifCursor out = {pixels, width, height, 0, 0, interlaced ? 1 : 0, interlaced, width <= 0 || height <= 0};
    GifLzw lzw;
    const int clear = 1 << min_size, end = clear + 1;
    for (int i = 0; i < clear; i++) { lzw.prefix[i] = 0; lzw.suffix[i] = (uint8_t)i; }
    int size = min_size + 1, next = clear + 2, limit = 1 << size;
    int prev = -1, first = 0, code;
    while (!out.done && gif_code(&r, size, &code)) {
        if (code == clear) {
            size = min_size + 1; next = clear + 2; limit = 1 << size; prev = -1;
            continue;
        }
        if (code == end || code > next) break;
        int sp = 0;
        if (prev < 0) {
            if (code >= clear) break;   // nothing before it to extend
            first = code;
            lzw.stack[sp++] = (uint8_t)code;
        } else {
            int c = code;
            if (code == next) { lzw.stack[sp++] = (uint8_t)first; c = prev; }
            while (c > end) { lzw.stack[sp++] = lzw.suffix[c]; c = lzw.prefix[c]; }
            lzw.stack[sp++] = (uint8_t)c;
            first = c;
            if (next < GIF_TABLE_MAX) {
                lzw.prefix[next] = (uint16_t)prev;
                lzw.suffix[next] = (uint8_t)first;
                if (++next == limit && size < 12) { size++; limit <<= 1; }
            }
        }
        prev = code;
        while (sp > 0 && !out.done) {
            int index = lzw.stack[--sp];
            gif_put(&out, colors[index < color_count ? index : 0]);
        }
    }
    // Whatever stopped the image, its data run on to their terminator.
    uint64_t p = r.pos + r.block_left;
    if (!r.ended) {
        while (p < length) {
            uint32_t len = data[p++];
            if (len == 0) break;
            p += len;
        }
    }
    *pos = p < length ? p : length;
}

static int gif_read_table(const uint8_t* data, uint64_t length, uint64_t* pos, int bits, uint32_t* colors) {
    int count = 2 << bits;
    if (length - *pos < (uint64_t)count * 3) err_raise(ERR_BAD_IMAGE);
    const uint8_t* p = data + *pos;
    for (int i = 0; i < count; i++, p += 3) colors[i] = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
    *pos += (uint64_t)count * 3;
    return count;
}

// Every pixel of exactly the color gets T 255; the header learns the image has transparency.
static void gif_key_color(const Cell* image, uint32_t color) {
    uint32_t* p = img_pixels(image);
    uint64_t n = img_covered(image);
    bool changed = false;
    for (uint64_t i = 0; i < n; i++)
        if (p[i] == color) { p[i] |= 0xFF000000u; changed = true; }
    if (changed) img_header(image)->flags = IMG_TRANSPARENT;
}

static void gif_skip_sub_blocks(const uint8_t* data, uint64_t length, uint64_t* pos) {
    uint64_t p = *pos;
    while (p < length) {
        uint32_t len = data[p++];
        if (len == 0) break;
        p += len;
    }
    *pos = p < length ? p : length;
}

void img_gif_decode(const uint8_t* data, uint64_t length, Cell* out) {
    if (length < 13 || (std::memcmp(data, "GIF87", 5) != 0 && std::memcmp(data, "GIF89", 5) != 0))
        err_raise(ERR_BAD_IMAGE);
    uint32_t global[256], local[256];
    int global_count = 0;
    uint64_t pos = 13;
    if (data[10] & 0x80) global_count = gif_read_table(data, length, &pos, data[10] & 7, global);
    int transparent = -1;   // in force for every later image until another index is given
    int images = 0;
    uint64_t budget = img_decode_budget(length);   // the pixels all the file's images may have
    Cell result;
    val_init_none(&result);
    GcProtect keep;   // the result: the first image, then the block of them
    bool trailer = false;
    while (pos < length) {
        uint8_t kind = data[pos++];
        if (kind == 0x3B) {
            trailer = true;
            break;
        }
        if (kind == 0x21) {
            if (pos >= length) break;
            uint8_t label = data[pos++];
            if (label == 0xF9 && pos < length) {
                uint32_t len = data[pos];
                if (len >= 4 && length - pos > 4 && (data[pos + 1] & 1)) transparent = data[pos + 4];
            }
            gif_skip_sub_blocks(data, length, &pos);
            continue;
        }
        if (kind != 0x2C) continue;   // stray bytes between blocks are passed over
        if (length - pos < 9) err_raise(ERR_BAD_IMAGE);
        const uint8_t* d = data + pos;
        int64_t width = d[4] | d[5] << 8, height = d[6] | d[7] << 8;
        uint8_t flags = d[8];
        pos += 9;
        const uint32_t* colors = global;
        int color_count = global_count;
        if (flags & 0x80) {
            color_count = gif_read_table(data, length, &pos, flags & 7, local);
            colors = local;
        }
        if (color_count == 0 || pos >= length) err_raise(ERR_BAD_IMAGE);
        int min_size = data[pos++];
        if (min_size < 2 || min_size > 8) err_raise(ERR_BAD_IMAGE);
        if ((uint64_t)width * (uint64_t)height > budget) err_raise(ERR_BAD_IMAGE);
        budget -= (uint64_t)width * (uint64_t)height;
        Cell image = *img_make(nullptr, width, height);
        img_clear(&image);
        gif_decode_lzw(img_pixels(&image), data, length, &pos, min_size, colors, color_count,
                       width, height, (flags & 0x40) != 0);
        if (transparent >= 0 && transparent < color_count) gif_key_color(&image, colors[transparent]);
        if (++images == 1) {
            result = image;
            gc_protect_value(&result);
            continue;
        }
        GcHold hold;   // the new image is reachable only from here until the block holds it
        if (images == 2) {
            Cell block;
            val_init_block(&block, ser_make_block(&result, 1));
            result = block;
            gc_protect_value(&result);
        }
        *ser_append_cell(val_series(&result)) = image;
    }
    // A whole file without any image gives nothing (result stays none): load then takes the
    // data as they are. Data cut short before any image are damaged.
    if (images == 0 && !trailer) err_raise(ERR_BAD_IMAGE);
    *out = result;
}
