// The window layer's pure steps: key mapping, the double-click state machine, the wheel, the
// packed event! cell and the event queue's scaling and single waiting time event, the font
// search's patterns and scores, and the clipboard's text conversions.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include "gui/clip.h"
#include "gui/event.h"
#include "gui/font.h"
#include "gui/window.h"
#include "interp/boot.h"

namespace {

// Checks the window layer's steps that need no X server, mostly by running a table of inputs
// through one function and comparing each result, with the input streamed into the failure
// message. The plain tests hold their state in locals. The queue tests share a fixture instead,
// because picking takes no window and so works on one common queue, which must be emptied before
// and after each test. There a window record only lends its slot and scale to the events added,
// and the order of the picked events is part of what is checked.
TEST(GuiEventsKeys, KeysymsAndTextMapToCharactersOrKeyWords) {
    struct Case { unsigned long keysym; const char* text; bool queued; int character, word; };
    const Case cases[] = {
        {XK_a, "a", true, 'a', 0},
        {XK_ISO_Left_Tab, "", true, '\t', 0},
        {XK_Home, "", true, 0, KEY_HOME}, {XK_End, "", true, 0, KEY_END},
        {XK_Left, "", true, 0, KEY_LEFT}, {XK_Right, "", true, 0, KEY_RIGHT},
        {XK_Up, "", true, 0, KEY_UP}, {XK_Down, "", true, 0, KEY_DOWN},
        {XK_Prior, "", true, 0, KEY_PAGE_UP}, {XK_Next, "", true, 0, KEY_PAGE_DOWN},
        {XK_F1, "", true, 0, 48}, {XK_F12, "", true, 0, 59},
        {XK_Delete, "\x7f", true, 127, 0},
        {XK_Shift_L, "", false, 0, 0}, {XK_Control_R, "", false, 0, 0}, {XK_Hyper_R, "", false, 0, 0},
        {XK_Caps_Lock, "", false, 0, 0},
        {XK_Return, "\r", true, '\r', 0},
        {XK_Print, "", false, 0, 0},   // no text and not in the table
    };
    for (const Case& c : cases) {
        // No queued row expects -1, so an output the mapper forgot to set shows up as a mismatch.
        int ch = -1, word = -1;
        EXPECT_EQ(win_map_key(c.keysym, c.text, (int)strlen(c.text), &ch, &word), c.queued) << std::hex << c.keysym;
        // A key that is not queued promises nothing about the two outputs, so they are compared
        // only for queued ones.
        if (c.queued) {
            EXPECT_EQ(ch, c.character) << std::hex << c.keysym;
            EXPECT_EQ(word, c.word) << std::hex << c.keysym;
        }
    }
}

// A double click uses up its first press: 1400 pairs with 1000, so 1600 is plain although only 200
// ms later. A press that comes too late becomes the new first one: 1501 is 501 ms after 1000 and
// plain, then 1900 is 399 ms after it and double.
TEST(GuiEventsKeys, DoubleClicksNeedTwoPressesWithin500MsAndNoMotion) {
    struct Step { char what; uint32_t time; bool double_click; };   // 'p' press, 'm' motion
    const std::vector<std::vector<Step>> sequences = {
        {{'p', 1000, false}, {'p', 1400, true}, {'p', 1600, false}},   // a third press is plain
        {{'p', 1000, false}, {'p', 1501, false}, {'p', 1900, true}},
        {{'p', 1000, false}, {'p', 1500, true}},                         // 500 ms is still double
        {{'p', 1000, false}, {'m', 1100, false}, {'p', 1200, false}, {'p', 1300, true}},
    };
    for (size_t k = 0; k < sequences.size(); k++) {
        // Each sequence starts with a fresh state, so the last press of one cannot pair with the
        // first press of the next.
        ClickState c{-1, 0};
        for (const Step& s : sequences[k]) {
            // Motion gives no result of its own; its effect is seen in the next press, as with
            // 1200, which is plain only 200 ms after 1000.
            if (s.what == 'm') { win_click_motion(&c, s.time); continue; }
            EXPECT_EQ(win_click_press(&c, s.time), s.double_click) << "sequence " << k << " at " << s.time;
        }
    }
}

// Buttons 4 and 5 are the wheel, up being negative. Plain steps are 3 lines, shift makes them 1,
// and control turns them into one page even when shift is held too. Button 2 queues nothing.
TEST(GuiEventsKeys, ReleasedButtonsAndTheWheel) {
    struct Case { unsigned button; uint8_t mods; bool queued; int code, amount; };
    const Case cases[] = {
        {1, 0, true, EV_UP, 0}, {3, MOD_SHIFT, true, EV_ALT_UP, 0}, {2, 0, false, 0, 0},
        {4, 0, true, EV_SCROLL_LINE, -3}, {5, 0, true, EV_SCROLL_LINE, 3},
        {4, MOD_SHIFT, true, EV_SCROLL_LINE, -1}, {5, MOD_SHIFT, true, EV_SCROLL_LINE, 1},
        {4, MOD_CONTROL, true, EV_SCROLL_PAGE, -1}, {5, MOD_CONTROL | MOD_SHIFT, true, EV_SCROLL_PAGE, 1},
    };
    for (const Case& c : cases) {
        // The amount starts at -9 because -1 is a real answer for a shifted wheel step.
        int code = -1, amount = -9;
        ASSERT_EQ(win_button_release(c.button, c.mods, &code, &amount), c.queued) << c.button;
        if (!c.queued) continue;
        EXPECT_EQ(code, c.code) << c.button << " mods " << (int)c.mods;
        EXPECT_EQ(amount, c.amount) << c.button << " mods " << (int)c.mods;
    }
}

// Slot 3 is the window number the events must carry, and scales of 1.0 leave offsets as they are
// until a test changes them.
struct GuiEventsQueue : ::testing::Test {
    WindowRecord w{};
    void SetUp() override { boot_core_init(); event_queue_clear(); w.slot = 3; w.scale_x = 1.0; w.scale_y = 1.0; }
    void TearDown() override { event_queue_clear(); }
    // Picks until the queue reports empty, so a test sees the events in queue order and leaves
    // none behind.
    std::vector<EventFields> drain() {
        std::vector<EventFields> out;
        Cell c;
        while (event_queue_pick(&c)) { EXPECT_EQ(c.type, T_EVENT); out.push_back(event_unpack(&c)); }
        return out;
    }
};

// The values sit at the edges of their fields: 255 fills an unsigned byte, -32768 is the lowest
// 16-bit number and the time has all 32 bits set. An offset unpacked without its sign would turn
// -2 into 65534.
TEST_F(GuiEventsQueue, PackedFieldsSurviveWithSignedOffsets) {
    EventFields e{0x70, EV_KEY, 'x', KEY_F12, 255, -2, -32768, 0xFFFFFFFFu};
    Cell c;
    event_pack(&c, e);
    EventFields back = event_unpack(&c);
    EXPECT_EQ(back.modifiers, 0x70);
    EXPECT_EQ(back.code, EV_KEY);
    EXPECT_EQ(back.key_char, 'x');
    EXPECT_EQ(back.key_word, KEY_F12);
    EXPECT_EQ(back.window, 255);
    EXPECT_EQ(back.x, -2);
    EXPECT_EQ(back.y, -32768);
    EXPECT_EQ(back.time, 0xFFFFFFFFu);
    e.modifiers = 0x1F;   // the low nibble is never kept
    event_pack(&c, e);
    EXPECT_EQ(event_unpack(&c).modifiers, 0x10);
}

TEST_F(GuiEventsQueue, OneTimeEventWaitsAndOffsetsAreScaled) {
    event_queue_add(&w, EV_DOWN, 0, 0, 10, 20, MOD_SHIFT | MOD_DOUBLE, 1);
    event_queue_add(&w, EV_TIME, 0, 0, 0, 0, 0, 2);
    event_queue_add(&w, EV_KEY, 'a', 0, 1, 1, 0, 3);
    // The newer time event replaces the waiting one and takes its place at the end, after the key:
    // the picked order is down, key, time 4, resize, scroll.
    event_queue_add(&w, EV_TIME, 0, 0, 0, 0, 0, 4);
    // The scale is read when an event is added, so the press queued earlier keeps its offsets,
    // while 7,7 becomes 14 and 3.5.
    w.scale_x = 2.0; w.scale_y = 0.5;
    event_queue_add(&w, EV_RESIZE, 0, 0, 7, 7, 0, 5);
    event_queue_add(&w, EV_SCROLL_LINE, 0, 0, 0, -3, 0, 6);   // amounts are not scaled
    WindowRecord closed{};
    // A window with slot -1 gets no events, so seven adds, less this one and the replaced time
    // event, leave five.
    closed.slot = -1;
    event_queue_add(&closed, EV_DOWN, 0, 0, 0, 0, 0, 7);
    std::vector<EventFields> got = drain();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].code, EV_DOWN);
    EXPECT_EQ(got[0].modifiers, MOD_SHIFT | MOD_DOUBLE);
    EXPECT_EQ(got[0].window, 3);
    EXPECT_EQ(got[1].code, EV_KEY);
    EXPECT_EQ(got[2].code, EV_TIME);
    EXPECT_EQ(got[2].time, 4u);
    EXPECT_EQ(got[3].x, 14);
    EXPECT_EQ(got[3].y, 4);   // 3.5 rounds up
    EXPECT_EQ(got[4].y, -3);
    Cell none;
    EXPECT_FALSE(event_queue_pick(&none));
}

