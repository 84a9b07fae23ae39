// Loading text into values: every literal form with its limits, nesting, paths, new-line
// markers, syntax errors with their arguments and line, and the nesting guard.
// Relies on the core (boot_core_init) and the loader.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "interp/boot.h"
#include "interp/date.h"
#include "interp/hooks.h"
#include "interp/load.h"
#include "interp/symbol.h"
#include "interp/time.h"

namespace {

// Loads short texts and compares the result with a plain description of each value, or with the
// code, arguments and near text of the error raised. Most tests are tables run through shared
// helpers that load a row, turn its cells into text and compare. Later tests drive the scanner
// state, script headers, markup splitting and the needs check directly. The header and needs tests
// swap entries in the global Hooks table, which must be put back so that other tests see the
// original ones.
class ScanLoad : public ::testing::Test {
protected:
    void SetUp() override {
        boot_core_init();
        load_init();
    }
};

// Copies from the value's index up to the tail by length, so a zero byte inside the data does not
// cut the text short.
std::string series_text(const Cell* c) {
    Series* s = val_series(c);
    return std::string((const char*)ser_data(s) + val_index(c), s->tail - val_index(c));
}

std::string hex(const std::string& bytes) {
    std::string out;
    char b[4];
    // Reading the bytes as unsigned char keeps values from 80 up at two digits; a negative char
    // would widen to eight and be cut by the buffer.
    for (unsigned char ch : bytes) { std::snprintf(b, sizeof b, "%02X", ch); out += b; }
    return out;
}

// Declared ahead because blocks and values describe each other: a block describes each element,
// and an element that is a block comes back here.
std::string describe(const Cell* c);

// Starts at the value's index, not at the head of the series, and writes no brackets, so callers
// add those that suit the type.
std::string describe_block(const Cell* c) {
    std::string out;
    Series* s = val_series(c);
    for (uint32_t i = val_index(c); i < s->tail; i++) {
        if (i > val_index(c)) out += " ";
        const Cell* e = ser_cell(s, i);
        // The marker belongs to the value that follows the line break, so it is written before
        // that value: "a" and "b" on two lines give "word a \n word b".
        if (val_newline(e)) out += "\\n ";
        out += describe(e);
    }
    // The cell at the tail is no element, but it carries the marker for a line break before the
    // closing bracket or the end of the script.
    if (val_newline(ser_cell(s, s->tail))) out += " \\n";
    return out;
}

// One value as a short text naming its datatype and payload.
std::string describe(const Cell* c) {
    // snprintf cuts off whatever does not fit, so the fixed buffer is not overrun. Series text is
    // joined as std::string instead and has no such limit.
    char buf[200];
    switch (c->type) {
    case T_INTEGER: std::snprintf(buf, sizeof buf, "integer %d", val_int(c)); return buf;
    // 17 significant digits tell any two doubles apart, which is why some expected texts look odd:
    // 1.5E-2 shows as 0.014999999999999999.
    case T_DECIMAL: std::snprintf(buf, sizeof buf, "decimal %.17g", val_decimal(c)); return buf;
    case T_MONEY: std::snprintf(buf, sizeof buf, "money '%s' %.17g", money_denom(c), money_amount(c)); return buf;
    case T_TIME: std::snprintf(buf, sizeof buf, "time %d %d", time_seconds(c), time_nanos(c)); return buf;
    case T_DATE: {
        // A date without a time must stay distinct from one at midnight, so the missing time is
        // written as "none" and not as 0 0.
        std::string t = date_has_time(c) ? std::to_string(time_seconds(c)) + " " + std::to_string(time_nanos(c)) : "none";
        std::snprintf(buf, sizeof buf, "date %d-%d-%d zone %d time %s", date_day(c), date_month(c), date_year(c),
                      date_zone(c), t.c_str());
        return buf;
    }
    case T_CHAR: std::snprintf(buf, sizeof buf, "char %d", val_int(c)); return buf;
    case T_PAIR: std::snprintf(buf, sizeof buf, "pair %d %d", c->p.pair.x, c->p.pair.y); return buf;
    case T_TUPLE: {
        std::string out = "tuple";
        for (int i = 0; i < c->p.tuple.length; i++) out += " " + std::to_string(c->p.tuple.bytes[i]);
        return out;
    }
    case T_WORD: return std::string("word ") + sym_name(val_word_sym(c));
    case T_SET_WORD: return std::string("set-word ") + sym_name(val_word_sym(c));
    case T_GET_WORD: return std::string("get-word ") + sym_name(val_word_sym(c));
    case T_LIT_WORD: return std::string("lit-word ") + sym_name(val_word_sym(c));
    case T_REFINEMENT: return std::string("refinement ") + sym_name(val_word_sym(c));
    case T_STRING: return "string " + series_text(c);
    case T_ISSUE: return "issue " + series_text(c);
    case T_FILE: return "file " + series_text(c);
    case T_EMAIL: return "email " + series_text(c);
    case T_URL: return "url " + series_text(c);
    case T_TAG: return "tag " + series_text(c);
    // Shown as hex because the bytes need not be printable.
    case T_BINARY: return "binary " + hex(series_text(c));
    case T_BLOCK: return "[" + describe_block(c) + "]";
    case T_PAREN: return "(" + describe_block(c) + ")";
    case T_PATH: return "path(" + describe_block(c) + ")";
    case T_SET_PATH: return "set-path(" + describe_block(c) + ")";
    case T_LIT_PATH: return "lit-path(" + describe_block(c) + ")";
    case T_NONE: return "none";
    case T_LOGIC: return val_logic(c) ? "true" : "false";
    case T_UNSET: return "unset";
    // Types without a case of their own show their number, so an unexpected type appears in the
    // failure message.
    default: std::snprintf(buf, sizeof buf, "type %d", c->type); return buf;
    }
}

// The loader wraps the whole text in a block. Its brackets are left out here, so "a: 1" gives
// "set-word a integer 1".
std::string load_text(const std::string& text) {
    Cell result = *load_source(text.c_str(), text.size());
    return describe_block(&result);
}

// A code of -1 means that the load succeeded, and the texts are then empty.
struct Failure { int code = -1; std::string arg1, arg2, near; };

// Strings and their relatives give their bare characters, so they compare directly with the
// expected argument. Other values go through describe and carry a type name in front.
std::string field_text(Context* ctx, const char* name) {
    int64_t slot = ctx_find_symbol(ctx, sym_intern(name, 0));
    if (slot <= 0) return "<no field>";
    Cell* v = ctx_value(ctx, (uint64_t)slot);
    return type_is_any_string(v->type) ? series_text(v) : describe(v);
}

// Loads the text under err_try and gathers the error details from whichever place holds them, the
// error object or LastSyntaxError.
Failure load_failure(const std::string& text) {
    Failure f;
    // Cleared first so that details left by an earlier load cannot match the code of this one and
    // be taken for its own.
    LastSyntaxError.code = -1;
    Cell error;
    bool ok = err_try([&] { load_source(text.c_str(), text.size()); }, &error);
    if (ok) return f;
    f.code = err_code(&error);
    // An error object with a context is preferred, as its fields belong to this very error. The
    // shared record serves only if its code matches; otherwise the texts stay empty and just the
    // code is reported.
    if (error.type == T_ERROR && val_context(&error)) {
        f.arg1 = field_text(val_context(&error), "arg1");
        f.arg2 = field_text(val_context(&error), "arg2");
        f.near = field_text(val_context(&error), "near");
    } else if (f.code == LastSyntaxError.code) {   // no error object before boot ends
        f.arg1 = LastSyntaxError.arg1;
        f.arg2 = LastSyntaxError.arg2;
        f.near = LastSyntaxError.near;
    }
    return f;
}

struct ValueCase { const char* text; const char* value; };

// Loads each text twice. The first load runs guarded, so a row that raises is reported as a
// failure of that row and the rest still run; the second load, outside err_try, gives the value to
// compare.
void check_values(const ValueCase* cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        Failure f = load_failure(cases[i].text);
        if (f.code != -1) { ADD_FAILURE() << cases[i].text << " raised " << f.code << " " << f.arg1 << " " << f.arg2; continue; }
        EXPECT_EQ(load_text(cases[i].text), cases[i].value) << "text: " << cases[i].text;
    }
}

