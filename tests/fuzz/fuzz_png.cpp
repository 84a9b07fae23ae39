// Fuzz target: PNG data into the PNG decoder; what decodes must also write and read back the same.
#include "codec_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || !codec_find("png")->recognise(data, size)) return 0;
    if (size > 24) {
        uint64_t w = (uint64_t)data[16] << 24 | data[17] << 16 | data[18] << 8 | data[19];
        uint64_t h = (uint64_t)data[20] << 24 | data[21] << 16 | data[22] << 8 | data[23];
        if (w * h > FUZZ_MAX_PIXELS) return 0;
    }
    Cell image;
    if (!fuzz_decode("png", data, size, &image)) return 0;
    fuzz_check_image(&image);
    if (val_series(&image)->tail <= 65536) fuzz_round_trip("png", &image, true);
    return 0;
}
