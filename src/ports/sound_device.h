// The sound device as the audio process sees it: open, the set-up steps of an OSS device
// (formats, format, channels, rate), non-blocking writes and a stop at once. Two back ends
// behind one table: the OSS device /dev/dsp when it exists, else ALSA's default device.
#pragma once
#include <cstdint>
#include <sys/select.h>

// Sample formats, with the values of the OSS constants.
enum : uint32_t {
    SOUND_U8 = 0x08, SOUND_S16_LE = 0x10, SOUND_S16_BE = 0x20, SOUND_S8 = 0x40,
    SOUND_U16_LE = 0x80, SOUND_U16_BE = 0x100,
};
enum { SOUND_WRITE_WAIT = -1, SOUND_WRITE_FAILED = -2 };

struct SoundDevice {
    // Each answers false on a failure; the set-up calls may change the value to the device's.
    bool (*open)(SoundDevice* d);
    bool (*formats)(SoundDevice* d, uint32_t* mask);
    bool (*set_format)(SoundDevice* d, uint32_t* format);
    bool (*set_channels)(SoundDevice* d, int* channels);
    bool (*set_rate)(SoundDevice* d, int* rate);
    bool (*start)(SoundDevice* d);                          // set-up done; writes no longer block
    // Bytes taken (whole frames), SOUND_WRITE_WAIT when the device is full, else SOUND_WRITE_FAILED.
    int64_t (*write)(SoundDevice* d, const uint8_t* bytes, uint64_t length);
    // Adds the descriptors that tell when the device takes more; the highest one.
    int (*add_fds)(SoundDevice* d, fd_set* reads, fd_set* writes, int highest);
    void (*reset)(SoundDevice* d);                          // drops what is queued, at once
    void (*close)(SoundDevice* d);                          // plays out what is queued, then closes
    // The back end's own state.
    int fd;
    void* pcm;
    void* params;
    uint32_t format;
    int channels, rate, frame_bytes;
};

// The device of this machine, its back end chosen when it is opened.
extern const SoundDevice SoundDeviceSystem;

int sound_format_bits(uint32_t format);   // 8 or 16; 0 for a value that is not one format
