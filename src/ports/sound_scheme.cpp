// The `sound` scheme: one open port at a time, whose inserts convert a sound object to what
// the device takes and hand it to the audio process; the replies that end each playing.
// Relies on audio.h for the process and its messages, the port layer and the wait items.
#include "sound.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/select.h>
#include <sys/wait.h>
#include "audio.h"
#include "wait.h"
#include "ports/port_direct.h"
#include "ports/scheme.h"

static bool Playing;
static Context* OpenPort;   // the one open sound port's object
static SoundReader Reader;

enum : uint64_t { REPLY_MAX = 64, MESSAGE_SAMPLES_MAX = 0x7FFFFFFF - 17 };

void snd_reset() {
    Playing = false;
    OpenPort = nullptr;
    sound_reader_reset(&Reader);
}

// The audio process starts with the first sound port opened, once: one that is lost later
// stays lost, as it would had it been started with the program.
static void process_needed() {
    static bool started;
    if (started) return;
    started = true;
    if (AudioPid == 0) sound_helper_start();
}

// The process is gone (its socket failed): collect it so that it is never left a zombie.
static void process_lost() {
    Playing = false;
    sound_reader_reset(&Reader);
    sound_helper_kill();
}

// The next whole answer, waiting as long as it takes; null when the process is gone.
static uint8_t* wait_answer(uint32_t* length) {
    while (AudioSocket >= 0) {
        int status;
        uint8_t* body = sound_receive(AudioSocket, &Reader, &status, length, REPLY_MAX);
        if (body) return body;
        if (status != 0) break;
        struct pollfd reads = {AudioSocket, POLLIN, 0};   // any descriptor, where a set holds few
        if (poll(&reads, 1, -1) < 0 && errno != EINTR) break;
    }
    process_lost();
    return nullptr;
}

void snd_wait_reply() {
    if (!Playing) return;
    uint32_t length;
    free(wait_answer(&length));
    Playing = false;
}

int snd_reply_ready() {
    if (!Playing) return 1;
    if (AudioSocket < 0) {
        Playing = false;
        return 1;
    }
    int status;
    uint32_t length;
    uint8_t* body = sound_receive(AudioSocket, &Reader, &status, &length, REPLY_MAX);
    if (body) {
        free(body);
        Playing = false;
        return 1;
    }
    if (status != 0) {
        process_lost();
        return 1;
    }
    return 0;
}

int snd_reply_socket() { return Playing ? AudioSocket : -1; }

// ---- conversions ----

static uint32_t sample_at(const uint8_t* p, int bytes) { return bytes == 2 ? (uint32_t)p[0] << 8 | p[1] : p[0]; }
static void sample_put(uint8_t* p, int bytes, uint32_t v) {
    if (bytes == 2) {
        p[0] = (uint8_t)(v >> 8);
        p[1] = (uint8_t)v;
    } else {
        p[0] = (uint8_t)v;
    }
}

static void convert_channels(std::string* data, int bits, int from, int to) {
    int s = bits / 8;
    const uint8_t* p = (const uint8_t*)data->data();
    uint64_t frames = data->size() / (uint64_t)(s * from);
    std::string out(frames * (uint64_t)(s * to), '\0');
    uint8_t* q = (uint8_t*)out.data();
    for (uint64_t f = 0; f < frames; f++) {
        const uint8_t* in = p + f * s * from;
        if (from == 2) {
            sample_put(q + f * s, s, (sample_at(in, s) + sample_at(in + s, s)) / 2);
        } else {
            sample_put(q + f * s * 2, s, sample_at(in, s));
            sample_put(q + f * s * 2 + s, s, sample_at(in, s));
        }
    }
    data->swap(out);
}

static void convert_bits(std::string* data, int from) {
    const uint8_t* p = (const uint8_t*)data->data();
    std::string out;
    if (from == 16) {
        out.resize(data->size() / 2);
        for (uint64_t i = 0; i < out.size(); i++) out[i] = (char)p[2 * i];   // the high byte
    } else {
        out.assign(data->size() * 2, '\0');
        for (uint64_t i = 0; i < data->size(); i++) out[2 * i] = (char)p[i];
    }
    data->swap(out);
}

// Frames averaged in pairs; an odd last frame stays as it is.
static void halve_rate(std::string* data, int frame, int s) {
    const uint8_t* p = (const uint8_t*)data->data();
    uint64_t frames = data->size() / (uint64_t)frame;
    std::string out(((frames + 1) / 2) * (uint64_t)frame, '\0');
    uint8_t* q = (uint8_t*)out.data();
    for (uint64_t f = 0; f < frames; f += 2)
        for (int k = 0; k < frame; k += s) {
            const uint8_t* a = p + f * frame + k;
            uint32_t v = f + 1 < frames ? (sample_at(a, s) + sample_at(a + frame, s)) / 2 : sample_at(a, s);
            sample_put(q + (f / 2) * frame + k, s, v);
        }
    data->swap(out);
}

