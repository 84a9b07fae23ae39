// Sound: the audio process's messages and device set-up against a stand-in device that
// records what it is given, the conversions of an insert, the sound port's rules and the
// WAV decoder's refusals of damaged data.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "interp/codec.h"
#include "interp/component.h"
#include "interp/options.h"
#include "ports/audio.h"
#include "ports/port.h"
#include "ports/console_port.h"
#include "ports/compress_port.h"
#include "ports/security.h"
#include "ports/sound.h"
#include "script_support.h"

using namespace std::string_literals;

namespace {

// What the stand-in device offers; the forked audio process gets a copy.
struct StandIn {
    bool open_fails = false;
    bool formats_fail = false;
    // With all six formats on offer, samples reach the record unconverted unless a test narrows
    // the mask.
    uint32_t formats = SOUND_U8 | SOUND_S8 | SOUND_U16_BE | SOUND_S16_BE | SOUND_U16_LE | SOUND_S16_LE;
    int channels = 0;        // the count the device answers; 0 takes what is asked
    int rate = 0;            // likewise
    // The default is larger than the sounds used here, so one write takes a whole sound; a test
    // lowers it to spread the playing over many writes.
    uint32_t chunk = 1u << 30;   // bytes taken per write
    uint32_t frame = 1;          // a device that takes whole frames only, as hardware does
    int delay_ms = 0;        // time each write takes
    std::string record;      // the file that receives the samples
};
// Set this before StandInProcess::start: the fork copies it, so a later change does not reach a
// process that is already running. Resetting it also empties record, the path that stop unlinks.
StandIn Device;

bool stand_open(SoundDevice*) { return !Device.open_fails; }
bool stand_formats(SoundDevice*, uint32_t* mask) {
    *mask = Device.formats;
    return !Device.formats_fail;
}
bool stand_format(SoundDevice*, uint32_t*) { return true; }
// Writing through the pointer is how the device answers with a value other than the one asked;
// leaving it alone accepts the request.
bool stand_channels(SoundDevice*, int* c) {
    if (Device.channels) *c = Device.channels;
    return true;
}
bool stand_rate(SoundDevice*, int* r) {
    if (Device.rate) *r = Device.rate;
    return true;
}
bool stand_start(SoundDevice*) { return true; }
int64_t stand_write(SoundDevice*, const uint8_t* p, uint64_t n) {
    if (n > Device.chunk) n = Device.chunk;
    // Only whole frames are taken. With a frame of 4, a write of 10 bytes takes 8, and the 2 left
    // over then get 0, as often as they are offered.
    n -= n % Device.frame;
    // The file is opened, appended to and closed on each write, so the test's own process can read
    // what has been played while the sound is still going on.
    std::ofstream(Device.record, std::ios::binary | std::ios::app).write((const char*)p, (std::streamsize)n);
    if (Device.delay_ms) usleep((useconds_t)Device.delay_ms * 1000);
    return (int64_t)n;
}
int stand_fds(SoundDevice*, fd_set*, fd_set*, int highest) { return highest; }
void stand_reset(SoundDevice*) {}
void stand_close(SoundDevice*) {}
// The entries are matched to the members of SoundDevice by position, so the functions must stay in
// this order.
const SoundDevice StandInDevice = {stand_open, stand_formats, stand_format, stand_channels, stand_rate,
                                   stand_start, stand_write, stand_fds, stand_reset, stand_close,
                                   -1, nullptr, nullptr, 0, 0, 0, 0};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The digits are upper case, as in a molded binary, so the text can be compared with one or put
// inside #{ }. Looping over unsigned char keeps a byte such as 0xFE from becoming a negative
// index.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads one reply: a length of four bytes in the machine's own order, then that many bytes.
// MSG_WAITALL blocks until all have come, and false means that the other end closed or the read
// failed. An empty body needs no second read.
bool receive(int fd, std::string* body) {
    uint32_t length;
    if (recv(fd, &length, sizeof length, MSG_WAITALL) != (ssize_t)sizeof length) return false;
    body->resize(length);
    return length == 0 || recv(fd, body->data(), length, MSG_WAITALL) == (ssize_t)length;
}

// Appends the raw bytes of each number in the machine's own order, which the messages use. The WAV
// headers below are built with it too, so they come out little-endian only on a little-endian
// machine.
std::string ints(std::initializer_list<int32_t> values) {
    std::string s;
    for (int32_t v : values) s.append((const char*)&v, sizeof v);
    return s;
}

// Bits and channels share one number, bits in the upper half: 16-bit stereo is 16 * 65536 + 2 =
// 1048578. The last of the four numbers is the byte count of the samples that follow.
std::string play_message(int rate, int bits, int channels, const std::string& samples) {
    return "P" + ints({rate, bits * 65536 + channels, 16384, (int32_t)samples.size()}) + samples;
}

// An audio process of the stand-in device, installed as the interpreter's.
struct StandInProcess {
    void start() {
        char path[] = "/tmp/vantu-sound-XXXXXX";
        // Only the name is wanted, so the descriptor is closed at once. The empty file that
        // remains makes played return an empty string until something is written.
        int fd = mkstemp(path);
        close(fd);
        // Must come before the fork, or the child would not know where to record.
        Device.record = path;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // Each side closes the end it does not use. Were the child to keep the parent's end,
            // it would never see the connection close; were the parent to keep the child's, a read
            // after the child's death would block instead of failing.
            close(pair[0]);
            sound_serve(pair[1], &StandInDevice);
        }
        close(pair[1]);
        AudioPid = pid;
        AudioSocket = pair[0];
    }
    void stop() {
        sound_helper_stop();
        // The path is read from Device, so stop has to run before a test resets Device if the file
        // is to be removed.
        unlink(Device.record.c_str());
    }
    std::string played() { return slurp(Device.record); }
    // Sends one message and blocks until one reply has arrived. Messages and replies are paired by
    // order alone, so a reply left unread would be taken for the answer to the next question.
    std::string ask(const std::string& message) {
        std::string reply;
        EXPECT_EQ(sound_send(AudioSocket, message.data(), (uint32_t)message.size()), 0);
        EXPECT_TRUE(receive(AudioSocket, &reply));
        return reply;
    }
};

