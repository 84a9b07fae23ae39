// Fuzz target: JPEG data into the JPEG decoder, which answers an opaque image or bad-image.
#include "codec_fuzz.h"
#include "gui/jpeg_glue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!codec_find("jpeg")->recognise(data, size)) return 0;
    uint32_t w, h;
    if (jpeg_glue_size(data, size, &w, &h) == 0 && (uint64_t)w * h > FUZZ_MAX_PIXELS) return 0;
    Cell image;
    if (!fuzz_decode("jpeg", data, size, &image)) return 0;
    fuzz_check_image(&image);
    const uint32_t* p = img_pixels(&image);
    for (uint64_t i = 0; i < val_series(&image)->tail; i++)
        if (p[i] >> 24) fuzz_fail("a JPEG pixel that is not opaque");
    return 0;
}
