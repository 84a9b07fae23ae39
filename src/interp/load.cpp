// Loader: literal converters, block and path nesting, construction syntax, script headers,
// markup splitting and syntax errors with their line context.
// Relies on scan.h for tokens, date.h for packing, and the core's series, symbols and errors.
#include "load.h"
#include "bootimg.h"
#include "date.h"
#include "types.h"
#include "debug.h"
#include "eval.h"
#include "hooks.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

Series* ScanBuffer;
Cell* ScanResultCell;
SyntaxErrorRecord LastSyntaxError;

static int ScanNesting;   // nested blocks, parens and paths of the scan in progress

struct ScanDepth {
    ScanDepth() {
        if (++ScanNesting > SCAN_NESTING_LIMIT) { ScanNesting = 0; err_raise(ERR_STACK_OVERFLOW); }
        eval_stack_check();
    }
    ~ScanDepth() { if (ScanNesting > 0) ScanNesting--; }
};

void scan_init() {
    ScanBuffer = ser_make(256, sizeof(Cell), true);
    ser_set_tail(ScanBuffer, 0);
    mem_root_block(ScanBuffer);
    ScanResultCell = mem_root_cell();
}

// ---- number converters ----

// Digits with ' between them; returns one past the run, or null when no digit was read.
static const uint8_t* read_digits(const uint8_t* p, const uint8_t* end, std::string* out, int* count) {
    int n = 0;
    while (p < end && (lex_is_digit(*p) || (*p == '\'' && n > 0))) {
        if (*p != '\'') { if (out) out->push_back((char)*p); n++; }
        p++;
    }
    if (count) *count = n;
    return p;
}

// Reads an optionally signed whole number of the 32-bit range at p; null when absent or too big.
static const uint8_t* read_int32(const uint8_t* p, const uint8_t* end, int32_t* out) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) { negative = *p == '-'; p++; }
    int64_t v = 0;
    int n = 0;
    while (p < end && lex_is_digit(*p)) {
        v = v * 10 + (*p - '0');
        if (v > 2147483648LL) return nullptr;
        p++; n++;
    }
    if (!n) return nullptr;
    if (negative) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return nullptr;
    *out = (int32_t)v;
    return p;
}

bool scan_decimal(const uint8_t* text, uint64_t length, Cell* out) {
    if (length > 64) return false;
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    std::string clean;
    if (p < end && (*p == '+' || *p == '-')) clean.push_back((char)*p++);
    int whole = 0, fraction = 0;
    p = read_digits(p, end, &clean, &whole);
    if (p < end && (*p == '.' || *p == ',')) {
        clean.push_back('.');
        p++;
        while (p < end && (lex_is_digit(*p) || *p == '\'')) {
            if (*p != '\'') { clean.push_back((char)*p); fraction++; }
            p++;
        }
    }
    if (whole + fraction == 0) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        clean.push_back('e');
        p++;
        if (p < end && (*p == '+' || *p == '-')) clean.push_back((char)*p++);
        int exponent = 0;
        while (p < end && lex_is_digit(*p)) { clean.push_back((char)*p++); exponent++; }
        if (!exponent) return false;
    }
    if (p != end) return false;
    double d = std::strtod(clean.c_str(), nullptr);
    if (std::isinf(d)) err_raise(ERR_OVERFLOW);
    val_init_decimal(out, d);
    return true;
}

bool scan_integer(const uint8_t* text, uint64_t length, Cell* out) {
    if (length > 64) return false;
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) { negative = *p == '-'; p++; }
    int64_t v = 0;
    int digits = 0;
    bool big = false;
    for (; p < end; p++) {
        if (*p == '\'') {
            if (!digits) return false;
            continue;
        }
        if (!lex_is_digit(*p)) return false;
        digits++;
        if (!big) {
            v = v * 10 + (*p - '0');
            if (v > 2147483648LL) big = true;   // the value, not its text, decides overflow
        }
    }
    if (!digits) return false;
    if (negative) v = -v;
    if (big || v > 2147483647LL || v < -2147483648LL) return scan_decimal(text, length, out);
    val_init_integer(out, (int32_t)v);
    return true;
}

bool scan_money(const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    std::string clean;
    if (p < end && (*p == '+' || *p == '-')) clean.push_back((char)*p++);
    char denom[4] = { 0, 0, 0, 0 };
    int letters = 0;
    while (p < end && letters < 4 && ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) {
        if (letters < 3) denom[letters] = (char)((*p >= 'a') ? *p - 32 : *p);
        letters++;
        p++;
    }
    if (letters > 3 || p >= end || *p != '$') return false;
    p++;
    int whole = 0, fraction = 0;
    p = read_digits(p, end, &clean, &whole);
    if (p < end && (*p == '.' || *p == ',')) {
        clean.push_back('.');
        p++;
        while (p < end && (lex_is_digit(*p) || *p == '\'')) {
            if (*p != '\'') { clean.push_back((char)*p); fraction++; }
            p++;
        }
    }
    if (whole + fraction == 0 || p != end || clean.size() > 64) return false;
    double d = std::strtod(clean.c_str(), nullptr);
    if (std::isinf(d)) err_raise(ERR_OVERFLOW);
    val_init_money(out, d, denom, (uint32_t)letters);
    return true;
}

// ---- time and date ----

// Reads a fraction's digits as nanoseconds.
static const uint8_t* read_nanos(const uint8_t* p, const uint8_t* end, int64_t* nanos) {
    int64_t n = 0;
    int digits = 0;
    while (p < end && lex_is_digit(*p)) {
        if (digits < 9) { n = n * 10 + (*p - '0'); digits++; }
        p++;
    }
    while (digits > 0 && digits < 9) { n *= 10; digits++; }
    *nanos = n;
    return p;
}