TEST_F(ScanLoad, WordsOfEveryKind) {
    // A tag may follow a word without a space, so a<b> gives two values. A get-word drops a colon
    // at its end, so :a: reads as :a.
    const ValueCase cases[] = {
        { "abc", "word abc" }, { "a: 1", "set-word a integer 1" }, { ":a", "get-word a" },
        { "'a", "lit-word a" }, { "/a", "refinement a" }, { "+ - * / //", "word + word - word * word / word //" },
        { "a<b>", "word a tag b" }, { "< <= <> >= > >>", "word < word <= word <> word >= word > word >>" },
        { "voil\xC3\xA0", "word voil\xC3\xA0" }, { ":a:", "get-word a" },
    };
    check_values(cases, std::size(cases));
}

TEST_F(ScanLoad, Numbers) {
    // Whole numbers that do not fit 32 bits turn into decimals: 2147483647 stays an integer and
    // 2147483648 does not. Apostrophes between digits are skipped, leading zeros do not count
    // towards the size, a comma works as a decimal point, and an empty tuple part reads as 0.
    const ValueCase cases[] = {
        { "0", "integer 0" }, { "2147483647", "integer 2147483647" }, { "-2147483648", "integer -2147483648" },
        { "2147483648", "decimal 2147483648" }, { "99999999999", "decimal 99999999999" },
        { "-2147483649", "decimal -2147483649" }, { "+7", "integer 7" }, { "1'000", "integer 1000" },
        { "0000000001", "integer 1" }, { "1'000'000'000", "integer 1000000000" },
        { "00000000000000000000000000000042", "integer 42" },
        { "1.5", "decimal 1.5" }, { "1,5", "decimal 1.5" }, { ".5", "decimal 0.5" }, { "-.5", "decimal -0.5" },
        { "1e3", "decimal 1000" }, { "1.5E-2", "decimal 0.014999999999999999" }, { "1'000.5", "decimal 1000.5" },
        { "$1", "money '' 1" }, { "-$1.50", "money '' -1.5" }, { "USD$10.25", "money 'USD' 10.25" },
        { "usd$1", "money 'USD' 1" }, { "E$0.05", "money 'E' 0.050000000000000003" },
        { "1x2", "pair 1 2" }, { "-1x-2", "pair -1 -2" }, { "10X20", "pair 10 20" },
        { "1.2.3", "tuple 1 2 3" }, { "255.0.255.10", "tuple 255 0 255 10" },
        { "1.2.3.4.5.6.7.8.9.10", "tuple 1 2 3 4 5 6 7 8 9 10" }, { "1..3", "tuple 1 0 3" },
    };
    check_values(cases, std::size(cases));
}

