// The molder's texts of scalars, strings and the other any-strings, and binaries.
// Relies on test_mold_support.h; the scanner's literal readers check what the texts read back as.
#include <cmath>
#include "test_mold_support.h"
#include "interp/literal.h"

using namespace moldtest;

namespace {

// Checks the exact texts that mold, form and mold_all give for scalar, word, string, bitset and
// binary cells. Tests mostly walk a table: each row is built into a cell, rendered, and compared
// with a literal text. Two tests go the other way and hand the molded text to the literal scanner,
// which must return the original bytes. The encoders behind the binary texts are also called
// directly, with their line breaks turned off. The tests share the collector switch and the binary
// base, so the fixture sets the first before a test and puts both back after it.
class Mold : public ::testing::Test {
protected:
    void SetUp() override {
        boot_for_test();
        GcEnabled = false;      // cells below live only in C++ locals
    }
    void TearDown() override {
        GcEnabled = true;
        // The base is a setting that outlives the test that changes it. Without this reset a later
        // test would get its binaries as 64#{...} or 2#{...}. TearDown runs after a failed ASSERT
        // too, so a test that stops early leaves nothing behind.
        set_binary_base(16);
    }
};

TEST_F(Mold, DecimalTexts) {
    // Plain mold rounds to 15 significant digits, so 0.1 + 0.2 shows as 0.3, while mold/all adds
    // the digits needed to tell it from 0.3. The rounding also decides the layout:
    // 123456789012345.0 has 15 digits and stays plain, 1234567890123456.0 has 16 and turns to E+15
    // in plain mold but not under /all. Negative zero is written without its sign in both.
    struct { double value; const char* mold; const char* all; } cases[] = {
        { 100.0, "100.0", "100.0" },
        { 1.0, "1.0", "1.0" },
        { 0.5, "0.5", "0.5" },
        { -0.0, "0.0", "0.0" },
        { -2.5, "-2.5", "-2.5" },
        { 1e20, "1E+20", "1E+20" },
        { 1.5e-7, "1.5E-7", "1.5E-7" },
        { 1e-5, "1E-5", "1E-5" },
        { 1234567890123456.0, "1.23456789012346E+15", "1234567890123456.0" },
        { 123456789012345.0, "123456789012345.0", "123456789012345.0" },
        { 0.1, "0.1", "0.1" },
        { 0.1 + 0.2, "0.3", "0.30000000000000004" },
        { 1.0 / 3, "0.333333333333333", "0.3333333333333333" },
        { -1e-300, "-1E-300", "-1E-300" },
        { 2.5e300, "2.5E+300", "2.5E+300" },
    };
    for (auto& t : cases) {
        EXPECT_EQ(mold(decimal(t.value)), t.mold) << t.mold;
        EXPECT_EQ(form(decimal(t.value)), t.mold) << t.mold;
        EXPECT_EQ(mold_all(decimal(t.value)), t.all) << t.all;
    }
}

// mold/all writes what reads back as the same double; plain mold keeps 15 digits.
TEST_F(Mold, DecimalAllReadsBackExactly) {
    // The list holds the hard cases: the smallest and largest doubles, thirds that have no finite
    // binary form, and 9007199254740993, which is 2^53 + 1 and is already rounded to an even
    // neighbour when the literal is compiled.
    double values[] = { 0.1 + 0.2, 1.0 / 3, 2.0 / 3, M_PI, 1e23, 5e-324, 1.7976931348623157e308,
                        123456.789e-10, 9007199254740993.0, -4.35 };
    for (double d : values) {
        std::string text = mold_all(decimal(d));
        // The comparison is exact on purpose. A tolerance would accept a text that is one digit
        // too short.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    }
}

// Integer texts are written without the C library: the same as its texts, at every edge.
TEST_F(Mold, IntegerTextsMatchTheCLibrary) {
    // The 32-bit minimum is written as a subtraction because 2147483648 does not fit an int and
    // would give the expression a wider type. INT64_MIN is the value whose negation does not fit
    // 64 bits, so a writer cannot simply flip the sign and go on.
    std::vector<int64_t> values = { 0, 1, -1, 9, 10, -10, 2147483647, -2147483647 - 1, INT64_MAX, INT64_MIN };
    int64_t p = 1;   // each power of ten up to 10^18, and its neighbours
    for (int k = 0; k <= 18; k++) {
        // The digit count changes around a power of ten: for p = 1000 the values are 999, 1000 and
        // 1001, then -999, -1000 and -1001.
        for (int64_t d : { p - 1, p, p + 1, -p + 1, -p, -p - 1 }) values.push_back(d);
        // The last pass must not multiply: 10^19 is above INT64_MAX, about 9.22 * 10^18, and
        // signed overflow is undefined.
        if (k < 18) p *= 10;
    }
    for (int64_t v : values) {
        // The longest text, -9223372036854775808, takes 20 characters and a terminating NUL, so 32
        // bytes are enough.
        char expected[32], text[32];
        std::snprintf(expected, sizeof expected, "%lld", (long long)v);
        // The writer has to end its text with a NUL, which the string comparison relies on, and
        // return the length without counting it.
        int len = mold_integer_text(text, v);
        EXPECT_STREQ(text, expected);
        EXPECT_EQ(len, (int)std::strlen(expected)) << expected;
    }
    EXPECT_EQ(mold(integer(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(form(integer(2147483647)), "2147483647");
}

TEST_F(Mold, MoneyTexts) {
    // The parts come in the order sign, denomination, dollar sign, amount with two decimals. For
    // -10.257 in EUR that gives a minus, EUR, $ and the rounded 10.26. The sign is decided after
    // rounding: -0.5 keeps it, -0.0022 becomes 0.00 and loses it.
    struct { double amount; const char* denom; const char* text; } cases[] = {
        { 1, "", "$1.00" },
        { 1.5, "", "$1.50" },
        { -0.5, "", "-$0.50" },
        { -2, "", "-$2.00" },
        { 10, "USD", "USD$10.00" },
        { -10.257, "EUR", "-EUR$10.26" },
        { 0.00001, "", "$0.00" },
        { 0.096, "", "$0.10" },        // below 0.10 rounds to two decimals like the rest
        { 0.094, "", "$0.09" },
        { 0.005001, "", "$0.01" },
        { 1.096, "", "$1.10" },
        { 9.999, "", "$10.00" },
        { 999999999999.99, "", "$999999999999.99" },
        { 0, "", "$0.00" },
        { -0.0022, "", "$0.00" },      // a negative amount that shows as zero has no sign
        { -0.0022, "EUR", "EUR$0.00" },
    };
    for (auto& t : cases) {
        EXPECT_EQ(mold(money(t.amount, t.denom)), t.text);
        EXPECT_EQ(form(money(t.amount, t.denom)), t.text);
    }
}

TEST_F(Mold, MoneyOfOneE15AndMoreOverflows) {
    EXPECT_EQ(raised([] { mold(money(1e15)); }), ERR_OVERFLOW);
    EXPECT_EQ(raised([] { mold(money(-3e20, "USD")); }), ERR_OVERFLOW);
    EXPECT_EQ(raised([] { mold(money(999999999999999.9)); }), ERR_OVERFLOW);  // 15 digits round up
    // With one 9 fewer before the point the amount stays below 10^15 even when rounded, so it
    // molds. The result -1 is what raised gives when no error came up.
    EXPECT_EQ(raised([] { mold(money(99999999999999.9)); }), -1);
}

TEST_F(Mold, TimeTexts) {
    // Hours are neither padded nor wrapped at 24, so 90000 seconds are 25:00. Seconds appear when
    // they or the nanoseconds are not zero, and the fraction drops its trailing zeros. 2147483646
    // seconds are 596523 hours and 846 seconds, which leaves 14:06. With zero seconds the sign has
    // to come from the nanoseconds, as in -0:00:00.5.
    struct { int32_t seconds, nanos; const char* text; } cases[] = {
        { 5400, 0, "1:30" },
        { 5405, 0, "1:30:05" },
        { 0, 500000000, "0:00:00.5" },
        { -5400, 0, "-1:30" },
        { 0, -500000000, "-0:00:00.5" },
        { 3600, 1, "1:00:00.000000001" },
        { 90000, 0, "25:00" },
        { 0, 0, "0:00" },
        { 59, 120000000, "0:00:59.12" },
        { 2147483647 - 1, 0, "596523:14:06" },
        { -2147483647, -999999999, "-596523:14:07.999999999" },
    };
    for (auto& t : cases) {
        Cell c;
        val_init_time(&c, t.seconds, t.nanos);
        EXPECT_EQ(mold(c), t.text);
        EXPECT_EQ(form(c), t.text);
    }
}

TEST_F(Mold, DateTexts) {
    // The zone counts half hours: 11 gives +5:30, -16 gives -8:00 and -1 gives -0:30, where the
    // sign shows although the hour is 0. A zone of 0 is left out. TIME_NONE means no time part,
    // which differs from 0 seconds, written as /0:00. 45296 seconds are 12:34:56. Years are padded
    // to four digits, so 99 becomes 0099.
    struct { int day, month, year, zone; int32_t seconds, nanos; const char* text; } cases[] = {
        { 1, 1, 2000, 0, TIME_NONE, 0, "1-Jan-2000" },
        { 5, 2, 99, 0, TIME_NONE, 0, "5-Feb-0099" },
        { 31, 12, 16383, 0, TIME_NONE, 0, "31-Dec-16383" },
        { 1, 1, 2000, 0, 36000, 0, "1-Jan-2000/10:00" },
        { 1, 1, 2000, 11, 36000, 0, "1-Jan-2000/10:00+5:30" },
        { 1, 1, 2000, -16, 0, 0, "1-Jan-2000/0:00-8:00" },
        { 29, 2, 2004, -1, 45296, 500000000, "29-Feb-2004/12:34:56.5-0:30" },
        { 15, 7, 1999, 63, 86399, 0, "15-Jul-1999/23:59:59+31:30" },
        { 15, 7, 1999, 4, TIME_NONE, 0, "15-Jul-1999+2:00" },    // no time: the zone is still written
        { 15, 7, 1999, -1, TIME_NONE, 0, "15-Jul-1999-0:30" },
        { 15, 7, 1999, -64, TIME_NONE, 0, "15-Jul-1999-32:00" },
    };
    for (auto& t : cases) {
        Cell c;
        // date_pack counts days and months from zero, while the table holds them as they are
        // written: 1-Jan-2000 is packed as 0, 0, 2000.
        val_init_date(&c, date_pack(t.day - 1, t.month - 1, t.year, t.zone), t.seconds, t.nanos);
        EXPECT_EQ(mold(c), t.text);
        EXPECT_EQ(form(c), t.text);
    }
}

TEST_F(Mold, CharEscapes) {
    // A control code is mostly written as a caret and the character 64 above it: 1 gives ^A and 27
    // gives ^[. Tab and line feed have their own signs, ^- and ^/. Code 30 is written ^! because
    // 30 + 64 is the caret itself, and ^^ already stands for that. Bytes from 0xA0 up go out raw,
    // and a brace needs no escape here.
    struct { int code; const char* text; } cases[] = {
        { 0, "#\"^@\"" }, { 1, "#\"^A\"" }, { 8, "#\"^H\"" }, { 9, "#\"^-\"" }, { 10, "#\"^/\"" },
        { 11, "#\"^K\"" }, { 13, "#\"^M\"" }, { 26, "#\"^Z\"" }, { 27, "#\"^[\"" }, { 28, "#\"^\\\"" },
        { 29, "#\"^]\"" }, { 30, "#\"^!\"" }, { 31, "#\"^_\"" }, { '"', "#\"^\"\"" }, { '^', "#\"^^\"" },
        { 127, "#\"^~\"" }, { 'a', "#\"a\"" }, { ' ', "#\" \"" }, { '{', "#\"{\"" }, { 0xE9, "#\"\xE9\"" },
        { 0xA0, "#\"\xA0\"" }, { 0xFF, "#\"\xFF\"" },
    };
    for (auto& t : cases) {
        Cell c;
        val_init_char(&c, t.code);
        EXPECT_EQ(mold(c), t.text) << t.code;
        // form gives the bare byte. The expected value is a string of length one, not a C string,
        // so code 0 is compared as one NUL byte rather than as an empty text.
        EXPECT_EQ(form(c), std::string(1, (char)t.code)) << t.code;
    }
}

TEST_F(Mold, EveryCharReadsBackThroughTheCharReader) {
    for (int code = 0; code < 256; code++) {
        Cell c, back;
        val_init_char(&c, code);
        std::string text = mold(c);
        // The reader gets the whole literal, with the number sign and both quotes. A refusal ends
        // the test, because back would then hold no value to compare.
        ASSERT_TRUE(lit_char((const uint8_t*)text.c_str(), text.size(), &back)) << text;
        EXPECT_EQ(val_int(&back), code) << text;
    }
}

TEST_F(Mold, PairTupleAndConstants) {
    Cell pair;
    val_clear(&pair, T_PAIR);
    pair.p.pair.x = 3;
    pair.p.pair.y = -4;
    EXPECT_EQ(mold(pair), "3x-4");

    struct { std::vector<uint8_t> bytes; const char* text; } tuples[] = {
        { { 1, 2, 3 }, "1.2.3" },
        { { 1, 2 }, "1.2.0" },
        { { 7 }, "7.0.0" },
        { { 255, 255, 255, 0 }, "255.255.255.0" },
        { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, "1.2.3.4.5.6.7.8.9.10" },
    };
    for (auto& t : tuples) {
        Cell c;
        val_clear(&c, T_TUPLE);
        c.p.tuple.length = (uint8_t)t.bytes.size();
        std::memcpy(c.p.tuple.bytes, t.bytes.data(), t.bytes.size());
        EXPECT_EQ(mold(c), t.text);
        EXPECT_EQ(form(c), t.text);
    }

    Cell yes, no, unset, dtype, typeset, event;
    val_init_logic(&yes, true);
    val_init_logic(&no, false);
    val_init_unset(&unset);
    val_clear(&dtype, T_DATATYPE);
    dtype.p.dtype.number = T_INTEGER;
    val_clear(&typeset, T_DATATYPE);
    // The any-type pseudo type sits in an ordinary datatype cell; its number alone makes it mold
    // as any-type! instead of a concrete type.
    typeset.p.dtype.number = T_ANY_TYPE;
    val_clear(&event, T_EVENT);
    // The three renderers differ most here. Plain mold writes a bare word, /all wraps it in #[...]
    // so that it stands for the value itself, and form drops the exclamation mark of a datatype.
    // Unset has a different text in each, and an event gives an empty text in all three.
    struct { Cell c; const char *mold, *all, *form; } cases[] = {
        { none(), "none", "#[none]", "none" },
        { yes, "true", "#[true]", "true" },
        { no, "false", "#[false]", "false" },
        { unset, "unset", "#[unset!]", "?unset?" },
        { dtype, "integer!", "#[datatype! integer!]", "integer" },
        { typeset, "any-type!", "#[datatype! any-type!]", "any-type" },
        { integer(-2147483647 - 1), "-2147483648", "-2147483648", "-2147483648" },
        { event, "", "", "" },
    };
    for (auto& t : cases) {
        EXPECT_EQ(mold(t.c), t.mold);
        EXPECT_EQ(mold_all(t.c), t.all);
        EXPECT_EQ(form(t.c), t.form);
    }
}

TEST_F(Mold, WordsKeepTheirSpellingAndDecoration) {
    // mold keeps the mark that makes the word type, such as the colon of Print: or the slash of
    // /Print, and /all changes nothing about it. form drops the mark and leaves the spelling.
    struct { int type; const char *mold, *form; } cases[] = {
        { T_WORD, "Print", "Print" }, { T_SET_WORD, "Print:", "Print" }, { T_GET_WORD, ":Print", "Print" },
        { T_LIT_WORD, "'Print", "Print" }, { T_REFINEMENT, "/Print", "Print" },
    };
    for (auto& t : cases) {
        EXPECT_EQ(mold(word(t.type, "Print")), t.mold);
        EXPECT_EQ(mold_all(word(t.type, "Print")), t.mold);
        EXPECT_EQ(form(word(t.type, "Print")), t.form);
    }
    EXPECT_EQ(mold(w("print")), "print");   // a case variant molds as it was spelled
}

TEST_F(Mold, TypesWithoutRenderersWriteTheirNames) {
    int types[] = { T_NATIVE, T_ACTION, T_OP, T_ROUTINE, T_LIBRARY, T_ERROR, T_END };
    const char* names[] = { "native", "action", "op", "routine", "library", "error", "end" };
    // The two arrays are paired by position, so a type added to one needs its name in the same
    // place in the other, and the bound 7 has to grow with them.
    for (int i = 0; i < 7; i++) {
        Cell c;
        val_clear(&c, types[i]);
        EXPECT_EQ(mold(c), names[i]);
        EXPECT_EQ(form(c), std::string("?") + names[i] + "?");
    }
}

// ---- strings ----

TEST_F(Mold, StringsQuotedOrBraced) {
    // Quotes are the normal form. Braces take over above 50 bytes, when the text holds a quote, or
    // when a third tab or line feed is followed by more text. Inside quotes a line feed becomes
    // ^/, inside braces it is written as it is. Braces that pair up stay bare within braces: in
    // "}a{b} the first } has no partner and is escaped, while {b} is left alone. The added { at
    // the end of "}a{b}{ stays open, so there every brace is escaped.
    struct { std::string text; const char* molded; } cases[] = {
        { "", "\"\"" },
        { "abc", "\"abc\"" },
        { std::string(50, 'a'), nullptr },                 // 50 bytes: still quoted
        { std::string(51, 'a'), nullptr },                 // 51: braces
        { "a\tb", "\"a^-b\"" },
        { "line1\nline2", "\"line1^/line2\"" },
        { "say \"hi\"", "{say \"hi\"}" },
        { "\t\t\t", "\"^-^-^-\"" },                        // third tab is the last byte
        { "\t\t\tx", "{^-^-^-x}" },
        { "a\nb\nc\nd", "{a\nb\nc\nd}" },
        { std::string("a\0b", 3), "\"a^@b\"" },
        { "^", "\"^^\"" },
        { "\x7F\r", "\"^~^M\"" },
        { "caf\xE9", "\"caf\xE9\"" },
        { "a}b", "\"a}b\"" },                               // braces matter only in braces
        { "\"a{b}c", "{\"a{b}c}" },
        { "\"a{b", "{\"a^{b}" },                            // an unclosed { escapes every brace
        { "\"}a{b}{", "{\"^}a^{b^}^{}" },
        { "\"}a{b}", "{\"^}a{b}}" },                        // only the unmatched } is escaped
        { "\"^\r\n\t", "{\"^^^M\n^-}" },
    };
    for (auto& t : cases) {
        // The two rows without a text hold plain letters, so the expected literal is just the text
        // in the delimiter its length asks for.
        std::string expected = t.molded ? t.molded
                               : t.text.size() <= 50 ? "\"" + t.text + "\"" : "{" + t.text + "}";
        EXPECT_EQ(mold(str(T_STRING, t.text)), expected);
        EXPECT_EQ(form(str(T_STRING, t.text)), t.text);
    }
}

// Whatever the bytes, the literal reader gives them back.
TEST_F(Mold, StringLiteralsReadBack) {
    std::vector<std::string> texts = { "plain", "{", "}", "}{", "{{}", "a\"b", "^(tab)", "^",
                                       "\r\n\r", std::string(300, '{') + "x" };
    std::string all_bytes;
    for (int b = 0; b < 256; b++) all_bytes.push_back((char)b);
    texts.push_back(all_bytes);
    // A fixed seed gives the same 200 texts on every run, so a failure can be repeated.
    uint32_t state = 12345;
    for (int n = 0; n < 200; n++) {
        std::string t;
        // Lengths run from 0 to 69 and so fall on both sides of the 50-byte limit between quotes
        // and braces.
        int len = n % 70;
        for (int i = 0; i < len; i++) {
            state = state * 1103515245 + 12345;
            const char pool[] = "ab{}\"^\t\n\r\x01\x7F\xE9 ";
            // The upper bits are used because the low bits of such a generator repeat after a
            // short period. The - 1 leaves out the NUL that ends the pool literal.
            t.push_back(pool[(state >> 16) % (sizeof pool - 1)]);
        }
        texts.push_back(t);
    }
    for (auto& t : texts) {
        std::string text = mold(str(T_STRING, t));
        std::vector<uint8_t> decoded(text.size() + 1);
        uint8_t* decoded_end = nullptr;
        const uint8_t* end = scan_string_literal((const uint8_t*)text.c_str(), decoded.data(), &decoded_end, nullptr);
        ASSERT_NE(end, nullptr) << text;
        // The reader must stop right behind the closing delimiter. An unescaped quote or brace in
        // the middle would end the literal early and leave the pointer short of the end.
        EXPECT_EQ(end, (const uint8_t*)text.c_str() + text.size()) << text;
        // The length comes from decoded_end, since the decoded bytes may include NUL, as the text
        // of all 256 byte values does.
        EXPECT_EQ(std::string((char*)decoded.data(), decoded_end - decoded.data()), t) << text;
    }
}

TEST_F(Mold, StringFromItsIndexAndPositionedAll) {
    // The index counts from 0 in the cell and from 1 in the text, so index 2 is written as 3.
    // Plain mold starts at the index and forgets what is before it; /all writes the whole series
    // and adds the position when it is not the head.
    Cell s = str(T_STRING, "abcdef", 2);
    EXPECT_EQ(mold(s), "\"cdef\"");
    EXPECT_EQ(form(s), "cdef");
    EXPECT_EQ(mold_all(s), "#[string! \"abcdef\" 3]");
    EXPECT_EQ(mold_all(str(T_STRING, "abc", 0)), "\"abc\"");
    EXPECT_EQ(mold_all(str(T_FILE, "a b/c", 2)), "#[file! \"a b/c\" 3]");
    EXPECT_EQ(mold_all(str(T_TAG, "abc", 1)), "#[tag! \"abc\" 2]");
    EXPECT_EQ(mold_all(str(T_STRING, "abc", 3)), "#[string! \"abc\" 4]");     // at the tail
    // Index 3 of a three-byte string is its tail and still valid; 4 lies beyond it and raises an
    // error in plain mold and under /all alike.
    EXPECT_EQ(raised([] { mold(str(T_STRING, "abc", 4)); }), ERR_PAST_END);
    EXPECT_EQ(raised([] { mold(str(T_FILE, "abc", 9)); }), ERR_PAST_END);
    EXPECT_EQ(raised([] { mold_all(str(T_STRING, "abc", 4)); }), ERR_PAST_END);
}

// Files, URLs and e-mails escape a troublesome byte as % and two hex digits, and which bytes need
// it depends on the type: a slash is plain in a file but %2F in an e-mail. The percent sign is
// escaped too, so the file a%41 becomes %a%2541 and does not read back as aA. In %%28x the first %
// is the file's own mark and %28 is the parenthesis.
TEST_F(Mold, OtherStringsEscapedToReadBack) {
    // Where no escape would help, the value falls back to a construction form around a quoted
    // string: an issue with a space, a URL such as 1:2 or one with nothing after its colon, an
    // e-mail without exactly one @ or with nothing before it, a tag with > outside quotes. A file
    // holding a NUL takes a quoted string after the % instead.
    struct { int type; std::string text; const char* molded; std::string formed; } cases[] = {
        { T_ISSUE, "abc", "#abc", "abc" },
        { T_ISSUE, "", "#", "" },
        { T_ISSUE, "12-34", "#12-34", "12-34" },
        { T_ISSUE, "a b", "#[issue! \"a b\"]", "a b" },
        { T_ISSUE, "[x", "#[issue! \"[x\"]", "[x" },
        { T_ISSUE, "a@b", "#[issue! \"a@b\"]", "a@b" },    // an at sign would make it an e-mail
        { T_ISSUE, "a/b", "#[issue! \"a/b\"]", "a/b" },
        { T_FILE, "a/b.txt", "%a/b.txt", "a/b.txt" },
        { T_FILE, "/", "%/", "/" },
        { T_FILE, "a b", "%a%20b", "a b" },
        { T_FILE, "", "%\"\"", "" },
        { T_FILE, "a%41", "%a%2541", "a%41" },
        { T_FILE, "c:\\x", "%c%3A%5Cx", "c:\\x" },
        { T_FILE, "a@b", "%a%40b", "a@b" },
        { T_FILE, "(x);[y]\"", "%%28x%29%3B%5By%5D%22", "(x);[y]\"" },
        { T_FILE, "a\tb\nc{}", "%a%09b%0Ac%7B%7D", "a\tb\nc{}" },
        { T_FILE, std::string("a\0b", 3), "%\"a^@b\"", std::string("a\0b", 3) },
        { T_URL, "http://a.com/x y", "http://a.com/x%20y", "http://a.com/x y" },
        { T_URL, "http://a.com/100%", "http://a.com/100%25", "http://a.com/100%" },
        { T_URL, "mailto:a@b", "mailto:a@b", "mailto:a@b" },
        { T_URL, "abc", "#[url! \"abc\"]", "abc" },
        { T_URL, "a/b:c", "#[url! \"a/b:c\"]", "a/b:c" },
        { T_URL, "1:2", "#[url! \"1:2\"]", "1:2" },
        { T_URL, "a:", "#[url! \"a:\"]", "a:" },
        { T_EMAIL, "a@b.com", "a@b.com", "a@b.com" },
        { T_EMAIL, "a b@c", "a%20b@c", "a b@c" },
        { T_EMAIL, "a:b@c", "a%3Ab@c", "a:b@c" },
        { T_EMAIL, "x/y@z", "x%2Fy@z", "x/y@z" },
        { T_EMAIL, "<a@b", "%3Ca@b", "<a@b" },
        { T_EMAIL, "1@2", "1@2", "1@2" },
        { T_EMAIL, "ab", "#[email! \"ab\"]", "ab" },
        { T_EMAIL, "@b", "#[email! \"@b\"]", "@b" },
        { T_EMAIL, "a@b@c", "#[email! \"a@b@c\"]", "a@b@c" },
        { T_TAG, "a", "<a>", "<a>" },
        { T_TAG, "a href=\"x>y\"", "<a href=\"x>y\">", "<a href=\"x>y\">" },
        { T_TAG, "/p", "</p>", "</p>" },
        { T_TAG, "a>b", "#[tag! \"a>b\"]", "<a>b>" },
        { T_TAG, " a", "#[tag! \" a\"]", "< a>" },
        { T_TAG, "", "#[tag! \"\"]", "<>" },
        { T_TAG, "=x", "#[tag! \"=x\"]", "<=x>" },
        { T_TAG, "a\"b", "#[tag! {a\"b}]", "<a\"b>" },
    };
    for (auto& t : cases) {
        EXPECT_EQ(mold(str(t.type, t.text)), t.molded) << t.text;
        // form writes the bytes without escapes. Tags are the exception in that they keep their
        // angle brackets, even where mold needs the construction form.
        EXPECT_EQ(form(str(t.type, t.text)), t.formed) << t.text;
    }
}

// ---- binaries ----

static std::vector<uint8_t> counting(int n) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < n; i++) bytes.push_back((uint8_t)i);
    return bytes;
}

// Gives the upper-case hex digits of the bytes from `from` up to but not including `to`. It works
// without the molder, so the expected texts do not depend on the code under test.
static std::string hex_of(const std::vector<uint8_t>& bytes, int from, int to) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = from; i < to; i++) {
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
    }
    return s;
}

TEST_F(Mold, BinaryBase16LineBreaks) {
    // A row holds 32 bytes. With 31 the text stays on one line; at 32 line breaks appear after the
    // opening brace and before the closing one. Despite its name, b33 holds 70 bytes, which make
    // rows of 32, 32 and 6.
    auto b31 = counting(31), b32 = counting(32), b33 = counting(70);
    EXPECT_EQ(mold(binary({})), "#{}");
    EXPECT_EQ(mold(binary({ 1, 2, 0xFF })), "#{0102FF}");
    EXPECT_EQ(mold(binary(b31)), "#{" + hex_of(b31, 0, 31) + "}");
    EXPECT_EQ(mold(binary(b32)), "#{\n" + hex_of(b32, 0, 32) + "\n}");
    EXPECT_EQ(mold(binary(b33)), "#{\n" + hex_of(b33, 0, 32) + "\n" + hex_of(b33, 32, 64) + "\n" +
                                     hex_of(b33, 64, 70) + "\n}");
    EXPECT_EQ(mold(binary({ 1, 2, 3 }, 1)), "#{0203}");
    EXPECT_EQ(form(binary({ 1, 2, 3 }, 1)), "#{0203}");
    EXPECT_EQ(mold_all(binary({ 1, 2, 3 }, 1)), "#[binary! #{010203} 2]");
}

TEST_F(Mold, BinaryBase64AndBase2) {
    set_binary_base(64);
    std::vector<uint8_t> hello = { 'H', 'e', 'l', 'l', 'o' };
    EXPECT_EQ(mold(binary({ 1, 2, 3 })), "64#{AQID}");
    EXPECT_EQ(mold(binary(hello)), "64#{SGVsbG8=}");
    EXPECT_EQ(mold(binary({ 'H', 'i' })), "64#{SGk=}");
    EXPECT_EQ(mold(binary({ 'H' })), "64#{SA==}");
    std::string b54 = mold(binary(std::vector<uint8_t>(54, 0)));
    // A row is 64 characters, made from 48 bytes. 54 bytes give 72 characters, so the second row
    // has 8.
    EXPECT_EQ(b54, "64#{\n" + std::string(64, 'A') + "\n" + std::string(8, 'A') + "\n}");
    std::string b50 = mold(binary(std::vector<uint8_t>(50, 0)));   // below 54: no leading break
    // The break between rows does not depend on the outer ones: 48 of the 50 bytes fill the first
    // row, and the other 2 give AAA= on the next.
    EXPECT_EQ(b50, "64#{" + std::string(64, 'A') + "\nAAA=}");

    set_binary_base(2);
    EXPECT_EQ(mold(binary({ 1, 2 })), "2#{0000000100000010}");
    std::string eight = "00000001";
    std::string row = "";
    for (int i = 0; i < 8; i++) row += eight;
    // A row holds 8 bytes, which are 64 digits. Both texts open with a line break, but the one of
    // 9 bytes closes right after its last digit, while the one of 10 has a break before the brace.
    EXPECT_EQ(mold(binary(std::vector<uint8_t>(9, 1))), "2#{\n" + row + "\n" + eight + "}");
    EXPECT_EQ(mold(binary(std::vector<uint8_t>(10, 1))), "2#{\n" + row + "\n" + eight + eight + "\n}");

    set_binary_base(8);     // anything else is base 16
    EXPECT_EQ(mold(binary({ 0xAB })), "#{AB}");
}

TEST_F(Mold, EncodersWithoutLineBreaks) {
    Cell data = binary(counting(100));
    std::string b64 = text_of(mold_base64(&data, nullptr, false));
    std::string b16 = text_of(mold_base16(&data, nullptr, false));
    std::string b2 = text_of(mold_base2(&data, nullptr, false));
    // 100 bytes make 34 groups of three, the last one padded, at 4 characters each: 136. In base 2
    // they make 8 digits each: 800.
    EXPECT_EQ(b64.size(), 136u);
    EXPECT_EQ(b64.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(b16, hex_of(counting(100), 0, 100));
    EXPECT_EQ(b2.size(), 800u);
    EXPECT_EQ(b64.find('\n') == std::string::npos && b2.find('\n') == std::string::npos, true);
    // The text starts at index 1, so the four bytes of ello are encoded: one full group and one
    // byte with two padding signs.
    Cell text = str(T_STRING, "Hello", 1);   // any-string from its index
    EXPECT_EQ(text_of(mold_base64(&text, nullptr, false)), "ZWxsbw==");
}

TEST_F(Mold, Bitsets) {
    Cell bits = binary({ 0x00, 0xFF, 0x80 });
    // Just the type changes; the cell keeps the series of the binary, whose bytes are the bits to
    // be shown.
    val_set_type(&bits, T_BITSET);
    EXPECT_EQ(mold(bits), "make bitset! #{00FF80}");
    EXPECT_EQ(form(bits), "make bitset! #{00FF80}");
    EXPECT_EQ(mold_all(bits), "#[bitset! #{00FF80}]");
}

}  // namespace
