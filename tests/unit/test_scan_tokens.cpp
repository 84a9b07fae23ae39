// Token recognition and string literals: text in, token kind (and extent) out.
// Relies only on the scanner, which needs no other module.
#include <gtest/gtest.h>
#include <string>
#include "interp/lex.h"
#include "interp/scan.h"

namespace {

// Feeds text to the scanner and checks what comes out at three levels: whole tokens, string
// literals decoded on their own, and the lookups that class single bytes. tokens_of turns a text
// into a list of code, extent and line, which both token tests read: one looks at the first entry,
// the other at the whole order and the line numbers. A negative code is the kind the scanner took
// the text for when the text is malformed. The literal test goes past the token step and calls
// scan_string_literal directly. Each text is scanned with a fresh state, so no case leans on an
// earlier one.
struct Token { int code; std::string text; uint32_t line; };

// The end token is pushed before the loop stops, so the list has at least one entry and t[0] can
// be read even for an empty text. The characters are copied out, so the tokens outlive the scanner
// state.
std::vector<Token> tokens_of(const std::string& text) {
    ScannerState s;
    scan_state_init(&s, (const uint8_t*)text.c_str(), text.size());
    std::vector<Token> out;
    // The bound keeps a scanner that stops advancing from hanging the run. A text of more than 100
    // tokens would come back cut short, without TOKEN_END as its last entry.
    for (int guard = 0; guard < 100; guard++) {
        int code = scan_prescan_token(&s);
        out.push_back({ code, std::string((const char*)s.begin, (size_t)(s.end - s.begin)), s.line });
        if (code == TOKEN_END) break;
    }
    return out;
}

struct KindCase { const char* text; int code; const char* token; };

// Text after the first token is there to show where that token stops. "a/b" stops at "a", "a<b>"
// stops before the tag, and "1-Jan-2000/10:00" stops at the slash although a zone such as "+5:30"
// belongs to the date. What follows a colon decides too: "a: 1" is a set-word but "a:b" a URL.
TEST(ScanTokens, FirstTokenKindAndExtent) {
    const KindCase cases[] = {
        // words of the five kinds
        { "abc", TOKEN_WORD, "abc" }, { "a-b", TOKEN_WORD, "a-b" }, { "a.b", TOKEN_WORD, "a.b" },
        { "a'b", TOKEN_WORD, "a'b" }, { "a+", TOKEN_WORD, "a+" }, { "?", TOKEN_WORD, "?" },
        { "==", TOKEN_WORD, "==" }, { "a: 1", TOKEN_WORD_SET, "a:" }, { ":a", TOKEN_WORD_GET, ":a" },
        { "'a", TOKEN_WORD_LIT, "'a" }, { "/a", TOKEN_REFINE, "/a" }, { "/ 1", TOKEN_WORD, "/" },
        { "// 1", TOKEN_WORD, "//" }, { "+", TOKEN_WORD, "+" }, { "- 1", TOKEN_WORD, "-" },
        { "--", TOKEN_WORD, "--" }, { "-x", TOKEN_WORD, "-x" }, { ".", TOKEN_WORD, "." },
        { "..", TOKEN_WORD, ".." }, { ".x", TOKEN_WORD, ".x" }, { "<", TOKEN_WORD, "<" },
        { "<= 1", TOKEN_WORD, "<=" }, { "<> 1", TOKEN_WORD, "<>" }, { "> 1", TOKEN_WORD, ">" },
        { ">= 1", TOKEN_WORD, ">=" }, { ">>", TOKEN_WORD, ">>" }, { "a/b", TOKEN_WORD, "a" },
        { "voil\xC3\xA0 x", TOKEN_WORD, "voil\xC3\xA0" },
        { "'1", -TOKEN_WORD_LIT, "'1" }, { "a>b", -TOKEN_WORD, "a>b" }, { "<=x", -TOKEN_WORD, "<=x" },
        { ">x", -TOKEN_WORD, ">x" }, { "\\a", -TOKEN_WORD, "\\a" }, { ",a", -TOKEN_WORD, ",a" },
        { "a,b", -TOKEN_WORD, "a,b" }, { "a#b", -TOKEN_WORD, "a#b" }, { "a%b", -TOKEN_WORD, "a%b" },
        { "''a", -TOKEN_WORD, "''a" }, { "'-1", -TOKEN_WORD, "'-1" }, { ":'a", -TOKEN_WORD, ":'a" },
        { "a<b>", TOKEN_WORD, "a" },
        // the comparison words have no get- or lit-word form
        { "'>", -TOKEN_WORD, "'>" }, { ":>", -TOKEN_WORD, ":>" }, { "'>=", -TOKEN_WORD, "'>=" },
        { "'<>", -TOKEN_WORD, "'<>" }, { "'<", -TOKEN_WORD, "'<" }, { ":<=", -TOKEN_WORD, ":<=" },
        { "':>", -TOKEN_WORD, "':>" }, { "':a<b>", -TOKEN_WORD, "':a<b>" }, { ":a<b>", TOKEN_WORD_GET, ":a" },
        // numbers
        { "12", TOKEN_INTEGER, "12" }, { "-12", TOKEN_INTEGER, "-12" }, { "+12", TOKEN_INTEGER, "+12" },
        { "1'000", TOKEN_INTEGER, "1'000" }, { "12ab", -TOKEN_INTEGER, "12ab" },
        { "1.2", TOKEN_DECIMAL, "1.2" }, { "1,5", TOKEN_DECIMAL, "1,5" }, { "1e3", TOKEN_DECIMAL, "1e3" },
        { ".5", TOKEN_DECIMAL, ".5" }, { ",5", TOKEN_DECIMAL, ",5" }, { "-.5", TOKEN_DECIMAL, "-.5" },
        { "1.5e-3", TOKEN_DECIMAL, "1.5e-3" }, { "1.2.3", TOKEN_TUPLE, "1.2.3" },
        { "1x2", TOKEN_PAIR, "1x2" }, { "-1x-2", TOKEN_PAIR, "-1x-2" },
        { "1-Jan-2000", TOKEN_DATE, "1-Jan-2000" }, { "1-Jan-2000/10:00", TOKEN_DATE, "1-Jan-2000" },
        { "1-Jan-2000+5:30", TOKEN_DATE, "1-Jan-2000+5:30" }, { "2000-1-2-8:00", TOKEN_DATE, "2000-1-2-8:00" },
        { "10:30", TOKEN_TIME, "10:30" }, { ":30", TOKEN_TIME, ":30" }, { "-1:30", TOKEN_TIME, "-1:30" },
        { "$1", TOKEN_MONEY, "$1" }, { "-$1", TOKEN_MONEY, "-$1" }, { "USD$1", TOKEN_MONEY, "USD$1" },
        // # forms
        { "16#{FF}", TOKEN_BINARY, "16#{FF}" }, { "#{FF}", TOKEN_BINARY, "#{FF}" },
        { "#[none]", TOKEN_CONSTRUCT, "#[" }, { "#abc", TOKEN_ISSUE, "#abc" },
        { "#\"a\" x", TOKEN_CHAR, "#\"a\"" }, { "#\"a", -TOKEN_CHAR, "#\"a" },
        { "#{AB\nCD", -TOKEN_BINARY, "#{AB" },
        // strings, files, emails, urls, tags
        { "\"ab\" x", TOKEN_STRING, "\"ab\"" }, { "{a{b}c} x", TOKEN_STRING, "{a{b}c}" },
        { "{a^}b} x", TOKEN_STRING, "{a^}b}" }, { "\"ab\ncd\"", -TOKEN_STRING, "\"ab" },
        { "} x", -TOKEN_STRING, "}" },
        { "%a/b.txt x", TOKEN_FILE, "%a/b.txt" }, { "%\"a b\" x", TOKEN_FILE, "%\"a b\"" },
        { "%\"a b", -TOKEN_FILE, "%\"a b" },
        { "a@b.com", TOKEN_EMAIL, "a@b.com" }, { "@a", -TOKEN_EMAIL, "@a" }, { "%a@b", TOKEN_EMAIL, "%a@b" },
        { "1@b", TOKEN_EMAIL, "1@b" },
        { "http://a.b/c/d x", TOKEN_URL, "http://a.b/c/d" }, { "a:b", TOKEN_URL, "a:b" },
        { "<b> x", TOKEN_TAG, "<b>" }, { "<a href=\"x>y\"> z", TOKEN_TAG, "<a href=\"x>y\">" },
        { "<ab", -TOKEN_TAG, "<ab" },
        // delimiters
        { "[", TOKEN_BLOCK, "[" }, { "]", TOKEN_BLOCK_END, "]" }, { "(", TOKEN_PAREN, "(" },
        { ")", TOKEN_PAREN_END, ")" }, { "", TOKEN_END, "" }, { "\n", TOKEN_LINE, "\n" },
        { "\r\nx", TOKEN_LINE, "\r\n" }, { "; note\nx", TOKEN_LINE, "; note\n" },
        { "; at the end", TOKEN_LINE, "; at the end" },
    };
    for (const KindCase& c : cases) {
        std::vector<Token> t = tokens_of(c.text);
        // These are EXPECT, not ASSERT, so one wrong row does not hide the rows after it. The text
        // is printed because the source line is the same for every row.
        EXPECT_EQ(t[0].code, c.code) << "text: " << c.text;
        EXPECT_EQ(t[0].text, c.token) << "text: " << c.text;
    }
}

// The text gives seven tokens: word, tag, line, string, line, string, end. The comment and the
// line break that ends it come out as one line token.
TEST(ScanTokens, SequencesAndLineCounting) {
    std::vector<Token> t = tokens_of("a<b> ; c\n{x\ny}\n\"q\"");
    // This has to stop the test when the list is short, because the checks below index up to t[6].
    ASSERT_GE(t.size(), 7u);
    EXPECT_EQ(t[0].code, TOKEN_WORD);
    EXPECT_EQ(t[1].code, TOKEN_TAG);
    EXPECT_EQ(t[1].text, "<b>");
    EXPECT_EQ(t[2].code, TOKEN_LINE);
    EXPECT_EQ(t[3].code, TOKEN_STRING);
    EXPECT_EQ(t[3].line, 3u);   // the braced string's own line break counts
    EXPECT_EQ(t[4].code, TOKEN_LINE);
    EXPECT_EQ(t[5].code, TOKEN_STRING);
    EXPECT_EQ(t[5].line, 4u);
    EXPECT_EQ(t[6].code, TOKEN_END);
    // a malformed literal puts the line count back and shows the rest of its line
    t = tokens_of("{a\nb");
    EXPECT_EQ(t[0].code, -TOKEN_STRING);
    EXPECT_EQ(t[0].text, "{a");
    EXPECT_EQ(t[0].line, 1u);
}

// The decoded text is a std::string with its own length because ^(null) and ^@ decode to a zero
// byte, which a plain C string would show as empty.
struct LiteralCase { const char* text; bool ok; std::string decoded; };

// Escape names ignore case, and an unknown name just loses its caret, so ^(xyz) gives "(xyz)". A
// hex escape keeps the low byte: ^(1234) gives 0x34. In braces a CR LF pair or a lone CR becomes
// one newline and inner braces must balance, while a quoted string may not cross a line.
TEST(ScanTokens, StringLiteralEscapes) {
    const LiteralCase cases[] = {
        { "\"abc\"", true, "abc" }, { "{a{b}c}", true, "a{b}c" }, { "{a^}b}", true, "a}b" },
        { "\"a^\"b\"", true, "a\"b" }, { "\"^/^-^!^~^^\"", true, std::string("\n\t\x1e\x7f^") },
        { "\"^(tab)^(TAB)^(9)^-\"", true, "\t\t\t\t" }, { "\"^(xyz)\"", true, "(xyz)" },
        { "\"^(1234)\"", true, "\x34" }, { "\"^(line)^(page)^(esc)^(escape)^(back)^(del)\"", true, "\n\f\x1b\x1b\b\x7f" },
        { "\"^(null)\"", true, std::string("\0", 1) }, { "\"^@\"", true, std::string("\0", 1) },
        { "\"^A^a^Z^[^\\^]^_\"", true, "\x01\x01\x1a\x1b\x1c\x1d\x1f" },
        { "{a\r\nb\rc\nd}", true, "a\nb\nc\nd" }, { "{^{}", true, "{" },
        { "\"{\"", true, "{" }, { "\"a\nb\"", false, "" }, { "\"a\rb\"", false, "" },
        { "\"abc", false, "" }, { "{a{b}", false, "" }, { "\"a^", false, "" },
    };
    for (const LiteralCase& c : cases) {
        // No size is passed along with this buffer, so a row added to the table must decode to at
        // most 128 bytes.
        uint8_t out[128];
        uint8_t* out_end = nullptr;
        const uint8_t* text = (const uint8_t*)c.text;
        const uint8_t* e = scan_string_literal(text, out, &out_end, nullptr);
        EXPECT_EQ(e != nullptr, c.ok) << c.text;
        if (e && c.ok) {
            EXPECT_EQ(std::string((const char*)out, (size_t)(out_end - out)), c.decoded) << c.text;
            // The result points just past the closing delimiter. If "{a{b}c}" ended at its first
            // closing brace, this would see 'c' instead of the terminator.
            EXPECT_EQ(*e, 0) << "literal should end the text: " << c.text;
        }
    }
}

// A byte has a class and a value within that class, so '(' is a delimiter first and a left paren
// second. Line breaks are not space because they produce tokens of their own.
TEST(ScanTokens, ClassTable) {
    EXPECT_TRUE(lex_is_space(' '));
    EXPECT_TRUE(lex_is_space('\t'));
    EXPECT_TRUE(lex_is_space(0x7F));
    EXPECT_FALSE(lex_is_space('\n'));
    EXPECT_FALSE(lex_is_space('\r'));
    EXPECT_FALSE(lex_is_delimiter(0xA0));   // a UTF-8 continuation byte is part of a word
    EXPECT_EQ(lex_class('('), LEX_DELIMIT);
    EXPECT_EQ(lex_value('('), LEX_DELIMIT_LEFT_PAREN);
    EXPECT_EQ(lex_value(';'), LEX_DELIMIT_SEMICOLON);
    EXPECT_EQ(lex_value('$'), LEX_SPECIAL_DOLLAR);
    EXPECT_EQ(lex_hex_value('f'), 15);
    EXPECT_EQ(lex_hex_value('7'), 7);
    // A byte that is no hex digit gives -1, since 0 is the value of a real digit.
    EXPECT_EQ(lex_hex_value('g'), -1);
    EXPECT_EQ(lex_class(0xE9), LEX_WORD);
}

}  // namespace
