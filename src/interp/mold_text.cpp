// The molder's texts of scalars (numbers, money, time, date, char, pair, tuple), of the
// any-strings with their escapes, and of binaries with the base 16, 64 and 2 encoders.
// Relies on mold_local.h, date.h and money.h for the cell layouts, lex.h for the byte classes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "date.h"
#include "time.h"
#include "error.h"
#include "boot_tables.h"
#include "mold_local.h"
#include "money.h"
#include "startup.h"
#include "types.h"

// Appends the text of one value to an output series, without recursing into blocks. The scalar
// functions fill a caller's character buffer and return its length, and thin renderers copy that
// buffer to the output. The loadable renderers of any-strings and binaries first check the index,
// then let /all take over a value that stands past its head, and only then try the plain notation.
// Issues, e-mails, urls and tags that this notation would not give back go to the construction
// syntax, while files go to their quoted form. Binaries and bitsets share one body, which picks
// the encoder by the base set in the system options.
static const char escape_letters[33] = "@ABCDEFGH-/KLMNOPQRSTUVWXYZ[\\]!_";
static const char hex_digits[17] = "0123456789ABCDEF";

// The table is indexed by the byte itself, so 9 gives - and 10 gives /. The double quote answers
// 0: a caller that writes it between double quotes has to escape it on its own.
char mold_escape_letter(uint8_t b) {
    if (b < 32) return escape_letters[b];
    if (b == '^') return '^';
    if (b == 127) return '~';
    return 0;
}

// Digits written two at a time from the end, once their count is known: forming integers is the
// commonest mold of all.
static const char digit_pairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Counts the digits first, then fills the buffer backwards from its end, so nothing has to be
// reversed or moved. The longest result is 19 digits and a sign, so buf needs 21 bytes with the
// NUL.
int mold_integer_text(char* buf, int64_t n) {
    uint64_t m = n < 0 ? 0 - (uint64_t)n : (uint64_t)n;   // the lowest value has no positive twin
    int digits = 1;
    // The limit on digits is tested first and ends the loop before a wrapped bound could be
    // compared: ten to the 19th still fits 64 bits, the next power does not.
    for (uint64_t bound = 10; digits < 20 && m >= bound; bound *= 10) digits++;
    int len = digits + (n < 0);
    char* p = buf + len;
    *p = 0;
    // With 12345 this writes 45, then 23, and leaves 1 for the step below. Each remainder is
    // doubled because its two digits stand side by side in the table.
    while (m >= 100) {
        const char* pair = digit_pairs + (m % 100) * 2;
        m /= 100;
        *--p = pair[1];
        *--p = pair[0];
    }
    // The leading one or two digits. Zero comes here directly and gets its single 0, which agrees
    // with the count starting at one.
    if (m >= 10) {
        *--p = digit_pairs[m * 2 + 1];
        *--p = digit_pairs[m * 2];
    } else {
        *--p = (char)('0' + m);
    }
    if (n < 0) *--p = '-';
    return len;
}

void mold_out_int(Series* out, int64_t n) {
    char buf[24];
    int len = mold_integer_text(buf, n);
    mold_out_bytes(out, buf, (uint64_t)len);
}

// An index equal to the tail passes and gives an empty text. Callers subtract the index from the
// tail without a sign, so an index beyond it would wrap to a huge length; they must call this
// before touching the bytes.
uint32_t mold_check_index(const Cell* v) {
    if (val_index(v) > val_series(v)->tail) err_raise(ERR_PAST_END);
    return val_index(v);
}

// ---- numbers ----

