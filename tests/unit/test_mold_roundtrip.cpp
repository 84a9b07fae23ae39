// What mold writes, load reads back: tables of molded texts that load and mold to themselves,
// and values built here that must come back equal through mold (and mold/all) and load.
// Relies on test_mold_support.h and the loader's load_source.
#include "test_mold_support.h"

using namespace moldtest;

namespace {

// Texts that are their own mold: load then mold gives the text again.
const char* const canonical_mold_texts[] = {
    "1", "-2147483648", "1.0", "100.0", "0.0", "-2.5", "1E+20", "1.5E-7", "1.23456789012346E+15",
    "$1.00", "-$0.50", "USD$10.00", "$0.10",
    "1:30", "1:30:05", "0:00:00.5", "-1:30", "25:00", "1:00:00.000000001",
    "1-Jan-2000", "5-Feb-0099", "1-Jan-2000/10:00", "1-Jan-2000/10:00+5:30", "1-Jan-2000/0:00-8:00",
    "29-Feb-2004/12:34:56.5-0:30",
    "#\"a\"", "#\"^@\"", "#\"^-\"", "#\"^\"\"", "#\"^^\"", "#\"^~\"",
    "3x4", "-1x-2", "1.2.3", "1.2.0", "1.2.3.4.5.6.7.8.9.10",
    "none", "true", "false", "integer!", "a", "a:", ":a", "'a", "/a",
    "\"\"", "\"abc\"", "\"a^-b\"", "{say \"hi\"}", "{\"a^{b}", "{\"^}a{b}}", "\"^^^~^M\"",
    "#abc", "#", "#[issue! \"a b\"]", "#[issue! \"a@b\"]",
    "%a/b.txt", "%a%20b", "%a%2541", "%c%3A%5Cx", "%a%40b", "%\"a^@b\"",
    "http://a.com/x%20y", "http://a.com/100%25", "#[url! \"abc\"]",
    "a@b.com", "a%20b@c", "a%3Ab@c", "x%2Fy@z", "%3Ca@b", "#[email! \"ab\"]",
    "<a>", "<a href=\"x>y\">", "</p>", "#[tag! \"a>b\"]", "#[tag! \" a\"]", "#[tag! \"\"]",
    "#{}", "#{0102FF}",
    "[]", "[a b]", "[a \n    b\n]", "[\n    a \n    [\n        b\n    ]\n]", "[a b\n]", "(a b)",
    "a/b/c", "a/b:", "'a/b", ":a/b", "a/2/(c)", "[a/b c/d:]",
};

// Texts that are their own mold/all.
const char* const canonical_mold_all_texts[] = {
    "#[none]", "#[true]", "#[false]", "#[unset!]", "#[datatype! integer!]", "0.30000000000000004",
    "0.3333333333333333", "4.94065645841247E-324", "1.7976931348623157E+308",
    "#[string! \"abcdef\" 3]", "#[file! \"a b/c\" 3]", "#[binary! #{010203} 2]",
    "#[block![a b]2]", "#[paren![a b]2]", "#[path![a b c]2]", "[#[none] 1 #[string! \"xyz\" 2]]",
    "#[bitset! #{00FF80}]",
};

// Loads one value from text into out (copied: the scan result cell is shared); a syntax
// error or a count other than one value is a failure of the case.
static void load_one(const std::string& text, Cell* out) {
    val_init_unset(out);
    Cell* result = nullptr;
    int code = raised([&] { result = load_source(text.c_str(), text.size()); });
    ASSERT_EQ(code, -1) << "does not load: " << text;
    ASSERT_TRUE(val_is(result, T_BLOCK)) << text;
    Series* values = val_series(result);
    ASSERT_EQ(values->tail, 1u) << text;
    *out = *ser_cell(values, 0);
    out->markers = 0;
}

class MoldRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        boot_for_test();
        GcEnabled = false;
    }
    void TearDown() override { GcEnabled = true; }
};

TEST_F(MoldRoundTrip, CanonicalTextsMoldToThemselves) {
    for (const char* text : canonical_mold_texts) {
        Cell value;
        load_one(text, &value);
        EXPECT_EQ(mold(value), text);
    }
    for (const char* text : canonical_mold_all_texts) {
        Cell value;
        load_one(text, &value);
        EXPECT_EQ(mold_all(value), text);
    }
}