// A reply packs its numbers as the question does, so the first case gets back exactly what it
// sent.
std::string format_reply(int rate, int bits, int channels) { return "M" + ints({rate, bits * 65536 + channels}); }

}  // namespace

// ---- the audio process ----

struct SoundAudioProtocol : ::testing::Test {
    StandInProcess process;
    // Device is one global for all tests; the reset keeps a setting of the previous test out of
    // this one. Each test starts the process itself, once its settings are made.
    void SetUp() override { Device = StandIn{}; }
    void TearDown() override { process.stop(); }
};

TEST_F(SoundAudioProtocol, FormatAnswersFollowTheDevice) {
    struct Case {
        const char* what;
        StandIn device;
        int rate, bits, channels;
        std::string reply;
    };
    // Each variable departs from the default device in one respect, so a changed reply can be laid
    // to that one setting.
    StandIn only8, only16, no_formats, three, close_rate, far_rate, absent, fmts_fail;
    only8.formats = SOUND_U8;
    only16.formats = SOUND_S16_LE;
    no_formats.formats = 0;
    three.channels = 3;
    close_rate.rate = 44000;
    far_rate.rate = 48000;
    absent.open_fails = true;
    fmts_fail.formats_fail = true;
    StandIn mono = {};
    mono.channels = 1;
    // The reply names the format to convert to, not always the one asked. A device answering 44000
    // to 44100 is about 0.2 % off, so 44100 stands; one answering 48000 to 22050 is far off, and
    // its own rate comes back.
    const Case cases[] = {
        {"as asked", StandIn{}, 22050, 16, 2, format_reply(22050, 16, 2)},
        {"16 bits on an 8-bit device", only8, 44100, 16, 1, format_reply(44100, 8, 1)},
        {"8 bits on a 16-bit device", only16, 44100, 8, 1, format_reply(44100, 16, 1)},
        {"no format of either width", no_formats, 44100, 8, 1, "E"},
        {"bits neither 8 nor 16", StandIn{}, 44100, 12, 1, "E"},
        {"a channel count other than 1 or 2", three, 44100, 16, 1, "E"},
        {"another count the device takes", mono, 44100, 16, 2, format_reply(44100, 16, 1)},
        {"within 10 % the rate asked stands", close_rate, 44100, 16, 1, format_reply(44100, 16, 1)},
        {"further off the device's rate", far_rate, 22050, 16, 1, format_reply(48000, 16, 1)},
        {"no device", absent, 44100, 16, 1, "E"},
        {"formats unreadable", fmts_fail, 44100, 16, 1, "E"},
    };
    for (const Case& c : cases) {
        Device = c.device;
        // A new process for each case, since the device's settings travel with the fork.
        process.start();
        EXPECT_EQ(process.ask("M" + ints({c.rate, c.bits * 65536 + c.channels})), c.reply) << c.what;
        process.stop();
    }
    Device = StandIn{};
    // The loop has stopped its last process; this one is there for TearDown to stop.
    process.start();
}

