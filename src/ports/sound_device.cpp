// The two back ends of the sound device: the OSS device /dev/dsp through its ioctls, and
// ALSA's default playback device through libasound where there is no /dev/dsp.
// Relies on sound_device.h and on libasound, opened on first use; used only inside the audio
// process.
#include "sound_device.h"
#include <alsa/asoundlib.h>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/soundcard.h>
#include <unistd.h>

// Fills a SoundDevice with one back end's functions, so callers go through its pointers and need
// not know which one answers. system_open makes the choice, and the OSS functions work on d->fd,
// the ALSA ones on d->pcm and d->params. The set-up calls come next, then start, which makes the
// OSS descriptor non-blocking or installs the collected ALSA configuration. After that, write
// takes what fits and add_fds tells a select loop when to try again. Reset drops queued sound,
// while close lets it play out.
static const uint32_t all_formats[] = {SOUND_U8, SOUND_S8, SOUND_U16_BE, SOUND_S16_BE, SOUND_U16_LE, SOUND_S16_LE};

// Works on a single format: a mask of several, such as 0x18, matches no case and gives 0, which
// alsa_start turns into a failure.
int sound_format_bits(uint32_t format) {
    switch (format) {
    case SOUND_U8: case SOUND_S8: return 8;
    case SOUND_U16_BE: case SOUND_S16_BE: case SOUND_U16_LE: case SOUND_S16_LE: return 16;
    default: return 0;
    }
}

// Changes only O_NONBLOCK and keeps the other status flags; when they cannot be read, the
// descriptor stays as it was.
static void set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// ---- OSS ----

static bool oss_formats(SoundDevice* d, uint32_t* mask) {
    // The driver's mask needs no translation, since the SOUND_ values equal the OSS constants.
    int m = 0;
    if (ioctl(d->fd, SNDCTL_DSP_GETFMTS, &m) < 0) return false;
    *mask = (uint32_t)m;
    return true;
}

static bool oss_set_format(SoundDevice* d, uint32_t* format) {
    // The driver writes back the format it really chose, so success does not mean the wanted one
    // was taken; the caller compares.
    int f = (int)*format;
    if (ioctl(d->fd, SNDCTL_DSP_SETFMT, &f) < 0) return false;
    *format = (uint32_t)f;
    return true;
}

// The ioctl overwrites the count with the one the driver settled on, as SNDCTL_DSP_SPEED does with
// the rate below.
static bool oss_set_channels(SoundDevice* d, int* channels) { return ioctl(d->fd, SNDCTL_DSP_CHANNELS, channels) >= 0; }
static bool oss_set_rate(SoundDevice* d, int* rate) { return ioctl(d->fd, SNDCTL_DSP_SPEED, rate) >= 0; }

static bool oss_start(SoundDevice* d) {
    // The device was opened blocking; from here on a full device makes write give EAGAIN instead
    // of holding up the process.
    set_blocking(d->fd, false);
    return true;
}

static int64_t oss_write(SoundDevice* d, const uint8_t* bytes, uint64_t length) {
    for (;;) {
        ssize_t n = write(d->fd, bytes, length);
        // Can be fewer bytes than asked for; the caller offers the rest again.
        if (n >= 0) return n;
        // A signal came before anything was written, so the same bytes are tried again.
        if (errno == EINTR) continue;
        return errno == EAGAIN ? SOUND_WRITE_WAIT : SOUND_WRITE_FAILED;
    }
}

static int oss_add_fds(SoundDevice* d, fd_set* reads, fd_set* writes, int highest) {
    // FD_SET on a descriptor of FD_SETSIZE or more would write outside the set, so such a one is
    // left out.
    if (d->fd < 0 || d->fd >= FD_SETSIZE) return highest;
    FD_SET(d->fd, writes);
    return d->fd > highest ? d->fd : highest;
}

static void oss_reset(SoundDevice* d) { ioctl(d->fd, SNDCTL_DSP_RESET, 0); }

