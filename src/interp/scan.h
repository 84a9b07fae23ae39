// Lexical scanner: splits source text into tokens and names the kind of value each will be.
// Relies on cell.h only; it never allocates and raises nothing (the loader reports errors).
#pragma once
#include "cell.h"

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