// Optionally signed decimal whole number, 64-bit, with a cap that keeps it far from overflow.
static const uint8_t* read_int64(const uint8_t* p, const uint8_t* end, int64_t* out) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) { negative = *p == '-'; p++; }
    int64_t v = 0;
    int n = 0;
    while (p < end && lex_is_digit(*p)) {
        if (v < 100000000000LL) v = v * 10 + (*p - '0');
        p++; n++;
    }
    if (!n) return nullptr;
    *out = negative ? -v : v;
    return p;
}

// A time at p, stopping where the time ends (the rest is the caller's).
static const uint8_t* read_time(const uint8_t* p, const uint8_t* end, int64_t* seconds_out, int64_t* nanos_out) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) { negative = *p == '-'; p++; }
    int64_t hours = 0;
    int hour_digits = 0;
    while (p < end && lex_is_digit(*p)) {
        if (hours < 1000000) hours = hours * 10 + (*p - '0');
        p++; hour_digits++;
    }
    if (hours > HOURS_TEXT_MAX) return nullptr;
    if (p >= end || *p != ':') return nullptr;
    p++;
    int64_t minutes = 0, seconds = 0, nanos = 0;
    p = read_int64(p, end, &minutes);
    if (!p) return nullptr;
    bool have_seconds = false, have_fraction = false;
    if (p < end && *p == ':') {
        p = read_int64(p + 1, end, &seconds);
        if (!p) return nullptr;
        have_seconds = true;
    }
    if (p < end && (*p == '.' || *p == ',') && p + 1 < end && lex_is_digit(p[1])) {
        p = read_nanos(p + 1, end, &nanos);
        have_fraction = true;
    }
    if (have_fraction && !have_seconds) {   // m:s.f
        seconds = minutes;
        minutes = hours;
        hours = 0;
    } else if (p + 1 < end && (p[1] == 'M' || p[1] == 'm') && (*p == 'A' || *p == 'a' || *p == 'P' || *p == 'p')) {
        if (hours > 12) return nullptr;
        if (hours == 12) hours = 0;
        if (*p == 'P' || *p == 'p') hours += 12;
        p += 2;
    }
    int64_t total = hours * 3600 + minutes * 60 + seconds;
    if (negative) { total = -total; nanos = -nanos; }
    *seconds_out = total;
    *nanos_out = nanos;
    (void)hour_digits;
    return p;
}

bool scan_time(const uint8_t* text, uint64_t length, Cell* out) {
    int64_t seconds, nanos;
    const uint8_t* end = text + length;
    const uint8_t* p = read_time(text, end, &seconds, &nanos);
    if (!p || p != end) return false;
    // minutes and seconds may add up past the hours that time text holds
    if (!time_fits_text(seconds)) return false;
    int32_t s = (int32_t)seconds, n = (int32_t)nanos;
    date_normalize_time(&s, &n, nullptr);
    val_init_time(out, s, n);
    return true;
}

static bool is_letter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// A month: 1-12 or three or more letters that begin a month name. Returns 1-12 or 0.
static const uint8_t* read_month(const uint8_t* p, const uint8_t* end, int* month) {
    if (p < end && lex_is_digit(*p)) {
        int32_t m;
        const uint8_t* q = read_int32(p, end, &m);
        if (!q || m < 1 || m > 12) return nullptr;
        *month = m;
        return q;
    }
    const uint8_t* q = p;
    while (q < end && is_letter(*q)) q++;
    uint64_t n = (uint64_t)(q - p);
    if (n < 3) return nullptr;
    for (int m = 0; m < 12; m++) {
        const char* name = date_month_names[m];
        if (n > std::strlen(name)) continue;
        if (cstr_ncompare_nocase((const char*)p, name, n) == 0) { *month = m + 1; return q; }
    }
    return nullptr;
}

static const uint8_t* read_unsigned(const uint8_t* p, const uint8_t* end, int64_t* out, int* digits) {
    int64_t v = 0;
    int n = 0;
    while (p < end && lex_is_digit(*p)) {
        if (v < 100000000) v = v * 10 + (*p - '0');
        p++; n++;
    }
    *out = v;
    *digits = n;
    return n ? p : nullptr;
}

static bool is_date_separator(uint8_t b) { return b == '-' || b == '.' || b == '/' || b == ' '; }

// Zone after a date: +h:mm (mm 0 or 30) or a number hhmm; in half hours.
static const uint8_t* read_zone(const uint8_t* p, const uint8_t* end, int* zone) {
    bool negative = *p == '-';
    p++;
    int64_t hours;
    int digits;
    const uint8_t* q = read_unsigned(p, end, &hours, &digits);
    if (!q) return nullptr;
    int64_t half;
    if (q < end && *q == ':') {
        int64_t minutes;
        q = read_unsigned(q + 1, end, &minutes, &digits);
        if (!q || (minutes != 0 && minutes != 30)) return nullptr;
        half = hours * 2 + (minutes == 30 ? 1 : 0);
    } else {
        if (hours > 1200) return nullptr;
        half = (hours / 100) * 2 + (hours % 100 == 30 ? 1 : 0);
    }
    if (negative) half = -half;
    if (!zone_fits((int)half)) return nullptr;   // the packing holds 7 signed bits, never wrapped
    *zone = (int)half;
    return q;
}