int mold_decimal_text(char* buf, double value, bool exact) {
    if (value == 0) value = 0.0;                // negative zero is written as zero
    // Infinities and NaN have no number text here, so they raise before anything is written to
    // buf.
    if (!std::isfinite(value)) err_raise(ERR_OVERFLOW);
    char text[40];
    int digits = 15;
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    // Fifteen digits hide rounding noise, but may read back as a neighbouring double. The sum of
    // 0.1 and 0.2 prints as 0.3 with 15 and 16 digits and as 0.30000000000000004 with 17.
    // Seventeen digits identify any finite double, so the loop stops there.
    while (exact && digits < 17 && std::strtod(text, nullptr) != value)
        std::snprintf(text, sizeof text, "%.*g", ++digits, value);

    char* o = buf;
    char* e = std::strchr(text, 'e');
    // The exponent is rewritten with a capital E, its sign kept and its leading zeros dropped:
    // 1e-07 becomes 1E-7 and 1e+20 becomes 1E+20.
    if (e) {
        *e = 0;
        for (const char* p = text; *p; p++) *o++ = *p;
        if (o > buf && o[-1] == '.') o--;       // no point directly before the exponent
        *o++ = 'E';
        const char* p = e + 1;
        if (*p == '+' || *p == '-') *o++ = *p++;
        while (*p == '0' && p[1]) p++;
        while (*p) *o++ = *p++;
    } else {
        for (const char* p = text; *p; p++) *o++ = *p;
        if (!std::strchr(text, '.')) *o++ = '.';
        // A whole number gets a point and a zero, so 3 becomes 3.0 and does not read back as an
        // integer.
        if (o[-1] == '.') *o++ = '0';
    }
    *o = 0;
    return (int)(o - buf);
}

int mold_money_text(char* buf, double amount, const char* denomination) {
    if (!std::isfinite(amount)) err_raise(ERR_OVERFLOW);
    double magnitude = std::fabs(amount);
    char text[48];
    // This first printing only tests the size: with 15 significant digits the exponent form with a
    // plus starts where the rounded amount reaches 1E15. A small amount such as 0.00001 has a
    // minus there and goes on to be written as 0.00. The test also bounds the second text to 15
    // digits, the point and two decimals.
    std::snprintf(text, sizeof text, "%.15g", magnitude);
    const char* e = std::strchr(text, 'e');
    if (e && e[1] == '+') err_raise(ERR_OVERFLOW);   // 1E15 and more have no two-decimal text
    std::snprintf(text, sizeof text, "%.2f", magnitude);
    // No sign on an amount that shows as zero: "-$0.00" would load back as $0.00.
    bool negative = amount < 0 && std::strcmp(text, "0.00") != 0;
    // The sign comes before the denomination, as in -USD$1.50. A null denomination is written as
    // nothing.
    return std::snprintf(buf, MOLD_NUMBER_BUFFER, "%s%s$%s", negative ? "-" : "",
                         denomination ? denomination : "", text);
}

// Either part may carry the sign; it is written once in front and both parts are made positive, so
// that the divisions below give positive fields. -3661 seconds become -1:01:01.
int mold_time_text(char* buf, int64_t seconds, int64_t nanoseconds) {
    bool negative = seconds < 0 || nanoseconds < 0;
    if (seconds < 0) seconds = -seconds;
    if (nanoseconds < 0) nanoseconds = -nanoseconds;
    int n = std::snprintf(buf, MOLD_NUMBER_BUFFER, "%s%lld:%02d", negative ? "-" : "",
                          (long long)(seconds / 3600), (int)(seconds % 3600 / 60));
    // Seconds are left out only when the fraction is zero too: 3600 seconds give 1:00, but half a
    // second gives 0:00:00.5, since the fraction needs a seconds field before it.
    if (seconds % 60 || nanoseconds)
        n += std::snprintf(buf + n, MOLD_NUMBER_BUFFER - n, ":%02d", (int)(seconds % 60));
    if (nanoseconds) {
        char fraction[24];
        std::snprintf(fraction, sizeof fraction, "%09lld", (long long)nanoseconds);
        // The nine padded digits keep the place of the fraction, and trailing zeros are cut:
        // 5000000 nanoseconds become 005. This relies on a nanosecond part below one full second,
        // as digits past the ninth are dropped.
        int len = 9;
        while (len > 1 && fraction[len - 1] == '0') len--;
        fraction[len] = 0;
        n += std::snprintf(buf + n, MOLD_NUMBER_BUFFER - n, ".%s", fraction);
    }
    return n;
}