static void oss_close(SoundDevice* d) {
    set_blocking(d->fd, true);   // the close plays out what the device holds
    close(d->fd);
    d->fd = -1;
}

// ---- ALSA ----

// The library is opened the first time ALSA is chosen, not at every start of the program:
// loading it costs every run, and most never play a sound.
struct AlsaCalls {
    // Taking each type from the header's own declaration keeps the pointers in step with it, and
    // decltype does not evaluate its operand, so none of these names has to be linked.
    decltype(&snd_lib_error_set_handler) lib_error_set_handler;
    decltype(&snd_pcm_close) pcm_close;
    decltype(&snd_pcm_drain) pcm_drain;
    decltype(&snd_pcm_drop) pcm_drop;
    decltype(&snd_pcm_hw_free) pcm_hw_free;
    decltype(&snd_pcm_hw_params) pcm_hw_params;
    decltype(&snd_pcm_hw_params_any) pcm_hw_params_any;
    decltype(&snd_pcm_hw_params_copy) pcm_hw_params_copy;
    decltype(&snd_pcm_hw_params_free) pcm_hw_params_free;
    decltype(&snd_pcm_hw_params_malloc) pcm_hw_params_malloc;
    decltype(&snd_pcm_hw_params_set_access) pcm_hw_params_set_access;
    decltype(&snd_pcm_hw_params_set_buffer_time_near) pcm_hw_params_set_buffer_time_near;
    decltype(&snd_pcm_hw_params_set_channels_near) pcm_hw_params_set_channels_near;
    decltype(&snd_pcm_hw_params_set_format) pcm_hw_params_set_format;
    decltype(&snd_pcm_hw_params_set_period_time_near) pcm_hw_params_set_period_time_near;
    decltype(&snd_pcm_hw_params_set_rate_near) pcm_hw_params_set_rate_near;
    decltype(&snd_pcm_nonblock) pcm_nonblock;
    decltype(&snd_pcm_open) pcm_open;
    decltype(&snd_pcm_poll_descriptors) pcm_poll_descriptors;
    decltype(&snd_pcm_prepare) pcm_prepare;
    decltype(&snd_pcm_recover) pcm_recover;
    decltype(&snd_pcm_state) pcm_state;
    decltype(&snd_pcm_writei) pcm_writei;
};
// Usable only after alsa_load has answered true. The other ALSA functions are reached through
// pointers that alsa_open sets after that.
static AlsaCalls Alsa;

