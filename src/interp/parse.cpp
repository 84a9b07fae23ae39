// The parse native: split mode for text, and the rule dialect walked over string input and over
// block input by two engines that share the walker (marks, copy/set, repetition, alternatives).
// Relies on eval.cpp for parens, compare.cpp for block equality and search, mold.cpp for tracing.
#include "parse.h"
#include <climits>
#include <cstring>
#include <vector>
#include "boot.h"
#include "compare.h"
#include "debug.h"
#include "list.h"
#include "mold.h"
#include "lex.h"
#include "types.h"
#include "function.h"
#include "interp/boot_slots_core.h"

enum { PARSE_ALL = 1, PARSE_CASE = 2, PARSE_DEPTH_LIMIT = 512 };
static const uint32_t PARSE_TRACE_BYTES = 60;   // of input shown by tracing

struct ParseInput {
    Series* series;
    uint8_t type;
    bool text;        // any-string input: the string engine
    uint32_t flags;
    Series** active;  // rule block of each depth being walked, shared by the whole parse
};

enum Keyword { K_SKIP, K_END, K_TO, K_INTO, K_THRU, K_COPY, K_SET, K_SOME, K_ANY, K_OPT, K_BAR, K_BREAK, K_COUNT };
static const struct { uint16_t position; const char* name; } keyword_words[K_COUNT] = {
    {BW_SKIP, "skip"}, {BW_END, "end"}, {BW_TO, "to"}, {BW_INTO, "into"}, {BW_THRU, "thru"},
    {BW_COPY, "copy"}, {BW_SET, "set"}, {BW_SOME, "some"}, {BW_ANY, "any"}, {BW_OPT, "opt"},
    {BW_BAR, "|"}, {BW_BREAK, "break"},
};
static uint32_t KeywordCanon[K_COUNT];
// Keyword number by symbol id (-1 none, -2 not looked up yet), valid for one symbol table.
static std::vector<int8_t> KeywordBySymbol;
static Series* KeywordSymbols;

static void keywords_init() {
    if (KeywordSymbols != SymbolEntries) {   // a new symbol table (the core booted again)
        KeywordBySymbol.clear();
        KeywordSymbols = SymbolEntries;
    }
    for (int k = 0; k < K_COUNT; k++) {
        uint32_t id = BootWordTable[keyword_words[k].position];
        if (!id) id = sym_intern(keyword_words[k].name, 0);   // no boot word list (core tests)
        if (KeywordCanon[k] != sym_canon(id)) KeywordBySymbol.clear();
        KeywordCanon[k] = sym_canon(id);
    }
}

static int keyword_of(const Cell* c) {
    if (c->type != T_WORD) return -1;
    uint32_t id = val_word_sym(c);
    if (id >= KeywordBySymbol.size()) KeywordBySymbol.resize(id + 1024, -2);
    int known = KeywordBySymbol[id];
    if (known != -2) return known;
    uint32_t canon = sym_canon(id);
    int found = -1;
    for (int k = 0; k < K_COUNT; k++)
        if (KeywordCanon[k] == canon) found = k;
    KeywordBySymbol[id] = (int8_t)found;
    return found;
}

static Cell rule_at(const Series* rules, uint32_t i) {
    if (i < rules->tail) return *ser_cell(rules, i);
    Cell end;
    val_init_end(&end);
    return end;
}

// Reads rule item i: a keyword stands for itself (its number is returned); any other word,
// and a path, stands for its value.
static int read_rule(const Series* rules, uint32_t i, Cell* out, bool* resolved) {
    *out = rule_at(rules, i);
    int keyword = keyword_of(out);
    if (keyword >= 0) return keyword;
    if (out->type == T_WORD) *out = *ctx_word_get(out);
    else if (out->type == T_PATH) *out = *ctx_word_get_path(out);
    else return -1;
    *resolved = true;
    return -1;
}

// The same for an item already read, whose keyword is known.
static int resolve_rule(Cell* item, int keyword, bool* resolved) {
    if (keyword >= 0) return keyword;
    if (item->type == T_WORD) *item = *ctx_word_get(item);
    else if (item->type == T_PATH) *item = *ctx_word_get_path(item);
    else return -1;
    *resolved = true;
    return -1;
}