int mold_date_text(char* buf, uint32_t packed, int32_t seconds, int32_t nanoseconds) {
    int month = date_packed_month(packed);
    char month_text[8];
    // The range test keeps the index inside the table of names. A month outside 1 to 12 is written
    // as its number instead.
    if (month >= 1 && month <= 12)
        std::snprintf(month_text, sizeof month_text, "%.3s", date_month_names[month - 1]);
    else
        std::snprintf(month_text, sizeof month_text, "%d", month);
    int n = std::snprintf(buf, MOLD_NUMBER_BUFFER, "%d-%s-%04d", date_packed_day(packed), month_text,
                          date_packed_year(packed));
    // the zone is written with or without a time: a time set later gives it its meaning
    if (seconds != TIME_NONE) {
        buf[n++] = '/';
        n += mold_time_text(buf + n, seconds, nanoseconds);
    }
    // The zone counts half hours: 11 is written +5:30 and -7 is written -3:30. The sign is taken
    // off before dividing, so that a negative odd zone still shows its 30 minutes. Zone zero
    // writes nothing.
    int zone = date_packed_zone(packed);
    if (zone)
        n += std::snprintf(buf + n, MOLD_NUMBER_BUFFER - n, "%c%d:%s", zone < 0 ? '-' : '+',
                           std::abs(zone) / 2, std::abs(zone) % 2 ? "30" : "00");
    return n;
}

void mold_render_decimal(const Cell* v, Series* out, const MoldOptions* o) {
    char buf[MOLD_NUMBER_BUFFER];
    // The length argument is computed before the call starts, so buf is filled by the time it is
    // copied. Under /all the digits are extended until the number reads back exactly.
    mold_out_bytes(out, buf, (uint64_t)mold_decimal_text(buf, val_decimal(v), mold_opt_all(o)));
}

void mold_render_money(const Cell* v, Series* out, const MoldOptions*) {
    char denomination[MONEY_DENOM_MAX + 1] = {};
    // The copy carries no terminator; the array is zeroed and one byte longer than the longest
    // denomination, which leaves a NUL at its end.
    std::memcpy(denomination, money_denom(v), money_denom_length(v));
    char buf[MOLD_NUMBER_BUFFER];
    mold_out_bytes(out, buf, (uint64_t)mold_money_text(buf, money_amount(v), denomination));
}

void mold_render_time(const Cell* v, Series* out, const MoldOptions*) {
    char buf[MOLD_NUMBER_BUFFER];
    mold_out_bytes(out, buf, (uint64_t)mold_time_text(buf, time_seconds(v), time_nanos(v)));
}

void mold_render_date(const Cell* v, Series* out, const MoldOptions*) {
    char buf[MOLD_NUMBER_BUFFER];
    mold_out_bytes(out, buf,
                   (uint64_t)mold_date_text(buf, date_packed(v), time_seconds(v), time_nanos(v)));
}

void mold_render_char(const Cell* v, Series* out, const MoldOptions*) {
    uint8_t b = (uint8_t)val_int(v);
    mold_out_text(out, "#\"");
    // The quote would end the literal, so it is escaped along with the control bytes: a line feed
    // is written #"^/" and a quote #"^"".
    char letter = b == '"' ? '"' : mold_escape_letter(b);
    if (letter) {
        mold_out_byte(out, '^');
        mold_out_byte(out, (uint8_t)letter);
    } else {
        mold_out_byte(out, b);
    }
    mold_out_byte(out, '"');
}

void mold_form_char(const Cell* v, Series* out, const MoldOptions*) {
    mold_out_byte(out, (uint8_t)val_int(v));
}

