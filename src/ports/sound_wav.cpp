// WAV data into sound objects (system/standard/sound) for the codec table's "wav" row: every
// offset and size is checked against the data's length, so damaged or cut data is bad-image
// and never read past its end. 16-bit samples become big-endian unsigned ones.
#include "sound.h"
#include "interp/boot.h"
#include "interp/codec.h"
#include <cstring>

static uint32_t le16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }
static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

[[noreturn]] static void bad_image() { err_raise(ERR_BAD_IMAGE); }

static Cell* sound_field(Context* object, const char* name) {
    int64_t slot = ctx_find_symbol(object, sym_intern(name, 0));
    if (slot <= 0) err_raise(ERR_BAD_IMAGE);
    return ctx_value(object, slot);
}

void snd_wav_decode(const uint8_t* p, uint64_t n, Cell* out) {
    if (n < 36 || std::memcmp(p + 12, "fmt ", 4) != 0) bad_image();
    uint32_t channels = le16(p + 22), rate = le32(p + 24), bits = le16(p + 34);
    uint64_t chunk = 20 + (uint64_t)le32(p + 16);
    if (le32(p + 16) < 16 || chunk + 8 > n || std::memcmp(p + chunk, "data", 4) != 0) bad_image();
    uint64_t size = le32(p + chunk + 4), start = chunk + 8;
    if (channels == 0 || rate == 0 || rate > INT32_MAX || (bits != 8 && bits != 16) || size == 0) bad_image();
    // Sizes that disagree with the data: more samples than there are bytes, half a sample.
    if (size > n - start || (bits == 16 && size % 2 != 0)) bad_image();

    Cell* prototype = boot_system_field("standard", "sound");
    if (!prototype || prototype->type != T_OBJECT) bad_image();
    Series* samples = ser_make(size + 1, 1, false);   // and the terminator
    ser_set_tail(samples, size);
    uint8_t* q = samples->data;
    if (bits == 8) {
        std::memcpy(q, p + start, size);
    } else {
        for (uint64_t i = 0; i < size; i += 2) {   // little-endian signed to big-endian unsigned
            q[i] = p[start + i + 1] ^ 0x80;
            q[i + 1] = p[start + i];
        }
    }
    Cell data;
    val_init_series(&data, T_BINARY, samples, 0);
    GcProtect keep;
    gc_protect_value(&data);
    Context* sound = ctx_copy(val_context(prototype), false);
    val_init_object(out, T_OBJECT, sound);
    *ctx_value(sound, 0) = *out;
    val_init_integer(sound_field(sound, "rate"), (int32_t)rate);
    val_init_integer(sound_field(sound, "channels"), (int32_t)channels);
    val_init_integer(sound_field(sound, "bits"), (int32_t)bits);
    val_init_decimal(sound_field(sound, "volume"), 0.5);
    *sound_field(sound, "data") = data;
}

void snd_wav_register() {
    CodecRow row = {"wav", nullptr, nullptr, snd_wav_decode, nullptr};
    codec_register(row);
}