static bool alsa_load() {
    static int state;   // 0 not tried, 1 loaded, -1 not available
    if (state) return state > 0;
    // Set before the attempt, so a missing library or symbol is remembered and later calls fail at
    // once without another dlopen.
    state = -1;
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    struct { const char* name; void** slot; } entries[] = {
        {"snd_lib_error_set_handler", (void**)&Alsa.lib_error_set_handler},
        {"snd_pcm_close", (void**)&Alsa.pcm_close},
        {"snd_pcm_drain", (void**)&Alsa.pcm_drain},
        {"snd_pcm_drop", (void**)&Alsa.pcm_drop},
        {"snd_pcm_hw_free", (void**)&Alsa.pcm_hw_free},
        {"snd_pcm_hw_params", (void**)&Alsa.pcm_hw_params},
        {"snd_pcm_hw_params_any", (void**)&Alsa.pcm_hw_params_any},
        {"snd_pcm_hw_params_copy", (void**)&Alsa.pcm_hw_params_copy},
        {"snd_pcm_hw_params_free", (void**)&Alsa.pcm_hw_params_free},
        {"snd_pcm_hw_params_malloc", (void**)&Alsa.pcm_hw_params_malloc},
        {"snd_pcm_hw_params_set_access", (void**)&Alsa.pcm_hw_params_set_access},
        {"snd_pcm_hw_params_set_buffer_time_near", (void**)&Alsa.pcm_hw_params_set_buffer_time_near},
        {"snd_pcm_hw_params_set_channels_near", (void**)&Alsa.pcm_hw_params_set_channels_near},
        {"snd_pcm_hw_params_set_format", (void**)&Alsa.pcm_hw_params_set_format},
        {"snd_pcm_hw_params_set_period_time_near", (void**)&Alsa.pcm_hw_params_set_period_time_near},
        {"snd_pcm_hw_params_set_rate_near", (void**)&Alsa.pcm_hw_params_set_rate_near},
        {"snd_pcm_nonblock", (void**)&Alsa.pcm_nonblock},
        {"snd_pcm_open", (void**)&Alsa.pcm_open},
        {"snd_pcm_poll_descriptors", (void**)&Alsa.pcm_poll_descriptors},
        {"snd_pcm_prepare", (void**)&Alsa.pcm_prepare},
        {"snd_pcm_recover", (void**)&Alsa.pcm_recover},
        {"snd_pcm_state", (void**)&Alsa.pcm_state},
        {"snd_pcm_writei", (void**)&Alsa.pcm_writei},
    };
    // All or nothing: one missing symbol gives up the whole library, so no caller has to test
    // single pointers.
    for (auto& e : entries)
        if (!(*e.slot = dlsym(lib, e.name))) {
            dlclose(lib);
            return false;
        }
    state = 1;
    return true;
}

// The library reports on standard error, which belongs to the interpreter.
static void alsa_silent(const char*, int, const char*, int, const char*, ...) {}

// A value that is no single format also ends up as S16_LE here; sound_format_bits gives 0 for it,
// and alsa_start then refuses.
static snd_pcm_format_t alsa_format(uint32_t format) {
    switch (format) {
    case SOUND_U8: return SND_PCM_FORMAT_U8;
    case SOUND_S8: return SND_PCM_FORMAT_S8;
    case SOUND_U16_BE: return SND_PCM_FORMAT_U16_BE;
    case SOUND_S16_BE: return SND_PCM_FORMAT_S16_BE;
    case SOUND_U16_LE: return SND_PCM_FORMAT_U16_LE;
    default: return SND_PCM_FORMAT_S16_LE;
    }
}

static snd_pcm_t* pcm_of(SoundDevice* d) { return (snd_pcm_t*)d->pcm; }
static snd_pcm_hw_params_t* params_of(SoundDevice* d) { return (snd_pcm_hw_params_t*)d->params; }

// A format counts as taken when a configuration with it can be installed: some devices
// (a file written as WAV) refuse formats only then.
static bool alsa_formats(SoundDevice* d, uint32_t* mask) {
    snd_pcm_hw_params_t* trial;
    if (Alsa.pcm_hw_params_malloc(&trial) < 0) return false;
    *mask = 0;
    for (uint32_t f : all_formats) {
        // A fresh copy each round: setting a format narrows a configuration to it, so the next
        // format would be refused on the same copy, and d->params must stay open for the real
        // choice.
        Alsa.pcm_hw_params_copy(trial, params_of(d));
        if (Alsa.pcm_hw_params_set_format(pcm_of(d), trial, alsa_format(f)) < 0) continue;
        if (Alsa.pcm_hw_params(pcm_of(d), trial) < 0) continue;
        // Takes the trial configuration off the device again, so that the next one, or the real
        // one in alsa_start, can be installed.
        Alsa.pcm_hw_free(pcm_of(d));
        *mask |= f;
    }
    Alsa.pcm_hw_params_free(trial);
    return true;
}

static bool alsa_set_format(SoundDevice* d, uint32_t* format) {
    if (Alsa.pcm_hw_params_set_format(pcm_of(d), params_of(d), alsa_format(*format)) < 0) return false;
    // Noted only after the library accepted it, since alsa_start works out the frame size from it.
    d->format = *format;
    return true;
}

