// Helpers for NUL-terminated texts.
// Relies on symbol.h for the lower-case table.
#include "cstr.h"
#include <cstring>
#include "symbol.h"

uint64_t cstr_len(const char* text) { return std::strlen(text); }

int cstr_compare_nocase(const char* a, const char* b) {
    for (;; a++, b++) {
        int d = lower_table[(uint8_t)*a] - lower_table[(uint8_t)*b];
        if (d || !*a) return d;
    }
}

// The result is 0 once n characters match, so an n of 0 makes any two texts equal.
int cstr_ncompare_nocase(const char* a, const char* b, uint64_t n) {
    for (uint64_t i = 0; i < n; i++) {
        int d = lower_table[(uint8_t)a[i]] - lower_table[(uint8_t)b[i]];
        if (d || !a[i]) return d;
    }
    return 0;
}

// The result points into text just past the prefix; an empty prefix gives text itself.
const char* cstr_match_prefix(const char* text, const char* prefix) {
    for (; *prefix; text++, prefix++)
        if (lower_table[(uint8_t)*text] != lower_table[(uint8_t)*prefix]) return nullptr;
    return text;
}

// out must hold up to eight digits and the NUL, nine bytes.
char* cstr_hex(char* out, uint32_t number, int min_digits) {
    if (min_digits > 8) min_digits = 8;
    char tmp[9];
    int n = 0;
    // Digits come lowest first, 0x1A3 as 3, A, 1, hence the reversed copy below; a number of 0
    // still gets one digit.
    do {
        tmp[n++] = "0123456789ABCDEF"[number & 15];
        number >>= 4;
    } while (number && n < 8);
    while (n < min_digits) tmp[n++] = '0';
    for (int i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
    out[n] = 0;
    return out;
}

char* cstr_hex_issue(char* out, uint32_t number) {
    out[0] = '#';
    // No padding is asked for, so 255 gives #FF.
    cstr_hex(out + 1, number, 0);
    return out;
}
