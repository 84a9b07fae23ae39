// Helpers for NUL-terminated texts: length, comparison and prefixes without regard to case
// (through the symbol table's lower-case table), hexadecimal digits.
#pragma once
#include <cstdint>

uint64_t cstr_len(const char* text);
int cstr_compare_nocase(const char* a, const char* b);
int cstr_ncompare_nocase(const char* a, const char* b, uint64_t n);
const char* cstr_match_prefix(const char* text, const char* prefix);
char* cstr_hex(char* out, uint32_t number, int min_digits);
char* cstr_hex_issue(char* out, uint32_t number);
