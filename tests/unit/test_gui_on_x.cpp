// The window layer against a real X server (the test fixture's Xvfb; skipped without DISPLAY):
// a blit shows the converted pixels on the screen, XTest clicks, keys and the wheel become
// events at the right offsets, moves and resizes, fonts, and the clipboard both ways with xclip.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>
#include "gui/clip.h"
#include "gui/event.h"
#include "gui/font.h"
#include "gui/window.h"
#include "interp/boot.h"

// Drives real windows with outside programs (xdotool, xwd and xclip) and compares what comes back
// through the X server with what was sent. The tools run as child processes while this process
// keeps handling X events, since a plain blocking wait would leave a child that needs an answer
// from here hanging. The fixture opens windows, waits until they are exposed, and gathers queued
// events with a time limit, so a lost event ends in a failed check and not in a hang. The display,
// the event queue and the selection are shared by the whole process, so the queue is cleared
// around each test and the windows are closed after it.
extern char** environ;

namespace {

// Runs a command through the shell in the background; its pid.
pid_t start(const std::string& command) {
    pid_t pid;
    // The array only borrows the command's characters, which is enough because the string outlives
    // the spawn call.
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    // posix_spawn returns an error number and not -1, hence the test against 0. Passing environ
    // hands DISPLAY on, so the tools talk to the same server.
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, (char**)argv, environ) != 0) return -1;
    return pid;
}