bool scan_date(const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    int64_t day = 0, year = 0;
    int month = 0, digits = 0;
    uint8_t separator;
    int64_t first;
    const uint8_t* q = read_unsigned(p, end, &first, &digits);
    if (!q || q >= end || !is_date_separator(*q)) return false;
    separator = *q;
    if (digits >= 4) {   // year first
        year = first;
        p = read_month(q + 1, end, &month);
        if (!p || p >= end || *p != separator) return false;
        int dd;
        p = read_unsigned(p + 1, end, &day, &dd);
        if (!p) return false;
    } else {
        day = first;
        p = read_month(q + 1, end, &month);
        if (!p || p >= end || *p != separator) return false;
        p = read_unsigned(p + 1, end, &year, &digits);
        if (!p) return false;
        if (digits <= 2) {   // two-digit year: within 50 years back and 49 ahead of now
            int low = date_current_year() - 50;
            int64_t y = low + (((year - low) % 100) + 100) % 100;
            year = y;
        }
    }
    if (year > YEAR_TEXT_MAX || day < 1 || day > date_days_in_month(month - 1, (int)year)) return false;
    int32_t seconds = TIME_NONE, nanos = 0;
    int zone = 0;
    if (p < end && (*p == '/' || *p == ' ')) {
        int64_t s, n;
        separator = *p;
        const uint8_t* t = read_time(p + 1, end, &s, &n);
        if (!t || s < 0 || s > 86399 || n < 0) return false;
        seconds = (int32_t)s;
        nanos = (int32_t)n;
        p = t;
    }
    // a separator byte may stand before the zone; a '-' directly before digits is the zone's sign
    if (p < end && *p == separator && !(separator == '-' && p + 1 < end && lex_is_digit(p[1]))) p++;
    if (p < end && (*p == '+' || *p == '-')) {
        p = read_zone(p, end, &zone);
        if (!p) return false;
    }
    if (p != end) return false;
    val_init_date(out, date_pack((int)day - 1, month - 1, (int)year, zone), seconds, nanos);
    return true;
}

// ---- strings, chars, binaries ----

static std::vector<uint8_t> ScanScratch;   // decoding room, reused

bool scan_string(const uint8_t* text, uint64_t length, Cell* out) {
    ScanScratch.resize(length + 1);
    uint8_t* out_end = nullptr;
    if (!scan_string_literal(text, ScanScratch.data(), &out_end, nullptr)) return false;
    val_init_string(out, (const char*)ScanScratch.data(), (uint64_t)(out_end - ScanScratch.data()));
    return true;
}

bool scan_char(const uint8_t* text, uint64_t length, Cell* out) {
    if (length > 10 || length < 3 || text[0] != '#' || text[1] != '"') return false;
    uint8_t buffer[16];
    uint8_t* out_end = nullptr;
    const uint8_t* e = scan_string_literal(text + 1, buffer, &out_end, nullptr);
    if (!e || e != text + length) return false;
    uint64_t n = (uint64_t)(out_end - buffer);
    if (n > 1) return false;
    val_init_char(out, n ? buffer[0] : 0);
    return true;
}

static const int8_t* base64_table() {
    static int8_t table[256];
    static bool made = false;
    if (!made) {
        std::memset(table, -1, sizeof table);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; i++) table[(uint8_t)alphabet[i]] = (int8_t)i;
        made = true;
    }
    return table;
}

static bool binary_skippable(uint8_t b) { return lex_is_space(b) || b == '\n' || b == '\r'; }

static bool decode_base16(const uint8_t* p, const uint8_t* end, std::string* bytes) {
    int high = -1;
    for (; p < end; p++) {
        if (binary_skippable(*p)) continue;
        int v = lex_hex_value(*p);
        if (v < 0) return false;
        if (high < 0) high = v;
        else { bytes->push_back((char)(high * 16 + v)); high = -1; }
    }
    return high < 0;
}

static bool decode_base2(const uint8_t* p, const uint8_t* end, std::string* bytes) {
    int bits = 0, value = 0;
    for (; p < end; p++) {
        if (binary_skippable(*p)) continue;
        if (*p != '0' && *p != '1') return false;
        value = value * 2 + (*p - '0');
        if (++bits == 8) { bytes->push_back((char)value); bits = 0; value = 0; }
    }
    return bits == 0;
}

static bool decode_base64(const uint8_t* p, const uint8_t* end, std::string* bytes) {
    const int8_t* table = base64_table();
    uint32_t group = 0;
    int count = 0;
    for (; p < end; p++) {
        uint8_t b = *p;
        if (b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == ' ' || b == '\'' || b == 0xA0) continue;
        if (b == '=') {
            const uint8_t* q = p + 1;
            while (q < end && binary_skippable(*q)) q++;
            if (count == 3) {
                bytes->push_back((char)(group >> 10));
                bytes->push_back((char)(group >> 2));
                p = q;
            } else if (count == 2 && q < end && *q == '=') {
                bytes->push_back((char)(group >> 4));
                p = q + 1;
            } else return false;
            while (p < end && binary_skippable(*p)) p++;
            return p == end;
        }
        int v = table[b];
        if (v < 0) return false;
        group = (group << 6) | (uint32_t)v;
        if (++count == 4) {
            bytes->push_back((char)(group >> 16));
            bytes->push_back((char)(group >> 8));
            bytes->push_back((char)group);
            group = 0;
            count = 0;
        }
    }
    return count == 0;
}

bool scan_binary(const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    int base = 16;
    if (p < end && *p != '#') {
        int64_t b = 0;
        while (p < end && lex_is_digit(*p)) { if (b < 1000) b = b * 10 + (*p - '0'); p++; }
        base = (int)b;
    }
    if (p + 2 > end || p[0] != '#' || p[1] != '{' || end[-1] != '}') return false;
    const uint8_t* data = p + 2;
    const uint8_t* data_end = end - 1;
    if (data > data_end) return false;
    std::string bytes;
    bool ok = base == 16 ? decode_base16(data, data_end, &bytes)
            : base == 2 ? decode_base2(data, data_end, &bytes)
            : base == 64 ? decode_base64(data, data_end, &bytes) : false;
    if (!ok) return false;
    Series* s = ser_make_string(bytes.data(), bytes.size());
    val_init_series(out, T_BINARY, s, 0);
    return true;
}

