// Byte classes of source text: delimiters, specials, word bytes and digits, as the scanner,
// the literal converters, the molder and parse tell them apart.
// Relies on cell.h only; the table is built at compile time.
#pragma once
#include "cell.h"

// Byte classes: class in the top three bits, a value within the class in the low five.
enum { LEX_DELIMIT = 0, LEX_SPECIAL = 1, LEX_WORD = 2, LEX_DIGIT = 3 };
enum {
    LEX_DELIMIT_SPACE = 0, LEX_DELIMIT_END, LEX_DELIMIT_LINEFEED, LEX_DELIMIT_RETURN,
    LEX_DELIMIT_LEFT_PAREN, LEX_DELIMIT_RIGHT_PAREN, LEX_DELIMIT_LEFT_BLOCK, LEX_DELIMIT_RIGHT_BLOCK,
    LEX_DELIMIT_LEFT_BRACE, LEX_DELIMIT_RIGHT_BRACE, LEX_DELIMIT_QUOTE, LEX_DELIMIT_SLASH,
    LEX_DELIMIT_SEMICOLON,
};
enum {
    LEX_SPECIAL_AT = 0, LEX_SPECIAL_PERCENT, LEX_SPECIAL_BACKSLASH, LEX_SPECIAL_COLON,
    LEX_SPECIAL_TICK, LEX_SPECIAL_LESSER, LEX_SPECIAL_GREATER, LEX_SPECIAL_PLUS, LEX_SPECIAL_MINUS,
    LEX_SPECIAL_UNUSED, LEX_SPECIAL_PERIOD, LEX_SPECIAL_COMMA, LEX_SPECIAL_POUND, LEX_SPECIAL_DOLLAR,
};

extern const uint8_t lex_class_table[256];
inline int lex_class(uint8_t b) { return lex_class_table[b] >> 5; }
inline int lex_value(uint8_t b) { return lex_class_table[b] & 0x1F; }
inline bool lex_is_delimiter(uint8_t b) { return lex_class(b) == LEX_DELIMIT; }
inline bool lex_is_space(uint8_t b) { return lex_class_table[b] == 0; }   // class 0 value 0
inline bool lex_is_digit(uint8_t b) { return lex_class(b) == LEX_DIGIT; }
// Hexadecimal digit value, or -1.
inline int lex_hex_value(uint8_t b) {
    if (lex_class(b) == LEX_DIGIT) return lex_value(b);
    if (lex_class(b) == LEX_WORD && lex_value(b) >= 10) return lex_value(b);
    return -1;
}
