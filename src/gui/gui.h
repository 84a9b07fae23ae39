// The image codecs that `load` and `save` reach through the core's codec table.
// Relies on the cell layout and image.h's limit; the codecs raise bad-image for data they cannot read.
#pragma once
#include "interp/cell.h"
#include "interp/image.h"

// Decoders: bytes of a whole file into out (an image!, or a block of them for a GIF of several).
void img_gif_decode(const uint8_t* data, uint64_t length, Cell* out);
void img_bmp_decode(const uint8_t* data, uint64_t length, Cell* out);
void img_load_png(const uint8_t* data, uint64_t length, Cell* out);
void img_load_jpeg(const uint8_t* data, uint64_t length, Cell* out);
// Encoders: the file's bytes for an image.
Series* img_bmp_encode(const Cell* image);
Series* img_png_encode(const Cell* image);

// The pixels a decoder may make from a file of length bytes, all its images together: a fixed
// allowance, and beyond it no more than the most a byte of the formats' data can describe (an
// LZW code of 12 bits stands for 4096 pixels at most, a JPEG block of 64 in two bits, an RLE
// run for 255 in two bytes). So a small file cannot ask for a large image.
constexpr uint64_t IMG_DECODE_FREE_PIXELS = 1ull << 22, IMG_DECODE_PIXELS_A_BYTE = 4096;
inline uint64_t img_decode_budget(uint64_t length) {
    if (length > IMG_MAX_PIXELS / IMG_DECODE_PIXELS_A_BYTE) return IMG_MAX_PIXELS;
    uint64_t n = IMG_DECODE_FREE_PIXELS + length * IMG_DECODE_PIXELS_A_BYTE;
    return n < IMG_MAX_PIXELS ? n : IMG_MAX_PIXELS;
}