void mold_render_pair(const Cell* v, Series* out, const MoldOptions*) {
    mold_out_int(out, v->p.pair.x);
    mold_out_byte(out, 'x');
    mold_out_int(out, v->p.pair.y);
}

void mold_render_tuple(const Cell* v, Series* out, const MoldOptions*) {
    int length = v->p.tuple.length;
    if (length > 10) length = 10;
    int parts = length < 3 ? 3 : length;        // 1.2 would read back as a decimal
    for (int i = 0; i < parts; i++) {
        if (i) mold_out_byte(out, '.');
        // Missing parts are written as zero, so a tuple holding just 1 and 2 becomes 1.2.0.
        mold_out_int(out, i < length ? v->p.tuple.bytes[i] : 0);
    }
}

// ---- strings ----

void mold_string_literal(Series* out, const Series* text, uint64_t from) {
    // The index must already be checked against the tail, or n wraps. p is kept for the whole
    // call, so the buffer of text must not move while out grows.
    const uint8_t* p = text->data + from;
    uint64_t n = text->tail - from;

    bool quoted = n <= 50;
    // The quoted form is kept for at most 50 bytes with no double quote and no more than two
    // escapes. The last byte is not counted as an escape, so three short lines, each ending in a
    // line feed, still give "a^/b^/c^/" and not a braced text.
    int escapes = 0;
    for (uint64_t i = 0; quoted && i < n; i++) {
        if (p[i] == '"') quoted = false;
        else if (i + 1 < n && mold_escape_letter(p[i]) && ++escapes > 2) quoted = false;
    }
    ser_reserve(out, n + n / 8 + 4);

    if (quoted) {
        mold_out_byte(out, '"');
        for (uint64_t i = 0; i < n; i++) {
            char letter = mold_escape_letter(p[i]);
            if (letter) {
                mold_out_byte(out, '^');
                mold_out_byte(out, (uint8_t)letter);
            } else {
                mold_out_byte(out, p[i]);
            }
        }
        mold_out_byte(out, '"');
        return;
    }

    // Finds out beforehand whether some opening brace is never closed. A closing brace with
    // nothing open is passed over, because the writing loop can escape that one by itself.
    int open = 0;
    for (uint64_t i = 0; i < n; i++) {
        if (p[i] == '{') open++;
        else if (p[i] == '}' && open > 0) open--;
    }
    // At an opening brace the loop below cannot tell whether it will be closed, so one left open
    // causes all braces to be escaped: a{b becomes {a^{b}. When the openings all close, only stray
    // closing braces are escaped: {a} } becomes {{a} ^}}.
    bool escape_all_braces = open > 0;

    mold_out_byte(out, '{');
    int depth = 0;
    for (uint64_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        if (b == '{') {
            if (escape_all_braces) mold_out_text(out, "^{");
            else { mold_out_byte(out, b); depth++; }
        } else if (b == '}') {
            if (!escape_all_braces && depth > 0) { mold_out_byte(out, b); depth--; }
            else mold_out_text(out, "^}");
        } else if (b == '\n') {
            // Line feeds stay as they are inside braces. This test has to come before the escape
            // letter, which would turn them into ^/.
            mold_out_byte(out, b);
        } else if (char letter = mold_escape_letter(b)) {
            mold_out_byte(out, '^');
            mold_out_byte(out, (uint8_t)letter);
        } else {
            mold_out_byte(out, b);
        }
    }
    mold_out_byte(out, '}');
}

// Always the double-quoted form, with the quote itself escaped (the quoted file form %"...").
static void mold_quoted_literal(Series* out, const uint8_t* p, uint64_t n) {
    mold_out_byte(out, '"');
    for (uint64_t i = 0; i < n; i++) {
        char letter = p[i] == '"' ? '"' : mold_escape_letter(p[i]);
        if (letter) {
            mold_out_byte(out, '^');
            mold_out_byte(out, (uint8_t)letter);
        } else {
            mold_out_byte(out, p[i]);
        }
    }
    mold_out_byte(out, '"');
}