// ---- pairs and tuples ----

bool scan_pair(const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* end = text + length;
    int32_t x, y;
    const uint8_t* p = read_int32(text, end, &x);
    if (!p || p >= end || (*p != 'x' && *p != 'X')) return false;
    p = read_int32(p + 1, end, &y);
    if (!p || p != end) return false;
    val_clear(out, T_PAIR);
    out->p.pair.x = x;
    out->p.pair.y = y;
    return true;
}

bool scan_tuple(const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    uint8_t bytes[10];
    int parts = 0;
    for (;;) {
        int v = 0, digits = 0;
        while (p < end && lex_is_digit(*p)) {
            v = v * 10 + (*p - '0');
            if (v > 255) return false;
            p++; digits++;
        }
        if (parts == 10) return false;
        bytes[parts++] = (uint8_t)v;
        if (p == end) break;
        if (*p != '.') return false;
        p++;
    }
    val_clear(out, T_TUPLE);
    out->p.tuple.length = (uint8_t)parts;
    std::memcpy(out->p.tuple.bytes, bytes, (size_t)parts);
    return true;
}

// ---- files, emails, urls ----

// Decodes %xx escapes into bytes; false on a bad escape (or one that gives NUL).
static bool decode_percent(const uint8_t* p, const uint8_t* end, std::string* bytes, bool file) {
    for (; p < end; p++) {
        uint8_t b = *p;
        if (b == '%') {
            if (end - p < 3) return false;
            int h = lex_hex_value(p[1]), l = lex_hex_value(p[2]);
            if (h < 0 || l < 0 || (h == 0 && l == 0)) return false;
            bytes->push_back((char)(h * 16 + l));
            p += 2;
            continue;
        }
        if (file) {
            if (b == ':' || b == ';' || b == '(' || b == ')' || b == '[' || b == ']' || b == '"') return false;
            if (b == '\\') b = '/';
        }
        bytes->push_back((char)b);
    }
    return true;
}

static void init_string_value(Cell* out, int type, const std::string& bytes) {
    Series* s = ser_make_string(bytes.data(), bytes.size());
    val_init_series(out, type, s, 0);
}

bool scan_file(const uint8_t* text, uint64_t length, Cell* out) {
    if (length < 1 || text[0] != '%') return false;
    std::string bytes;
    bool quoted = length > 1 && text[1] == '"';
    if (quoted) {
        ScanScratch.resize(length + 1);
        uint8_t* out_end = nullptr;
        const uint8_t* e = scan_string_literal(text + 1, ScanScratch.data(), &out_end, nullptr);
        if (!e || e != text + length) return false;
        bytes.assign((const char*)ScanScratch.data(), (size_t)(out_end - ScanScratch.data()));
    } else if (!decode_percent(text + 1, text + length, &bytes, true)) {
        return false;
    }
    if (bytes.empty() && !quoted) return false;   // %"" is the empty file, as molded
    init_string_value(out, T_FILE, bytes);
    return true;
}

bool scan_email(const uint8_t* text, uint64_t length, Cell* out) {
    std::string bytes;
    if (!decode_percent(text, text + length, &bytes, false)) return false;
    int ats = 0;
    for (char c : bytes) ats += c == '@';
    if (ats != 1) return false;
    init_string_value(out, T_EMAIL, bytes);
    return true;
}

bool scan_url(const uint8_t* text, uint64_t length, Cell* out) {
    std::string bytes;
    if (!decode_percent(text, text + length, &bytes, false)) return false;
    init_string_value(out, T_URL, bytes);
    return true;
}

// ---- words and the dispatch ----

static bool init_word(Cell* out, int type, const uint8_t* text, uint64_t length) {
    if (length == 0) return false;
    val_init_word_type(out, type, sym_intern((const char*)text, length));
    return true;
}

bool scan_token_value(int token, const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* end = text + length;
    switch (token) {
    case TOKEN_WORD: return init_word(out, T_WORD, text, length);
    case TOKEN_WORD_SET: return init_word(out, T_SET_WORD, text, length - 1);
    case TOKEN_WORD_GET:
        if (length > 1 && end[-1] == ':') end--;   // :a: is the get-word a
        return init_word(out, T_GET_WORD, text + 1, (uint64_t)(end - text) - 1);
    case TOKEN_WORD_LIT:
        if (length > 1 && end[-1] == ':') end--;
        return init_word(out, T_LIT_WORD, text + 1, (uint64_t)(end - text) - 1);
    case TOKEN_REFINE: return init_word(out, T_REFINEMENT, text + 1, length - 1);
    case TOKEN_INTEGER: return scan_integer(text, length, out);
    case TOKEN_DECIMAL: return scan_decimal(text, length, out);
    case TOKEN_MONEY: return scan_money(text, length, out);
    case TOKEN_TIME: return scan_time(text, length, out);
    case TOKEN_DATE: return scan_date(text, length, out);
    case TOKEN_CHAR: return scan_char(text, length, out);
    case TOKEN_STRING: return scan_string(text, length, out);
    case TOKEN_BINARY: return scan_binary(text, length, out);
    case TOKEN_PAIR: return scan_pair(text, length, out);
    case TOKEN_TUPLE: return scan_tuple(text, length, out);
    case TOKEN_FILE: return scan_file(text, length, out);
    case TOKEN_EMAIL: return scan_email(text, length, out);
    case TOKEN_URL: return scan_url(text, length, out);
    case TOKEN_ISSUE: {
        const uint8_t* h = text;
        while (h < end && *h != '#') h++;
        if (h == end) return false;
        init_string_value(out, T_ISSUE, std::string((const char*)h + 1, (size_t)(end - h - 1)));
        return true;
    }
    case TOKEN_TAG:
        if (length < 2) return false;
        init_string_value(out, T_TAG, std::string((const char*)text + 1, (size_t)length - 2));
        return true;
    default:
        return false;
    }
}