// Between each two neighbouring frames their average: n frames become 2n - 1.
static void double_rate(std::string* data, int frame, int s) {
    const uint8_t* p = (const uint8_t*)data->data();
    uint64_t frames = data->size() / (uint64_t)frame;
    if (frames == 0) return;
    std::string out((2 * frames - 1) * (uint64_t)frame, '\0');
    uint8_t* q = (uint8_t*)out.data();
    for (uint64_t f = 0; f < frames; f++) {
        std::memcpy(q + 2 * f * frame, p + f * frame, (size_t)frame);
        if (f + 1 == frames) break;
        for (int k = 0; k < frame; k += s) {
            const uint8_t* a = p + f * frame + k;
            sample_put(q + (2 * f + 1) * frame + k, s, (sample_at(a, s) + sample_at(a + frame, s)) / 2);
        }
    }
    data->swap(out);
}

bool snd_convert(std::string* data, SoundFormat* from, const SoundFormat& to) {
    if (from->channels != to.channels) {
        convert_channels(data, from->bits, from->channels, to.channels);
        from->channels = to.channels;
    }
    if (from->bits != to.bits) {
        convert_bits(data, from->bits);
        from->bits = to.bits;
    }
    int s = from->bits / 8, frame = s * from->channels;
    while (from->rate / 2 >= to.rate) {
        halve_rate(data, frame, s);
        from->rate /= 2;
    }
    while ((int64_t)to.rate >= 2 * (int64_t)from->rate) {
        double_rate(data, frame, s);
        from->rate *= 2;
    }
    return from->rate == to.rate;
}

// ---- the scheme ----

[[noreturn]] static void cannot_open(const Cell* port) {
    Cell spec = *port_field(port, PO_URL);
    if (spec.type == T_NONE) spec = *port_field(port, PO_SCHEME);
    err_raise_arg1(ERR_CANNOT_OPEN, &spec);
}

static Cell* field(Context* object, const char* name) {
    int64_t slot = ctx_find_symbol(object, sym_intern(name, 0));
    return slot > 0 ? ctx_value(object, slot) : nullptr;
}

struct SoundFields { Cell* rate; Cell* channels; Cell* bits; Cell* volume; Cell* data; };

// The sound object's fields, checked; invalid-arg with the object otherwise.
static SoundFields sound_fields(const Cell* value) {
    Cell v = *value;
    if (v.type != T_OBJECT) err_raise_invalid_arg(&v);
    Context* o = val_context(&v);
    Cell* type = field(o, "type");
    SoundFields f = {field(o, "rate"), field(o, "channels"), field(o, "bits"), field(o, "volume"), field(o, "data")};
    if (!type || !type_is_any_word(type->type) || !sym_same(val_word_sym(type), sym_intern("sound", 0)) || !f.rate ||
        !f.channels || !f.bits || !f.volume || !f.data)
        err_raise_invalid_arg(&v);
    if (f.volume->type == T_INTEGER) val_init_decimal(f.volume, (double)val_int(f.volume));
    bool ok = f.rate->type == T_INTEGER && val_int(f.rate) > 0 && f.channels->type == T_INTEGER &&
              (val_int(f.channels) == 1 || val_int(f.channels) == 2) && f.bits->type == T_INTEGER &&
              (val_int(f.bits) == 8 || val_int(f.bits) == 16) &&
              (f.volume->type == T_NONE || (f.volume->type == T_DECIMAL && val_decimal(f.volume) <= 1.0)) &&
              f.data->type == T_BINARY && val_index(f.data) < val_series(f.data)->tail;
    if (!ok) err_raise_invalid_arg(&v);
    return f;
}

static int32_t format_word(int bits, int channels) { return bits * 65536 + channels; }

// Asks the process which format the device takes for this one.
static SoundFormat device_format(const Cell* port, const SoundFormat& wanted) {
    uint8_t ask[9] = {'M'};
    int32_t values[2] = {wanted.rate, format_word(wanted.bits, wanted.channels)};
    std::memcpy(ask + 1, values, sizeof values);
    if (AudioSocket < 0 || sound_send(AudioSocket, ask, sizeof ask) != 0) {
        process_lost();
        cannot_open(port);
    }
    uint32_t length;
    uint8_t* answer = wait_answer(&length);
    bool ok = answer && length >= 9 && answer[0] == 'M';
    SoundFormat device = wanted;
    if (ok) {
        std::memcpy(values, answer + 1, sizeof values);
        device = {values[0], values[1] >> 16, values[1] & 0xFFFF};
    }
    free(answer);
    if (!ok) cannot_open(port);
    return device;
}