static bool alsa_set_channels(SoundDevice* d, int* channels) {
    // A zero or negative count is raised to 1 before the conversion; as unsigned, -1 would become
    // a huge request.
    unsigned int c = *channels < 1 ? 1 : (unsigned int)*channels;
    if (Alsa.pcm_hw_params_set_channels_near(pcm_of(d), params_of(d), &c) < 0) return false;
    *channels = (int)c;
    // The count the library settled on, not the one asked for: the frame size has to match the
    // real stream.
    d->channels = (int)c;
    return true;
}

static bool alsa_set_rate(SoundDevice* d, int* rate) {
    unsigned int r = *rate < 1 ? 1 : (unsigned int)*rate;
    // Picks the nearest rate the device offers and hands it back through the pointer, so the
    // caller has to look at the value as well as the result.
    if (Alsa.pcm_hw_params_set_rate_near(pcm_of(d), params_of(d), &r, nullptr) < 0) return false;
    *rate = (int)r;
    return true;
}

static bool alsa_start(SoundDevice* d) {
    // A short buffer: what is queued still plays after a stop or at the close.
    unsigned int buffer_us = 200000, period_us = 50000;
    // Both times are wishes, 0.2 s of buffer in periods of 0.05 s; their results are ignored
    // because playing works with other sizes too.
    Alsa.pcm_hw_params_set_buffer_time_near(pcm_of(d), params_of(d), &buffer_us, nullptr);
    Alsa.pcm_hw_params_set_period_time_near(pcm_of(d), params_of(d), &period_us, nullptr);
    if (Alsa.pcm_hw_params(pcm_of(d), params_of(d)) < 0) return false;
    // For example 2 channels of 16 bits give 2 * (16 / 8) = 4 bytes.
    d->frame_bytes = d->channels * (sound_format_bits(d->format) / 8);
    // A frame size of 0 must fail here, because alsa_write divides by it.
    return d->frame_bytes > 0 && Alsa.pcm_prepare(pcm_of(d)) >= 0;
}

static int64_t alsa_write(SoundDevice* d, const uint8_t* bytes, uint64_t length) {
    // ALSA counts in frames, the caller in bytes: with 4-byte frames, 10 bytes are 2 frames and at
    // most 8 is returned.
    snd_pcm_uframes_t frames = length / (uint64_t)d->frame_bytes;
    // The leftover is reported as taken although it is dropped; answering 0 would have the caller
    // offer the same bytes for ever.
    if (frames == 0) return (int64_t)length;   // a partial frame cannot be played
    for (;;) {
        snd_pcm_sframes_t n = Alsa.pcm_writei(pcm_of(d), bytes, frames);
        if (n >= 0) return (int64_t)n * d->frame_bytes;
        if (n == -EAGAIN) return SOUND_WRITE_WAIT;
        // An interrupted call, an underrun or a suspended stream: pcm_recover makes the stream
        // ready again and the same frames are written once more, so none are skipped. Its last
        // argument keeps it from printing.
        if (n == -EINTR || n == -EPIPE || n == -ESTRPIPE) {
            if (Alsa.pcm_recover(pcm_of(d), (int)n, 1) < 0) return SOUND_WRITE_FAILED;
            continue;
        }
        return SOUND_WRITE_FAILED;
    }
}

static int alsa_add_fds(SoundDevice* d, fd_set* reads, fd_set* writes, int highest) {
    struct pollfd fds[8];
    // An error gives a negative count, so the loop is skipped and highest comes back unchanged.
    int n = Alsa.pcm_poll_descriptors(pcm_of(d), fds, 8);
    for (int i = 0; i < n; i++) {
        if (fds[i].fd < 0 || fds[i].fd >= FD_SETSIZE) continue;
        // The library decides which events to wait for, and a playback stream may ask for
        // readability too, so both sets are served.
        if (fds[i].events & POLLIN) FD_SET(fds[i].fd, reads);
        if (fds[i].events & POLLOUT) FD_SET(fds[i].fd, writes);
        if (fds[i].fd > highest) highest = fds[i].fd;
    }
    return highest;
}

