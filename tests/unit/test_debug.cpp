// The interpreter's own formatter and the NUL-terminated text helpers.
#include <gtest/gtest.h>
#include <string>
#include "interp/boot.h"
#include "interp/debug.h"
#include "interp/cstr.h"

namespace {
struct Debug : ::testing::Test {
    void SetUp() override { boot_core_init(); }
};
std::string fmt(const char* f, ...) {
    // Output is limited to these 200 bytes, NUL included; the returned string is a copy, so it
    // outlives the buffer.
    char buf[200];
    va_list args;
    va_start(args, f);
    dbg_vformat(buf, sizeof buf, f, args);
    va_end(args);
    return buf;
}
}

TEST_F(Debug, FormatLetters) {
    EXPECT_EQ(fmt("%d", -5), "-5");
    // The width pads with zeros, not spaces.
    EXPECT_EQ(fmt("%3d", 7), "007");
    EXPECT_EQ(fmt("%D|%d", 12, 0), "12|0");
    EXPECT_EQ(fmt("%x", 255), "#FF");
    EXPECT_EQ(fmt("%X", 0), "#0");
    EXPECT_EQ(fmt("%c%C", 'a', 'b'), "ab");
    EXPECT_EQ(fmt("%s", "text"), "text");
    // 50 stands for a pointer too low to be real; the marker must come out instead of a read
    // through it.
    EXPECT_EQ(fmt("%s", (const char*)50), "#[BAD-PTR]");
    EXPECT_EQ(fmt("100%%"), "100%");
    Cell word;
    val_init_word(&word, sym_intern("hello", 0));
    EXPECT_EQ(fmt("%r", &word), "hello");
    Cell text;
    val_init_string(&text, "a b", 3);
    EXPECT_EQ(fmt("%r/%v", &text, &text), "\"a b\"/a b");
}

TEST_F(Debug, FormatStopsAtTheLimit) {
    Series* b = ser_make_block(nullptr, 200);
    for (int i = 0; i < 200; i++) val_init_integer(ser_append_cell(b), 123456);
    Cell block;
    val_init_series(&block, T_BLOCK, b, 0);
    char buf[32];
    // The fill makes a write past the limit show up at buf[20].
    std::memset(buf, 'Z', sizeof buf);
    uint64_t n = dbg_format(buf, 20, "%r", &block);
    // The limit of 20 counts the NUL: 19 characters, then the NUL at index 19.
    EXPECT_EQ(n, 19u);
    EXPECT_EQ(buf[19], 0);
    EXPECT_EQ(buf[20], 'Z');
}

TEST_F(Debug, TextHelpers) {
    EXPECT_EQ(cstr_compare_nocase("ABC", "abc"), 0);
    EXPECT_LT(cstr_compare_nocase("abc", "abd"), 0);
    EXPECT_EQ(cstr_ncompare_nocase("abcX", "ABCy", 3), 0);
    // The result points just past the matched prefix, here five characters in.
    EXPECT_STREQ(cstr_match_prefix("--Secure", "--sec"), "ure");
    EXPECT_EQ(cstr_match_prefix("--do", "--dx"), nullptr);
    char out[32];
    EXPECT_STREQ(cstr_hex(out, 0xAB, 4), "00AB");
    EXPECT_STREQ(cstr_hex_issue(out, 10), "#A");
    // The width counts digits only; the sign comes on top.
    EXPECT_STREQ(dbg_format_int_width(out, -7, 3), "-007");
    // Its magnitude does not fit in int64_t, so plain negation would overflow.
    EXPECT_STREQ(dbg_format_int_width(out, INT64_MIN, 0), "-9223372036854775808");
}

TEST(DebugPanicPath, NumberedPanicPrintsNumberAndExits50) {
    // The statement runs in a child process, so the exit does not end the test run.
    EXPECT_EXIT(
        {
            boot_core_init();
            dbg_panic(PANIC_ROOT_FULL);
        },
        ::testing::ExitedWithCode(50), "VANTU Internal Error: #401(.|\n)*This should never happen");
}