// Counts the parens run, so that a repetition knows whether an attempt ran code: only then
// can trying it again at the same place do anything new.
static uint64_t ParseCodeRuns;

static inline bool same_byte(uint8_t a, uint8_t b, bool case_sensitive) {
    return a == b || (!case_sensitive && fold_table[a] == fold_table[b]);
}

// First position from pos where the bytes of needle start, or -1.
static int64_t find_bytes(const uint8_t* data, uint32_t tail, uint32_t pos, const uint8_t* needle, uint64_t length,
                          bool case_sensitive) {
    if (length == 0) return pos;
    if (length > tail - pos) return -1;
    uint32_t last = tail - (uint32_t)length;
    if (case_sensitive) {
        for (uint32_t at = pos; at <= last;) {
            const uint8_t* hit = (const uint8_t*)std::memchr(data + at, needle[0], last - at + 1);
            if (!hit) return -1;
            at = (uint32_t)(hit - data);
            if (std::memcmp(data + at, needle, length) == 0) return at;
            at++;
        }
        return -1;
    }
    uint8_t first = fold_table[needle[0]];
    for (uint32_t at = pos; at <= last; at++) {
        if (fold_table[data[at]] != first) continue;
        uint64_t k = 1;
        while (k < length && fold_table[data[at + k]] == fold_table[needle[k]]) k++;
        if (k == length) return at;
    }
    return -1;
}

static void trace_match(const Cell* rule) {
    Cell copy = *rule;
    GcProtect keep;
    gc_protect_value(&copy);
    dbg_printf("Match: %r", &copy);
}

static void trace_input(const ParseInput* in, uint32_t pos) {
    char text[PARSE_TRACE_BYTES + 1];
    Series* s = in->series;
    uint32_t n = 0;
    if (in->text) {
        n = s->tail - pos < PARSE_TRACE_BYTES ? s->tail - pos : PARSE_TRACE_BYTES;
        std::memcpy(text, s->data + pos, n);
    } else {
        // The next values molded, cut to the same length.
        Cell rest;
        val_init_series(&rest, T_BLOCK, s, pos);
        Series* molded = mold_block_only(&rest, nullptr, nullptr);
        n = molded->tail < PARSE_TRACE_BYTES ? molded->tail : PARSE_TRACE_BYTES;
        std::memcpy(text, molded->data, n);
    }
    text[n] = 0;
    dbg_printf("Input: %s", text);
}

static int64_t parse_rules(ParseInput* in, Series* rules, uint32_t index, uint32_t start, int depth, bool* broke);

// A paren rule: its code runs, its value is dropped, a throw-class value or error goes to
// parse's catch point; the position stays within the input if the code shortened it. The code
// may drop the last reference to a rule block being walked: they are held while it runs.
static int64_t parse_paren(ParseInput* in, const Cell* paren, int64_t pos, int depth) {
    ParseCodeRuns++;
    GcProtect keep;
    for (int d = 1; d <= depth; d++) gc_protect_series(in->active[d]);
    gc_protect_series(in->series);
    Cell r = *eval_do_block(val_series(paren), val_index(paren));
    if (r.type == T_ERROR) err_throw(&r);
    return pos > in->series->tail ? in->series->tail : pos;
}

static bool is_sub_block(const Cell* rule) { return rule->type == T_BLOCK; }

static int64_t parse_sub_rule(ParseInput* in, const Cell* rule, uint32_t pos, int depth, bool* broke) {
    return parse_rules(in, val_series(rule), val_index(rule), pos, depth + 1, broke);
}

// The text a target or rule value matches: its bytes, formed first unless it is a string,
// binary or email. A series it forms is pushed on the protect stack: the caller's guard holds it.
static const uint8_t* value_text(const Cell* v, uint64_t* length) {
    Series* s;
    uint64_t index;
    if (v->type == T_STRING || v->type == T_BINARY || v->type == T_EMAIL) {
        s = val_series(v);
        index = val_index(v);
    } else {
        s = mold_form_value(v, nullptr, nullptr);
        gc_protect_series(s);
        index = 0;
    }
    if (index > s->tail) index = s->tail;
    *length = s->tail - index;
    return s->data + index;
}

