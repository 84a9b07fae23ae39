// The codec table with a row for each format the core knows by its signature; the rows have
// no decoder until their subsystem registers one, and then raise feature-na naming the format.
// Relies on nothing but the cell layout.
#include "codec.h"
#include <cstring>

static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

// "BM" alone begins many texts: a BMP's header also gives a known header size and a file
// size and pixel offset within the data.
static bool looks_bmp(const uint8_t* p, uint64_t n) {
    if (n < 26 || p[0] != 'B' || p[1] != 'M') return false;
    uint32_t info = le32(p + 14);
    return (info == 12 || info == 40 || info == 52 || info == 56 || info == 108 || info == 124) &&
           le32(p + 2) <= n && le32(p + 10) <= n;
}
static bool looks_gif(const uint8_t* p, uint64_t n) {
    return n >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0);
}
static bool looks_jpeg(const uint8_t* p, uint64_t n) { return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF; }
static bool looks_png(const uint8_t* p, uint64_t n) { return n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0; }
static bool looks_wav(const uint8_t* p, uint64_t n) {
    return n >= 16 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0 &&
           std::memcmp(p + 12, "fmt ", 4) == 0;
}

enum { CODEC_ROWS_MAX = 16 };
static CodecRow codec_rows[CODEC_ROWS_MAX] = {
    {"bmp", "BMP images", looks_bmp, nullptr, nullptr},
    {"gif", "GIF images", looks_gif, nullptr, nullptr},
    {"jpeg", "JPEG images", looks_jpeg, nullptr, nullptr},
    {"png", "PNG images", looks_png, nullptr, nullptr},
    {"wav", "WAV sounds", looks_wav, nullptr, nullptr},
};
static int codec_count = 5;

void codec_register(const CodecRow& row) {
    for (int i = 0; i < codec_count; i++)
        if (std::strcmp(codec_rows[i].name, row.name) == 0) {
            CodecRow merged = row;
            if (!merged.recognise) merged.recognise = codec_rows[i].recognise;
            if (!merged.feature) merged.feature = codec_rows[i].feature;
            codec_rows[i] = merged;
            return;
        }
    if (codec_count < CODEC_ROWS_MAX) codec_rows[codec_count++] = row;
}

const CodecRow* codec_find(const char* name) {
    for (int i = 0; i < codec_count; i++)
        if (std::strcmp(codec_rows[i].name, name) == 0) return &codec_rows[i];
    return nullptr;
}

const CodecRow* codec_recognise(const uint8_t* bytes, uint64_t length) {
    for (int i = 0; i < codec_count; i++)
        if (codec_rows[i].recognise && codec_rows[i].recognise(bytes, length)) return &codec_rows[i];
    return nullptr;
}