// ---- syntax errors ----

// "(line N) " and the line at line_start from its first non-blank byte to its end.
static void near_text(const ScannerState* s, std::string* out) {
    char head[32];
    std::snprintf(head, sizeof head, "(line %u) ", s->line);
    out->assign(head);
    const uint8_t* p = s->line_start;
    while (lex_is_space(*p)) p++;
    const uint8_t* e = scan_line_end(p);
    out->append((const char*)p, (size_t)(e - p));
}

[[noreturn]] static void raise_syntax(int code, const ScannerState* at, const char* arg1, const uint8_t* text,
                                      uint64_t length) {
    SyntaxErrorRecord& r = LastSyntaxError;
    r.code = code;
    r.arg1 = arg1;
    r.arg2.assign((const char*)text, (size_t)length);
    near_text(at, &r.near);
    GcHold hold;
    Cell a1, a2;
    val_init_string(&a1, r.arg1.data(), r.arg1.size());
    val_init_string(&a2, r.arg2.data(), r.arg2.size());
    if (!ErrorPrototype || ErrorPrototype->type != T_ERROR) err_raise_arg2(code, &a1, &a2);   // code only
    err_make_args(code, &a1, &a2, nullptr);
    Cell error = *ErrorCell;
    Context* ctx = val_context(&error);
    int64_t slot = ctx_find_symbol(ctx, sym_intern("near", 4));
    if (slot > 0) val_init_string(ctx_value(ctx, (uint64_t)slot), r.near.data(), r.near.size());
    err_throw(&error);
}

void scan_syntax_error(int code, ScannerState* state, int token, const uint8_t* text, uint64_t length) {
    if (token < 0) token = -token;
    raise_syntax(code, state, token < TOKEN_MAX ? token_names[token] : "word", text, length);
}

// Missing closer: the line shown is the opener's.
[[noreturn]] static void missing_error(const ScannerState* opener, int token, const char* bracket) {
    raise_syntax(ERR_MISSING, opener, token_names[token], (const uint8_t*)bracket, std::strlen(bracket));
}

// ---- blocks and paths ----

enum { CLOSE_TOP = 0, CLOSE_BLOCK = ']', CLOSE_PAREN = ')' };

// Pushes a finished value, with the new-line marker when a line break came before it.
static void scan_push(const Cell* value, bool* newline) {
    Cell* c = ser_append_cell(ScanBuffer);
    *c = *value;
    c->markers = 0;
    if (*newline) { c->markers |= MARK_NEWLINE; *newline = false; }
}

// Cells above start become a new block; the stack is cut back.
static Series* scan_pop_block(uint32_t start, bool end_newline) {
    uint32_t count = ScanBuffer->tail - start;
    Series* block = ser_make_block(ser_cell(ScanBuffer, start), count);
    if (end_newline) ser_cell(block, count)->markers |= MARK_NEWLINE;
    ser_set_tail(ScanBuffer, start);
    return block;
}

static void scan_construct(ScannerState* s, Cell* out);

// One path element after a '/': stores it in out; sets *set_path when it ends a set-path.
static void scan_path_element(ScannerState* s, const uint8_t* path_begin, Cell* out, bool* set_path) {
    const uint8_t* p = s->end;
    // an integer followed by ':' ends a set-path, one followed by '/' is another element
    const uint8_t* q = p;
    while (lex_is_digit(*q)) q++;
    if (q > p && (*q == '/' || (*q == ':' && lex_is_delimiter(q[1])))) {
        if (!scan_integer(p, (uint64_t)(q - p), out))
            scan_syntax_error(ERR_INVALID, s, TOKEN_INTEGER, p, (uint64_t)(q - p));
        s->begin = p;
        s->end = q;
        if (*q == ':') { *set_path = true; s->end = q + 1; }
        return;
    }
    int token = scan_prescan_token(s);
    if (token < 0) scan_syntax_error(ERR_INVALID, s, token, s->begin, (uint64_t)(s->end - s->begin));
    switch (token) {
    case TOKEN_PAREN:
        val_init_series(out, T_PAREN, scan_block(s, CLOSE_PAREN), 0);
        return;
    case TOKEN_WORD_SET: {
        // the element is a plain word, whose spelling may not hold the < or > a set-word's may
        uint64_t n = (uint64_t)(s->end - s->begin) - 1;
        if (std::memchr(s->begin, '<', n) || std::memchr(s->begin, '>', n))
            scan_syntax_error(ERR_INVALID, s, TOKEN_WORD, s->begin, n + 1);
        *set_path = true;
        init_word(out, T_WORD, s->begin, n);
        return;
    }
    case TOKEN_CONSTRUCT:
        scan_construct(s, out);
        return;
    case TOKEN_LINE: case TOKEN_END: case TOKEN_BLOCK: case TOKEN_BLOCK_END: case TOKEN_PAREN_END:
        scan_syntax_error(ERR_INVALID, s, TOKEN_PATH, path_begin, (uint64_t)(s->end - path_begin));
    default:
        if (!scan_token_value(token, s->begin, (uint64_t)(s->end - s->begin), out))
            scan_syntax_error(ERR_INVALID, s, token, s->begin, (uint64_t)(s->end - s->begin));
    }
}