static int64_t to_thru_position(const Cell* target, bool thru, uint32_t pos, uint32_t tail) {
    if (keyword_of(target) == K_END) return thru ? -1 : (int64_t)tail;
    int64_t n = (int64_t)val_int(target) - (thru ? 0 : 1);
    if (n < 0) n = 0;
    return n > tail ? tail : n;
}

static int64_t to_thru_text(ParseInput* in, const Cell* target, bool thru, int64_t pos) {
    Series* s = in->series;
    bool case_sensitive = in->flags & PARSE_CASE;
    if (target->type == T_INTEGER || keyword_of(target) == K_END) return to_thru_position(target, thru, pos, s->tail);
    if (target->type == T_CHAR) {
        uint8_t c = (uint8_t)val_int(target);
        for (uint32_t at = pos; at < s->tail; at++)
            if (same_byte(s->data[at], c, case_sensitive)) return thru ? at + 1 : at;
        return -1;
    }
    if (!type_is_any_string(target->type)) err_raise_invalid_arg(target);
    uint64_t length;
    GcProtect keep;
    const uint8_t* needle = value_text(target, &length);
    int64_t at = find_bytes(s->data, s->tail, pos, needle, length, case_sensitive);
    if (at < 0) return -1;
    return thru ? at + (int64_t)length : at;
}

static bool bitset_has(const Cell* bitset, uint8_t byte) {
    Series* s = val_series(bitset);
    uint64_t at = val_index(bitset) + byte / 8;
    return at < s->tail && (s->data[at] >> (byte % 8) & 1);
}

// One attempt of a rule at pos over string input: the position after the match, or -1.
static int64_t parse_string_input(ParseInput* in, const Cell* rule, int keyword, const Cell* target, int64_t pos,
                                  int depth, bool* broke) {
    Series* s = in->series;
    if (pos > s->tail) pos = s->tail;
    switch (keyword) {
    case -1: break;
    case K_SKIP: return pos < s->tail ? pos + 1 : -1;
    case K_END: return pos >= s->tail ? pos : -1;
    case K_TO:
    case K_THRU: return to_thru_text(in, target, keyword == K_THRU, pos);
    default: err_raise_invalid_arg(rule);
    }
    if (TraceValues) {
        trace_match(rule);
        trace_input(in, pos);
    }
    bool case_sensitive = in->flags & PARSE_CASE;
    switch (rule->type) {
    case T_CHAR:
        return pos < s->tail && same_byte(s->data[pos], (uint8_t)val_int(rule), case_sensitive) ? pos + 1 : -1;
    case T_BITSET:
        return pos < s->tail && bitset_has(rule, s->data[pos]) ? pos + 1 : -1;
    case T_STRING: case T_BINARY: case T_EMAIL: case T_ISSUE: case T_FILE: case T_TAG: {
        uint64_t length;
        GcProtect keep;
        const uint8_t* bytes = value_text(rule, &length);
        bool match = length <= (uint64_t)(s->tail - pos);
        if (match && case_sensitive) match = std::memcmp(s->data + pos, bytes, length) == 0;
        else
            for (uint64_t k = 0; match && k < length; k++) match = fold_table[s->data[pos + k]] == fold_table[bytes[k]];
        return match ? pos + (int64_t)length : -1;
    }
    case T_DATATYPE: {
        if (rule->p.dtype.number != T_INTEGER) return -1;
        uint32_t at = pos;
        while (at < s->tail && lex_is_digit(s->data[at])) at++;
        return at > pos ? (int64_t)at : -1;
    }
    case T_NONE: return pos;
    case T_BLOCK: return parse_sub_rule(in, rule, pos, depth, broke);
    case T_PAREN: return parse_paren(in, rule, pos, depth);
    default: err_raise_invalid_arg(rule);
    }
}

static int64_t parse_into(ParseInput* in, const Cell* target, int64_t pos, int depth) {
    if (!is_sub_block(target)) err_raise_invalid_arg(target);
    Series* s = in->series;
    if (pos >= s->tail) return -1;
    Cell inner = *ser_cell(s, pos);
    if (!type_is_block_like(inner.type)) return -1;
    GcProtect keep;
    gc_protect_value(&inner);
    ParseInput sub{val_series(&inner), inner.type, false, in->flags, in->active};
    uint32_t start = val_index(&inner) < sub.series->tail ? val_index(&inner) : sub.series->tail;
    bool broke;
    int64_t r = parse_sub_rule(&sub, target, start, depth, &broke);
    bool whole = r >= 0 && r >= sub.series->tail;
    return whole ? pos + 1 : -1;
}

