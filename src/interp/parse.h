// The parse native's engines: split mode for text and the rule dialect over strings and blocks.
// Relies on eval.h for parens and compare.h for block matching.
#pragma once
#include "eval.h"

// Splits length bytes of text at the delimiter bytes (none: `,` and `;`) into a block of strings;
// flags bit 0 (/all) keeps whitespace.
Series* parse_split(const uint8_t* text, uint64_t length, const uint8_t* delimiters, uint64_t count, uint32_t flags);

Cell* native_parse(Context* frame, Position* pos);