TEST_F(ScanLoad, TimesAndDates) {
    // Two parts mean hours and minutes, unless the last has a fraction: 1:30 is 5400 s, but 1:30.5
    // is 90.5 s. Minutes past 59 carry, so 1:75 is 3600 + 4500 = 8100 s. Digits after the ninth
    // decimal are cut, and a negative time has both parts negative. Zones count half hours, so
    // +5:30 is 11. A year written with four digits is taken as it stands, so 0099 is year 99.
    const ValueCase cases[] = {
        { "1:30", "time 5400 0" }, { "1:30.5", "time 90 500000000" }, { "1:30:05", "time 5405 0" },
        { "0:00:00.5", "time 0 500000000" }, { "1:00:00.1234567891", "time 3600 123456789" },
        { ":30", "time 1800 0" }, { "-1:30", "time -5400 0" }, { "-0:00:01.5", "time -1 -500000000" },
        { "12:00AM", "time 0 0" }, { "12:30pm", "time 45000 0" }, { "1:00PM", "time 46800 0" },
        { "1:75", "time 8100 0" }, { "596522:00", "time 2147479200 0" },
        { "1-Jan-2000", "date 1-1-2000 zone 0 time none" }, { "29-Feb-2000", "date 29-2-2000 zone 0 time none" },
        { "31-december-1999", "date 31-12-1999 zone 0 time none" }, { "1-Janu-2000", "date 1-1-2000 zone 0 time none" },
        { "2000-01-02", "date 2-1-2000 zone 0 time none" },
        { "1/2/2003", "date 1-2-2003 zone 0 time none" }, { "1-Jan-2000/10:00", "date 1-1-2000 zone 0 time 36000 0" },
        { "1-Jan-2000/10:00+5:30", "date 1-1-2000 zone 11 time 36000 0" },
        { "1-Jan-2000/10:00-8:00", "date 1-1-2000 zone -16 time 36000 0" },
        { "1-Jan-2000/10:00+0530", "date 1-1-2000 zone 11 time 36000 0" },
        { "1-Jan-2000/10:00-1200", "date 1-1-2000 zone -24 time 36000 0" },
        { "1-Jan-2000/10:30:15.25", "date 1-1-2000 zone 0 time 37815 250000000" },
        { "1/2/2003/10:00", "date 1-2-2003 zone 0 time 36000 0" }, { "5-Feb-0099", "date 5-2-99 zone 0 time none" },
        { "1-Jan-16383", "date 1-1-16383 zone 0 time none" },
        // a zone without a time is kept, in either form
        { "1-Jan-2000+5:30", "date 1-1-2000 zone 11 time none" }, { "1-Jan-2000-0:30", "date 1-1-2000 zone -1 time none" },
        { "1-Jan-2000+0530", "date 1-1-2000 zone 11 time none" }, { "2000-01-02-32:00", "date 2-1-2000 zone -64 time none" },
        { "1-Jan-2000+31:30", "date 1-1-2000 zone 63 time none" },
    };
    check_values(cases, std::size(cases));
}