// A rule over string input that runs no code and traces nothing, prepared once for all the
// attempts of its repetition; the general attempt serves every other rule.
struct TextRule {
    enum { NONE, BYTES, ONE_BYTE, DIGITS } kind = NONE;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    uint8_t byte = 0;
};

static TextRule text_rule(const Cell* rule, int keyword) {
    TextRule t;
    if (keyword != -1 || TraceValues) return t;
    switch (rule->type) {
    case T_STRING: case T_BINARY: case T_EMAIL: {   // the bytes value_text gives without forming
        Series* s = val_series(rule);
        uint64_t index = val_index(rule) > s->tail ? s->tail : val_index(rule);
        t.kind = TextRule::BYTES;
        t.bytes = s->data + index;
        t.length = s->tail - index;
        break;
    }
    case T_CHAR:
        t.kind = TextRule::ONE_BYTE;
        t.byte = (uint8_t)val_int(rule);
        break;
    case T_DATATYPE:
        if (rule->p.dtype.number == T_INTEGER) t.kind = TextRule::DIGITS;
        break;
    default: break;
    }
    return t;
}

// As parse_string_input would answer for the prepared rule.
static int64_t text_rule_match(const ParseInput* in, const TextRule& t, int64_t pos) {
    Series* s = in->series;
    if (pos > s->tail) pos = s->tail;
    const uint8_t* at = s->data + pos;
    bool case_sensitive = in->flags & PARSE_CASE;
    switch (t.kind) {
    case TextRule::BYTES: {
        if (t.length > (uint64_t)(s->tail - pos)) return -1;
        if (case_sensitive) return std::memcmp(at, t.bytes, t.length) == 0 ? pos + (int64_t)t.length : -1;
        for (uint64_t k = 0; k < t.length; k++)
            if (at[k] != t.bytes[k] && fold_table[at[k]] != fold_table[t.bytes[k]]) return -1;
        return pos + (int64_t)t.length;
    }
    case TextRule::ONE_BYTE:
        return pos < s->tail && same_byte(*at, t.byte, case_sensitive) ? pos + 1 : -1;
    case TextRule::DIGITS: {
        uint32_t end = (uint32_t)pos;
        while (end < s->tail && lex_is_digit(s->data[end])) end++;
        return end > pos ? (int64_t)end : -1;
    }
    default: return -1;
    }
}

static int64_t to_thru_block(ParseInput* in, const Cell* target, bool thru, int64_t pos) {
    Series* s = in->series;
    if (target->type == T_INTEGER || keyword_of(target) == K_END) return to_thru_position(target, thru, pos, s->tail);
    Cell wanted = *target;
    if (wanted.type == T_LIT_WORD) wanted.type = T_WORD;
    Cell block;
    val_init_series(&block, T_BLOCK, s, 0);   // searched as plain cells, whatever its datatype
    uint32_t span = s->tail - pos;
    uint32_t at = compare_find_value(&block, pos, span, &wanted, 1, in->flags & PARSE_CASE, false, 1);
    if (at >= pos + span) return -1;
    return thru ? at + 1 : at;
}