// A word, get-word or lit-word at s->begin followed by '/': the whole path into out.
static void scan_path(ScannerState* s, int first_token, Cell* out) {
    ScanDepth depth;
    const uint8_t* path_begin = s->begin;
    uint32_t start = ScanBuffer->tail;
    bool no_newline = false;
    Cell first;
    const uint8_t* text = s->begin;
    uint64_t length = (uint64_t)(s->end - s->begin);
    if (!scan_token_value(first_token, text, length, &first))
        scan_syntax_error(ERR_INVALID, s, first_token, text, length);
    if (first_token == TOKEN_WORD_LIT) first.type = T_WORD;
    scan_push(&first, &no_newline);
    bool set_path = false;
    while (!set_path && *s->end == '/') {
        uint8_t after = s->end[1];
        if (after != '(' && lex_is_delimiter(after))
            scan_syntax_error(ERR_INVALID, s, TOKEN_PATH, path_begin, (uint64_t)(s->end + 1 - path_begin));
        s->end++;
        Cell element;
        val_init_none(&element);
        scan_path_element(s, path_begin, &element, &set_path);
        scan_push(&element, &no_newline);
    }
    int type = T_PATH;
    if (first_token == TOKEN_WORD_LIT) type = T_LIT_PATH;
    else {
        if (!set_path && *s->end == ':') { set_path = true; s->end++; }
        if (set_path) type = T_SET_PATH;
    }
    Series* block = scan_pop_block(start, false);
    val_init_series(out, type, block, 0);
}

static void scan_construct(ScannerState* s, Cell* out) {
    const uint8_t* begin = s->begin;
    Series* block = scan_block(s, CLOSE_BLOCK);
    Cell spec;
    val_init_series(&spec, T_BLOCK, block, 0);
    if (GlobalContext) ctx_bind_global(ser_cells(block));
    if (!val_construct(out, &spec))
        scan_syntax_error(ERR_INVALID, s, TOKEN_CONSTRUCT, begin, (uint64_t)(s->end - begin));
}

Series* scan_block(ScannerState* s, int closer) {
    ScanDepth depth;
    ScannerState opener = *s;   // line of the opening bracket, for a missing closer
    uint32_t start = ScanBuffer->tail;
    bool newline = false;
    for (;;) {
        int token = scan_prescan_token(s);
        const uint8_t* text = s->begin;
        uint64_t length = (uint64_t)(s->end - s->begin);
        switch (token) {
        case TOKEN_LINE:
            newline = true;
            continue;
        case TOKEN_END:
            if (closer == CLOSE_TOP) return scan_pop_block(start, newline);
            missing_error(&opener, TOKEN_END, closer == CLOSE_BLOCK ? "]" : ")");
        case TOKEN_BLOCK_END:
        case TOKEN_PAREN_END: {
            int found = token == TOKEN_BLOCK_END ? CLOSE_BLOCK : CLOSE_PAREN;
            if (found == closer) return scan_pop_block(start, newline);
            const char* bracket = closer == CLOSE_TOP ? (found == CLOSE_BLOCK ? "[" : "(")
                                : closer == CLOSE_BLOCK ? "]" : ")";
            missing_error(s, token, bracket);
        }
        case TOKEN_BLOCK:
        case TOKEN_PAREN: {
            Cell value;
            val_init_series(&value, token == TOKEN_BLOCK ? T_BLOCK : T_PAREN,
                            scan_block(s, token == TOKEN_BLOCK ? CLOSE_BLOCK : CLOSE_PAREN), 0);
            scan_push(&value, &newline);
            break;
        }
        case TOKEN_CONSTRUCT: {
            Cell value;
            scan_construct(s, &value);
            scan_push(&value, &newline);
            break;
        }
        default: {
            if (token < 0) scan_syntax_error(ERR_INVALID, s, token, text, length);
            Cell value;
            val_init_none(&value);
            if ((token == TOKEN_WORD || token == TOKEN_WORD_GET || token == TOKEN_WORD_LIT) && *s->end == '/') {
                scan_path(s, token, &value);
            } else {
                if (token == TOKEN_INTEGER && *s->end == '/') {   // 1/2/2003 is a date
                    const uint8_t* e = s->end;
                    while (*e == '/' || !lex_is_delimiter(*e)) e++;
                    s->end = e;
                    token = TOKEN_DATE;
                } else if (token == TOKEN_DATE && *s->end == '/') {   // 1-Jan-2003/10:00
                    const uint8_t* e = s->end + 1;
                    while (!lex_is_delimiter(*e)) e++;
                    s->end = e;
                }
                length = (uint64_t)(s->end - text);
                if (!scan_token_value(token, text, length, &value))
                    scan_syntax_error(ERR_INVALID, s, token, text, length);
            }
            scan_push(&value, &newline);
        }
        }
        if (closer == CLOSE_TOP && s->one_value == SCAN_ONE_VALUE)
            return scan_pop_block(start, false);
    }
}

// ---- entry points ----

// The scanner needs a NUL at the limit; texts that lack one are copied.
struct ScanText {
    std::string copy;
    const uint8_t* text;
    ScanText(const char* t, uint64_t length) {
        if (t[length] == 0) text = (const uint8_t*)t;
        else { copy.assign(t, (size_t)length); text = (const uint8_t*)copy.c_str(); }
    }
};

static void scan_begin() {
    ser_set_tail(ScanBuffer, 0);   // an earlier failed scan may have left cells
    ScanNesting = 0;
    eval_stack_check();
}