TEST_F(SoundAudioProtocol, SamplesReachTheDeviceInItsFormat) {
    // Two 16-bit samples, big-endian unsigned: 0x8001 and 0x12FE; the preference picks the
    // first format the device has.
    struct Case { uint32_t formats; int bits; std::string samples, played; };
    // Between signed and unsigned the top bit of a sample flips, and little-endian swaps its
    // bytes: 0x12FE becomes 0x92FE and is played as FE 92. Eight-bit 0x80, the middle of the
    // unsigned range, becomes 0x00. The strings carry their length because a zero byte would
    // otherwise end them.
    const Case cases[] = {
        {SOUND_U8 | SOUND_S8, 8, "\x80\x01"s, "\x80\x01"s},
        {SOUND_S8, 8, "\x80\x01"s, "\x00\x81"s},
        {SOUND_U16_BE | SOUND_S16_LE, 16, "\x80\x01\x12\xFE"s, "\x80\x01\x12\xFE"s},
        {SOUND_S16_BE | SOUND_U16_LE, 16, "\x80\x01\x12\xFE"s, std::string("\x00\x01\x92\xFE", 4)},
        {SOUND_U16_LE | SOUND_S16_LE, 16, "\x80\x01\x12\xFE"s, "\x01\x80\xFE\x12"s},
        {SOUND_S16_LE, 16, "\x80\x01\x12\xFE"s, std::string("\x01\x00\xFE\x92", 4)},
    };
    for (const Case& c : cases) {
        Device = StandIn{};
        Device.formats = c.formats;
        process.start();
        // The answer to a play comes when the playing is over, so the record is complete and can
        // be read on the next line.
        EXPECT_EQ(process.ask(play_message(8000, c.bits, 1, c.samples)), "P");
        EXPECT_EQ(hex(process.played()), hex(c.played)) << std::hex << c.formats;
        process.stop();
    }
    // A play the device cannot take answers "E" and plays nothing: samples of another width
    // than the device's, and a byte count past the message's end is cut at its end.
    Device = StandIn{};
    Device.formats = SOUND_U8;
    process.start();
    EXPECT_EQ(process.ask(play_message(8000, 16, 1, "\x80\x01"s)), "E");
    EXPECT_EQ(process.played(), "");
    process.stop();
    Device = StandIn{};
    process.start();
    std::string lying = "P" + ints({8000, 8 * 65536 + 1, 0, 1000}) + "abc";
    EXPECT_EQ(process.ask(lying), "P");
    EXPECT_EQ(process.played(), "abc");
}

TEST_F(SoundAudioProtocol, AnyMessageStopsALongSound) {
    Device.chunk = 100;
    Device.delay_ms = 20;   // 100 bytes every 20 ms: the whole sound would take 20 s
    process.start();
    std::string samples(100000, '\x80');
    std::string play = play_message(8000, 8, 1, samples);
    // Sent without ask, which would block until the sound had ended.
    ASSERT_EQ(sound_send(AudioSocket, play.data(), (uint32_t)play.size()), 0);
    // Waits for the first samples, for 500 rounds of 10 ms at most. Without it the "C" could
    // arrive before anything was played, and the check for more than 0 bytes would fail.
    for (int i = 0; i < 500 && process.played().empty(); i++) usleep(10000);   // playing has begun
    auto before = std::chrono::steady_clock::now();
    // The "P" read here answers the play that was cut short. The "C" has no reply of its own, or
    // the "M" below would read that instead of its format.
    EXPECT_EQ(process.ask("C"), "P");
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    EXPECT_LT(waited.count(), 5000);
    uint64_t played = process.played().size();
    EXPECT_GT(played, 0u);
    // A quarter of the sound is 25000 bytes, or 250 writes of 20 ms: 5 s, the same bound as the
    // time check above.
    EXPECT_LT(played, samples.size() / 4);
    // The process goes on serving: the "C" was the end of the playing, not of the process.
    EXPECT_EQ(process.ask("M" + ints({8000, 8 * 65536 + 1})), format_reply(8000, 8, 1));
}

