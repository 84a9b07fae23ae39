// Lexical scanner: token recognition and string literal reading.
// Relies on scan.h and the byte classes of lex.h; no allocation, no errors raised (invalid
// tokens come back negative).
#include "scan.h"
#include "lex.h"
#include <array>
#include <cstring>

const char* const token_names[TOKEN_MAX] = {
    "end-of-script", "line", "end-of-block", "end-of-paren", "word", "word-set", "word-get",
    "word-lit", "none", "logic", "integer", "decimal", "money", "time", "date", "char", "block",
    "paren", "string", "binary", "pair", "tuple", "file", "email", "url", "issue", "tag", "path",
    "refine", "construct",
};

void scan_state_init(ScannerState* state, const uint8_t* text, uint64_t length) {
    state->begin = state->end = state->line_start = text;
    state->limit = text + length;
    state->line = 1;
    state->one_value = SCAN_ALL_VALUES;
}

const uint8_t* scan_line_end(const uint8_t* p) {
    while (*p && *p != '\n' && *p != '\r') p++;
    return p;
}

// ---- string literals ----

static uint8_t upper_ascii(uint8_t b) { return (b >= 'a' && b <= 'z') ? (uint8_t)(b - 32) : b; }

// Text after "^(": a name or hex code followed by ")". Returns one past the ")" or null.
static const uint8_t* scan_caret_paren(const uint8_t* p, uint8_t* byte) {
    static const struct { const char* name; uint8_t code; } names[] = {
        { "line", 10 }, { "tab", 9 }, { "page", 12 }, { "escape", 27 }, { "esc", 27 },
        { "back", 8 }, { "del", 127 }, { "null", 0 },
    };
    for (auto& n : names) {
        const uint8_t* q = p;
        const char* s = n.name;
        while (*s && upper_ascii(*q) == upper_ascii((uint8_t)*s)) { q++; s++; }
        if (!*s && *q == ')') { *byte = n.code; return q + 1; }
    }
    uint32_t code = 0;
    int digits = 0;
    const uint8_t* q = p;
    while (digits < 4 && lex_hex_value(*q) >= 0) { code = code * 16 + (uint32_t)lex_hex_value(*q); q++; digits++; }
    if (digits > 0 && *q == ')') { *byte = (uint8_t)code; return q + 1; }
    return nullptr;
}

// The bytes that end a run of plain text inside a literal; every other byte stands for itself.
static constexpr std::array<uint8_t, 256> string_stop_build() {
    std::array<uint8_t, 256> t{};
    const char stops[] = {'\0', '"', '{', '}', '\n', '\r', '^'};
    for (char b : stops) t[(uint8_t)b] = 1;
    return t;
}
static constexpr std::array<uint8_t, 256> string_stop = string_stop_build();

const uint8_t* scan_string_literal(const uint8_t* text, uint8_t* out, uint8_t** out_end,
                                   ScannerState* state) {
    uint32_t saved_line = state ? state->line : 0;
    const uint8_t* saved_line_start = state ? state->line_start : nullptr;
    bool braced = *text == '{';
    int depth = 1;
    const uint8_t* p = text + 1;
    uint8_t* o = out;
    for (;;) {
        const uint8_t* run = p;
        while (!string_stop[*p]) p++;
        if (o && p > run) {
            std::memcpy(o, run, (size_t)(p - run));
            o += p - run;
        }
        uint8_t b = *p;
        if (b == 0) goto malformed;
        if (!braced && b == '"') { p++; break; }
        if (braced && b == '}') {
            if (--depth == 0) { p++; break; }
        } else if (braced && b == '{') {
            depth++;
        } else if (b == '\n' || b == '\r') {
            if (!braced) goto malformed;
            p += (b == '\r' && p[1] == '\n') ? 2 : 1;
            if (state) { state->line++; state->line_start = p; }
            if (o) *o++ = '\n';
            continue;
        } else if (b == '^') {
            uint8_t c = p[1];
            p += 2;
            switch (c) {
            case 0: goto malformed;
            case '/': b = 10; break;
            case '-': b = 9; break;
            case '!': b = 30; break;
            case '~': b = 127; break;
            case '^': b = '^'; break;
            case '(': {
                const uint8_t* after = scan_caret_paren(p, &b);
                if (after) p = after;
                else b = '(';   // caret dropped, the paren is an ordinary byte
                break;
            }
            default: {
                uint8_t u = upper_ascii(c);
                b = (u >= '@' && u <= '_' && (u == '@' || (u >= 'A' && u <= 'Z') || u == '[' || u == '\\'
                     || u == ']' || u == '_')) ? (uint8_t)(u - 64) : c;
            }
            }
            if (o) *o++ = b;
            continue;
        }
        if (o) *o++ = b;
        p++;
    }
    if (o) { *o = 0; if (out_end) *out_end = o; }
    return p;
malformed:
    if (state) { state->line = saved_line; state->line_start = saved_line_start; }
    if (out_end) *out_end = nullptr;
    return nullptr;
}