// One attempt of a rule at pos over block input: the position after the match, or -1.
static int64_t parse_block_input(ParseInput* in, const Cell* rule, int keyword, const Cell* target, int64_t pos,
                                 int depth, bool* broke) {
    Series* s = in->series;
    if (pos > s->tail) pos = s->tail;
    switch (keyword) {
    case -1: break;
    case K_SKIP: return pos < s->tail ? pos + 1 : -1;
    case K_END: return pos >= s->tail ? pos : -1;
    case K_TO:
    case K_THRU: return to_thru_block(in, target, keyword == K_THRU, pos);
    case K_INTO: return parse_into(in, target, pos, depth);
    default: err_raise_invalid_arg(rule);
    }
    if (TraceValues) {
        trace_match(rule);
        trace_input(in, pos);
    }
    switch (rule->type) {
    case T_NONE: return pos;
    case T_BLOCK: return parse_sub_rule(in, rule, pos, depth, broke);
    case T_PAREN: return parse_paren(in, rule, pos, depth);
    default: break;
    }
    if (pos >= s->tail) return -1;
    const Cell* value = ser_cell(s, pos);
    switch (rule->type) {
    case T_DATATYPE: return type_matches(rule, value->type) ? pos + 1 : -1;
    case T_LIT_WORD:
        return value->type == T_WORD && sym_same(val_word_sym(value), val_word_sym(rule)) ? pos + 1 : -1;
    case T_LIT_PATH: {
        if (value->type != T_PATH) return -1;
        Cell path = *rule;
        path.type = T_PATH;
        return compare_equal(value, &path, false) ? pos + 1 : -1;
    }
    default: return compare_equal(value, rule, in->flags & PARSE_CASE) ? pos + 1 : -1;
    }
}

static void skip_spaces(const ParseInput* in, uint32_t* pos) {
    const Series* s = in->series;
    while (*pos < s->tail && lex_is_space(s->data[*pos])) (*pos)++;
}

// The value a pending copy or set word receives for the input matched from first to end.
static void pending_value(const ParseInput* in, bool set, int64_t first, uint32_t end, Cell* out) {
    Series* s = in->series;
    if (end > s->tail) end = s->tail;
    if (first < 0 || end <= first) {
        val_init_none(out);
    } else if (set) {
        *out = *ser_cell(s, first);
        out->markers = 0;
    } else if (in->text) {
        val_init_series(out, in->type, ser_copy_bytes(s, first, end - first), 0);
    } else {
        val_init_series(out, T_BLOCK, ser_copy_block(s, first, end - first, false), 0);
    }
}