TEST_F(SoundAudioProtocol, MessagesArriveWholeFromPieces) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Holds the part of a message received so far between calls, so it has to start zeroed and be
    // the same object on each call for this socket.
    SoundReader reader{};
    std::string message = play_message(8000, 8, 1, "xyz");
    uint32_t length = (uint32_t)message.size();
    std::string wire = std::string((const char*)&length, 4) + message;
    int status;
    uint32_t got = 0;
    for (size_t i = 0; i < wire.size(); i++) {   // one byte at a time
        ASSERT_EQ(send(pair[0], wire.data() + i, 1, 0), 1);
        // No body with status 0 means that more bytes are awaited. The body appears only with the
        // last byte, and then belongs to the caller, who frees it.
        uint8_t* body = sound_receive(pair[1], &reader, &status, &got, 1024);
        EXPECT_EQ(status, 0);
        if (i + 1 < wire.size()) {
            ASSERT_EQ(body, nullptr) << i;
        } else {
            ASSERT_NE(body, nullptr);
            EXPECT_EQ(std::string((const char*)body, got), message);
            free(body);
        }
    }
    // The length alone is sent: 2000 exceeds the limit of 1024 passed in, so the refusal comes
    // without waiting for a body.
    uint32_t huge = 2000;   // over the limit: refused, never allocated
    ASSERT_EQ(send(pair[0], &huge, 4, 0), 4);
    EXPECT_EQ(sound_receive(pair[1], &reader, &status, &got, 1024), nullptr);
    EXPECT_EQ(status, EMSGSIZE);
    // Drops what the reader kept of the refused message, so that the next call begins at a fresh
    // length.
    sound_reader_reset(&reader);
    close(pair[0]);
    EXPECT_EQ(sound_receive(pair[1], &reader, &status, &got, 1024), nullptr);
    // A closed peer has a status of its own, which tells it from the 0 of a message still on its
    // way.
    EXPECT_EQ(status, SOUND_PEER_CLOSED);
    close(pair[1]);
}

// ---- conversions ----

TEST(SoundConversion, ChannelsBitsAndRate) {
    struct Case {
        const char* what;
        SoundFormat from, to;
        std::string in, out;
        bool reached;
        int rate_after;
    };
    // Doubling puts an average between neighbours, so two frames become three: 10 30 gives 10 20
    // 30. Halving averages pairs: 10 20 becomes 18, and a frame left without a partner stays as it
    // is. Averaging FFFF and 0001 gives 8000, which takes a sum wider than 16 bits.
    const Case cases[] = {
        // mono 8-bit 22050 to stereo 16-bit 44100: doubled (an average between neighbours),
        // made stereo and widened
        {"up", {22050, 8, 1}, {44100, 16, 2}, "\x10\x30"s, "\x10\x00\x10\x00\x20\x00\x20\x00\x30\x00\x30\x00"s, true, 44100},
        {"stereo to mono averages", {8000, 16, 2}, {8000, 16, 1}, "\x00\x10\x00\x30\xFF\xFF\x00\x01"s, "\x00\x20\x80\x00"s, true, 8000},
        {"16 to 8 keeps the high byte", {8000, 16, 1}, {8000, 8, 1}, "\x12\x34\xAB\xCD"s, "\x12\xAB"s, true, 8000},
        {"halved once, odd frame kept", {44100, 8, 1}, {22050, 8, 1}, "\x10\x20\x30\x40\x50"s, "\x18\x38\x50"s, true, 22050},
        {"halved twice", {44100, 8, 1}, {11025, 8, 1}, "\x00\x10\x20\x30"s, "\x18"s, true, 11025},
        {"unreachable rate", {32000, 8, 1}, {44100, 8, 1}, "\x01\x02"s, "\x01\x02"s, false, 32000},
        {"doubled stereo frames", {11025, 16, 2}, {22050, 16, 2}, std::string("\x00\x00\x10\x00\x00\x10\x20\x00", 8),
         std::string("\x00\x00\x10\x00\x00\x08\x18\x00\x00\x10\x20\x00", 12), true, 22050},
    };
    for (const Case& c : cases) {
        std::string data = c.in;
        // A copy, because snd_convert rewrites the format to the one it reached; the checks below
        // read it afterwards.
        SoundFormat from = c.from;
        EXPECT_EQ(snd_convert(&data, &from, c.to), c.reached) << c.what;
        EXPECT_EQ(hex(data), hex(c.out)) << c.what;
        EXPECT_EQ(from.rate, c.rate_after) << c.what;
        EXPECT_EQ(from.bits, c.to.bits) << c.what;
        EXPECT_EQ(from.channels, c.to.channels) << c.what;
    }
}