TEST_F(ScanLoad, TwoDigitYearsFollowTheCurrentCentury) {
    // The accepted years run from 50 before the current one to 49 after it. That is exactly 100
    // years, so each two-digit year has one match: if the current year were 2030, 79 would mean
    // 2079 and 80 would mean 1980.
    int now = date_current_year();
    for (int n : { 0, 3, 49, 50, 99 }) {
        char text[32];
        std::snprintf(text, sizeof text, "1-Feb-%02d", n);
        Cell result = *load_source(text, std::strlen(text));
        const Cell* d = ser_cell(val_series(&result), 0);
        // Stops before the year is read, since date_year makes sense only on a date cell.
        ASSERT_EQ(d->type, T_DATE) << text;
        int year = date_year(d);
        EXPECT_EQ(year % 100, n) << text;
        EXPECT_GE(year, now - 50) << text;
        EXPECT_LE(year, now + 49) << text;
    }
}

TEST_F(ScanLoad, CharsStringsAndBinaries) {
    // ^(41) is a hex code, so it gives 65. CR LF inside braces becomes a single LF, and inner
    // braces nest as long as they balance. Blanks and line breaks inside a binary are skipped.
    // Base 2 takes eight digits for a byte, and each = at the end of base 64 takes one byte off
    // the last group of three.
    const ValueCase cases[] = {
        { "#\"a\"", "char 97" }, { "#\"\"", "char 0" }, { "#\"^(esc)\"", "char 27" }, { "#\"^/\"", "char 10" },
        { "#\"^(41)\"", "char 65" }, { "#\"^\"\"", "char 34" }, { "#\"^(null)\"", "char 0" },
        { "\"a^-b\"", "string a\tb" }, { "{a{b}c}", "string a{b}c" }, { "{line^/two}", "string line\ntwo" },
        { "{a\r\nb}", "string a\nb" },
        { "#{FF00}", "binary FF00" }, { "16#{ff 00\n 10}", "binary FF0010" }, { "#{}", "binary " },
        { "2#{00000001 00000010}", "binary 0102" }, { "64#{SGVsbG8=}", "binary 48656C6C6F" },
        { "64#{SGVsbA==}", "binary 48656C6C" }, { "64#{SGVs\nbG8h}", "binary 48656C6C6F21" },
    };
    check_values(cases, std::size(cases));
}

TEST_F(ScanLoad, FilesEmailsUrlsIssuesTags) {
    // Percent codes are decoded in files and URLs, and a backslash in a file becomes a slash. A >
    // inside a quoted attribute does not end the tag.
    const ValueCase cases[] = {
        { "%a/b.txt", "file a/b.txt" }, { "%a%20b", "file a b" }, { "%\"a b\"", "file a b" },
        { "%a\\b", "file a/b" }, { "%/c/x", "file /c/x" },
        { "a@b.com", "email a@b.com" }, { "a%40b@c", "<invalid>" },
        { "http://a.b/c%20d", "url http://a.b/c d" }, { "ftp://x", "url ftp://x" }, { "a:b", "url a:b" },
        { "#abc", "issue abc" }, { "#12-34", "issue 12-34" }, { "<a href=\"x>y\">", "tag a href=\"x>y\"" },
        { "</b>", "tag /b" },
    };
    for (const ValueCase& c : cases) {
        // The marker text stands for a row that must raise, which check_values would report as a
        // failure.
        if (std::string(c.value) == "<invalid>") {
            EXPECT_EQ(load_failure(c.text).code, ERR_INVALID) << c.text;
            continue;
        }
        check_values(&c, 1);
    }
}