// Dropping also takes the stream out of the running state, so an alsa_close right after it has
// nothing to drain and does not wait.
static void alsa_reset(SoundDevice* d) { Alsa.pcm_drop(pcm_of(d)); }

static void alsa_close(SoundDevice* d) {
    // A prepared stream counts as well, as it may hold queued frames without having started.
    if (Alsa.pcm_state(pcm_of(d)) == SND_PCM_STATE_RUNNING || Alsa.pcm_state(pcm_of(d)) == SND_PCM_STATE_PREPARED) {
        // Back to blocking first: on a non-blocking stream pcm_drain returns at once and the close
        // would cut off the end of the sound.
        Alsa.pcm_nonblock(pcm_of(d), 0);
        Alsa.pcm_drain(pcm_of(d));
    }
    Alsa.pcm_close(pcm_of(d));
    Alsa.pcm_hw_params_free(params_of(d));
    d->pcm = nullptr;
    d->params = nullptr;
}

static bool alsa_open(SoundDevice* d) {
    if (!alsa_load()) return false;
    // Set before the first pcm_open, so that a failing open is already silent.
    Alsa.lib_error_set_handler(alsa_silent);
    snd_pcm_t* pcm;
    // Opened without waiting: a device another program holds answers at once.
    if (Alsa.pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_hw_params_t* params;
    if (Alsa.pcm_hw_params_malloc(&params) < 0) {
        Alsa.pcm_close(pcm);
        return false;
    }
    // Starts from everything the device can do and allows only interleaved samples, the layout
    // pcm_writei expects. The set-up calls then narrow this same configuration step by step.
    if (Alsa.pcm_hw_params_any(pcm, params) < 0 ||
        Alsa.pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
        Alsa.pcm_hw_params_free(params);
        Alsa.pcm_close(pcm);
        return false;
    }
    // From here on d owns both and alsa_close frees them; the failures above release their own and
    // leave d without a stream.
    d->pcm = pcm;
    d->params = params;
    // Starting values for the frame size only. They are not put into params, so set_format and
    // set_channels have to run before start for the two to agree.
    d->format = SOUND_S16_LE;
    d->channels = 1;
    d->formats = alsa_formats;
    d->set_format = alsa_set_format;
    d->set_channels = alsa_set_channels;
    d->set_rate = alsa_set_rate;
    d->start = alsa_start;
    d->write = alsa_write;
    d->add_fds = alsa_add_fds;
    d->reset = alsa_reset;
    d->close = alsa_close;
    return true;
}

// ---- the choice ----

static bool system_open(SoundDevice* d) {
    // Opened blocking, and closed on exec so that a program started from this process does not
    // keep the device busy.
    d->fd = open("/dev/dsp", O_WRONLY | O_CLOEXEC);
    if (d->fd >= 0) {
        d->formats = oss_formats;
        d->set_format = oss_set_format;
        d->set_channels = oss_set_channels;
        d->set_rate = oss_set_rate;
        d->start = oss_start;
        d->write = oss_write;
        d->add_fds = oss_add_fds;
        d->reset = oss_reset;
        d->close = oss_close;
        return true;
    }
    // A /dev/dsp that exists but cannot be opened (busy, refused) is the device failing.
    if (errno != ENOENT && errno != ENODEV && errno != ENXIO) return false;
    // Reached when there is no such node or no driver behind it; d->fd is -1 then and stays so
    // under ALSA.
    return alsa_open(d);
}

// A constant template: copy it and call open on the copy, which fills the null entries. Until open
// succeeds, none of the other functions may be called.
const SoundDevice SoundDeviceSystem = {
    system_open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    -1, nullptr, nullptr, 0, 0, 0, 0,
};