// Pumps X events until the child ends (at most 10 s); its exit status, -1 after the deadline.
int pump_until_exit(pid_t pid) {
    uint32_t deadline = win_clock_ms() + 10000;
    while (win_clock_ms() < deadline) {
        // Pumping inside the wait lets this process serve the child, for example when xclip asks
        // for the selection held here.
        win_pump_events(0, false);
        int status;
        // With WNOHANG waitpid returns 0 while the child still runs. A child ended by a signal has
        // no exit status and counts as -1.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(5000);
    }
    // After the kill the child is still waited for, so that no zombie is left behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

int run(const std::string& command) { return pump_until_exit(start(command)); }

// Binary mode keeps the bytes as they are, which the image dump and the Latin-1 text need. A file
// that cannot be opened gives an empty string.
std::string slurp(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct GuiOnX : ::testing::Test {
    // Windows opened through open() are remembered here, so TearDown closes them even when an
    // assertion ended the test early.
    std::vector<WindowRecord*> opened;
    void SetUp() override {
        // Run on the display gui/unit-on-x starts; without one the test fails, never skips.
        if (!getenv("DISPLAY")) GTEST_FAIL() << "no X server: DISPLAY is unset";
        boot_core_init();
        win_display_init();
        event_queue_clear();
    }
    void TearDown() override {
        // Closing comes before clearing, so anything queued while the windows close is dropped as
        // well.
        for (WindowRecord* w : opened) win_close(w);
        event_queue_clear();
    }
    WindowRecord* open(int x, int y, int width, int height, uint32_t flags = 0, int slot = 0) {
        WinRequest r{x, y, width, height, flags, 0, 0, nullptr, "test window", slot, 1.0, 1.0};
        WindowRecord* w = win_open(&r);
        opened.push_back(w);
        // Until the first Expose the blit only fills the X image.
        uint32_t deadline = win_clock_ms() + 2000;
        // The wait ends after 2 s even without an Expose, and the window is returned all the same;
        // a test that depends on it checks exposed itself.
        while (!w->exposed && win_clock_ms() < deadline) { win_pump_events(0, false); usleep(2000); }
        return w;
    }
    // Pumps until n events wait (at most 3 s); the events picked.
    std::vector<EventFields> events(size_t n) {
        // With n = 0 the loop never runs, so events(0) neither pumps nor waits but just empties
        // the queue. Other calls may return more than n events, or fewer after the deadline.
        uint32_t deadline = win_clock_ms() + 3000;
        while (event_queue_count() < n && win_clock_ms() < deadline) {
            win_pump_events(0, false);
            // Pointer moves are found by polling, so pumping alone is not relied on to bring them.
            for (WindowRecord* w : opened) win_poll_pointer(w);
            usleep(2000);
        }
        std::vector<EventFields> out;
        Cell c;
        while (event_queue_pick(&c)) out.push_back(event_unpack(&c));
        return out;
    }
    // Pumps until an event of the code waits (at most 3 s); every event picked.
    std::vector<EventFields> events_until(int code) {
        // Hands over to the overload below with a test on the code alone.
        return events_until([code](const EventFields& e) { return e.code == code; });
    }
    // Collects over many rounds, because the queue is emptied in each one. The result holds
    // everything picked so far, including events that came before the match or in the same round
    // after it; at the deadline it is returned without a match, and the caller's checks then fail.
    std::vector<EventFields> events_until(std::function<bool(const EventFields&)> last) {
        uint32_t deadline = win_clock_ms() + 3000;
        std::vector<EventFields> out;
        while (win_clock_ms() < deadline) {
            win_pump_events(0, false);
            for (WindowRecord* w : opened) win_poll_pointer(w);
            for (const EventFields& e : events(0)) out.push_back(e);
            for (const EventFields& e : out) if (last(e)) return out;
            usleep(2000);
        }
        return out;
    }
    // Keeps the order of the events and drops codes a test does not count, such as pointer moves
    // between clicks.
    std::vector<EventFields> only(std::vector<EventFields> all, std::initializer_list<int> codes) {
        std::vector<EventFields> out;
        for (const EventFields& e : all)
            for (int c : codes) if (e.code == c) out.push_back(e);
        return out;
    }
};

TEST_F(GuiOnX, BlitShowsTheImagePixelForPixel) {
    WindowRecord* w = open(10, 10, 64, 48);
    ASSERT_TRUE(w->exposed);
    // The gradient stays within a byte per channel (63 * 4 = 252 and 47 * 5 = 235) and gives every
    // pixel its own colour, so shifted rows or swapped channels are noticed.
    std::vector<uint32_t> image(64 * 48);
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) image[y * 64 + x] = (uint32_t)(x * 4) << 16 | (uint32_t)(y * 5) << 8 | (uint32_t)((x ^ y) & 0xFF);
    win_blit(w, 0, 0, 64, 48, image.data(), 64, 48, 0, 0);
    // A rectangle from inside the image lands at its own place; one reaching past the window is refused.
    std::vector<uint32_t> red(8 * 8, 0xFF0000);
    // 60 + 8 = 68 passes the width of 64. The expected image is not changed for this call, so even
    // the part that would fit must not be drawn.
    win_blit(w, 60, 44, 8, 8, red.data(), 8, 8, 0, 0);
    win_blit(w, 5, 6, 3, 2, red.data(), 8, 8, 0, 0);
    // The 3 by 2 rectangle covers columns 5 to 7 of rows 6 and 7.
    image[6 * 64 + 5] = image[6 * 64 + 6] = image[6 * 64 + 7] = image[7 * 64 + 5] = image[7 * 64 + 6] = image[7 * 64 + 7] = 0xFF0000;
    // XGetImage is a round trip on the same connection, so the server has handled the blits before
    // it answers.
    XImage* shot = XGetImage(WinDisplay.display, w->window, 0, 0, 64, 48, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    int wrong = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
            if ((XGetPixel(shot, x, y) & 0xFFFFFF) != image[y * 64 + x]) wrong++;
    XDestroyImage(shot);
    EXPECT_EQ(wrong, 0);

    // xwd of the window (what a screenshot tool sees) holds the same pixels as well.
    char path[] = "/tmp/vantu-xwd-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed, since the shell's redirection opens the file again.
    close(fd);
    std::ostringstream cmd;
    cmd << "xwd -silent -nobdrs -id " << w->window << " > " << path;
    ASSERT_EQ(run(cmd.str()), 0);
    std::string xwd = slurp(path);
    unlink(path);
    ASSERT_GT(xwd.size(), 100u);
    // The xwd header is read as big-endian words. The cast to uint8_t keeps a byte of 0x80 or more
    // from spreading its sign over the higher bits.
    auto be32 = [&](size_t at) { return (uint32_t)(uint8_t)xwd[at] << 24 | (uint32_t)(uint8_t)xwd[at + 1] << 16 | (uint32_t)(uint8_t)xwd[at + 2] << 8 | (uint8_t)xwd[at + 3]; };
    uint32_t header = be32(0), width = be32(16), height = be32(20), order = be32(28), bpp = be32(44), line = be32(48), colors = be32(76);
    ASSERT_EQ(width, 64u);
    ASSERT_EQ(height, 48u);
    ASSERT_EQ(bpp, 32u);
    // The pixels follow the header and a colour table of 12 bytes an entry.
    size_t pixels = header + colors * 12;
    // Checked before the loop, which indexes the string without bounds checks.
    ASSERT_GE(xwd.size(), pixels + line * 48);
    wrong = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            // Rows are stepped by the file's own line length, which may include padding.
            size_t at = pixels + y * line + x * 4;
            // Pixel bytes follow the order given in the header, where 0 means lowest byte first,
            // and not the header's own big-endian order.
            uint32_t p = order == 0 ? ((uint32_t)(uint8_t)xwd[at] | (uint32_t)(uint8_t)xwd[at + 1] << 8 | (uint32_t)(uint8_t)xwd[at + 2] << 16) : be32(at);
            if ((p & 0xFFFFFF) != image[y * 64 + x]) wrong++;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(GuiOnX, ClicksKeysAndTheWheelBecomeEvents) {
    WindowRecord* w = open(100, 100, 200, 150, 0, 7);
    std::ostringstream cmd;
    // The 0.1 s pauses keep the second click well within the 500 ms of a double click. Shift is
    // released before the wheel step, which therefore scrolls 3 lines and not 1.
    cmd << "xdotool mousemove --window " << w->window << " 30 40 click 1 sleep 0.1 click 1 sleep 0.1 "
        << "mousemove --window " << w->window << " 50 60 keydown shift click 3 keyup shift click 4 "
        << "key a key Home key F5 key shift";
    ASSERT_EQ(run(cmd.str()), 0);
    // F5 is the last key that makes an event, so waiting for it (KEY_F1 + 4) collects all before
    // it. Seven button and wheel events and three keys make ten.
    std::vector<EventFields> got = only(events_until([](const EventFields& e) { return e.key_word == KEY_F1 + 4; }), {EV_DOWN, EV_UP, EV_ALT_DOWN, EV_ALT_UP, EV_SCROLL_LINE, EV_KEY});
    ASSERT_EQ(got.size(), 10u);
    struct Want { int code; int x, y; uint8_t mods; };
    // The double flag belongs to the second press and not to its release. For the wheel, y holds
    // the amount and not a position.
    const Want want[] = {
        {EV_DOWN, 30, 40, 0}, {EV_UP, 30, 40, 0}, {EV_DOWN, 30, 40, MOD_DOUBLE}, {EV_UP, 30, 40, 0},
        {EV_ALT_DOWN, 50, 60, MOD_SHIFT}, {EV_ALT_UP, 50, 60, MOD_SHIFT}, {EV_SCROLL_LINE, 0, -3, 0},
    };
    // The last three events are keys and are checked below by their key alone.
    for (size_t k = 0; k < 7; k++) {
        EXPECT_EQ(got[k].code, want[k].code) << k;
        EXPECT_EQ(got[k].x, want[k].x) << k;
        EXPECT_EQ(got[k].y, want[k].y) << k;
        EXPECT_EQ(got[k].modifiers, want[k].mods) << k;
        EXPECT_EQ(got[k].window, 7) << k;
    }
    EXPECT_EQ(got[7].key_char, 'a');
    EXPECT_EQ(got[8].key_word, KEY_HOME);
    EXPECT_EQ(got[9].key_word, KEY_F1 + 4);   // shift alone made nothing
}

TEST_F(GuiOnX, PointerMovesArePolledAndTimeEventsComeOnBoundaries) {
    WindowRecord* w = open(300, 300, 100, 100);
    std::ostringstream cmd;
    cmd << "xdotool mousemove --window " << w->window << " 10 10 sleep 0.05 mousemove --window " << w->window << " 20 25";
    ASSERT_EQ(run(cmd.str()), 0);
    std::vector<EventFields> all = events_until(EV_MOVE);
    std::vector<EventFields> moves = only(all, {EV_MOVE});
    ASSERT_FALSE(moves.empty());
    // The loop that waits for xdotool makes no polling call itself, so the stop at 10,10 may go
    // unseen; only the final position is certain.
    EXPECT_EQ(moves.back().x, 20);
    EXPECT_EQ(moves.back().y, 25);

    win_timer_set(w, true);
    uint32_t until = win_clock_ms() + 300;
    int ticks = 0;
    // 300 ms span several 50 ms boundaries, yet each new time event replaces the one still
    // waiting, so a single one is left.
    while (win_clock_ms() < until) { win_timer_tick(); ticks++; usleep(1000); }
    std::vector<EventFields> times = only(events(0), {EV_TIME});
    EXPECT_EQ(times.size(), 1u) << "one time event waits, the newest";
    EXPECT_GT(ticks, 10);
    win_timer_set(w, false);
    // 60 ms is longer than one period, so a boundary passes during the loop and would show a timer
    // that still ran.
    until = win_clock_ms() + 60;   // the next 50 ms boundary
    while (win_clock_ms() < until) { win_timer_tick(); usleep(1000); }
    EXPECT_TRUE(only(events(0), {EV_TIME}).empty());
    EXPECT_EQ(WinDisplay.timer_item, nullptr) << "no window wants time: the timer stops";
}

TEST_F(GuiOnX, MoveResizeAndScrollWithoutAWindowManager) {
    WindowRecord* w = open(50, 60, 120, 80);
    // The arguments are distances and not a position: 50 + 15 = 65 and 60 - 10 = 50.
    win_move(w, 15, -10);
    EXPECT_EQ(w->x, 65);
    EXPECT_EQ(w->y, 50);
    uint32_t before = win_clock_ms();
    // Also a change and not a size: 120 + 30 = 150 and 80 + 20 = 100.
    win_resize(w, 30, 20);
    EXPECT_LT(win_clock_ms() - before, (uint32_t)WIN_ANSWER_MS) << "the server's answer ends the wait";
    int width, height;
    win_get_size(w, &width, &height);
    EXPECT_EQ(width, 150);
    EXPECT_EQ(height, 100);
    // The window's own image must follow the new size, since the blit below fills all of it.
    EXPECT_EQ(w->image->width, 150);
    std::vector<EventFields> resized = only(events(1), {EV_RESIZE});
    EXPECT_EQ(resized.size(), 1u);

    // Scrolling moves the X image's rows and the screen alike.
    std::vector<uint32_t> image(150 * 100);
    // Multiplying by a large odd number scatters the colours, so a copy that is off by one pixel
    // cannot pass as correct.
    for (size_t k = 0; k < image.size(); k++) image[k] = (uint32_t)(k * 2654435761u) & 0xFFFFFF;
    win_blit(w, 0, 0, 150, 100, image.data(), 150, 100, 0, 0);
    // The block at 10,10 moves to 15,17 and overlaps its old place, so a copy in the wrong
    // direction would read pixels it had already overwritten.
    win_scroll(w, 10, 10, 50, 40, 5, 7);
    XSync(WinDisplay.display, False);
    XImage* shot = XGetImage(WinDisplay.display, w->window, 0, 0, 150, 100, AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    int wrong = 0, mirror = 0;
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 50; x++) {
            // The wanted pixel comes from the untouched source array, at the place the block had
            // before the move.
            uint32_t want = image[(10 + y) * 150 + 10 + x];
            if ((XGetPixel(shot, 15 + x, 17 + y) & 0xFFFFFF) != want) wrong++;
            if ((XGetPixel(w->image, 15 + x, 17 + y) & 0xFFFFFF) != want) mirror++;
        }
    XDestroyImage(shot);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(mirror, 0);
}

TEST_F(GuiOnX, FontsLoadGlyphStripsAndUnknownFamiliesFallBack) {
    FontRecord* f = font_load(nullptr, "helvetica", 12, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_GT(f->line_height, 5);
    EXPECT_EQ(f->strip_x[0], 1);
    // Each glyph is followed by 2 blank columns, and the strip starts with one, so the second
    // glyph begins at 1 + width + 2.
    EXPECT_EQ(f->strip_x[1], 1 + f->glyphs[0].width + 2);
    EXPECT_EQ(font_load(nullptr, "helvetica", 12, 0), f) << "the same request reuses the record";
    // A glyph of 'W' has pixels (0 bits) in its cell; the gap before it has none.
    int x0 = f->strip_x['W'], ink = 0, gap = 0;
    for (int y = 0; y < f->line_height; y++) {
        for (int x = x0; x < x0 + f->glyphs['W'].width; x++)
            if (!(f->strip[y * f->strip_bytes_per_line + x / 8] & (0x80 >> (x % 8)))) ink++;
        // This is the column just left of the W. The leftmost pixel of a byte is its highest bit,
        // hence 0x80 >> (g % 8).
        int g = x0 - 1;
        if (!(f->strip[y * f->strip_bytes_per_line + g / 8] & (0x80 >> (g % 8)))) gap++;
    }
    EXPECT_GT(ink, 5);
    EXPECT_EQ(gap, 0);
    // The style is part of what identifies a record, so bold must not return the plain one.
    FontRecord* bold = font_load(nullptr, "helvetica", 12, FONT_BOLD);
    EXPECT_NE(bold, f);
    FontRecord* unknown = font_load(nullptr, "no-such-family-here", 18, 0);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown, WinDisplay.fallback_font);
    EXPECT_EQ(unknown->family, "courier");
    // The fallback keeps its own size of 12, whatever size was asked for (18 here, 30 below).
    EXPECT_EQ(unknown->size, 12);
    EXPECT_EQ(font_load(nullptr, "another-missing-one", 30, 0), unknown) << "the fallback is kept";
}

TEST_F(GuiOnX, ClipboardTextReachesXclipAndComesBack) {
    clip_write("caf\xe9 1", 6);
    char path[] = "/tmp/vantu-clip-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The timeout ends xclip if the selection is never served; run() keeps pumping meanwhile,
    // which lets this process answer.
    ASSERT_EQ(run(std::string("timeout 5 xclip -o -selection primary > ") + path), 0);
    EXPECT_EQ(slurp(path), "caf\xc3\xa9 1") << "served as UTF-8";
    ASSERT_EQ(run(std::string("timeout 5 xclip -o -selection primary -target STRING > ") + path), 0);
    EXPECT_EQ(slurp(path), "caf\xe9 1") << "served as STRING";
    ASSERT_EQ(run(std::string("timeout 5 xclip -o -selection primary -target TARGETS > ") + path), 0);
    EXPECT_NE(slurp(path).find("UTF8_STRING"), std::string::npos);
    EXPECT_EQ(clip_read(), "caf\xe9 1") << "our own selection";

    // xclip takes the selection and serves it until it is taken back.
    std::ofstream(path, std::ios::binary) << "gr\xc3\xbc\xc3\x9f";
    // exec replaces the shell, so the pid is that of timeout, whose exit status is checked below.
    // With -quiet xclip stays in the foreground as long as it owns the selection.
    pid_t owner = start(std::string("exec timeout 10 xclip -quiet -i -selection primary < ") + path);
    uint32_t deadline = win_clock_ms() + 3000;
    // Reading before xclip has taken over would return the text written above, so the owner must
    // change first.
    while (XGetSelectionOwner(WinDisplay.display, XA_PRIMARY) == WinDisplay.selection_window && win_clock_ms() < deadline) {
        win_pump_events(0, false);
        usleep(5000);
    }
    EXPECT_EQ(clip_read(), "gr\xfc\xdf");
    clip_write("back", 4);   // xclip loses the selection and ends
    // Pumping lets xclip learn that it lost the selection; it then ends by itself with status 0.
    EXPECT_EQ(pump_until_exit(owner), 0);
    unlink(path);
    EXPECT_EQ(clip_read(), "back");
}

}  // namespace