TEST_F(ScanLoad, BlocksParensPathsAndLineMarkers) {
    // The colon at the end turns the whole path into a set-path, even after a number or a paren. A
    // leading colon affects only the first word, so :a/b is still a plain path. A line break
    // before a path marks the path itself and not its first word.
    const ValueCase cases[] = {
        { "[a [b] (c)]", "[word a [word b] (word c)]" },
        { "a\nb", "word a \\n word b" }, { "[\n a\n]", "[\\n word a \\n]" }, { "; c\nx", "\\n word x" },
        { "a/b/c", "path(word a word b word c)" }, { "a/b: 1", "set-path(word a word b) integer 1" },
        { "'a/b", "lit-path(word a word b)" }, { ":a/b", "path(get-word a word b)" },
        { "a/1/2", "path(word a integer 1 integer 2)" }, { "a/1: 2", "set-path(word a integer 1) integer 2" },
        { "a/(b)/c", "path(word a (word b) word c)" }, { "a/(b): 1", "set-path(word a (word b)) integer 1" },
        { "a/:b", "path(word a get-word b)" }, { "x a/b y", "word x path(word a word b) word y" },
        { "\na/b", "\\n path(word a word b)" },
    };
    check_values(cases, std::size(cases));
}

// arg1 and arg2 are the two error arguments, and near is the line number with the text of that
// line.
struct ErrorCase { const char* text; int code; const char* arg1; const char* arg2; const char* near; };

TEST_F(ScanLoad, SyntaxErrorsNameTheKindTextAndLine) {
    const ErrorCase cases[] = {
        { "12ab", ERR_INVALID, "integer", "12ab", "(line 1) 12ab" },
        { "x\n  y 99999999999999999999999999999999999999999999999999999999999999999 z", ERR_INVALID,
          "integer", "99999999999999999999999999999999999999999999999999999999999999999",
          "(line 2) y 99999999999999999999999999999999999999999999999999999999999999999 z" },
        { "a \"b\nc", ERR_INVALID, "string", "\"b", "(line 1) a \"b" },
        { "'1", ERR_INVALID, "word-lit", "'1", "(line 1) '1" },
        { "a>b", ERR_INVALID, "word", "a>b", "(line 1) a>b" },
        { "29-Feb-1900", ERR_INVALID, "date", "29-Feb-1900", "(line 1) 29-Feb-1900" },
        { "1-Jan-16384", ERR_INVALID, "date", "1-Jan-16384", "(line 1) 1-Jan-16384" },
        { "32-Jan-2000", ERR_INVALID, "date", "32-Jan-2000", "(line 1) 32-Jan-2000" },
        { "1-Ja-2000", ERR_INVALID, "date", "1-Ja-2000", "(line 1) 1-Ja-2000" },
        { "1-Jan-2000/24:00", ERR_INVALID, "date", "1-Jan-2000/24:00", "(line 1) 1-Jan-2000/24:00" },
        { "1-Jan-2000/10:00+5:15", ERR_INVALID, "date", "1-Jan-2000/10:00+5:15", "(line 1) 1-Jan-2000/10:00+5:15" },
        { "1-Jan-2000/10:00+40:00", ERR_INVALID, "date", "1-Jan-2000/10:00+40:00", "(line 1) 1-Jan-2000/10:00+40:00" },
        { "1-Jan-2000/10:00+1300", ERR_INVALID, "date", "1-Jan-2000/10:00+1300", "(line 1) 1-Jan-2000/10:00+1300" },
        { "13:00PM", ERR_INVALID, "time", "13:00PM", "(line 1) 13:00PM" },
        { "1:30.5AM", ERR_INVALID, "time", "1:30.5AM", "(line 1) 1:30.5AM" },
        { "596523:00", ERR_INVALID, "time", "596523:00", "(line 1) 596523:00" },
        { "596522:99999", ERR_INVALID, "time", "596522:99999", "(line 1) 596522:99999" },
        { "#\"ab\"", ERR_INVALID, "char", "#\"ab\"", "(line 1) #\"ab\"" },
        { "#\"^(escape)\"", ERR_INVALID, "char", "#\"^(escape)\"", "(line 1) #\"^(escape)\"" },
        { "#{ABC}", ERR_INVALID, "binary", "#{ABC}", "(line 1) #{ABC}" },
        { "8#{12}", ERR_INVALID, "binary", "8#{12}", "(line 1) 8#{12}" },
        { "2#{0101}", ERR_INVALID, "binary", "2#{0101}", "(line 1) 2#{0101}" },
        { "64#{SGVsbG8}", ERR_INVALID, "binary", "64#{SGVsbG8}", "(line 1) 64#{SGVsbG8}" },
        { "%a:b", ERR_INVALID, "file", "%a:b", "(line 1) %a:b" },
        { "%a%00", ERR_INVALID, "file", "%a%00", "(line 1) %a%00" },
        { "%a%2", ERR_INVALID, "file", "%a%2", "(line 1) %a%2" },
        { "http://a%zz", ERR_INVALID, "url", "http://a%zz", "(line 1) http://a%zz" },
        { "1.2.3.4.5.6.7.8.9.10.11", ERR_INVALID, "tuple", "1.2.3.4.5.6.7.8.9.10.11", "(line 1) 1.2.3.4.5.6.7.8.9.10.11" },
        { "1.256.3", ERR_INVALID, "tuple", "1.256.3", "(line 1) 1.256.3" },
        { "1x2x3", ERR_INVALID, "pair", "1x2x3", "(line 1) 1x2x3" },
        { "a/", ERR_INVALID, "path", "a/", "(line 1) a/" },
        { "a/ b", ERR_INVALID, "path", "a/", "(line 1) a/ b" },
        { "<ab", ERR_INVALID, "tag", "<ab", "(line 1) <ab" },
        { "@a", ERR_INVALID, "email", "@a", "(line 1) @a" },
        { "1.2.2000", ERR_INVALID, "tuple", "1.2.2000", "(line 1) 1.2.2000" },
    };
    // EXPECT rather than ASSERT lets the remaining rows run after one fails, and the text in each
    // message tells which row it was.
    for (const ErrorCase& c : cases) {
        Failure f = load_failure(c.text);
        EXPECT_EQ(f.code, c.code) << c.text;
        EXPECT_EQ(f.arg1, c.arg1) << c.text;
        EXPECT_EQ(f.arg2, c.arg2) << c.text;
        EXPECT_EQ(f.near, c.near) << c.text;
    }
}

