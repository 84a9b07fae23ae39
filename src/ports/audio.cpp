// The audio process: its start and stop, the framed messages both ends use, the device's
// set-up with its format preference, and playing that stops when a new message arrives.
// Relies on sound_device.h for the device, process.h (what a helper must not hold) and debug.h.
#include "audio.h"
#include "process.h"
#include "interp/debug.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <sys/select.h>
#include <vector>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t AudioPid;
int AudioSocket = -1;

enum { AUDIO_STOP_WAIT_MS = 2000, AUDIO_MESSAGE_MAX = 0x7FFFFFFF };

// ---- framed messages ----

int sound_send(int socket, const void* body, uint32_t length) {
    int flags = fcntl(socket, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
    const char* parts[2] = {(const char*)&length, (const char*)body};
    uint64_t sizes[2] = {sizeof length, length};
    for (int i = 0; i < 2; i++) {
        const char* at = parts[i];
        uint64_t left = sizes[i];
        while (left > 0) {
            ssize_t n = send(socket, at, left, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            at += n;
            left -= (uint64_t)n;
        }
    }
    return 0;
}

void sound_reader_reset(SoundReader* reader) {
    free(reader->body);
    *reader = SoundReader{};
}

uint8_t* sound_receive(int socket, SoundReader* r, int* status, uint32_t* length, uint32_t limit) {
    *status = 0;
    for (;;) {
        uint8_t* into = r->in_body ? r->body + r->have : r->head + r->have;
        uint32_t want = (r->in_body ? r->length : (uint32_t)sizeof r->head) - r->have;
        if (want > 0) {
            ssize_t n = recv(socket, into, want, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) *status = errno;
                return nullptr;
            }
            if (n == 0) {
                *status = SOUND_PEER_CLOSED;
                return nullptr;
            }
            r->have += (uint32_t)n;
            if ((uint32_t)n < want) continue;
        }
        if (!r->in_body) {
            std::memcpy(&r->length, r->head, sizeof r->length);
            if (r->length > limit) {
                *status = EMSGSIZE;
                return nullptr;
            }
            r->body = (uint8_t*)malloc(r->length ? r->length : 1);
            if (!r->body) {
                *status = ENOMEM;
                return nullptr;
            }
            r->in_body = true;
            r->have = 0;
            continue;
        }
        uint8_t* body = r->body;
        *length = r->length;
        *r = SoundReader{};
        return body;
    }
}

// ---- the device's set-up ----

static const uint32_t preference[] = {SOUND_U8, SOUND_S8, SOUND_U16_BE, SOUND_S16_BE, SOUND_U16_LE, SOUND_S16_LE};
enum : uint32_t {
    WIDTH_8 = SOUND_U8 | SOUND_S8,
    WIDTH_16 = SOUND_U16_BE | SOUND_S16_BE | SOUND_U16_LE | SOUND_S16_LE,
};

// Sets the open device up for the rate, bits and channels asked, which become the device's.
static bool audio_setup(SoundDevice* d, int* rate, int* bits, int* channels, uint32_t* format) {
    uint32_t mask;
    if (!d->formats(d, &mask)) return false;
    uint32_t wide = mask & WIDTH_16, narrow = mask & WIDTH_8, usable;
    if (*bits == 16) usable = wide ? wide : narrow;
    else if (*bits == 8) usable = narrow ? narrow : wide;
    else return false;
    if (!usable) return false;
    uint32_t chosen = 0;
    for (uint32_t f : preference)
        if (usable & f) {
            chosen = f;
            break;
        }
    if (!d->set_format(d, &chosen) || sound_format_bits(chosen) == 0) return false;
    *format = chosen;
    *bits = sound_format_bits(chosen);
    int c = *channels;
    if (!d->set_channels(d, &c)) return false;
    if (c != *channels) {
        if (c != 1 && c != 2) return false;
        *channels = c;
    }
    int r = *rate;
    if (!d->set_rate(d, &r)) return false;
    if ((double)r > 1.1 * *rate || (double)r < 0.9 * *rate) *rate = r;
    return true;
}

// Turns big-endian unsigned samples into the device's format, in place.
static void audio_convert(uint8_t* p, uint64_t n, uint32_t format) {
    int step = sound_format_bits(format) / 8;
    if (format == SOUND_S8 || format == SOUND_S16_BE || format == SOUND_S16_LE)
        for (uint64_t i = 0; i + step <= n; i += step) p[i] ^= 0x80;   // adding 128 to the high byte
    if (format == SOUND_U16_LE || format == SOUND_S16_LE)
        for (uint64_t i = 0; i + 1 < n; i += 2) {
            uint8_t t = p[i];
            p[i] = p[i + 1];
            p[i + 1] = t;
        }
}

// ---- the process ----

static int32_t body_int(const uint8_t* body, int n) {
    int32_t v;
    std::memcpy(&v, body + 1 + 4 * n, sizeof v);
    return v;
}

static bool answer_format(int socket, int rate, int bits, int channels) {
    uint8_t body[9] = {'M'};
    int32_t values[2] = {rate, bits * 65536 + channels};
    std::memcpy(body + 1, values, sizeof values);
    return sound_send(socket, body, sizeof body) == 0;
}

// poll(), not select(): the process may be started when descriptors past a set's size are open.
static int socket_poll(int socket, int ms) {
    struct pollfd p = {socket, POLLIN, 0};
    return poll(&p, 1, ms);
}

static bool socket_readable(int socket) { return socket_poll(socket, 0) > 0; }

// Writes the samples until all are played, the device fails, or a message arrives.
static void audio_write_all(SoundDevice* d, int socket, const uint8_t* p, uint64_t n) {
    uint64_t done = 0;
    while (done < n) {
        if (socket_readable(socket)) {   // a new message stops the playing at once
            d->reset(d);
            return;
        }
        int64_t wrote = d->write(d, p + done, n - done);
        if (wrote == SOUND_WRITE_FAILED) return;
        if (wrote > 0) {
            done += (uint64_t)wrote;
            continue;
        }
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        int highest = d->add_fds(d, &reads, &writes, -1);
        std::vector<struct pollfd> fds{{socket, POLLIN, 0}};
        for (int fd = 0; fd <= highest && fd < FD_SETSIZE; fd++) {
            short ev = (FD_ISSET(fd, &reads) ? POLLIN : 0) | (FD_ISSET(fd, &writes) ? POLLOUT : 0);
            if (ev) fds.push_back({fd, ev, 0});
        }
        // Bounded: a device whose descriptors never wake is still written to.
        if (poll(fds.data(), (nfds_t)fds.size(), 100) < 0 && errno != EINTR) return;
    }
}

// "P": rate, bits × 65536 + channels, volume, byte count, samples.
static bool audio_play(int socket, const SoundDevice* device, uint8_t* body, uint32_t length) {
    if (length < 17) return sound_send(socket, "E", 1) == 0;
    int rate = body_int(body, 0), bits = body_int(body, 1) >> 16, channels = body_int(body, 1) & 0xFFFF;
    uint32_t count = (uint32_t)body_int(body, 3);
    if (count > length - 17) count = length - 17;   // never past the message
    SoundDevice d = *device;
    if (!d.open(&d)) return sound_send(socket, "E", 1) == 0;
    int wanted_bits = bits;
    uint32_t format = 0;
    // Samples of another width than the device takes cannot be played as they are.
    if (!audio_setup(&d, &rate, &bits, &channels, &format) || bits != wanted_bits || !d.start(&d)) {
        d.close(&d);
        return sound_send(socket, "E", 1) == 0;
    }
    uint8_t* samples = body + 17;
    audio_convert(samples, count, format);
    audio_write_all(&d, socket, samples, count);
    d.close(&d);
    return sound_send(socket, "P", 1) == 0;
}

// "M": rate, bits × 65536 + channels.
static bool audio_format(int socket, const SoundDevice* device, const uint8_t* body, uint32_t length) {
    if (length < 9) return sound_send(socket, "E", 1) == 0;
    int rate = body_int(body, 0), bits = body_int(body, 1) >> 16, channels = body_int(body, 1) & 0xFFFF;
    SoundDevice d = *device;
    if (!d.open(&d)) return sound_send(socket, "E", 1) == 0;
    uint32_t format;
    bool ok = audio_setup(&d, &rate, &bits, &channels, &format);
    d.close(&d);
    if (!ok) return sound_send(socket, "E", 1) == 0;
    return answer_format(socket, rate, bits, channels);
}

void sound_serve(int socket, const SoundDevice* device) {
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGCHLD, SIGALRM}) signal(signo, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    SoundReader reader{};
    for (;;) {
        if (socket_poll(socket, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        int status;
        uint32_t length;
        uint8_t* body = sound_receive(socket, &reader, &status, &length, AUDIO_MESSAGE_MAX);
        if (!body) {
            if (status != 0) break;
            continue;
        }
        char kind = length > 0 ? (char)body[0] : 0;
        bool sent = true;
        if (kind == 'P') sent = audio_play(socket, device, body, length);
        else if (kind == 'M') sent = audio_format(socket, device, body, length);
        free(body);
        if (kind == 'Q' || !sent) break;
    }
    sound_reader_reset(&reader);
    _exit(0);
}

// ---- start and stop ----

static bool AudioQuitSent;   // "Q" sent to the current process

static void audio_serve(int fd, int parent) {
    if (getppid() != parent) _exit(0);   // the interpreter ended before the death signal was set
    sound_serve(fd, &SoundDeviceSystem);
}

void sound_helper_start() {
    AudioQuitSent = false;
    int socket = -1;
    int pid = proc_start_helper(SOCK_STREAM, SIGKILL, audio_serve, &socket);
    if (pid < 0) dbg_panic(PANIC_CHILD2);
    AudioPid = pid;
    AudioSocket = socket;
}

void sound_helper_request_stop() {
    if (AudioPid <= 0 || AudioQuitSent) return;
    sound_send(AudioSocket, "Q", 1);
    AudioQuitSent = true;
}

void sound_helper_stop() {
    if (AudioPid <= 0) return;
    sound_helper_request_stop();
    close(AudioSocket);   // a process that missed the "Q" sees the close
    proc_stop_child(AudioPid, AUDIO_STOP_WAIT_MS);
    AudioSocket = -1;
    AudioPid = 0;
    AudioQuitSent = false;
}

void sound_helper_kill() {
    pid_t pid = AudioPid;
    if (pid <= 0) return;
    AudioPid = 0;
    // Killed only while it is still ours: the wait loop may have collected it already.
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    if (AudioSocket >= 0) close(AudioSocket);
    AudioSocket = -1;
}