// Any-string texts with every troublesome byte come back with the same datatype and bytes.
TEST_F(MoldRoundTrip, AnyStringsComeBackWithTheirBytes) {
    std::vector<std::string> texts = { "a", "a b", "a%41", "c:\\x", "a@b", "x/y", "(x);[y]\"",
                                       "tab\there", "{}", "<a>", "=x", "\xE9\xA0", "%", "#", "1:2",
                                       "http://h/p q", "u@h", "@", "a@b@c", std::string("n\0l", 3) };
    int types[] = { T_STRING, T_ISSUE, T_FILE, T_EMAIL, T_URL, T_TAG };
    for (int type : types) {
        for (auto& t : texts) {
            for (bool all : { false, true }) {
                for (uint64_t index : { (uint64_t)0, (uint64_t)1 }) {
                    if (index >= t.size() && type == T_FILE) continue;   // the empty file: below
                    Cell original = str(type, t, index), back;
                    std::string text = mold(original, all);
                    load_one(text, &back);
                    ASSERT_EQ(val_type(&back), type) << text;
                    uint64_t from = all ? 0 : index;
                    std::string expected = t.substr(from);
                    std::string got((const char*)val_series(&back)->data, val_series(&back)->tail);
                    EXPECT_EQ(got, expected) << text;
                    EXPECT_EQ(val_index(&back), all ? index : 0) << text;
                }
            }
        }
    }
}

// The molder writes an empty file as %"" and the loader refuses an empty file name; one of the
// two has to give way before this can pass.
TEST_F(MoldRoundTrip, EmptyFileReadsBack) {
    Cell back;
    load_one(mold(str(T_FILE, "")), &back);
    EXPECT_EQ(val_type(&back), T_FILE);
    EXPECT_EQ(val_series(&back)->tail, 0u);
}

// Numbers, money, times and dates: mold, load and mold again give the same text; /all decimals
// come back as the same double.
TEST_F(MoldRoundTrip, ScalarsComeBackEqual) {
    double decimals[] = { 0.1 + 0.2, 1.0 / 3, 1e23, 5e-324, -4.35, 1e15, 123.456 };
    for (double d : decimals) {
        Cell back;
        load_one(mold_all(decimal(d)), &back);
        ASSERT_TRUE(val_is(&back, T_DECIMAL));
        EXPECT_EQ(val_decimal(&back), d);
    }
    std::vector<Cell> values;
    values.push_back(money(0.096));
    values.push_back(money(-12345.678, "EUR"));
    Cell t, d;
    val_init_time(&t, -3723, -400000000);
    values.push_back(t);
    val_init_date(&d, date_pack(30, 11, 1999, -7), 86399, 999999999);
    values.push_back(d);
    const int codes[] = { 0, 9, 10, 13, 27, '"', '^', 127, 0xA0, 0xFF };
    for (int code : codes) values.push_back(char_cell(code));
    for (auto& v : values) {
        std::string text = mold(v);
        Cell back;
        load_one(text, &back);
        EXPECT_EQ(val_type(&back), val_type(&v)) << text;
        EXPECT_EQ(mold(back), text);
    }
}

TEST_F(MoldRoundTrip, BinariesInEveryBase) {
    for (int base : { 16, 64, 2 }) {
        set_binary_base(base);
        for (int n : { 0, 1, 2, 3, 8, 9, 10, 31, 32, 33, 48, 50, 51, 53, 54, 100 }) {
            std::vector<uint8_t> bytes;
            for (int i = 0; i < n; i++) bytes.push_back((uint8_t)(i * 37 + 5));
            std::string text = mold(binary(bytes));
            Cell back;
            load_one(text, &back);
            ASSERT_TRUE(val_is(&back, T_BINARY)) << text;
            EXPECT_EQ(std::string((const char*)val_series(&back)->data, val_series(&back)->tail),
                      std::string(bytes.begin(), bytes.end())) << text;
        }
    }
    set_binary_base(16);
}

}  // namespace