// ---- the sound port and WAV data ----

struct SoundPort : ::testing::Test {
    StandInProcess process;
    void SetUp() override {
        Device = StandIn{};
        Security = {SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, SEC_ALLOW, 0x111};
        boot_core_init();
        boot_base_init();
        port_init();
        sec_init();
        compress_port_init();
        con_port_init();
        sec_boot_defaults();
        component_load_all(false);
        component_run_blocks();
        // One sound port may be open at a time, so a port left over from another test would make
        // this one's open fail. The same reset runs at tear-down.
        snd_reset();
        // Evaluates a block and gives the code of the error it raised, or the word none. The /any
        // lets a block without a value through instead of failing on the assignment.
        run("code-of: func [b] [either error? set/any 'e try b [e: disarm e e/code] ['none]]");
    }
    void TearDown() override {
        snd_reset();
        process.stop();
    }
    std::string run(const std::string& t) { return eval_molded(t.c_str()); }
};

TEST_F(SoundPort, InsertConvertsForTheDevice) {
    // The device forces all three conversions at once. The bytes 10 30 at 22050 double to 10 20
    // 30, and each is then widened to 1000, 2000, 3000 and written for both channels: 12 bytes.
    Device.formats = SOUND_U16_BE;
    Device.channels = 2;
    Device.rate = 44100;
    process.start();
    run("s: make system/standard/sound [rate: 22050 bits: 8 data: #{1030}]");
    EXPECT_EQ(run("p: open sound:// insert p s"), "0");
    // The wait lets the sound finish before the record is read. The fields come from s itself,
    // which shows that insert stores the converted format and data in the object it was given.
    EXPECT_EQ(run("wait p close p reduce [s/rate s/bits s/channels s/data]"),
              "[44100 16 2 #{100010002000200030003000}]");
    EXPECT_EQ(hex(process.played()), "100010002000200030003000");

    // Sounds the device takes as they are stay as they are.
    process.stop();
    Device = StandIn{};
    Device.formats = SOUND_U8;
    process.start();
    EXPECT_EQ(run("p: open sound:// t: make system/standard/sound [rate: 8000 bits: 8 volume: 1 data: #{00FF}] "
                  "insert p t close p reduce [t/rate t/bits t/channels t/volume t/data]"),
              "[8000 8 1 1.0 #{00FF}]");
    EXPECT_EQ(hex(process.played()), "00FF");
}

