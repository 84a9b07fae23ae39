// The compressed-data form (zlib stream + 4-byte little-endian length) and its codec.
// Relies on series.h; zlib does the deflate and inflate work.
#pragma once
#include "series.h"

// Compresses or decompresses the bytes of the series from index; the result is a new series.
Series* zlib_codec(Series* s, uint64_t index, bool compress);
// Decompresses a whole buffer in the compressed-data form; false when it is damaged.
bool zlib_decompress_buffer(const uint8_t* data, uint64_t size, Series** out, int* problem);

Cell* native_compress(Context* frame, Position* pos);
Cell* native_decompress(Context* frame, Position* pos);