// In these rows the index behaves like a set of bits: the lowest one asks for the scalable name
// with size 0, 6 (binary 110) loosens weight and slant, and 15 loosens the resolution as well.
TEST(GuiEventsFonts, PatternsTrySizedThenScalableNamesAndLooserFields) {
    EXPECT_EQ(font_pattern(0, "helvetica", "bold", "i", 12, 75, 75), "-*-helvetica-bold-i-normal--12-*-75-75-*-*-*-*");
    EXPECT_EQ(font_pattern(1, "helvetica", "bold", "i", 12, 75, 75), "-*-helvetica-bold-i-normal--0-0-75-75-*-0-*-*");
    EXPECT_EQ(font_pattern(6, "times", "medium", "r", 14, 96, 96), "-*-times-*-*-normal--14-*-96-96-*-*-*-*");
    EXPECT_EQ(font_pattern(15, "times", "medium", "r", 14, 96, 96), "-*-times-*-*-normal--0-0-*-*-*-0-*-*");
}

// The scores add up as resolution 8, slant 4, weight 2 and size 1, so a better field outweighs all
// lesser ones together (8 against 7). The third row wants italic but has slant o, which loses 4
// and gives 11; the fifth has neither the weight nor a fixed size and gives 8 + 4 = 12.
TEST(GuiEventsFonts, ScoresFavourResolutionThenSlantWeightAndSize) {
    struct Case { const char* name; bool italic, bold; int score; };
    const Case cases[] = {
        {"-adobe-helvetica-medium-r-normal--12-120-75-75-p-67-iso8859-1", false, false, 15},
        {"-adobe-helvetica-medium-r-normal--12-120-100-100-p-67-iso8859-1", false, false, 7},
        {"-adobe-helvetica-bold-o-normal--12-120-75-75-p-67-iso8859-1", true, true, 11},
        {"-adobe-helvetica-bold-i-normal--14-140-75-75-p-67-iso8859-1", true, true, 14},
        {"-adobe-helvetica-medium-r-normal--0-0-75-75-p-0-iso8859-1", false, true, 12},
        {"fixed", false, false, 0},
        {"-misc-fixed-medium-r-normal--0-0-75-75-c-0-jisx0208.1983-0", false, false, -1},   // no 8-bit glyphs
        {"-misc-fixed-medium-r-normal--12-110-75-75-c-60-iso10646-1", false, false, 15},
    };
    for (const Case& c : cases) EXPECT_EQ(font_score(c.name, c.italic, c.bold, 12, 75, 75), c.score) << c.name;
    // A scalable name gets the pixel size filled in, and its zero point size and average width
    // become wildcards.
    EXPECT_EQ(font_sized_name("-b-lucida-medium-r-normal--0-0-75-75-p-0-iso8859-1", 17),
              "-b-lucida-medium-r-normal--17-*-75-75-p-*-iso8859-1");
    // A name that already has a pixel size comes back unchanged, even when another size is asked
    // for.
    EXPECT_EQ(font_sized_name("-b-lucida-medium-r-normal--12-120-75-75-p-0-iso8859-1", 17),
              "-b-lucida-medium-r-normal--12-120-75-75-p-0-iso8859-1");
}

// Bytes from 0x80 up become two: 0xe9 gives 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
TEST(GuiEventsClipboard, Latin1AndUtf8BothWays) {
    struct Case { std::string latin1, utf8; };
    const Case cases[] = {{"plain", "plain"}, {"caf\xe9", "caf\xc3\xa9"}, {"\xff\x80", "\xc3\xbf\xc2\x80"}, {"", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(clip_latin1_to_utf8(c.latin1), c.utf8);
        EXPECT_EQ(clip_utf8_to_latin1(c.utf8), c.latin1);
    }
    // The three bytes of one character give a single question mark, and reading goes on right
    // after them.
    EXPECT_EQ(clip_utf8_to_latin1("\xe2\x82\xac!"), "?!") << "beyond Latin-1";
    EXPECT_EQ(clip_utf8_to_latin1("a\xc3"), "a?") << "cut short";
    EXPECT_EQ(clip_utf8_to_latin1("\x80z"), "?z") << "a stray continuation byte";
}

}  // namespace