TEST_F(SoundPort, RefusalsOfTheSoundPort) {
    // Doubling and halving 32000 gives 64000 and 16000, neither of them 44100, so the first case
    // cannot be converted.
    Device.rate = 44100;
    process.start();
    struct Case { const char* code; const char* result; };
    const Case cases[] = {
        {"code-of [insert p make system/standard/sound [rate: 32000 data: #{0000}]]", "305"},
        {"code-of [insert p make system/standard/sound []]", "305"},                          // no data
        {"code-of [insert p make system/standard/sound [data: #{}]]", "305"},
        {"code-of [insert p make system/standard/sound [channels: 3 data: #{00}]]", "305"},
        {"code-of [insert p make system/standard/sound [bits: 12 data: #{00}]]", "305"},
        {"code-of [insert p make system/standard/sound [rate: 0 data: #{00}]]", "305"},
        {"code-of [insert p make system/standard/sound [volume: 1.5 data: #{00}]]", "305"},
        {"code-of [insert p make object! [type: 'noise rate: 44100 channels: 1 bits: 16 volume: 0.5 data: #{00}]]", "305"},
        {"code-of [insert p 42]", "305"},
        {"code-of [open sound://]", "500"},   // one sound port at a time
        {"code-of [update p]", "323"},
    };
    // The whole table runs against this one port. It has to stay open after each refusal, and it
    // is also what makes the second open fail with 500.
    run("p: open sound://");
    for (const Case& c : cases) EXPECT_EQ(run(c.code), c.result) << c.code;
    EXPECT_EQ(run("close p code-of [close open sound://]"), "none");   // the port is free again
    // The rate that could not be reached is the error's argument.
    EXPECT_EQ(run("p: open sound:// e: disarm try [insert p make system/standard/sound [rate: 32000 data: #{0000}]] "
                  "close p e/arg1"),
              "32000");

    // No device: the format question is answered "E".
    process.stop();
    Device.open_fails = true;
    process.start();
    EXPECT_EQ(run("p: open sound:// code-of [insert p make system/standard/sound [data: #{0000}]]"), "500");
    // The audio process gone: the insert fails without waiting.
    process.stop();
    // With no audio process left the insert reports the same code as with no device, and closing
    // the port still works afterwards.
    EXPECT_EQ(run("code-of [insert p make system/standard/sound [data: #{0000}]]"), "500");
    EXPECT_EQ(run("close p 1"), "1");
}

TEST_F(SoundPort, ClearStopsAndWaitSeesTheEnd) {
    Device.chunk = 100;
    Device.delay_ms = 20;
    process.start();
    auto before = std::chrono::steady_clock::now();
    // insert returns the position after what it inserted, hence the head before it. At 100 bytes
    // per 20 ms the 100000 bytes would last 20 s, so the wait runs out after 0.1 s and gives none
    // instead of the port.
    EXPECT_EQ(run("p: open sound:// insert p make system/standard/sound [rate: 8000 bits: 8 data: "
                  "head insert/dup #{} #{80} 100000] wait [p 0.1]"),
              "none");   // still playing after a tenth of a second
    // A wait of 0 does not linger: getting the port back shows that clear had already ended the
    // sound.
    EXPECT_EQ(run("clear p same? p wait [p 0]"), "true");
    run("close p");
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    EXPECT_LT(waited.count(), 5000);
    EXPECT_LT(process.played().size(), 100000u / 4);

    // A short sound: wait returns the port once it has played.
    Device = StandIn{};
    process.stop();
    process.start();
    EXPECT_EQ(run("p: open sound:// insert p make system/standard/sound [bits: 8 data: #{8081}] same? p wait [p 5]"), "true");
    run("close p");
    EXPECT_EQ(hex(process.played()), "8081");
}

// Data that end in part of a frame: the whole frames play and the sound ends, so that the
// next one plays too.
TEST_F(SoundPort, APartialLastFrameIsDropped) {
    // Ten bytes are two frames of 4 and 2 bytes over, which the device does not take. If the
    // process went on offering them the sound would never end, and the wait would run out after 20
    // s.
    Device.frame = 4;
    process.start();
    run("p: open sound:// s: make system/standard/sound [rate: 8000 bits: 16 channels: 2 data: #{0102030405060708090A}]");
    EXPECT_EQ(run("insert p s same? p wait [p 20]"), "true");
    // The second insert shows that the remainder was discarded and not put in front of the next
    // sound: the record is the same eight bytes twice.
    EXPECT_EQ(run("insert p s same? p wait [p 20]"), "true");
    run("close p");
    EXPECT_EQ(hex(process.played()), "01020304050607080102030405060708");
}

