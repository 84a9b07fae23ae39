// Fuzz target: GIF data into the GIF decoder: one image, or a block of two or more.
#include "codec_fuzz.h"

// The largest image a file declares, found by walking its blocks as the decoder does.
static uint64_t gif_declared(const uint8_t* d, size_t n) {
    if (n < 13) return 0;
    size_t p = 13 + (d[10] & 0x80 ? 3u * (2u << (d[10] & 7)) : 0);
    uint64_t most = 0;
    auto skip_blocks = [&] { while (p < n) { size_t len = d[p++]; if (len == 0) break; p += len; } };
    while (p < n) {
        uint8_t kind = d[p++];
        if (kind == 0x3B) break;
        if (kind == 0x21) { p++; skip_blocks(); continue; }
        if (kind != 0x2C || n - p < 9) continue;
        uint64_t area = (uint64_t)(d[p + 4] | d[p + 5] << 8) * (d[p + 6] | d[p + 7] << 8);
        if (area > most) most = area;
        uint8_t flags = d[p + 8];
        p += 9 + (flags & 0x80 ? 3u * (2u << (flags & 7)) : 0) + 1;
        skip_blocks();
    }
    return most;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!codec_find("gif")->recognise(data, size) || gif_declared(data, size) > FUZZ_MAX_PIXELS) return 0;
    Cell result;
    if (!fuzz_decode("gif", data, size, &result)) return 0;
    if (result.type == T_NONE) return 0;   // a whole file without any image descriptor
    if (result.type == T_BLOCK) {
        Series* block = val_series(&result);
        if (block->tail < 2) fuzz_fail("a block of fewer than two images");
        for (uint32_t i = 0; i < block->tail; i++) fuzz_check_image(ser_cell(block, i));
    } else {
        fuzz_check_image(&result);
    }
    return 0;
}