// Walks one rule block from start: the position after it, or -1 when it fails. broke tells the
// enclosing repetition that `break` ended this block.
static int64_t parse_rules(ParseInput* in, Series* rules, uint32_t index, uint32_t start, int depth, bool* broke) {
    if (depth > PARSE_DEPTH_LIMIT) {
        Cell word;
        val_init_word(&word, sym_intern("parse", 0));
        err_raise_arg1(ERR_LIMIT_HIT, &word);
    }
    eval_stack_check();
    in->active[depth] = rules;
    auto attempt = in->text ? parse_string_input : parse_block_input;
    bool skip_white = in->text && !(in->flags & PARSE_ALL);
    *broke = false;
    uint32_t pos = start;
    uint32_t i = index;
    for (;;) {
        Cell item = rule_at(rules, i);
        if (item.type == T_END) break;
        NearPosition = Position{rules, i};
        int keyword = keyword_of(&item);
        if (keyword == K_BAR) break;
        if (item.type == T_SET_WORD) {
            Cell mark;
            val_init_series(&mark, in->type, in->series, pos);
            ctx_word_set(&item, &mark);
            i++;
            continue;
        }
        if (item.type == T_GET_WORD) {
            Cell* v = ctx_word_get(&item);
            if (!type_is_series(v->type) || val_series(v) != in->series) err_raise_invalid_arg(&item);
            pos = val_index(v) < in->series->tail ? val_index(v) : in->series->tail;
            i++;
            continue;
        }
        Cell pending;
        bool have_pending = false, pending_set = false;
        if (keyword == K_COPY || (keyword == K_SET && !in->text)) {
            pending = rule_at(rules, i + 1);
            if (pending.type != T_WORD) err_raise_invalid_arg(pending.type == T_END ? &item : &pending);
            have_pending = true;
            pending_set = keyword == K_SET;
            i += 2;
            item = rule_at(rules, i);
            keyword = keyword_of(&item);
        }
        if (keyword == K_BREAK) {
            *broke = true;
            break;
        }
        int64_t min = 1, max = 1;
        bool resolved = false;   // a rule taken from a word's value is held while it runs
        keyword = resolve_rule(&item, keyword, &resolved);
        if (keyword == K_SOME || keyword == K_ANY || keyword == K_OPT) {
            min = keyword == K_SOME ? 1 : 0;
            max = keyword == K_OPT ? 1 : INT32_MAX;
            keyword = read_rule(rules, ++i, &item, &resolved);
        } else if (item.type == T_INTEGER) {
            min = max = val_int(&item);
            keyword = read_rule(rules, ++i, &item, &resolved);
            if (keyword < 0 && item.type == T_INTEGER) {
                max = val_int(&item);
                keyword = read_rule(rules, ++i, &item, &resolved);
            }
        }
        if (item.type == T_END) {
            Cell before = rule_at(rules, i - 1);
            err_raise_invalid_arg(&before);
        }
        Cell target;
        val_init_none(&target);
        uint32_t next = i + 1;
        if (keyword == K_TO || keyword == K_THRU || keyword == K_INTO) {
            read_rule(rules, next++, &target, &resolved);
            if (target.type == T_END) err_raise_invalid_arg(&item);
        }
        GcProtect held;   // a resolved rule, to the end of this step
        if (resolved) {
            gc_protect_value(&item);
            gc_protect_value(&target);
        }
        int64_t first = -1, count = 0;
        TextRule fast;
        if (in->text) fast = text_rule(&item, keyword);
        while (count < max) {
            uint32_t at = pos;
            if (skip_white) skip_spaces(in, &at);
            bool sub_broke = false;
            uint64_t runs = ParseCodeRuns;
            int64_t r = fast.kind != TextRule::NONE ? text_rule_match(in, fast, at)
                                                    : attempt(in, &item, keyword, &target, at, depth, &sub_broke);
            if (r < 0) break;
            if (count++ == 0) first = at;
            bool moved = r != pos;
            pos = (uint32_t)r;
            if (sub_broke) break;
            if (!moved) {
                // A match that consumed nothing and ran no code matches again at the same
                // place: the count is met at once instead of after up to 2147483647 tries.
                if (count >= min) break;
                if (min <= max && runs == ParseCodeRuns) {
                    count = min;
                    break;
                }
            }
        }
        if (count < min) {
            // Try the next alternative, from where this block began.
            uint32_t k = next;
            for (;; k++) {
                Cell c = rule_at(rules, k);
                if (c.type == T_END || keyword_of(&c) == K_BAR) break;
            }
            if (k >= rules->tail) return -1;
            i = k + 1;
            pos = start;
            if (TraceValues) {
                Cell rest;
                val_init_series(&rest, T_BLOCK, rules, i);
                GcProtect keep;
                gc_protect_value(&rest);
                dbg_printf("Recover: %r", &rest);
            }
            continue;
        }
        if (have_pending) {
            Cell value;
            pending_value(in, pending_set, first, pos, &value);
            ctx_word_set(&pending, &value);
        }
        i = next;
    }
    return pos;
}

static bool split_break(uint8_t b) { return lex_is_space(b) || b == '\n' || b == '\r'; }

// Bytes of the text equal to d, eight at a time: a byte of x is zero where the text has d,
// and t gets its high bit set exactly there (no borrow crosses bytes).
static uint64_t count_byte(const uint8_t* text, uint64_t length, uint8_t d) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, ones = 0x0101010101010101ull;
    uint64_t n = 0, i = 0;
    while (i + 8 <= length) {
        uint64_t block = 0;
        for (int lane = 0; lane < 31 && i + 8 <= length; lane++, i += 8) {   // the eight sums stay below 256
            uint64_t w;
            std::memcpy(&w, text + i, 8);
            uint64_t x = w ^ (ones * d);
            uint64_t t = ~(((x & low7) + low7) | x | low7);
            block += t >> 7;
        }
        n += (block * ones) >> 56;
    }
    for (; i < length; i++) n += text[i] == d;
    return n;
}