TEST_F(ScanLoad, MissingClosersNameTheOpenersLine) {
    const ErrorCase cases[] = {
        { "a\n  [b\nc", ERR_MISSING, "end-of-script", "]", "(line 2) [b" },
        { "(a", ERR_MISSING, "end-of-script", ")", "(line 1) (a" },
        { "a ]", ERR_MISSING, "end-of-block", "[", "(line 1) a ]" },
        { "a )", ERR_MISSING, "end-of-paren", "(", "(line 1) a )" },
        { "(a ]", ERR_MISSING, "end-of-block", ")", "(line 1) (a ]" },
        { "[a )", ERR_MISSING, "end-of-paren", "]", "(line 1) [a )" },
        { "#[none", ERR_MISSING, "end-of-script", "]", "(line 1) #[none" },
    };
    for (const ErrorCase& c : cases) {
        Failure f = load_failure(c.text);
        EXPECT_EQ(f.code, c.code) << c.text;
        EXPECT_EQ(f.arg1, c.arg1) << c.text;
        EXPECT_EQ(f.arg2, c.arg2) << c.text;
        EXPECT_EQ(f.near, c.near) << c.text;
    }
}

TEST_F(ScanLoad, DeepNestingRaisesStackOverflow) {
    // Blocks, parens and parens inside a path are each tried, since all three ways of nesting must
    // end in an error and not in a crash.
    for (const char* opener : { "[", "(", "a/(" }) {
        std::string text;
        for (int i = 0; i < 1000000; i++) text += opener;
        // Only the code is compared; printing the opener keeps a text of a million repeats out of
        // the message.
        EXPECT_EQ(load_failure(text).code, ERR_STACK_OVERFLOW) << opener;
    }
    // the scanner recovers: the next load works
    EXPECT_EQ(load_text("[[1]]"), "[[integer 1]]");
}

TEST_F(ScanLoad, OneValueStopsAfterTheFirstTopLevelValue) {
    // Drives the scanner state by hand to see where it halts, which the loaded value alone would
    // not show.
    std::string text = "[a b] c d";
    ScannerState s;
    scan_state_init(&s, (const uint8_t*)text.c_str(), text.size());
    s.one_value = SCAN_ONE_VALUE;
    // The scan buffer is shared between loads, so it is emptied before load_block is called
    // directly.
    ser_set_tail(ScanBuffer, 0);
    Series* block = load_block(&s, 0);
    Cell c;
    val_init_series(&c, T_BLOCK, block, 0);
    // The outer block holds a single value, the inner block, and so the brackets appear here.
    EXPECT_EQ(describe_block(&c), "[word a word b]");
    // The scan position must rest just behind "[a b]", which is five bytes long, leaving "c d"
    // unread.
    EXPECT_EQ(s.end - (const uint8_t*)text.c_str(), 5);
}

