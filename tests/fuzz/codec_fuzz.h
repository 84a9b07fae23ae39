// What the image-codec fuzz targets share: the core booted once, and one decode through the
// codec table whose only allowed failure is bad-image; a decoded image must be whole.
// Relies on the subsystem inits and boot_core_init, as the unit tests' entry does.
#pragma once
#include "main/subsystems.h"
#include <cstdio>
#include <cstdlib>
#include "crypt/crypt.h"
#include "gui/gui.h"
#include "gui/subsystem.h"
#include "interp/boot.h"
#include "interp/codec.h"
#include "interp/collector.h"
#include "interp/component.h"
#include "interp/error.h"
#include "interp/image.h"
#include "ports/subsystem.h"

// Inputs that declare more pixels than this are passed over: they test nothing but memset.
enum : uint64_t { FUZZ_MAX_PIXELS = 1u << 22 };

inline void fuzz_boot() {
    static bool booted = false;
    if (booted) return;
    booted = true;
    main_register_subsystems();
    boot_core_init();
}

inline void fuzz_fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

inline void fuzz_check_image(const Cell* image) {
    if (image->type != T_IMAGE) fuzz_fail("a decoder answered something other than an image");
    const ImageHeader* h = img_header(image);
    if (h->width < 0 || h->height < 0 || (uint64_t)h->width * h->height != val_series(image)->tail)
        fuzz_fail("an image whose size is not its pixel count");
}

// Decodes through the named row; answers true with out set, false on bad-image.
inline bool fuzz_decode(const char* codec, const uint8_t* data, size_t size, Cell* out) {
    fuzz_boot();
    static unsigned runs = 0;
    if (++runs % 512 == 0) gc_collect();   // the images of earlier runs are garbage by now
    const CodecRow* row = codec_find(codec);
    if (!row || !row->decode) fuzz_fail("codec row without a decoder");
    Cell error;
    uint32_t depth = ProtectStack->tail;
    bool ok = err_try([&] { row->decode(data, size, out); }, &error);
    if (ProtectStack->tail != depth) fuzz_fail("the protect stack was left unbalanced");
    if (!ok && err_code(&error) != ERR_BAD_IMAGE) fuzz_fail("a decoder raised an error other than bad-image");
    return ok;
}

// The image the encoder writes decodes to the same pixels (T dropped when with_t is false).
inline void fuzz_round_trip(const char* codec, const Cell* image, bool with_t) {
    const ImageHeader* h = img_header(image);
    if (h->width == 0 || h->height == 0) return;
    Cell held = *image;
    gc_protect_value(&held);
    Series* bytes = codec_find(codec)->encode(&held);
    Cell file;
    val_init_series(&file, T_BINARY, bytes, 0);
    gc_protect_value(&file);
    Cell again;
    if (!fuzz_decode(codec, bytes->data, bytes->tail, &again)) fuzz_fail("a written image does not read back");
    uint64_t n = val_series(image)->tail;
    if (val_series(&again)->tail != n) fuzz_fail("a written image reads back at another size");
    const uint32_t* a = img_pixels(image);
    const uint32_t* b = img_pixels(&again);
    uint32_t mask = with_t ? 0xFFFFFFFFu : 0x00FFFFFFu;
    for (uint64_t i = 0; i < n; i++)
        if ((a[i] & mask) != b[i]) fuzz_fail("a written image reads back with other pixels");
    gc_unprotect(2);
}