// ---- tokens ----

enum : uint32_t {   // notes gathered while finding a token's end, one bit per special value
    NOTE_WORD = 1u << 16,
};
inline uint32_t note(int special) { return 1u << special; }
inline bool noted(uint32_t notes, int special) { return notes & note(special); }

static int word_rules(ScannerState* s, int code, uint32_t notes, const uint8_t* cp);

static int string_token(ScannerState* s, const uint8_t* at, int code) {
    const uint8_t* e = scan_string_literal(at, nullptr, nullptr, s);
    if (!e) { s->end = scan_line_end(at); return -code; }
    s->end = e;
    return code;
}

// The "#" rules: p at the '#'.
static int pound_rules(ScannerState* s, const uint8_t* p) {
    switch (p[1]) {
    case '[': s->end = p + 2; return TOKEN_CONSTRUCT;
    case '"': return string_token(s, p + 1, TOKEN_CHAR);
    case '{': return string_token(s, p + 1, TOKEN_BINARY);
    default: return TOKEN_ISSUE;
    }
}

// Number rules for a token whose first digit (after any sign) is at p.
static int number_rules(ScannerState* s, uint32_t notes, uint32_t periods, const uint8_t* p) {
    if (notes == 0) return TOKEN_INTEGER;
    if (noted(notes, LEX_SPECIAL_AT)) return TOKEN_EMAIL;
    if (noted(notes, LEX_SPECIAL_POUND)) {
        const uint8_t* q = p;
        while (*q != '#') q++;
        return pound_rules(s, q);
    }
    if (noted(notes, LEX_SPECIAL_COLON)) {
        // a time's hours are digits alone: a '-' before the first ':' is a date whose zone
        // has minutes (1-Jan-2000+5:30, as a date without time molds with its zone)
        for (const uint8_t* q = p; q < s->end && *q != ':'; q++)
            if (*q == '-') return TOKEN_DATE;
        return TOKEN_TIME;
    }
    if (noted(notes, LEX_SPECIAL_PERIOD)) {
        if (noted(notes, LEX_SPECIAL_COMMA)) return TOKEN_DECIMAL;
        return periods >= 2 ? TOKEN_TUPLE : TOKEN_DECIMAL;
    }
    if (noted(notes, LEX_SPECIAL_COMMA)) return TOKEN_DECIMAL;
    for (const uint8_t* q = p; q < s->end; q++) {
        if (*q == '-') return TOKEN_DATE;
        if (*q == 'e' || *q == 'E') return TOKEN_DECIMAL;
        if (*q == 'x' || *q == 'X') return TOKEN_PAIR;
    }
    return noted(notes, LEX_SPECIAL_TICK) ? TOKEN_INTEGER : -TOKEN_INTEGER;
}

// Runs the token end on over '/' and non-delimiter bytes (files and URLs hold their slashes).
static void run_over_slashes(ScannerState* s) {
    const uint8_t* e = s->end;
    while (*e == '/' || !lex_is_delimiter(*e)) e++;
    s->end = e;
}

static int word_rules(ScannerState* s, int code, uint32_t notes, const uint8_t* cp) {
    if (noted(notes, LEX_SPECIAL_COLON)) {
        if (code == TOKEN_WORD_GET || code == TOKEN_WORD_LIT) return code;
        const uint8_t* colon = s->begin + 1;
        while (*colon != ':') colon++;
        if (colon[1] == '/' || !lex_is_delimiter(colon[1])) {
            run_over_slashes(s);
            return TOKEN_URL;
        }
        s->end = colon + 1;
        if (notes & (note(LEX_SPECIAL_AT) | note(LEX_SPECIAL_PERCENT) | note(LEX_SPECIAL_BACKSLASH)
                     | note(LEX_SPECIAL_COMMA) | note(LEX_SPECIAL_POUND) | note(LEX_SPECIAL_DOLLAR)))
            return -TOKEN_WORD;
        return TOKEN_WORD_SET;
    }
    if (noted(notes, LEX_SPECIAL_AT)) return TOKEN_EMAIL;
    if (noted(notes, LEX_SPECIAL_DOLLAR)) return TOKEN_MONEY;
    if (notes & (note(LEX_SPECIAL_PERCENT) | note(LEX_SPECIAL_BACKSLASH) | note(LEX_SPECIAL_COMMA)
                 | note(LEX_SPECIAL_POUND)))
        return -TOKEN_WORD;
    if (noted(notes, LEX_SPECIAL_LESSER)) {
        const uint8_t* lt = s->begin + 1;
        while (*lt != '<') lt++;
        if (noted(notes, LEX_SPECIAL_GREATER)) {
            for (const uint8_t* q = s->begin + 1; q < lt; q++)
                if (*q == '>') return -TOKEN_WORD;
        }
        s->end = lt;
        return code;
    }
    if (noted(notes, LEX_SPECIAL_GREATER)) return -TOKEN_WORD;
    return code;
}