TEST_F(ScanLoad, HeaderOffsets) {
    // The offset is that of the keyword, in either case: "; c" and its line break take 4 bytes,
    // and the #! line takes 17. For a script inside a block it is that of the opening bracket,
    // hence 2 and not 4. A word before the keyword on its line, or anything but a block after it,
    // gives -1.
    struct { const char* text; int64_t offset; } cases[] = {
        { "VANTU [] x", 0 }, { "; c\nVANTU [title: \"t\"] x", 4 }, { "#!/usr/bin/vantu\nvantu [] 1", 17 },
        { "x VANTU [] y", -1 }, { "VANTU[]", 0 }, { "VANTU\n; c\n[]", 0 }, { "VANTUX []", -1 },
        { "  [ VANTU [] x ]", 2 }, { "print 1\nVANTU x [", -1 }, { "", -1 },
    };
    for (auto& c : cases) EXPECT_EQ(load_script_header_offset(c.text, std::strlen(c.text)), c.offset) << c.text;
}

TEST_F(ScanLoad, ScriptWithoutHeader) {
    // The mode cell works both ways: it passes the mode in and comes back holding an offset, so it
    // has to be set again before each call.
    Cell mode;
    val_init_integer(&mode, SCAN_MODE_NO_HEADER);
    Cell result = *load_script("a b", 3, nullptr, false, &mode);
    // The marker at the end is that of the tail cell, which load_script sets even though the text
    // has no line break.
    EXPECT_EQ(describe_block(&result), "word a word b \\n");
    EXPECT_EQ(val_int(&mode), 0);
    val_init_integer(&mode, SCAN_MODE_ONE);
    result = *load_script("a b", 3, nullptr, false, &mode);
    EXPECT_EQ(describe_block(&result), "word a \\n");
    // Only "a" was read, so the offset is 1, just behind it.
    EXPECT_EQ(val_int(&mode), 1);
    Cell error;
    // The fourth argument demands a header, so the same text that loaded above now raises.
    EXPECT_FALSE(err_try([&] { load_script("a b", 3, nullptr, true, nullptr); }, &error));
    EXPECT_EQ(err_code(&error), ERR_HEADER);
}

TEST_F(ScanLoad, MarkupSplitsTextAndTags) {
    // A < before a blank or a digit stays part of the text in "1 < 2 <3". A > inside quotes or
    // inside a comment does not close the tag. A tag left open at the end comes back as a string
    // without its <, so "x<a" gives "x" and "a".
    struct { const char* text; const char* value; } cases[] = {
        { "a<b>c", "string a tag b string c" }, { "<p>x</p>", "tag p string x tag /p" },
        { "1 < 2 <3", "string 1 < 2 <3" }, { "<a t='>'>", "tag a t='>'" },
        { "<!-- a > b -->z", "tag !-- a > b -- string z" }, { "x<a", "string x string a" },
        { "<?xml?><!DOCTYPE>", "tag ?xml? tag !DOCTYPE" },
    };
    for (auto& c : cases) {
        Series* s = load_markup_split(c.text, std::strlen(c.text));
        Cell block;
        val_init_series(&block, T_BLOCK, s, 0);
        EXPECT_EQ(describe_block(&block), c.value) << c.text;
    }
}

}  // namespace