// #[type! "text"] or, for a series that does not stand at its head, #[type! "whole" n].
static void mold_construct_text(const Cell* v, Series* out, uint64_t from, bool with_index) {
    // Callers pass either from 0 with the index, or the value's own index without it. A string
    // hello standing at its third letter gives #[string! "hello" 3] in the first case.
    mold_out_text(out, "#[");
    mold_out_text(out, type_names[val_type(v)]);
    mold_out_text(out, "! ");
    if (val_is(v, T_BINARY)) {
        // The index is moved on a copy, so the caller's value keeps its position. Passing null
        // options keeps the binary renderer out of its /all branch, which would lead back here.
        Cell head = *v;
        val_set_index(&head, from);
        mold_render_binary(&head, out, nullptr);
    } else {
        mold_string_literal(out, val_series(v), from);
    }
    if (with_index) {
        mold_out_byte(out, ' ');
        // Indexes are held from zero and written from one.
        mold_out_int(out, (int64_t)val_index(v) + 1);
    }
    mold_out_byte(out, ']');
}

// Under /all a positioned any-string is written with its whole series and the index.
static bool mold_positioned_all(const Cell* v, Series* out, const MoldOptions* o) {
    // A true answer means the value is fully written and the caller must return. A value at its
    // head is refused, so it gets the ordinary notation under /all too. The index is not checked
    // here; callers do that first.
    if (!mold_opt_all(o) || val_index(v) == 0) return false;
    mold_construct_text(v, out, 0, true);
    return true;
}

void mold_render_string(const Cell* v, Series* out, const MoldOptions* o) {
    uint32_t index = mold_check_index(v);
    if (mold_positioned_all(v, out, o)) return;
    mold_string_literal(out, val_series(v), index);
}

void mold_form_text(const Cell* v, Series* out, const MoldOptions*) {
    uint32_t index = mold_check_index(v);
    mold_out_bytes(out, ser_at(val_series(v), index), val_series(v)->tail - index);
}

// The issue token runs to the first delimiter, and an at sign anywhere makes it an e-mail;
// a text the plain form would not give back is written in the construction syntax.
void mold_render_issue(const Cell* v, Series* out, const MoldOptions* o) {
    uint32_t index = mold_check_index(v);
    if (mold_positioned_all(v, out, o)) return;
    const uint8_t* p = ser_at(val_series(v), index);
    uint64_t n = val_series(v)->tail - index;
    // An opening bracket right after the # would start the construction syntax. The empty text
    // counts as plain, is written as a lone #, and must be tested before the first byte is read.
    bool plain = n == 0 || p[0] != '[';
    for (uint64_t i = 0; plain && i < n; i++)
        if (lex_is_delimiter(p[i]) || p[i] == '@') plain = false;
    if (!plain) {
        mold_construct_text(v, out, index, false);
        return;
    }
    mold_out_byte(out, '#');
    mold_out_bytes(out, p, n);
}

static void mold_out_hex_escape(Series* out, uint8_t b) {
    uint8_t text[3] = { '%', (uint8_t)hex_digits[b >> 4], (uint8_t)hex_digits[b & 15] };
    mold_out_bytes(out, text, 3);
}

// Files: %xx for delimiters (but the slash) and for the bytes the file reader would refuse or
// turn into something else (: and \ are refused or become /, % starts an escape, @ makes an
// e-mail); a NUL, which no %xx carries, and the empty name take the quoted form.
void mold_render_file(const Cell* v, Series* out, const MoldOptions* o) {
    uint32_t index = mold_check_index(v);
    if (mold_positioned_all(v, out, o)) return;
    const uint8_t* p = ser_at(val_series(v), index);
    uint64_t n = val_series(v)->tail - index;
    // The length is tested first, so an empty name is settled without a search. In the quoted form
    // the NUL is written as ^@.
    bool quoted = n == 0 || std::memchr(p, 0, n);
    mold_out_byte(out, '%');
    if (quoted) {
        mold_quoted_literal(out, p, n);
        return;
    }
    ser_reserve(out, n + 8);
    for (uint64_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        // A name a b is written %a%20b. The percent sign has to be escaped as well, or a name
        // holding the text %20 would read back with a blank.
        if ((lex_is_delimiter(b) && b != '/') || b == '%' || b == '@' || b == ':' || b == '\\')
            mold_out_hex_escape(out, b);
        else
            mold_out_byte(out, b);
    }
}

