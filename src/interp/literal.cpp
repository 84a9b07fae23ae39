// Literal converters: the text of one scanned token made into its value (numbers, money,
// times, dates, strings, chars, binaries, pairs, tuples, files, emails, urls, words).
// Relies on lex.h for the byte classes, date.h for packing, and the core's series and symbols.
#include "literal.h"
#include "date.h"
#include "time.h"
#include "types.h"
#include "cstr.h"
#include "error.h"
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

// ---- number converters ----

// Digits with ' between them; returns one past the run, or null when no digit was read.
static const uint8_t* read_digits(const uint8_t* p, const uint8_t* end, std::string* out, int* count) {
    // The return value doesn't tell whether anything was read: with no digit, p comes back unmoved
    // and count is 0, so callers add up their counts and test the sum. A ' counts only after a
    // first digit, and a trailing one is accepted, so 1'000 puts 1000 in out with count 4.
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
        // The limit is one above the largest int32 because the sign is applied only after the
        // loop: 2147483648 must get through here for -2147483648 to be read. Checking at each
        // digit also keeps v far from 64-bit overflow, however long the run.
        if (v > 2147483648LL) return nullptr;
        p++; n++;
    }
    if (!n) return nullptr;
    if (negative) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) return nullptr;
    *out = (int32_t)v;
    return p;
}

// Copies the number into clean in the form strtod reads, with the ' marks dropped and a comma
// turned into a point, so 1'234,5 is converted as 1234.5. A part may be missing on either side of
// the point (5. and .5 both pass), and plain digits pass too, which lit_integer depends on.
bool lit_decimal(const uint8_t* text, uint64_t length, Cell* out) {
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
    // A sign or a point alone has no digits and is refused here, before strtod could quietly make
    // it 0.
    if (whole + fraction == 0) return false;
    if (p < end && (*p == 'e' || *p == 'E')) {
        clean.push_back('e');
        p++;
        if (p < end && (*p == '+' || *p == '-')) clean.push_back((char)*p++);
        int exponent = 0;
        while (p < end && lex_is_digit(*p)) { clean.push_back((char)*p++); exponent++; }
        // An e must be followed by at least one digit; strtod would otherwise ignore the dangling
        // e and read 1e as 1.
        if (!exponent) return false;
    }
    if (p != end) return false;
    double d = std::strtod(clean.c_str(), nullptr);
    // Text that is well formed but too large for a double, such as 1e999, raises an error, while
    // malformed text returns false.
    if (std::isinf(d)) err_raise(ERR_OVERFLOW);
    val_init_decimal(out, d);
    return true;
}

// Yields an integer when the value fits 32 bits and otherwise hands the same text to lit_decimal,
// so 2147483647 is an integer and 2147483648 a decimal. The fallback accepts whatever got through
// the loop, since both allow the same sign, digits and ' marks.
bool lit_integer(const uint8_t* text, uint64_t length, Cell* out) {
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
        // Once big is set v stops growing, but the loop runs on so that a bad byte later in the
        // text still makes the literal fail. Leading zeros don't set it: 00000000000012 is the
        // integer 12.
        if (!big) {
            v = v * 10 + (*p - '0');
            if (v > 2147483648LL) big = true;   // the value, not its text, decides overflow
        }
    }
    if (!digits) return false;
    if (negative) v = -v;
    if (big || v > 2147483647LL || v < -2147483648LL) return lit_decimal(text, length, out);
    val_init_integer(out, (int32_t)v);
    return true;
}