static bool only_word_chars(uint32_t notes) { return (notes & ~NOTE_WORD) == 0; }

// A get-word or lit-word (prefix at p): its spelling must scan as a plain word, or with one
// trailing colon (which the loader drops) as a set-word of a word's spelling. So whatever loads
// molds back to itself. As for words, a < ends the token before a tag (:a<b> is :a and <b>).
static int prefixed_word_rules(ScannerState* s, int code, const uint8_t* p) {
    // A spelling that starts with a colon scans as a get-word or a time, never as a word or a
    // set-word: decided here, since a run of colons would take one frame a colon.
    if (p[1] == ':') return -TOKEN_WORD;
    ScannerState spelling = *s;
    spelling.end = p + 1;
    int token = scan_prescan_token(&spelling);
    if (spelling.begin != p + 1) return -TOKEN_WORD;
    if (s->end[-1] == ':') {
        uint64_t n = (uint64_t)(s->end - spelling.begin) - 1;
        bool word_bytes = !std::memchr(spelling.begin, '<', n) && !std::memchr(spelling.begin, '>', n);
        return token == TOKEN_WORD_SET && spelling.end == s->end && word_bytes ? code : -TOKEN_WORD;
    }
    if (token != TOKEN_WORD) return -TOKEN_WORD;
    // the comparison words (<, >, <=, <> ...) have no get- or lit-word form
    uint64_t n = (uint64_t)(spelling.end - spelling.begin);
    if (std::memchr(spelling.begin, '<', n) || std::memchr(spelling.begin, '>', n)) return -TOKEN_WORD;
    if (spelling.end != s->end) {
        if (*spelling.end != '<') return -TOKEN_WORD;
        s->end = spelling.end;
    }
    return code;
}