static Cell* sound_insert(const Cell* port, const Cell* value) {
    SoundFields f = sound_fields(value);
    Series* s = val_series(f.data);
    std::string data((const char*)s->data + val_index(f.data), s->tail - val_index(f.data));
    SoundFormat sound = {val_int(f.rate), val_int(f.bits), val_int(f.channels)};
    snd_wait_reply();
    SoundFormat device = device_format(port, sound);
    if (device.rate != sound.rate || device.bits != sound.bits || device.channels != sound.channels) {
        if ((device.channels != 1 && device.channels != 2) || (device.bits != 8 && device.bits != 16) || device.rate <= 0)
            cannot_open(port);
        bool reached = snd_convert(&data, &sound, device);
        val_init_series(f.data, T_BINARY, ser_make_string(data.data(), data.size()), 0);
        val_init_integer(f.channels, sound.channels);
        val_init_integer(f.bits, sound.bits);
        val_init_integer(f.rate, sound.rate);
        if (!reached) {
            Cell rate = *f.rate;
            err_raise_invalid_arg(&rate);
        }
    }
    // A device takes whole frames only: a partial last one would never finish playing.
    uint64_t frame = (uint64_t)(sound.bits / 8) * (uint64_t)sound.channels;
    data.resize(data.size() - data.size() % frame);
    if (data.size() > MESSAGE_SAMPLES_MAX) err_raise_invalid_arg(value);   // more than a message holds
    snd_wait_reply();
    double volume = f.volume->type == T_DECIMAL ? val_decimal(f.volume) : 1.0;
    int32_t head[4] = {sound.rate, format_word(sound.bits, sound.channels), (int32_t)(volume * 32768),
                       (int32_t)data.size()};
    std::string body = "P" + std::string((const char*)head, sizeof head) + data;
    int sent = AudioSocket >= 0 ? sound_send(AudioSocket, body.data(), (uint32_t)body.size()) : -1;
    if (sent == 0) Playing = true;
    else process_lost();
    val_init_integer(ResultCell, sent);
    return ResultCell;
}

// One port at a time: the audio process plays one stream.
static void sound_open(const Cell* port) {
    if (OpenPort) cannot_open(port);
    process_needed();
    OpenPort = port_ctx(port);
}

static void sound_close(const Cell* port) {
    snd_wait_reply();
    if (OpenPort == port_ctx(port)) OpenPort = nullptr;
}

static Cell* sound_act(Context* frame, const Cell* port, int action) {
    switch (action) {
    case A_INSERT: return sound_insert(port, arg(frame, ACTION_INSERT_ARG_VALUE));
    case A_CLEAR:
        if (Playing) {
            if (AudioSocket >= 0) sound_send(AudioSocket, "C", 1);
            snd_wait_reply();
        }
        *ResultCell = *port;
        return ResultCell;
    default: port_bad_action(action);
    }
}

static const DirectScheme SoundDirect = {PF_PASS_THRU | PF_SCHEME_CLEAR, sound_open, sound_close, sound_act};

Cell* sch_sound(Context* frame, int action) { return port_direct_action(frame, action, &SoundDirect); }

int sch_sound_wait(WaitItem* item, const Cell* port) {
    item->kind = WAIT_AUDIO;
    item->port = *port;
    return 0;
}

// The audio process's replies in the wait loop (items of kind 24): its socket while a sound
// plays, ready once the reply that it has ended has come.
static void audio_add_fds(int*, fd_set*, fd_set*, fd_set*) {
    int s = snd_reply_socket();
    if (s >= 0) wait_source_watch(s, false);   // any descriptor: the check reads the reply
}
static int audio_check(fd_set*, fd_set*, fd_set*) { return snd_reply_ready(); }
static const WaitSource AudioSource = {"audio", wait_kind_bit(WAIT_AUDIO), audio_add_fds, audio_check, nullptr};

static const SchemeRow SoundRow = {"sound", sch_sound, sch_sound_wait, 0, nullptr};

void snd_scheme_declare() { port_declare_scheme_rows(&SoundRow, 1); }

bool snd_component_init() {
    port_register_scheme_rows(&SoundRow, 1, nullptr);
    wait_source_register(&AudioSource);
    return true;
}
