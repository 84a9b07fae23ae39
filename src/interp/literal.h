// Literal converters: the text of one scanned token made into its value.
// Relies on scan.h for the token kinds and lex.h for the byte classes.
#pragma once
#include "lex.h"
#include "scan.h"

// Literal converters: each reads the whole token text and fills out, or rejects (false).
bool lit_integer(const uint8_t* text, uint64_t length, Cell* out);
bool lit_decimal(const uint8_t* text, uint64_t length, Cell* out);
bool lit_money(const uint8_t* text, uint64_t length, Cell* out);
bool lit_time(const uint8_t* text, uint64_t length, Cell* out);
bool lit_date(const uint8_t* text, uint64_t length, Cell* out);
bool lit_char(const uint8_t* text, uint64_t length, Cell* out);
bool lit_string(const uint8_t* text, uint64_t length, Cell* out);
bool lit_binary(const uint8_t* text, uint64_t length, Cell* out);
bool lit_pair(const uint8_t* text, uint64_t length, Cell* out);
bool lit_tuple(const uint8_t* text, uint64_t length, Cell* out);
bool lit_file(const uint8_t* text, uint64_t length, Cell* out);
bool lit_email(const uint8_t* text, uint64_t length, Cell* out);
bool lit_url(const uint8_t* text, uint64_t length, Cell* out);
// A word of the given type spelled by text; false for an empty spelling.
bool lit_word(Cell* out, int type, const uint8_t* text, uint64_t length);
// Converts one token of the given kind (a literal, word or refinement) into out.
bool lit_token_value(int token, const uint8_t* text, uint64_t length, Cell* out);