// Expects an optional sign, up to three letters, a $ and then an amount, so the sign stands before
// the letters: -usd$2,50 gives -2.5 with the letters USD. No letters at all is valid and leaves
// denom all zero.
bool lit_money(const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    std::string clean;
    if (p < end && (*p == '+' || *p == '-')) clean.push_back((char)*p++);
    char denom[4] = { 0, 0, 0, 0 };
    int letters = 0;
    // Up to four letters are consumed though only three are stored, so that a fourth shows up in
    // the count and is refused below. denom[3] is never written and stays a terminating zero.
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
    // The size limit is applied to the cleaned amount, so ' marks and the letters don't count
    // towards it.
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
        // Digits after the ninth are consumed but dropped, so the fraction is cut off and not
        // rounded, and n stays below 1000000000.
        if (digits < 9) { n = n * 10 + (*p - '0'); digits++; }
        p++;
    }
    // Scales a short fraction up to nine digits: .5 is read as n = 5 with one digit and becomes
    // 500000000.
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
        // From 100000000000 up, further digits are consumed but no longer added, so v stays below
        // 1000000000000 and read_time can multiply it by 60 without overflow. A capped result
        // isn't the number written, only a very large one, so the caller must check the range.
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
        // Hours are capped in the same way, below 10000000, which leaves the products further down
        // well inside 64 bits. Missing hour digits count as 0, so :30 is half an hour.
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
    // The point or comma belongs to the time only when a digit follows; otherwise it is left
    // unread for the caller to judge.
    if (p < end && (*p == '.' || *p == ',') && p + 1 < end && lex_is_digit(p[1])) {
        p = read_nanos(p + 1, end, &nanos);
        have_fraction = true;
    }
    // Two fields with a fraction are minutes and seconds, so what was read as hours and minutes
    // moves down one place: 1:30.5 is 90 seconds and 500000000 nanoseconds, while 1:30 is 5400
    // seconds. This form takes no AM or PM.
    if (have_fraction && !have_seconds) {   // m:s.f
        seconds = minutes;
        minutes = hours;
        hours = 0;
    } else if (p + 1 < end && (p[1] == 'M' || p[1] == 'm') && (*p == 'A' || *p == 'a' || *p == 'P' || *p == 'p')) {
        if (hours > 12) return nullptr;
        // Twelve becomes 0 before the PM half day is added, so 12:30AM is 0:30, 12:30PM is 12:30
        // and 3:15PM is 15:15.
        if (hours == 12) hours = 0;
        if (*p == 'P' || *p == 'p') hours += 12;
        p += 2;
    }
    int64_t total = hours * 3600 + minutes * 60 + seconds;
    // Both parts carry the sign, so -0:00:01.5 gives -1 and -500000000. For a time between -1 and
    // 0 seconds only nanos shows that it is negative.
    if (negative) { total = -total; nanos = -nanos; }
    *seconds_out = total;
    *nanos_out = nanos;
    (void)hour_digits;
    return p;
}

// Wraps read_time for text that is nothing but a time; anything left after it makes the literal
// fail. The nanoseconds fit 32 bits because read_nanos keeps them below 1000000000.
bool lit_time(const uint8_t* text, uint64_t length, Cell* out) {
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
    // Testing for a digit first keeps out the sign that read_int32 would accept, so a doubled
    // separator as in 1--2-2000 is refused and not taken as a signed month.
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
        // Letters beyond the length of a name can't be a beginning of it. Of the names that do
        // match, the first in table order wins.
        if (n > std::strlen(name)) continue;
        if (cstr_ncompare_nocase((const char*)p, name, n) == 0) { *month = m + 1; return q; }
    }
    return nullptr;
}

// Keeps v below 1000000000, so it fits an int, and consumes any further digits without adding
// them. The digit count includes leading zeros, which is how lit_date tells a year written 0099
// from one written 99.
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
    // The caller has already seen a + or - at p, so the byte is read without a bounds check and
    // anything but - counts as plus.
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
        // Both notations give the same count of half hours: +5:30 is 5 * 2 + 1 = 11 here, and
        // +0530 is read as 530 and gives 530 / 100 * 2 + 1 = 11 below.
        half = hours * 2 + (minutes == 30 ? 1 : 0);
    } else {
        if (hours > 1200) return nullptr;
        half = (hours / 100) * 2 + (hours % 100 == 30 ? 1 : 0);
    }
    if (negative) half = -half;
    if (!date_zone_fits((int)half)) return nullptr;   // the packing holds 7 signed bits, never wrapped
    *zone = (int)half;
    return q;
}