namespace {

// Stand-ins for the system object's answers, so the header path can be driven here.
void fake_header(Cell* out, Series* block) { val_init_series(out, T_BLOCK, block, 0); }
// Answers 2.5.0, the version that the rows of the needs test are measured against.
bool fake_version(Cell* out) {
    val_clear(out, T_TUPLE);
    out->p.tuple.length = 3;
    out->p.tuple.bytes[0] = 2; out->p.tuple.bytes[1] = 5; out->p.tuple.bytes[2] = 0;
    return true;
}
// The product is named Core, which the needs rows write as "core".
bool fake_product(Cell* out) { val_init_word(out, sym_intern("Core", 4)); return true; }
// Answers 0 for every name and leaves the cell as it was.
int fake_no_component(const char*, Cell*) { return 0; }

// Replaces four hooks for as long as the object lives. The whole table is copied before the
// constructor body changes it and is put back by the destructor, so the hooks return even when an
// ASSERT leaves the test early.
struct HookScope {
    CoreHooks saved = Hooks;
    HookScope() {
        Hooks.make_header = fake_header;
        Hooks.system_version = fake_version;
        Hooks.system_product = fake_product;
        Hooks.component_version = fake_no_component;
    }
    ~HookScope() { Hooks = saved; }
};

// The rows as they stand before any init fills them.
const CoreHooks StandIns = Hooks;

TEST_F(ScanLoad, ScriptHeadersAndBodies) {
    Cell error;
    {   // without the system object a header cannot be made yet
        CoreHooks saved = Hooks;
        // An earlier init may have filled this hook, so the entry kept from program start is put
        // in to get the state before boot.
        Hooks.make_header = StandIns.make_header;
        EXPECT_FALSE(err_try([&] { load_script("VANTU [] a", 10, nullptr, false, nullptr); }, &error));
        // Restored before the check; err_try catches the error, so this line is reached even
        // though the load fails.
        Hooks = saved;
        EXPECT_EQ(err_code(&error), ERR_FEATURE_NA);
    }

    HookScope hooks;
    Cell header;
    const char* text = "#!/bin/vantu\nVANTU [title: \"t\"]\nprint 1";
    Cell result = *load_script(text, std::strlen(text), &header, true, nullptr);
    // Only the code after the header is in the result. Its first word starts a new line, so it
    // carries a marker.
    EXPECT_EQ(describe_block(&result), "\\n word print integer 1 \\n");
    EXPECT_EQ(describe(&header), "[set-word title string t]");

    // When the script sits inside a block, the body ends at that block's closing bracket, so c is
    // not loaded.
    const char* embedded = "[VANTU [] a b] c";
    result = *load_script(embedded, std::strlen(embedded), &header, true, nullptr);
    EXPECT_EQ(describe_block(&result), "word a word b \\n");

    Cell mode;
    // In this mode the header is read and the body is not, so the result is empty.
    val_init_integer(&mode, SCAN_MODE_HEADER);
    result = *load_script(text, std::strlen(text), &header, true, &mode);
    EXPECT_EQ(describe_block(&result), "");
    // The #! line takes 13 bytes with its line break and the keyword with its block takes 18,
    // which makes 31.
    EXPECT_EQ(val_int(&mode), 31);   // just after the header block
}

// A code of -1 means that the need is met and no error is expected.
struct NeedsCase { const char* needs; int code; };

TEST_F(ScanLoad, NeedsCompareVersions) {
    HookScope hooks;
    // Against 2.5.0 an equal or lower version passes and 99.0.0 does not. A version after "core"
    // is compared in the same way, so 2.0.0 passes and 3.0.0 fails. A plain string passes without
    // any check.
    const NeedsCase cases[] = {
        { "2.5.0", -1 }, { "2.4.9", -1 }, { "99.0.0", ERR_NEEDS }, { "[core 2.0.0]", -1 },
        { "[core 3.0.0]", ERR_NEEDS }, { "[something]", -1 }, { "[Tovel]", ERR_NEEDS }, { "\"text\"", -1 },
    };
    for (const NeedsCase& c : cases) {
        Cell block = *load_source(c.needs, std::strlen(c.needs));
        Cell needs = *ser_cell(val_series(&block), 0);
        // The cell is a local copy, so it is registered with the collector for the length of the
        // call; the count given to gc_unprotect must match the number of cells registered.
        gc_protect_value(&needs);
        Cell* result = load_check_needs(&needs);
        gc_unprotect(1);
        // The outcome comes back as a value and is not raised: unset when the need is met,
        // otherwise an error cell, whose type is checked before its code is read.
        if (c.code < 0) EXPECT_EQ(result->type, T_UNSET) << c.needs;
        else {
            ASSERT_EQ(result->type, T_ERROR) << c.needs;
            EXPECT_EQ(err_code(result), c.code) << c.needs;
        }
    }
}

TEST_F(ScanLoad, DecimalLimits) {
    Cell error;
    // 1e400 is well formed but beyond the range of a double, so it is an overflow and not a syntax
    // error.
    EXPECT_FALSE(err_try([&] { load_source("1e400", 5); }, &error));
    EXPECT_EQ(err_code(&error), ERR_OVERFLOW);
    EXPECT_FALSE(err_try([&] { load_source("$1e400", 6); }, &error));   // money has no exponent
    EXPECT_EQ(err_code(&error), ERR_INVALID);
    std::string digits(400, '9');
    // 61 bytes with the dollar sign, which is within the length the scanner accepts for a number.
    std::string big = "$" + digits.substr(0, 60);
    EXPECT_TRUE(err_try([&] { load_source(big.c_str(), big.size()); }, &error));
    std::string longer = "1." + std::string(63, '5');   // 65 bytes
    EXPECT_EQ(load_failure(longer).code, ERR_INVALID);
    // Two bytes for "1." and 62 digits make 64, the longest decimal accepted; one more digit gives
    // the 65 that failed above.
    EXPECT_EQ(load_failure("1." + std::string(62, '5')).code, -1);
}

}  // namespace