Series* parse_split(const uint8_t* text, uint64_t length, const uint8_t* delimiters, uint64_t count, uint32_t flags) {
    bool delimiter[256] = {};
    uint64_t kinds = 0;   // distinct delimiter bytes
    uint8_t only = 0;
    auto add = [&](uint8_t d) {
        if (!delimiter[d]) kinds++;
        delimiter[d] = true;
        only = d;
    };
    if (delimiters)
        for (uint64_t k = 0; k < count; k++) add(delimiters[k]);
    else {
        add((uint8_t)',');
        add((uint8_t)';');
    }
    bool all = flags & PARSE_ALL;
    bool one = kinds == 1 && all;   // the common split: one delimiter, every byte kept
    // Where an unquoted item stops: a delimiter, or without /all a blank or line break too.
    // Only the general split reads it; short texts split often, so the common one skips it.
    bool stop[256];
    if (!one)
        for (int b = 0; b < 256; b++) stop[b] = delimiter[b] || (!all && split_break((uint8_t)b));
    bool quoted = length && std::memchr(text, '"', length);
    auto item_end = [&](uint64_t i) {
        if (one) {
            const void* p = std::memchr(text + i, only, length - i);
            return p ? (uint64_t)((const uint8_t*)p - text) : length;
        }
        while (i < length && !stop[text[i]]) i++;
        return i;
    };
    // With /all and no quotes every item but a last unterminated one ends at a delimiter, so
    // the items can be counted ahead and the block made at its final size.
    uint64_t room = 16;
    if (all && !quoted && length) {
        uint64_t n = 0;
        if (kinds == 1) n = count_byte(text, length, only);
        else
            for (uint64_t i = 0; i < length; i++) n += delimiter[text[i]];
        room = n + !delimiter[text[length - 1]];
    }
    GcHold hold;   // everything made here is kept in the result
    Series* out = ser_make_block(nullptr, room);
    uint64_t i = 0;
    while (i < length) {
        if (!all) {
            while (i < length && split_break(text[i])) i++;
            if (i >= length) break;
        }
        uint64_t begin = i, end;
        if (text[i] == '"') {
            begin = ++i;
            const void* q = std::memchr(text + i, '"', length - i);
            i = q ? (uint64_t)((const uint8_t*)q - text) : length;
            end = i;
            if (i < length) i++;
        } else {
            i = end = item_end(i);
        }
        if (!all)
            while (i < length && split_break(text[i])) i++;
        if (i < length && delimiter[text[i]]) i++;
        Series* field = ser_make_string((const char*)text + begin, end - begin);
        val_init_series(ser_append_cell(out), T_STRING, field, 0);
    }
    return out;
}

// Arguments: input, rules, /all, /case.
Cell* native_parse(Context* frame, Position* pos) {
    Cell input = *arg(frame, PARSE_ARG_INPUT), rules = *arg(frame, PARSE_ARG_RULES);
    uint32_t flags = (ref_on(frame, PARSE_REF_ALL) ? PARSE_ALL : 0) | (ref_on(frame, PARSE_REF_CASE) ? PARSE_CASE : 0);
    if (input.type == T_LIST) {   // parsed as a block of its values; the frame holds it
        val_init_series(&input, T_BLOCK, list_to_block(&input), 0);
        *arg(frame, PARSE_ARG_INPUT) = input;
    }
    Series* s = val_series(&input);
    uint32_t start = val_index(&input) < s->tail ? val_index(&input) : s->tail;
    if (rules.type != T_BLOCK) {
        if (!type_is_any_string(input.type)) {
            Cell wanted, given;
            val_init_datatype(&wanted, T_STRING);
            val_init_datatype(&given, input.type);
            err_raise_arg2(ERR_EXPECT_SET, &wanted, &given);
        }
        const uint8_t* delimiters = nullptr;
        uint64_t count = 0;
        if (rules.type != T_NONE) {
            Series* d = val_series(&rules);
            uint32_t at = val_index(&rules) < d->tail ? val_index(&rules) : d->tail;
            delimiters = d->data + at;
            count = d->tail - at;
        }
        val_init_block(ResultCell, parse_split(s->data + start, s->tail - start, delimiters, count, flags));
        return ResultCell;
    }
    keywords_init();
    Series* active[PARSE_DEPTH_LIMIT + 1];
    ParseInput in{s, input.type, type_is_any_string(input.type), flags, active};
    int64_t end = -1;
    Cell error;
    bool finished = err_try([&] {
        bool broke;
        end = parse_rules(&in, val_series(&rules), val_index(&rules), start, 1, &broke);
    }, &error);
    if (!finished) {
        if (err_code(&error) <= ERR_NO_CATCH) {   // break, return, exit and throw go on outwards
            *ResultCell = error;
            return ResultCell;
        }
        err_throw(&error);
    }
    return end >= 0 && end >= s->tail ? TrueCell : FalseCell;
}