// A file inside a path: always %"...", which ends at its quote.
void mold_render_file_quoted(const Cell* v, Series* out, const MoldOptions* o) {
    uint32_t index = mold_check_index(v);
    if (mold_positioned_all(v, out, o)) return;
    mold_out_byte(out, '%');
    mold_quoted_literal(out, ser_at(val_series(v), index), val_series(v)->tail - index);
}

// E-mail: exactly one at sign, not first; nothing may end the token or turn it into a url.
void mold_render_email(const Cell* v, Series* out, const MoldOptions* o) {
    uint32_t index = mold_check_index(v);
    if (mold_positioned_all(v, out, o)) return;
    const uint8_t* p = ser_at(val_series(v), index);
    uint64_t n = val_series(v)->tail - index;
    int ats = 0;
    bool plain = n > 0 && p[0] != '@';
    for (uint64_t i = 0; plain && i < n; i++) {
        if (p[i] == '@') ats++;
        if (p[i] == 0) plain = false;           // %00 is refused by the reader
    }
    // The loop stops early at a NUL, leaving the count of at signs incomplete, but then plain is
    // already false and decides alone.
    if (!plain || ats != 1) {
        mold_construct_text(v, out, index, false);
        return;
    }
    ser_reserve(out, n + 8);
    for (uint64_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        // Delimiters can be kept as %xx here, so they do not force the construction syntax: a%b@c
        // becomes a%25b@c. A < matters only in first place, where it would begin a tag.
        if (lex_is_delimiter(b) || b == '%' || b == ':' || (i == 0 && b == '<'))
            mold_out_hex_escape(out, b);
        else
            mold_out_byte(out, b);
    }
}

// URL: a word character first and a colon before any slash, else the construction syntax.
void mold_render_url(const Cell* v, Series* out, const MoldOptions* o) {
    uint32_t index = mold_check_index(v);
    if (mold_positioned_all(v, out, o)) return;
    const uint8_t* p = ser_at(val_series(v), index);
    uint64_t n = val_series(v)->tail - index;
    bool plain = n > 0 && lex_class(p[0]) == LEX_WORD;
    uint64_t colon = 0;
    while (plain && colon < n && p[colon] != ':' && p[colon] != '/') colon++;
    // At least one byte must follow the colon, so http: alone is not plain, nor is a/b:c, where
    // the search stops at the slash. The length test comes before the byte test and keeps a search
    // without a find from reading past the end.
    if (!plain || colon + 1 >= n || p[colon] != ':') plain = false;
    for (uint64_t i = 0; plain && i < n; i++)
        if (p[i] == 0) plain = false;
    if (!plain) {
        mold_construct_text(v, out, index, false);
        return;
    }
    ser_reserve(out, n + 8);
    for (uint64_t i = 0; i < n; i++) {
        uint8_t b = p[i];
        // The colon and the at sign stay as they are, unlike in files, since both are ordinary
        // parts of a url.
        if ((lex_is_delimiter(b) && b != '/') || b == '%') mold_out_hex_escape(out, b);
        else mold_out_byte(out, b);
    }
}