Cell* scan_source(const char* text, uint64_t length) {
    scan_begin();
    ScanText source(text, length);
    ScannerState state;
    scan_state_init(&state, source.text, length);
    GcHold hold;   // new values stay unreachable until the block is made
    Series* block = scan_block(&state, CLOSE_TOP);
    val_init_series(ScanResultCell, T_BLOCK, block, 0);
    return ScanResultCell;
}

// ---- script headers ----

static const uint8_t* HeaderWordBegin;   // set by scan_find_script_header for the offset

static bool at_header_word(const uint8_t* p) {
    return cstr_ncompare_nocase((const char*)p, "VANTU", 5) == 0;
}

// Skips blanks, line breaks and comments, counting lines.
static const uint8_t* skip_blank_lines(ScannerState* s, const uint8_t* p) {
    for (;;) {
        while (lex_is_space(*p)) p++;
        if (*p == ';') p = scan_line_end(p);
        if (*p == '\n' || *p == '\r') {
            p += (*p == '\r' && p[1] == '\n') ? 2 : 1;
            s->line++;
            s->line_start = p;
            continue;
        }
        return p;
    }
}

int scan_find_script_header(ScannerState* s) {
    const uint8_t* p = s->end;
    const uint8_t* bracket = nullptr;
    bool clean = true;   // nothing but blanks and comments so far
    for (;;) {
        p = skip_blank_lines(s, p);
        if (!*p) return 0;
        if (clean && *p == '[' && !bracket) { bracket = p++; continue; }
        if (at_header_word(p)) {
            ScannerState saved = *s;
            const uint8_t* q = skip_blank_lines(s, p + 5);
            if (*q == '[') {
                HeaderWordBegin = bracket ? bracket : p;
                s->begin = q;
                s->end = q + 1;
                return bracket ? -1 : 1;
            }
            *s = saved;
            p = q;   // the candidate is dropped with the rest of its line
        }
        clean = false;
        bracket = nullptr;
        p = scan_line_end(p);
    }
}

int64_t scan_script_header_offset(const char* text, uint64_t length) {
    ScanText source(text, length);
    ScannerState state;
    scan_state_init(&state, source.text, length);
    if (!scan_find_script_header(&state)) return -1;
    return HeaderWordBegin - source.text;
}

static int scalar_tuple_compare(const Cell* a, const Cell* b) {
    int n = a->p.tuple.length > b->p.tuple.length ? a->p.tuple.length : b->p.tuple.length;
    for (int i = 0; i < n; i++) {
        int x = i < a->p.tuple.length ? a->p.tuple.bytes[i] : 0;
        int y = i < b->p.tuple.length ? b->p.tuple.bytes[i] : 0;
        if (x != y) return x - y;
    }
    return 0;
}

// Raises needs (324) unless have is at least want.
static void needs_at_least(const Cell* have, const Cell* want, const Cell* name) {
    if (have->type == T_TUPLE && scalar_tuple_compare(have, want) >= 0) return;
    err_raise_arg2(ERR_NEEDS, name, want);
}

static void needs_check_one(const Cell* word, const Cell* tuple) {
    Cell have;
    const char* name = sym_name(val_word_sym(word));
    if (cstr_compare_nocase(name, "Mersk") == 0) {
        if (!tuple) return;
        if (!Hooks.system_mersk(&have)) return;
        needs_at_least(&have, tuple, word);
        return;
    }
    if (cstr_compare_nocase(name, "Tovel") == 0) {
        int found = Hooks.component_version("vidu", &have);
        if (!found) err_raise_arg1(ERR_NEEDS, word);
        if (!tuple) return;
        if (found == 2 && !Hooks.system_version(&have)) return;
        needs_at_least(&have, tuple, word);
        return;
    }
    if (!tuple) return;
    if (!Hooks.system_version(&have)) return;
    needs_at_least(&have, tuple, word);
}

static void needs_check_tuple(const Cell* tuple) {
    Cell have, product;
    if (!Hooks.system_version(&have)) return;
    if (!Hooks.system_product(&product)) val_init_none(&product);
    needs_at_least(&have, tuple, &product);
}

static Cell* NeedsResultCell;

Cell* scan_check_needs(const Cell* needs) {
    if (!NeedsResultCell) NeedsResultCell = mem_root_cell();
    val_init_unset(NeedsResultCell);
    Cell error;
    bool ok = err_try([&] {
        if (type_is_any_word(needs->type)) needs_check_one(needs, nullptr);
        else if (needs->type == T_TUPLE) needs_check_tuple(needs);
        else if (needs->type == T_BLOCK) {
            const Cell* c = ser_cell(val_series(needs), val_index(needs));
            for (; c->type != T_END; c++) {
                if (type_is_any_word(c->type)) {
                    const Cell* next = c + 1;
                    if (next->type == T_TUPLE) { needs_check_one(c, next); c++; }
                    else needs_check_one(c, nullptr);
                } else if (c->type == T_TUPLE) needs_check_tuple(c);
            }
        }
    }, &error);
    if (!ok) {
        if (err_code(&error) != ERR_NEEDS) err_throw(&error);
        *NeedsResultCell = error;
    }
    return NeedsResultCell;
}

static Cell* header_field(Cell* header, const char* name) {
    if (header->type != T_OBJECT || !val_context(header)) return nullptr;
    int64_t slot = ctx_find_symbol(val_context(header), sym_intern(name, 0));
    return slot > 0 ? ctx_value(val_context(header), (uint64_t)slot) : nullptr;
}