TEST_F(SoundPort, WavDataBecomesSoundObjects) {
    // With the default fmt_size of 16 the parts have fixed places: the fmt name at 12, its size at
    // 16, the data name at 36, its size at 40 and the samples from 44. The damaged files below are
    // made by overwriting at these offsets.
    auto wav = [](int channels, int rate, int bits, const std::string& data, int fmt_size = 16) {
        std::string w = "RIFF" + ints({(int32_t)(36 + data.size())}) + "WAVEfmt " + ints({fmt_size});
        uint16_t head[2] = {1, (uint16_t)channels};
        w.append((const char*)head, 4);
        w += ints({rate, rate * channels * bits / 8});
        // The bytes in one frame, then the bits of one sample: 16-bit stereo has 2 * 16 / 8 = 4
        // bytes to a frame.
        uint16_t tail[2] = {(uint16_t)(channels * bits / 8), (uint16_t)bits};
        w.append((const char*)tail, 4);
        w += std::string((size_t)(fmt_size - 16), '\0');
        return w + "data" + ints({(int32_t)data.size()}) + data;
    };
    auto load = [&](const std::string& bytes) {
        return run("s: load #{" + hex(bytes) + "} reduce [s/type s/rate s/channels s/bits s/volume s/data]");
    };
    // Calls the decoder itself, so that its own error code is seen whatever load makes of the same
    // bytes.
    auto decode = [](const std::string& bytes) {
        Cell out, error;
        if (err_try([&] { snd_wav_decode((const uint8_t*)bytes.data(), bytes.size(), &out); }, &error))
            return std::string("decoded");
        return "error " + std::to_string(err_code(&error));
    };
    // 16-bit samples -2 and 1, little-endian signed, become big-endian unsigned.
    std::string stereo16 = std::string("\xFE\xFF\x01\x00", 4);
    // The sample -2 is FFFE, stored as FE FF; flipping the top bit gives 7FFE. In the same way 1
    // becomes 8001. Eight-bit WAV samples are unsigned already and pass unchanged.
    EXPECT_EQ(load(wav(2, 44100, 16, stereo16)), "[sound 44100 2 16 0.5 #{7FFE8001}]");
    EXPECT_EQ(load(wav(1, 8000, 8, "\x00\x80\xFF"s)), "[sound 8000 1 8 0.5 #{0080FF}]");
    EXPECT_EQ(load(wav(1, 8000, 8, "\x01\x02"s, 18)), "[sound 8000 1 8 0.5 #{0102}]");   // a longer fmt chunk
    // More channels than a device plays still decode; the insert refuses them.
    EXPECT_EQ(load(wav(3, 8000, 8, "\x01\x02\x03"s)), "[sound 8000 3 8 0.5 #{010203}]");
    // A data chunk shorter than what follows it (a trailing chunk) is fine.
    EXPECT_EQ(load(wav(1, 8000, 8, "\x01\x02"s) + "LIST" + ints({0})), "[sound 8000 1 8 0.5 #{0102}]");

    std::string good = wav(1, 8000, 16, "\x01\x02\x03\x04"s);
    struct Damage { const char* what; std::string bytes; };
    std::string no_fmt = good, no_data = good, odd = wav(1, 8000, 16, "\x01\x02\x03"s), big_fmt = good,
                big_data = good, zero_rate = wav(1, 0, 8, "\x01"s), no_channels = wav(0, 8000, 8, "\x01"s);
    no_fmt.replace(12, 4, "fmtx");
    no_data.replace(36, 4, "date");
    // A size this close to the largest 32-bit integer would turn negative if an offset were added
    // to it in 32 bits, so it tests the bounds check as well as the size.
    big_fmt.replace(16, 4, ints({0x7FFFFFF0}));
    // Four bytes of samples follow, so 5 is one past the end.
    big_data.replace(40, 4, ints({5}));
    const Damage damages[] = {
        {"no fmt chunk at 12", no_fmt},
        {"no data chunk after it", no_data},
        {"cut in the header", good.substr(0, 30)},
        {"cut before the data size", good.substr(0, 41)},
        {"a data size past the end", big_data},
        {"a fmt size past the end", big_fmt},
        {"half a 16-bit sample", odd},
        {"rate 0", zero_rate},
        {"no channels", no_channels},
        {"24-bit samples", wav(1, 8000, 24, "\x01\x02\x03"s)},
        {"no samples", wav(1, 8000, 8, "")},
        {"a fmt chunk under 16 bytes", wav(1, 8000, 8, "\x01"s, 16).replace(16, 4, ints({8}))},
    };
    // All kinds of damage share one code; the text printed on failure tells them apart.
    for (const Damage& d : damages) EXPECT_EQ(decode(d.bytes), "error 516") << d.what;

    // Data that only looks like a WAV stays what it was.
    EXPECT_EQ(run("load #{" + hex(no_fmt.substr(0, 20)) + "}"), "#{" + hex(no_fmt.substr(0, 20)) + "}");
}
