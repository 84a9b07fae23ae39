// Fuzz target: BMP data into the BMP decoder; what decodes must also write and read back the same.
#include "codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!codec_find("bmp")->recognise(data, size)) return 0;
    auto le = [&](size_t at, int n) { uint64_t v = 0; for (int i = n; i-- > 0;) v = v << 8 | data[at + i]; return v; };
    bool core = le(14, 4) < 40;
    if (size < 26) return 0;
    int64_t w = core ? (int64_t)le(18, 2) : (int32_t)le(18, 4);
    int64_t h = core ? (int64_t)le(20, 2) : (int32_t)le(22, 4);
    if (h < 0) h = -h;
    if (w > 0 && (uint64_t)w * (uint64_t)h > FUZZ_MAX_PIXELS) return 0;
    if (w == 0 && h > (int64_t)FUZZ_MAX_PIXELS) return 0;
    Cell image;
    if (!fuzz_decode("bmp", data, size, &image)) return 0;
    fuzz_check_image(&image);
    if (val_series(&image)->tail <= 65536) fuzz_round_trip("bmp", &image, false);
    return 0;
}