// The header object of a scanned header block (bound already), with its Needs checked and
// its Content filled; false with the needs error in ScanResultCell.
static bool header_made(Series* header_block, Cell* header_slot, const char* text, uint64_t length) {
    Cell header;
    Hooks.make_header(&header, header_block);
    GcProtect keep;
    gc_protect_value(&header);
    if (header_slot) *header_slot = header;
    if (Cell* needs = header_field(&header, "Needs")) {
        Cell* result = scan_check_needs(needs);
        if (result->type == T_ERROR) {
            *ScanResultCell = *result;
            return false;
        }
    }
    if (Cell* content = header_field(&header, "Content"))
        if (content->type == T_LOGIC && val_logic(content)) {
            if (!text) err_raise(ERR_BAD_INTERNAL);   // an image keeps no text: its maker refuses such headers
            val_init_string(content, text, length);
        }
    return true;
}

Cell* scan_script(const char* text, uint64_t length, Cell* header_slot, bool header_required, Cell* mode) {
    int m = mode ? val_int(mode) : 0;
    scan_begin();
    ScanText source(text, length);
    ScannerState state;
    scan_state_init(&state, source.text, length);
    GcHold hold;
    int closer = CLOSE_TOP;
    if (m != SCAN_MODE_ONE && m != SCAN_MODE_NO_HEADER) {
        ScannerState start = state;
        int found = scan_find_script_header(&state);
        if (!found) {
            if (header_required) err_raise(ERR_HEADER);
            state = start;
        } else {
            Series* header_block = scan_block(&state, CLOSE_BLOCK);
            if (GlobalContext) ctx_bind_global(ser_cells(header_block));
            if (!header_made(header_block, header_slot, text, length)) return ScanResultCell;
            if (m == SCAN_MODE_HEADER) {
                val_init_series(ScanResultCell, T_BLOCK, ser_make_block(nullptr, 0), 0);
                val_init_integer(mode, (int32_t)(state.end - source.text));
                return ScanResultCell;
            }
            if (found < 0) closer = CLOSE_BLOCK;   // embedded: the body ends with the enclosing block
        }
    }
    if (m == SCAN_MODE_ONE) state.one_value = SCAN_ONE_VALUE;
    Series* body = scan_block(&state, closer);
    ser_cell(body, body->tail)->markers |= MARK_NEWLINE;
    val_init_series(ScanResultCell, T_BLOCK, body, 0);
    if (mode) {
        bool scanned = body->tail > 0;
        val_init_integer(mode, (m == SCAN_MODE_NO_HEADER || !scanned) ? 0 : (int32_t)(state.end - source.text));
    }
    return ScanResultCell;
}

// ---- pre-scanned scripts ----

void scan_script_parts(const char* text, uint64_t length, Cell* header_block, Cell* body, void (*after_header)()) {
    scan_begin();
    ScanText source(text, length);
    ScannerState state;
    scan_state_init(&state, source.text, length);
    GcHold hold;
    int found = scan_find_script_header(&state);
    if (!found) err_raise(ERR_HEADER);
    val_init_series(header_block, T_BLOCK, scan_block(&state, CLOSE_BLOCK), 0);
    if (after_header) after_header();
    Series* s = scan_block(&state, found < 0 ? CLOSE_BLOCK : CLOSE_TOP);
    ser_cell(s, s->tail)->markers |= MARK_NEWLINE;
    val_init_series(body, T_BLOCK, s, 0);
}

Cell* scan_image_script(const uint8_t* data, uint64_t size, Cell* header_slot) {
    ImageReader r;
    if (!bootimg_open(&r, data, (size_t)size)) return nullptr;
    GcHold hold;
    Cell block;
    if (r.has_header) {
        if (!bootimg_section(&r, &block)) return nullptr;
        if (GlobalContext) ctx_bind_global(ser_cells(val_series(&block)));
        if (!header_made(val_series(&block), header_slot, nullptr, 0)) return ScanResultCell;
    }
    if (!bootimg_section(&r, &block) || !bootimg_done(&r)) return nullptr;
    *ScanResultCell = block;
    return ScanResultCell;
}

// ---- markup ----

static void markup_push(int type, const uint8_t* p, uint64_t length) {
    Cell value;
    Series* s = ser_make_string((const char*)p, length);
    val_init_series(&value, type, s, 0);
    bool no_newline = false;
    scan_push(&value, &no_newline);
}

Series* scan_markup_split(const char* text, uint64_t length) {
    scan_begin();
    GcHold hold;
    const uint8_t* p = (const uint8_t*)text;
    const uint8_t* end = p + length;
    const uint8_t* run = p;   // start of the current text run
    while (p < end) {
        if (*p != '<' || p + 1 >= end) { p++; continue; }
        uint8_t n = p[1];
        bool letter = (n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z');
        if (!letter && n != '!' && n != '/' && n != '?') { p++; continue; }
        const uint8_t* q;
        if (end - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            q = p + 4;
            while (q + 2 < end && std::memcmp(q, "-->", 3) != 0) q++;
            q = (q + 2 < end) ? q + 2 : end;
        } else {
            uint8_t quote = 0;
            for (q = p + 1; q < end; q++) {
                if (quote) { if (*q == quote) quote = 0; }
                else if (*q == '"' || *q == '\'') quote = *q;
                else if (*q == '>') break;
            }
        }
        if (q >= end) {   // ends inside a tag: what follows its '<' is text
            if (p > run) markup_push(T_STRING, run, (uint64_t)(p - run));
            markup_push(T_STRING, p + 1, (uint64_t)(end - p - 1));
            run = end;
            break;
        }
        if (p > run) markup_push(T_STRING, run, (uint64_t)(p - run));
        markup_push(T_TAG, p + 1, (uint64_t)(q - p - 1));
        p = run = q + 1;
    }
    if (run < end) markup_push(T_STRING, run, (uint64_t)(end - run));
    return scan_pop_block(0, false);
}
