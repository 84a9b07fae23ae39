// The image codecs that `load` and `save` reach through the core's codec table.
// Relies on the cell layout only; the codecs raise bad-image for data they cannot read.
#pragma once
#include "interp/cell.h"

// Decoders: bytes of a whole file into out (an image!, or a block of them for a GIF of several).
void img_gif_decode(const uint8_t* data, uint64_t length, Cell* out);
void img_bmp_decode(const uint8_t* data, uint64_t length, Cell* out);
void img_load_png(const uint8_t* data, uint64_t length, Cell* out);
void img_load_jpeg(const uint8_t* data, uint64_t length, Cell* out);
// Encoders: the file's bytes for an image.
Series* img_bmp_encode(const Cell* image);
Series* img_png_encode(const Cell* image);