int scan_prescan_token(ScannerState* s) {
    const uint8_t* p = s->end;
    while (lex_is_space(*p)) p++;
    s->begin = p;
    uint8_t first = *p;

    if (lex_is_delimiter(first)) {
        s->end = p + 1;
        switch (lex_value(first)) {
        case LEX_DELIMIT_END:
            s->end = p;
            return TOKEN_END;
        case LEX_DELIMIT_RETURN:
            if (p[1] == '\n') s->end = p + 2;
            [[fallthrough]];
        case LEX_DELIMIT_LINEFEED:
            s->line++;
            s->line_start = s->end;
            return TOKEN_LINE;
        case LEX_DELIMIT_SEMICOLON: {
            const uint8_t* e = scan_line_end(p);
            if (*e) {   // the line break belongs to the comment
                e += (*e == '\r' && e[1] == '\n') ? 2 : 1;
                s->line++;
                s->line_start = e;
            }
            s->end = e;
            return TOKEN_LINE;
        }
        case LEX_DELIMIT_LEFT_PAREN: return TOKEN_PAREN;
        case LEX_DELIMIT_RIGHT_PAREN: return TOKEN_PAREN_END;
        case LEX_DELIMIT_LEFT_BLOCK: return TOKEN_BLOCK;
        case LEX_DELIMIT_RIGHT_BLOCK: return TOKEN_BLOCK_END;
        case LEX_DELIMIT_QUOTE:
        case LEX_DELIMIT_LEFT_BRACE:
            return string_token(s, p, TOKEN_STRING);
        case LEX_DELIMIT_RIGHT_BRACE: return -TOKEN_STRING;
        case LEX_DELIMIT_SLASH: {
            const uint8_t* e = p;
            while (*e == '/') e++;
            s->end = e;
            int c = lex_class(*e);
            if (c == LEX_DELIMIT || c == LEX_SPECIAL) return TOKEN_WORD;
            while (!lex_is_delimiter(*e)) e++;
            s->end = e;
            return TOKEN_REFINE;
        }
        default:
            return -TOKEN_WORD;   // not reached: whitespace was skipped
        }
    }

    // Find the end, noting the specials after the first byte and any word character.
    uint32_t notes = 0, periods = 0;
    const uint8_t* e = p;
    if (lex_class(*e) == LEX_WORD) notes |= NOTE_WORD;
    for (e = p + 1; !lex_is_delimiter(*e); e++) {
        int c = lex_class(*e);
        if (c == LEX_SPECIAL) {
            notes |= note(lex_value(*e));
            if (*e == '.') periods++;
        } else if (c == LEX_WORD) notes |= NOTE_WORD;
    }
    s->end = e;
    int cls = lex_class(first);

    if (cls == LEX_DIGIT) return number_rules(s, notes, periods, p);
    if (cls == LEX_WORD) return only_word_chars(notes) ? TOKEN_WORD : word_rules(s, TOKEN_WORD, notes, p);

    // First byte a special.
    if (noted(notes, LEX_SPECIAL_AT) && first != '<') return TOKEN_EMAIL;
    for (;;) {
        uint8_t next = p[1];
        switch (lex_value(first)) {
        case LEX_SPECIAL_AT:
            return -TOKEN_EMAIL;
        case LEX_SPECIAL_PERCENT:
            if (next == '"') {
                const uint8_t* q = scan_string_literal(p + 1, nullptr, nullptr, s);
                if (!q) { s->end = scan_line_end(p); return -TOKEN_FILE; }
                s->end = q;
                return TOKEN_FILE;
            }
            run_over_slashes(s);
            return TOKEN_FILE;
        case LEX_SPECIAL_COLON:
            if (lex_is_digit(next)) return TOKEN_TIME;
            if (only_word_chars(notes)) return TOKEN_WORD_GET;
            if (next == '\'') return -TOKEN_WORD;
            return prefixed_word_rules(s, TOKEN_WORD_GET, p);
        case LEX_SPECIAL_TICK:
            if (lex_is_digit(next)) return -TOKEN_WORD_LIT;
            if (only_word_chars(notes)) return TOKEN_WORD_LIT;
            if (next == '\'' || ((next == '+' || next == '-') && lex_is_digit(p[2]))) return -TOKEN_WORD;
            return prefixed_word_rules(s, TOKEN_WORD_LIT, p);
        case LEX_SPECIAL_LESSER: {
            if (lex_is_space(next) || next == '\n' || next == '\r' || next == 0) {
                s->end = p + 1;
                return TOKEN_WORD;
            }
            if (next == '<' || next == '=' || next == '>') {
                if (lex_is_delimiter(p[2])) { s->end = p + 2; return TOKEN_WORD; }
                return -TOKEN_WORD;
            }
            // a tag: to the first '>' outside double quotes
            bool quoted = false;
            const uint8_t* q = p + 1;
            uint32_t lines = 0;
            const uint8_t* last_line = nullptr;
            for (; *q; q++) {
                if (*q == '"') quoted = !quoted;
                else if (*q == '>' && !quoted) break;
                else if (*q == '\n' || (*q == '\r' && q[1] != '\n')) { lines++; last_line = q + 1; }
            }
            if (!*q) { s->end = q; return -TOKEN_TAG; }
            s->end = q + 1;
            if (lines) { s->line += lines; s->line_start = last_line; }   // keep error lines right
            return TOKEN_TAG;
        }
        case LEX_SPECIAL_GREATER:
            if (lex_is_delimiter(next)) { s->end = p + 1; return TOKEN_WORD; }
            if (next == '>' || next == '=') {
                if (lex_is_delimiter(p[2])) { s->end = p + 2; return TOKEN_WORD; }
                return -TOKEN_WORD;
            }
            return -TOKEN_WORD;
        case LEX_SPECIAL_PLUS:
        case LEX_SPECIAL_MINUS: {
            if (noted(notes, LEX_SPECIAL_DOLLAR)) return TOKEN_MONEY;
            if (noted(notes, LEX_SPECIAL_COLON) && s->end[-1] != ':') return TOKEN_TIME;
            if (lex_is_digit(next)) return number_rules(s, notes, periods, p + 1);
            if (next == '.' || next == ',' || next == '#' || next == '$') {
                p++;          // decide again from the byte after the sign
                first = next;
                continue;
            }
            int c = lex_class(next);
            if (next == '+' || next == '-' || c == LEX_DELIMIT || c == LEX_WORD)
                return word_rules(s, TOKEN_WORD, notes, p);
            return -TOKEN_WORD;
        }
        case LEX_SPECIAL_PERIOD:
        case LEX_SPECIAL_COMMA:
            if (p == s->begin) {
                notes |= note(lex_value(first));
                if (first == '.') periods++;
            }
            if (lex_is_digit(next)) return number_rules(s, notes, periods, p);
            if (first == '.') return word_rules(s, TOKEN_WORD, notes, p);
            return -TOKEN_WORD;
        case LEX_SPECIAL_POUND:
            return pound_rules(s, p);
        case LEX_SPECIAL_DOLLAR:
            return TOKEN_MONEY;
        default:   // backslash
            return -TOKEN_WORD;
        }
    }
}