// Tag: the reader takes the text up to the first > outside double quotes, and a < followed by
// a blank, <, = or > is a word; such texts take the construction syntax.
void mold_render_tag(const Cell* v, Series* out, const MoldOptions* o) {
    uint32_t index = mold_check_index(v);
    if (mold_positioned_all(v, out, o)) return;
    const uint8_t* p = ser_at(val_series(v), index);
    uint64_t n = val_series(v)->tail - index;
    bool plain = n > 0 && !lex_is_space(p[0]) && p[0] != '\n' && p[0] != '\r' && p[0] != '<'
                 && p[0] != '=' && p[0] != '>';
    // A > between double quotes does not end the tag, so the text a b=">" stays plain. If a quote
    // is left open at the end, the closing > would count as quoted, and the construction syntax is
    // used. The text a>b becomes #[tag! "a>b"].
    bool in_quotes = false;
    for (uint64_t i = 0; plain && i < n; i++) {
        if (p[i] == 0) plain = false;
        else if (p[i] == '"') in_quotes = !in_quotes;
        else if (p[i] == '>' && !in_quotes) plain = false;
    }
    if (!plain || in_quotes) {
        mold_construct_text(v, out, index, false);
        return;
    }
    mold_out_byte(out, '<');
    mold_out_bytes(out, p, n);
    mold_out_byte(out, '>');
}

// Form writes the tag as it stands, whatever the reader would make of it.
void mold_form_tag(const Cell* v, Series* out, const MoldOptions*) {
    uint32_t index = mold_check_index(v);
    mold_out_byte(out, '<');
    mold_out_bytes(out, ser_at(val_series(v), index), val_series(v)->tail - index);
    mold_out_byte(out, '>');
}

// ---- binaries ----

// system/options/binary-base: 64 and 2 are bases of their own, anything else is 16.
static int binary_base() {
    // A missing field or one that is not an integer falls back to base 16, so the option needs no
    // checking elsewhere.
    const Cell* base = startup_options_field(SYSOPT_BINARY_BASE);
    if (!base || base->type != T_INTEGER) return 16;
    return val_int(base) == 64 || val_int(base) == 2 ? (int)val_int(base) : 16;
}

// Encodes from the value's index to the tail. A null out makes a new series, so the caller must
// use the returned pointer.
Series* mold_base16(const Cell* binary, Series* out, bool line_breaks) {
    if (!out) out = ser_make(64, 1, true);
    uint32_t index = mold_check_index(binary);
    const uint8_t* p = ser_at(val_series(binary), index);
    uint64_t n = val_series(binary)->tail - index;
    // Fewer than 32 bytes stay on one line. From there on each line holds 32 bytes, or 64 digits.
    line_breaks = line_breaks && n >= 32;
    ser_reserve(out, n * 2 + n / 32 + 4);
    if (line_breaks) mold_out_byte(out, '\n');
    for (uint64_t i = 0; i < n; i++) {
        uint8_t text[2] = { (uint8_t)hex_digits[p[i] >> 4], (uint8_t)hex_digits[p[i] & 15] };
        mold_out_bytes(out, text, 2);
        if (line_breaks && (i + 1) % 32 == 0) mold_out_byte(out, '\n');
    }
    // A full last line has already written its break: 32 bytes need none here, 33 do.
    if (line_breaks && mold_last_byte(out) != '\n') mold_out_byte(out, '\n');
    return out;
}

