// The byte class table, filled at compile time from the rules below.
// Relies on lex.h only.
#include "lex.h"
#include <array>

// Packs a byte's class into the top three bits and its value into the low five, which lex_class
// and lex_value split again. A value must stay below 32 or it spills into the class. '7' gives (3
// << 5) | 7 = 0x67.
static constexpr uint8_t lex_entry(int cls, int value) { return (uint8_t)((cls << 5) | value); }

// Range rules fill all 256 entries first, then single assignments replace those of punctuation, so
// the loop must come first. 'c' becomes 0x4C, which lex_hex_value reads as 12; word bytes with
// value 0 give -1 there.
static constexpr std::array<uint8_t, 256> lex_build_table() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; b++) {
        // Control bytes and DEL become entry 0, the one lex_is_space tests for, so a tab counts as
        // a space.
        if (b < 0x20 || b == 0x7F) t[b] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_SPACE);
        else if (b >= '0' && b <= '9') t[b] = lex_entry(LEX_DIGIT, b - '0');
        else if (b >= 'A' && b <= 'F') t[b] = lex_entry(LEX_WORD, b - 'A' + 10);
        else if (b >= 'a' && b <= 'f') t[b] = lex_entry(LEX_WORD, b - 'a' + 10);
        else t[b] = lex_entry(LEX_WORD, 0);   // letters, other word characters, 0x80-0xFF
    }
    // 0xA0 stays a word byte: text is UTF-8 in practice, where it is a continuation byte.
    t[' '] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_SPACE);
    // Replaces the space entry the loop gave byte 0. Its nonzero value, like those of line feed
    // and return, makes lex_is_space false while lex_is_delimiter stays true.
    t[0] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_END);
    t['\n'] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_LINEFEED);
    t['\r'] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_RETURN);
    t['('] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_LEFT_PAREN);
    t[')'] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_RIGHT_PAREN);
    t['['] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_LEFT_BLOCK);
    t[']'] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_RIGHT_BLOCK);
    t['{'] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_LEFT_BRACE);
    t['}'] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_RIGHT_BRACE);
    t['"'] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_QUOTE);
    t['/'] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_SLASH);
    t[';'] = lex_entry(LEX_DELIMIT, LEX_DELIMIT_SEMICOLON);
    t['@'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_AT);
    t['%'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_PERCENT);
    t['\\'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_BACKSLASH);
    t[':'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_COLON);
    t['\''] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_TICK);
    t['<'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_LESSER);
    t['>'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_GREATER);
    t['+'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_PLUS);
    t['-'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_MINUS);
    t['.'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_PERIOD);
    t[','] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_COMMA);
    t['#'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_POUND);
    t['$'] = lex_entry(LEX_SPECIAL, LEX_SPECIAL_DOLLAR);
    return t;
}

// Being constexpr, the table is finished before the program starts, so the exported array has
// constant initializers.
static constexpr std::array<uint8_t, 256> lex_table_data = lex_build_table();
const uint8_t lex_class_table[256] = {
#define R(i) lex_table_data[i], lex_table_data[i + 1], lex_table_data[i + 2], lex_table_data[i + 3], \
             lex_table_data[i + 4], lex_table_data[i + 5], lex_table_data[i + 6], lex_table_data[i + 7]
#define R64(i) R(i), R(i + 8), R(i + 16), R(i + 24), R(i + 32), R(i + 40), R(i + 48), R(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R
};
