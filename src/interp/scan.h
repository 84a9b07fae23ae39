// Lexical scanner: splits source text into tokens and names the kind of value each will be.
// Relies on cell.h only; it never allocates and raises nothing (the loader reports errors).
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

enum TokenCode {
    TOKEN_END, TOKEN_LINE, TOKEN_BLOCK_END, TOKEN_PAREN_END, TOKEN_WORD, TOKEN_WORD_SET,
    TOKEN_WORD_GET, TOKEN_WORD_LIT, TOKEN_NONE, TOKEN_LOGIC, TOKEN_INTEGER, TOKEN_DECIMAL,
    TOKEN_MONEY, TOKEN_TIME, TOKEN_DATE, TOKEN_CHAR, TOKEN_BLOCK, TOKEN_PAREN, TOKEN_STRING,
    TOKEN_BINARY, TOKEN_PAIR, TOKEN_TUPLE, TOKEN_FILE, TOKEN_EMAIL, TOKEN_URL, TOKEN_ISSUE,
    TOKEN_TAG, TOKEN_PATH, TOKEN_REFINE, TOKEN_CONSTRUCT,
    TOKEN_MAX
};
extern const char* const token_names[TOKEN_MAX];   // "end-of-script" ... "construct"

enum { SCAN_ONE_VALUE = -1, SCAN_ALL_VALUES = 0 };

// One scan's position. The text must be readable up to limit, and the byte at limit is NUL.
struct ScannerState {
    const uint8_t* begin;       // current token
    const uint8_t* end;         // one past it; the next token is looked for from here
    const uint8_t* limit;       // end of text
    int one_value;              // SCAN_ONE_VALUE: the loader stops after one value
    uint32_t line;              // 1 at the start of the text
    const uint8_t* line_start;  // start of the current line
};

void scan_state_init(ScannerState* state, const uint8_t* text, uint64_t length);
// Next token: skips whitespace, sets begin and end, returns its code (negative: invalid).
int scan_prescan_token(ScannerState* state);
// Reads a "..." or {...} literal at text. Returns one past its close, null when malformed.
// With out, the decoded bytes are written there (never more than the literal's length)
// followed by NUL, and *out_end is set to the NUL. With state, braced line breaks count lines.
const uint8_t* scan_string_literal(const uint8_t* text, uint8_t* out, uint8_t** out_end,
                                   ScannerState* state);
// The end of the line holding p (its line break or the NUL).
const uint8_t* scan_line_end(const uint8_t* p);