Series* mold_base64(const Cell* binary, Series* out, bool line_breaks) {
    static const char alphabet[65] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!out) out = ser_make(64, 1, true);
    uint32_t index = mold_check_index(binary);
    const uint8_t* p = ser_at(val_series(binary), index);
    uint64_t n = val_series(binary)->tail - index;
    // The bytes that form full groups of three; five bytes give 3 here and leave two for the
    // padded group.
    uint64_t whole = n / 3 * 3;
    ser_reserve(out, n / 3 * 4 + n / 48 + 8);
    // The breaks have separate limits: a leading one from 54 bytes, one after every 48 bytes, and
    // a closing one from 51 bytes in full groups. So 48 bytes give a line of 64 characters with a
    // break after it and none before.
    if (line_breaks && n >= 54) mold_out_byte(out, '\n');
    for (uint64_t i = 0; i < whole; i += 3) {
        // Three bytes make 24 bits, read as four 6-bit numbers from the top. The first needs no
        // mask, as nothing stands above it.
        uint32_t group = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        uint8_t text[4] = { (uint8_t)alphabet[group >> 18], (uint8_t)alphabet[(group >> 12) & 63],
                            (uint8_t)alphabet[(group >> 6) & 63], (uint8_t)alphabet[group & 63] };
        mold_out_bytes(out, text, 4);
        if (line_breaks && (i + 3) % 48 == 0) mold_out_byte(out, '\n');
    }
    // One byte left gives two letters and two equal signs, two bytes give three letters and one: M
    // becomes TQ== and Ma becomes TWE=. The bits not filled stay zero.
    if (n > whole) {
        uint32_t group = (uint32_t)p[whole] << 16;
        if (n - whole == 2) group |= (uint32_t)p[whole + 1] << 8;
        uint8_t text[4] = { (uint8_t)alphabet[group >> 18], (uint8_t)alphabet[(group >> 12) & 63],
                            (uint8_t)(n - whole == 2 ? alphabet[(group >> 6) & 63] : '='), '=' };
        mold_out_bytes(out, text, 4);
    }
    if (line_breaks && whole >= 51 && mold_last_byte(out) != '\n') mold_out_byte(out, '\n');
    return out;
}

Series* mold_base2(const Cell* binary, Series* out, bool line_breaks) {
    if (!out) out = ser_make(64, 1, true);
    uint32_t index = mold_check_index(binary);
    const uint8_t* p = ser_at(val_series(binary), index);
    uint64_t n = val_series(binary)->tail - index;
    ser_reserve(out, n * 8 + n / 8 + 4);
    // Up to 8 bytes stay on one line. Beyond that each line holds 8 bytes, or 64 digits, after a
    // leading break.
    if (line_breaks && n > 8) mold_out_byte(out, '\n');
    for (uint64_t i = 0; i < n; i++) {
        uint8_t text[8];
        // The highest bit comes first, so 5 is written 00000101.
        for (int bit = 0; bit < 8; bit++) text[bit] = (p[i] >> (7 - bit)) & 1 ? '1' : '0';
        mold_out_bytes(out, text, 8);
        if (line_breaks && n > 8 && (i + 1) % 8 == 0) mold_out_byte(out, '\n');
    }
    // The closing break starts at ten bytes; with nine, the last byte is followed directly by what
    // the caller writes next.
    if (line_breaks && n > 9 && mold_last_byte(out) != '\n') mold_out_byte(out, '\n');
    return out;
}

// The base is looked up again for each value. The encoders start at the value's index, so a
// positioned binary is written from there on. Base 16 carries no number before its #.
static void mold_binary_body(const Cell* v, Series* out) {
    int base = binary_base();
    if (base == 64) {
        mold_out_text(out, "64#{");
        mold_base64(v, out, true);
    } else if (base == 2) {
        mold_out_text(out, "2#{");
        mold_base2(v, out, true);
    } else {
        mold_out_text(out, "#{");
        mold_base16(v, out, true);
    }
    mold_out_byte(out, '}');
}

void mold_render_binary(const Cell* v, Series* out, const MoldOptions* o) {
    mold_check_index(v);
    // Under /all a positioned binary comes back to this function as a copy at its head, with null
    // options, and then falls through to the body.
    if (mold_positioned_all(v, out, o)) return;
    mold_binary_body(v, out);
}

// A bitset skips the form with an index: /all only changes the wrapping from make bitset! to
// #[bitset! ...], and the bytes are written from the index in both cases.
void mold_render_bitset(const Cell* v, Series* out, const MoldOptions* o) {
    mold_check_index(v);
    mold_out_text(out, mold_opt_all(o) ? "#[bitset! " : "make bitset! ");
    mold_binary_body(v, out);
    if (mold_opt_all(o)) mold_out_byte(out, ']');
}
