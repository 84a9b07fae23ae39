// Fuzz target for WAV decoding: any bytes either decode into a sound object that agrees
// with its header and holds no byte from outside the input, or raise bad-image.
// Relies on the core booted once with the ports subsystem's rows (the sound component).
#include "main/subsystems.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "crypt/crypt.h"
#include "interp/boot.h"
#include "interp/component.h"
#include "interp/error.h"
#include "ports/port.h"
#include "ports/security.h"
#include "ports/sound.h"
#include "ports/subsystem.h"
#include "fuzz_support.h"

static void boot_once() {
    static bool booted = false;
    if (booted) return;
    booted = true;
    fuzz_boot();
    sec_boot_defaults();
    component_load_all(false);
    component_run_blocks();
}

static Cell* field(const Cell* object, const char* name) {
    int64_t slot = ctx_find_symbol(val_context(object), sym_intern(name, 0));
    if (slot <= 0) abort();
    return ctx_value(val_context(object), slot);
}

static uint32_t le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    boot_once();
    // A copy of exactly the input's length: a read past its end is a sanitizer report.
    uint8_t* bytes = (uint8_t*)malloc(size ? size : 1);
    if (size) memcpy(bytes, data, size);
    Cell out, error;
    if (err_try([&] { snd_wav_decode(bytes, size, &out); }, &error)) {
        // What was decoded is what the header says, from inside the input.
        uint32_t channels = le(bytes + 22, 2), rate = le(bytes + 24, 4), bits = le(bytes + 34, 2);
        uint64_t chunk = 20 + (uint64_t)le(bytes + 16, 4);
        uint64_t length = le(bytes + chunk + 4, 4);
        Cell* samples = field(&out, "data");
        if (val_int(field(&out, "channels")) != (int32_t)channels || val_int(field(&out, "rate")) != (int32_t)rate ||
            val_int(field(&out, "bits")) != (int32_t)bits || (bits != 8 && bits != 16) || channels == 0 || rate == 0)
            abort();
        Series* s = val_series(samples);
        if (s->tail != length || chunk + 8 + length > size) abort();
        const uint8_t* from = bytes + chunk + 8;
        for (uint64_t i = 0; i < length; i++) {
            uint8_t want = bits == 8 ? from[i] : (i % 2 == 0 ? from[i + 1] ^ 0x80 : from[i - 1]);
            if (s->data[i] != want) abort();
        }
    } else if (err_code(&error) != ERR_BAD_IMAGE) {
        abort();
    }
    free(bytes);
    return 0;
}
