// The codec table: the image and sound formats that `load` recognises by their first bytes
// and `save` writes. The core holds a row for each format it knows by name; the subsystem
// that decodes a format fills that row in at start-up.
#pragma once
#include "cell.h"

struct CodecRow {
    const char* name;       // "bmp", "gif", "jpeg", "png", "wav"
    const char* feature;    // what feature-na names while the row has no decoder
    bool (*recognise)(const uint8_t* bytes, uint64_t length);   // the whole signature
    // Decodes into out (an image! or a sound object); raises bad-image for data it cannot read.
    void (*decode)(const uint8_t* bytes, uint64_t length, Cell* out);
    // The file's bytes for a value; null when the format is not written.
    Series* (*encode)(const Cell* value);
};

// Replaces the row of the same name, or adds one. Rows are copied; names must stay valid.
void codec_register(const CodecRow& row);
const CodecRow* codec_find(const char* name);
// The first row whose signature the bytes carry, or null.
const CodecRow* codec_recognise(const uint8_t* bytes, uint64_t length);