// Reads the date from left to right, then an optional time and an optional zone, and packs them
// only when the whole text is used up. The byte after the first number becomes the separator, and
// the same byte must stand after the month, so 1-2/2000 fails.
bool lit_date(const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    int64_t day = 0, year = 0;
    int month = 0, digits = 0;
    uint8_t separator;
    int64_t first;
    const uint8_t* q = read_unsigned(p, end, &first, &digits);
    if (!q || q >= end || !is_date_separator(*q)) return false;
    separator = *q;
    // The number of digits, not the value, decides the order: 2000-1-31 starts with the year,
    // while 31-1-2000 starts with the day.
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
            // Picks the one year in low to low + 99 that ends in the two digits. If the current
            // year were 2030, low would be 1980, so 80 gives 1980 and 79 gives 2079. Adding 100
            // before the second % is needed because % of a negative number is negative or zero in
            // C++. Years of three or more digits stay as written.
            int64_t y = low + (((year - low) % 100) + 100) % 100;
            year = y;
        }
    }
    // Only here is the day checked against its month, because with the day first neither month nor
    // year is known when it is read. Months count from 0 in date_days_in_month, as the day and
    // month do in date_pack.
    if (year > YEAR_TEXT_MAX || day < 1 || day > date_days_in_month(month - 1, (int)year)) return false;
    // TIME_NONE stays in place when no time follows, which keeps a plain date apart from one at
    // midnight, where seconds is 0.
    int32_t seconds = TIME_NONE, nanos = 0;
    int zone = 0;
    if (p < end && (*p == '/' || *p == ' ')) {
        int64_t s, n;
        // From here the separator is the byte that introduced the time, so in 1-1-2000/10:00/+2:00
        // the second slash may be skipped before the zone.
        separator = *p;
        const uint8_t* t = read_time(p + 1, end, &s, &n);
        // Must be a time of day, 0:00 to 23:59:59. The test on n is needed as well: -0:00:00.5 has
        // s equal to 0 and only its nanoseconds are negative.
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

// The scanner isn't told the length, so text must hold a complete literal with its own closing
// mark. ScanScratch is shared with lit_file, so the decoded bytes last only until the next string
// or quoted file is read.
bool lit_string(const uint8_t* text, uint64_t length, Cell* out) {
    ScanScratch.resize(length + 1);
    uint8_t* out_end = nullptr;
    if (!scan_string_literal(text, ScanScratch.data(), &out_end, nullptr)) return false;
    val_init_string(out, (const char*)ScanScratch.data(), (uint64_t)(out_end - ScanScratch.data()));
    return true;
}

// Runs the string scanner on what follows the #, so a char takes the same escapes as a string. The
// scan has to end exactly at the end of the text.
bool lit_char(const uint8_t* text, uint64_t length, Cell* out) {
    if (length > 10 || length < 3 || text[0] != '#' || text[1] != '"') return false;
    uint8_t buffer[16];
    uint8_t* out_end = nullptr;
    const uint8_t* e = scan_string_literal(text + 1, buffer, &out_end, nullptr);
    if (!e || e != text + length) return false;
    uint64_t n = (uint64_t)(out_end - buffer);
    // Counts decoded bytes, not typed ones, so an escape of several characters may still be a
    // single char. Nothing between the quotes gives char 0.
    if (n > 1) return false;
    val_init_char(out, n ? buffer[0] : 0);
    return true;
}

// Maps a byte to its 6-bit value, or -1 for bytes outside the alphabet; the table is filled on the
// first call. The = sign is -1 too, so decode_base64 has to deal with padding before it looks a
// byte up.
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

// Keeps the first digit of a pair in high, with -1 for none, so spaces and line breaks may fall
// even inside a pair: 4 1 gives the byte 65. An odd number of digits leaves high set and fails;
// empty input succeeds with no bytes.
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

// Collects bits with the highest first, so 01000001 gives 65. A bit count that isn't a multiple of
// 8 is refused, not padded.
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

// Gathers four characters of 6 bits into a 24-bit group and writes it out as three bytes; each
// cast to char keeps just the low 8 bits. Input must come in full groups, so an unpadded tail
// fails at the final count test.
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
            // Three characters hold 18 bits, that is two bytes and 2 spare bits: QUI= gives 65 and
            // 66. Two characters hold 12 bits, one byte and 4 spare bits: QQ== gives 65. Spare
            // bits are dropped unchecked, and a = after none or one character is refused.
            if (count == 3) {
                bytes->push_back((char)(group >> 10));
                bytes->push_back((char)(group >> 2));
                p = q;
            } else if (count == 2 && q < end && *q == '=') {
                bytes->push_back((char)(group >> 4));
                p = q + 1;
            } else return false;
            while (p < end && binary_skippable(*p)) p++;
            // Padding ends the data, so only spaces and line breaks may follow it.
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

// Takes an optional base before #{ and picks the decoder by it: #{41}, 2#{01000001} and 64#{QQ==}
// all hold the byte 65. Any base other than 2, 16 or 64 fails, and #{} is an empty binary.
bool lit_binary(const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    int base = 16;
    if (p < end && *p != '#') {
        int64_t b = 0;
        // The cap keeps a long run of digits from overflowing; what it leaves is at least 1000 and
        // so matches no base.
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

bool lit_pair(const uint8_t* text, uint64_t length, Cell* out) {
    // Both halves go through read_int32, so each may have its own sign and must fit 32 bits:
    // -5x+10 is valid, while 1.5x2 stops at the point and fails.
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

bool lit_tuple(const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* p = text;
    const uint8_t* end = text + length;
    uint8_t bytes[10];
    int parts = 0;
    for (;;) {
        int v = 0, digits = 0;
        while (p < end && lex_is_digit(*p)) {
            v = v * 10 + (*p - '0');
            // Tested after each digit, so v can't grow past 2559 before the literal is refused.
            if (v > 255) return false;
            p++; digits++;
        }
        // Has to come before the store, since bytes has room for ten parts; an eleventh makes the
        // literal fail.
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
            // An escape needs two more bytes after the %, and the check has to precede the reads
            // of p[1] and p[2].
            if (end - p < 3) return false;
            int h = lex_hex_value(p[1]), l = lex_hex_value(p[2]);
            if (h < 0 || l < 0 || (h == 0 && l == 0)) return false;
            bytes->push_back((char)(h * 16 + l));
            // Together with the loop's own step this moves three bytes on, so %20 becomes the
            // single byte 32.
            p += 2;
            continue;
        }
        if (file) {
            // Applies to plain bytes only, because escapes have already gone on to the next round:
            // a file name can hold a colon written as %3A but not a bare one.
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

// A file is written either bare, with % escapes and backslashes turned into slashes, or in quotes.
// The quoted form goes through the string scanner instead, so neither decode_percent's escapes nor
// its refused bytes apply there.
bool lit_file(const uint8_t* text, uint64_t length, Cell* out) {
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

bool lit_email(const uint8_t* text, uint64_t length, Cell* out) {
    std::string bytes;
    if (!decode_percent(text, text + length, &bytes, false)) return false;
    int ats = 0;
    // Counted after decoding, so an @ written as %40 counts as well, and a%40b is a valid email
    // while a@b%40c is not.
    for (char c : bytes) ats += c == '@';
    if (ats != 1) return false;
    init_string_value(out, T_EMAIL, bytes);
    return true;
}

// Only the escapes can make this fail: no scheme is looked for, so the choice of token alone makes
// the text a url.
bool lit_url(const uint8_t* text, uint64_t length, Cell* out) {
    std::string bytes;
    if (!decode_percent(text, text + length, &bytes, false)) return false;
    init_string_value(out, T_URL, bytes);
    return true;
}

// ---- words and the dispatch ----

bool lit_word(Cell* out, int type, const uint8_t* text, uint64_t length) {
    // Stops marks with no name behind them: a lone : or ' reaches here with length 0 once
    // lit_token_value has taken the mark off.
    if (length == 0) return false;
    val_init_word_type(out, type, sym_intern((const char*)text, length));
    return true;
}

// Strips the marks that belong to the token and passes the rest to its converter. False means the
// text doesn't form such a value, and out is then untouched. The marked word tokens need at least
// one byte of text, because length is unsigned and length - 1 would wrap.
bool lit_token_value(int token, const uint8_t* text, uint64_t length, Cell* out) {
    const uint8_t* end = text + length;
    switch (token) {
    case TOKEN_WORD: return lit_word(out, T_WORD, text, length);
    case TOKEN_WORD_SET: return lit_word(out, T_SET_WORD, text, length - 1);
    case TOKEN_WORD_GET:
        if (length > 1 && end[-1] == ':') end--;   // :a: is the get-word a
        return lit_word(out, T_GET_WORD, text + 1, (uint64_t)(end - text) - 1);
    case TOKEN_WORD_LIT:
        if (length > 1 && end[-1] == ':') end--;
        return lit_word(out, T_LIT_WORD, text + 1, (uint64_t)(end - text) - 1);
    case TOKEN_REFINE: return lit_word(out, T_REFINEMENT, text + 1, length - 1);
    case TOKEN_INTEGER: return lit_integer(text, length, out);
    case TOKEN_DECIMAL: return lit_decimal(text, length, out);
    case TOKEN_MONEY: return lit_money(text, length, out);
    case TOKEN_TIME: return lit_time(text, length, out);
    case TOKEN_DATE: return lit_date(text, length, out);
    case TOKEN_CHAR: return lit_char(text, length, out);
    case TOKEN_STRING: return lit_string(text, length, out);
    case TOKEN_BINARY: return lit_binary(text, length, out);
    case TOKEN_PAIR: return lit_pair(text, length, out);
    case TOKEN_TUPLE: return lit_tuple(text, length, out);
    case TOKEN_FILE: return lit_file(text, length, out);
    case TOKEN_EMAIL: return lit_email(text, length, out);
    case TOKEN_URL: return lit_url(text, length, out);
    case TOKEN_ISSUE: {
        const uint8_t* h = text;
        while (h < end && *h != '#') h++;
        if (h == end) return false;
        init_string_value(out, T_ISSUE, std::string((const char*)h + 1, (size_t)(end - h - 1)));
        return true;
    }
    case TOKEN_TAG:
        if (length < 2) return false;
        // Drops the first and last byte without looking at them, so <b> becomes b and <> an empty
        // tag. The length test above keeps length - 2 from wrapping.
        init_string_value(out, T_TAG, std::string((const char*)text + 1, (size_t)length - 2));
        return true;
    default:
        return false;
    }
}
