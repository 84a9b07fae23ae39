// Loader: block and path nesting, construction syntax, script headers, markup splitting and
// syntax errors with their line context.
// Relies on scan.h for tokens, literal.h for their values, and the core's series, symbols and errors.
#include "load.h"
#include "literal.h"
#include "bootimg.h"
#include "date.h"
#include "types.h"
#include "cstr.h"
#include "eval.h"
#include "hooks.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Turns script text into nested values using one shared stack, ScanBuffer. load_block and
// load_path note the tail on entry, push each finished value above it, and at the end
// load_pop_block copies those cells into a new series and cuts the stack back. They recurse into
// each other, so an inner block is popped before its value is pushed for the outer one. Entry
// points that scan values call load_begin first, which empties the stack, so one scan must not
// start while another is under way. Block results go out through ScanResultCell, which the next
// scan overwrites; load_init has to run before any of this.
Series* ScanBuffer;
Cell* ScanResultCell;
SyntaxErrorRecord LastSyntaxError;

static int ScanNesting;   // nested blocks, parens and paths of the scan in progress

// Scope guard for one level of recursion. When the limit is passed the constructor throws, so its
// own destructor does not run; the outer guards then unwind with the counter already at 0, and the
// test in the destructor keeps it from going negative. With a limit of 10000 it is the 10001st
// open level that raises, the outermost load_block being the first.
struct ScanDepth {
    ScanDepth() {
        if (++ScanNesting > SCAN_NESTING_LIMIT) { ScanNesting = 0; err_raise(ERR_STACK_OVERFLOW); }
        eval_stack_check();
    }
    ~ScanDepth() { if (ScanNesting > 0) ScanNesting--; }
};

// Needs the root block to exist already, since both the stack and the result cell take root cells.
// Rooting keeps them alive between scans.
void load_init() {
    ScanBuffer = ser_make(256, sizeof(Cell), true);
    ser_set_tail(ScanBuffer, 0);
    mem_root_block(ScanBuffer);
    ScanResultCell = mem_root_cell();
}

// ---- syntax errors ----

// "(line N) " and the line at line_start from its first non-blank byte to its end.
static void near_text(const ScannerState* s, std::string* out) {
    // The longest head, for a ten-digit line number, is 18 characters and a NUL, so it fits.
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
    // The record is filled before any value is made, so it holds the code, both arguments and the
    // near text even if building the error object raises something else. The cells below are made
    // from its strings and not from the caller's text.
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
    // Works on a copy of the shared ErrorCell. The copy still refers to the same context, so
    // setting near through ctx changes the error that is thrown.
    Cell error = *ErrorCell;
    Context* ctx = val_context(&error);
    // The field is looked up by symbol; when the error context has none, the error is thrown
    // without its near text.
    int64_t slot = ctx_find_symbol(ctx, sym_intern("near", 4));
    if (slot > 0) val_init_string(ctx_value(ctx, (uint64_t)slot), r.near.data(), r.near.size());
    err_throw(&error);
}

// A negative token is one the scanner rejected, and its absolute value is the kind it was taken
// for. So -TOKEN_INTEGER is reported under the integer's name, and a number at or above TOKEN_MAX,
// which has no entry in token_names, as "word".
void load_syntax_error(int code, ScannerState* state, int token, const uint8_t* text, uint64_t length) {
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
static void load_push(const Cell* value, bool* newline) {
    Cell* c = ser_append_cell(ScanBuffer);
    *c = *value;
    // Markers copied along with the value are dropped, so the new-line marker depends on the flag
    // alone. Clearing the flag afterwards means that only the first value after a line break is
    // marked.
    c->markers = 0;
    if (*newline) { c->markers |= MARK_NEWLINE; *newline = false; }
}

// Cells above start become a new block; the stack is cut back.
static Series* load_pop_block(uint32_t start, bool end_newline) {
    // With start 3 and tail 5, two cells are copied to the new block and the tail returns to 3,
    // leaving the caller's own cells on top again.
    uint32_t count = ScanBuffer->tail - start;
    Series* block = ser_make_block(ser_cell(ScanBuffer, start), count);
    // The cell at index count is the block's end cell; its marker records a line break just before
    // the closer.
    if (end_newline) ser_cell(block, count)->markers |= MARK_NEWLINE;
    ser_set_tail(ScanBuffer, start);
    return block;
}

static void load_construct(ScannerState* s, Cell* out);

// One path element after a '/': stores it in out; sets *set_path when it ends a set-path.
static void load_path_element(ScannerState* s, const uint8_t* path_begin, Cell* out, bool* set_path) {
    // On entry s->end is just past the '/', because load_path has already stepped over it.
    const uint8_t* p = s->end;
    // an integer followed by ':' ends a set-path (a signed one too: x/-1: is no time), one
    // followed by '/' is another element
    const uint8_t* digits = p + (*p == '-' || *p == '+');
    const uint8_t* q = digits;
    while (lex_is_digit(*q)) q++;
    // In x/1/y the 1 is taken here and the scan stops at the next '/'. In x/-1: the sign is
    // allowed because ':' is followed by a delimiter. In x/10:30 the byte after ':' is a digit, so
    // the whole text is left to the scanner.
    if (q > digits && ((*q == '/' && digits == p) || (*q == ':' && lex_is_delimiter(q[1])))) {
        if (!lit_integer(p, (uint64_t)(q - p), out))
            load_syntax_error(ERR_INVALID, s, TOKEN_INTEGER, p, (uint64_t)(q - p));
        s->begin = p;
        s->end = q;
        // Without a colon s->end stays on the '/', which is what makes the loop in load_path go
        // on. With one, it moves past the colon and *set_path ends that loop.
        if (*q == ':') { *set_path = true; s->end = q + 1; }
        return;
    }
    int token = scan_prescan_token(s);
    if (token < 0) load_syntax_error(ERR_INVALID, s, token, s->begin, (uint64_t)(s->end - s->begin));
    switch (token) {
    case TOKEN_PAREN:
        val_init_series(out, T_PAREN, load_block(s, CLOSE_PAREN), 0);
        return;
    case TOKEN_WORD_SET: {
        // the element is a plain word, whose spelling may not hold the < or > a set-word's may
        uint64_t n = (uint64_t)(s->end - s->begin) - 1;
        // n leaves out the trailing ':', so the check and the word see only the spelling, while
        // the error text uses n + 1 to show the colon as well.
        if (std::memchr(s->begin, '<', n) || std::memchr(s->begin, '>', n))
            load_syntax_error(ERR_INVALID, s, TOKEN_WORD, s->begin, n + 1);
        *set_path = true;
        lit_word(out, T_WORD, s->begin, n);
        return;
    }
    case TOKEN_CONSTRUCT:
        load_construct(s, out);
        return;
    // None of these can be a path element. The error quotes the path from its first byte, not just
    // the offending token.
    case TOKEN_LINE: case TOKEN_END: case TOKEN_BLOCK: case TOKEN_BLOCK_END: case TOKEN_PAREN_END:
        load_syntax_error(ERR_INVALID, s, TOKEN_PATH, path_begin, (uint64_t)(s->end - path_begin));
    default:
        if (!lit_token_value(token, s->begin, (uint64_t)(s->end - s->begin), out))
            load_syntax_error(ERR_INVALID, s, token, s->begin, (uint64_t)(s->end - s->begin));
    }
}

// A word, get-word or lit-word at s->begin followed by '/': the whole path into out.
static void load_path(ScannerState* s, int first_token, Cell* out) {
    // Paths count as nesting too, since an element may be a paren or a construction that holds
    // further paths.
    ScanDepth depth;
    const uint8_t* path_begin = s->begin;
    uint32_t start = ScanBuffer->tail;
    bool no_newline = false;
    Cell first;
    const uint8_t* text = s->begin;
    uint64_t length = (uint64_t)(s->end - s->begin);
    if (!lit_token_value(first_token, text, length, &first))
        load_syntax_error(ERR_INVALID, s, first_token, text, length);
    // The first element is stored as a plain word; that the path was quoted is kept in the
    // T_LIT_PATH type of the whole series.
    if (first_token == TOKEN_WORD_LIT) first.type = T_WORD;
    load_push(&first, &no_newline);
    bool set_path = false;
    while (!set_path && *s->end == '/') {
        uint8_t after = s->end[1];
        // A '/' must be followed directly by an element, so "a/" and "a/ b" are rejected. '(' is
        // let through because a paren may be an element.
        if (after != '(' && lex_is_delimiter(after))
            load_syntax_error(ERR_INVALID, s, TOKEN_PATH, path_begin, (uint64_t)(s->end + 1 - path_begin));
        s->end++;
        Cell element;
        val_init_none(&element);
        load_path_element(s, path_begin, &element, &set_path);
        load_push(&element, &no_newline);
    }
    int type = T_PATH;
    if (first_token == TOKEN_WORD_LIT) type = T_LIT_PATH;
    else {
        // Catches a colon that no element has consumed, as in a/(b): where the scan stops right
        // after the paren. For a/b: and a/1: load_path_element has already taken the colon and set
        // the flag.
        if (!set_path && *s->end == ':') { set_path = true; s->end++; }
        if (set_path) type = T_SET_PATH;
    }
    Series* block = load_pop_block(start, false);
    val_init_series(out, type, block, 0);
}

static void load_construct(ScannerState* s, Cell* out) {
    // Kept because load_block moves s->begin; a failed construction is then reported with its full
    // text, from opener to closer.
    const uint8_t* begin = s->begin;
    Series* block = load_block(s, CLOSE_BLOCK);
    Cell spec;
    val_init_series(&spec, T_BLOCK, block, 0);
    // Words are bound before val_construct reads the spec. Without a global context the spec is
    // passed on unbound.
    if (GlobalContext) ctx_bind_global(ser_cells(block));
    if (!val_construct(out, &spec))
        load_syntax_error(ERR_INVALID, s, TOKEN_CONSTRUCT, begin, (uint64_t)(s->end - begin));
}

// Reads values until the given closer, or to the end of the text for CLOSE_TOP. The opening
// bracket must already be consumed, with s->end just past it; on return s->end is past the closer.
// Errors leave by exception with cells still on ScanBuffer, which the next load_begin clears.
Series* load_block(ScannerState* s, int closer) {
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
            // Several breaks in a row leave one marker. The continue also skips the one-value test
            // below, so leading line breaks do not count as the value.
            newline = true;
            continue;
        case TOKEN_END:
            if (closer == CLOSE_TOP) return load_pop_block(start, newline);
            missing_error(&opener, TOKEN_END, closer == CLOSE_BLOCK ? "]" : ")");
        case TOKEN_BLOCK_END:
        case TOKEN_PAREN_END: {
            int found = token == TOKEN_BLOCK_END ? CLOSE_BLOCK : CLOSE_PAREN;
            if (found == closer) return load_pop_block(start, newline);
            // Names the bracket that is lacking: a stray ']' at top level reports "[", while ']'
            // inside a paren reports ")". Here the line shown is that of the wrong closer, not the
            // opener's.
            const char* bracket = closer == CLOSE_TOP ? (found == CLOSE_BLOCK ? "[" : "(")
                                : closer == CLOSE_BLOCK ? "]" : ")";
            missing_error(s, token, bracket);
        }
        case TOKEN_BLOCK:
        case TOKEN_PAREN: {
            Cell value;
            val_init_series(&value, token == TOKEN_BLOCK ? T_BLOCK : T_PAREN,
                            load_block(s, token == TOKEN_BLOCK ? CLOSE_BLOCK : CLOSE_PAREN), 0);
            // The inner load_block has its own newline flag, so this one still tells whether a
            // break came before the opening bracket.
            load_push(&value, &newline);
            break;
        }
        case TOKEN_CONSTRUCT: {
            Cell value;
            load_construct(s, &value);
            load_push(&value, &newline);
            break;
        }
        default: {
            if (token < 0) load_syntax_error(ERR_INVALID, s, token, text, length);
            Cell value;
            val_init_none(&value);
            if ((token == TOKEN_WORD || token == TOKEN_WORD_GET || token == TOKEN_WORD_LIT) && *s->end == '/') {
                load_path(s, token, &value);
            } else {
                // The scanner stops an integer at '/', so the token is widened over further
                // slashes: from "1" to the 8 bytes of "1/2/2003". It is then converted as a date,
                // and a text such as 1/x fails as an invalid date, not as an integer.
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
                // Measured again because either branch above may have moved s->end.
                length = (uint64_t)(s->end - text);
                if (!lit_token_value(token, text, length, &value))
                    load_syntax_error(ERR_INVALID, s, token, text, length);
            }
            load_push(&value, &newline);
        }
        }
        // Tested only at top level, so a nested block or paren is read whole and counts as one
        // value.
        if (closer == CLOSE_TOP && s->one_value == SCAN_ONE_VALUE)
            return load_pop_block(start, false);
    }
}

// ---- entry points ----

// The scanner needs a NUL at the limit; texts that lack one are copied.
struct ScanText {
    // Holds the copy when one is made. text may point into this object's own string, so the object
    // must not be copied or moved, and it must outlive the ScannerState built on it. The byte at
    // t[length] is read, so the caller's buffer must extend at least that far.
    std::string copy;
    const uint8_t* text;
    ScanText(const char* t, uint64_t length) {
        if (t[length] == 0) text = (const uint8_t*)t;
        else { copy.assign(t, (size_t)length); text = (const uint8_t*)copy.c_str(); }
    }
};

static void load_begin() {
    // The depth counter is reset for the same reason as the stack.
    ser_set_tail(ScanBuffer, 0);   // an earlier failed scan may have left cells
    ScanNesting = 0;
    eval_stack_check();
}

Cell* load_source(const char* text, uint64_t length) {
    load_begin();
    ScanText source(text, length);
    ScannerState state;
    scan_state_init(&state, source.text, length);
    GcHold hold;   // new values stay unreachable until the block is made
    Series* block = load_block(&state, CLOSE_TOP);
    val_init_series(ScanResultCell, T_BLOCK, block, 0);
    return ScanResultCell;
}

// ---- script headers ----

static const uint8_t* HeaderWordBegin;   // set by load_find_script_header for the offset

// Compares the first five bytes only. A longer word that starts the same way passes here and is
// turned down by the '[' test in load_find_script_header.
static bool at_header_word(const uint8_t* p) {
    return cstr_ncompare_nocase((const char*)p, "VANTU", 5) == 0;
}

// Skips blanks, line breaks and comments, counting lines.
static const uint8_t* skip_blank_lines(ScannerState* s, const uint8_t* p) {
    // CR LF counts as one break and a lone CR or LF as one each. line and line_start are kept up
    // to date for the near text of later errors; s->begin and s->end are not touched.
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

// Returns 1 for a plain header, -1 for one inside an enclosing '[', and 0 for none. A header
// counts only when its word is the first thing on a line, or follows that '[', and is followed by
// '[' after optional blanks and comments. On success the state stands just past the header's own
// '[', ready for load_block with CLOSE_BLOCK.
int load_find_script_header(ScannerState* s) {
    const uint8_t* p = s->end;
    const uint8_t* bracket = nullptr;
    bool clean = true;   // nothing but blanks and comments so far
    for (;;) {
        p = skip_blank_lines(s, p);
        if (!*p) return 0;
        // An enclosing bracket is accepted only while nothing but blanks and comments has come
        // before it in the whole text.
        if (clean && *p == '[' && !bracket) { bracket = p++; continue; }
        if (at_header_word(p)) {
            ScannerState saved = *s;
            const uint8_t* q = skip_blank_lines(s, p + 5);
            if (*q == '[') {
                // For an embedded script the offset is that of the enclosing '[', so the bracket
                // stays part of the script.
                HeaderWordBegin = bracket ? bracket : p;
                s->begin = q;
                s->end = q + 1;
                return bracket ? -1 : 1;
            }
            *s = saved;
            p = q;   // the candidate is dropped with the rest of its line
        }
        clean = false;
        // Forgets a '[' that no header followed, so a header on a later line is taken as a plain
        // one.
        bracket = nullptr;
        p = scan_line_end(p);
    }
}

// Subtracting source.text and not text matters, as the pointer may lie in the copy; the offset is
// the same in both. HeaderWordBegin dangles once a copied source is gone.
int64_t load_script_header_offset(const char* text, uint64_t length) {
    ScanText source(text, length);
    ScannerState state;
    scan_state_init(&state, source.text, length);
    if (!load_find_script_header(&state)) return -1;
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

// tuple is null when the word stands alone. Tovel must then still be present, while the other
// words pass without a check. Where a version hook reports failure there is nothing to compare,
// and the requirement passes.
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
        // When found is 2, the system version replaces the one the component hook gave.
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
    // The product only names the requirement in the error, so none will do if it is unknown.
    if (!Hooks.system_product(&product)) val_init_none(&product);
    needs_at_least(&have, tuple, &product);
}

static Cell* NeedsResultCell;

// Returns a shared cell: unset when all needs are met, or the error value when one is not.
// Checking stops at the first unmet need, and errors with another code are thrown on. In a block,
// a word directly followed by a tuple is one requirement, a tuple by itself is about the system
// version, and values of other types are passed over.
Cell* load_check_needs(const Cell* needs) {
    // Made once and reused, because root cells are limited in number and are not given back.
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
                    // Looking one cell ahead stays inside the block, since at worst it meets the
                    // end cell. The extra step keeps the tuple from being checked a second time as
                    // a system version.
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

// Returns the field's own cell, so a write through it changes the header object. Null means that
// the value is no object or has no such field.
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
    // Stored before the needs are checked, so the caller has the header even when false is
    // returned.
    if (header_slot) *header_slot = header;
    if (Cell* needs = header_field(&header, "Needs")) {
        Cell* result = load_check_needs(needs);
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

Cell* load_script(const char* text, uint64_t length, Cell* header_slot, bool header_required, Cell* mode) {
    int m = mode ? val_int(mode) : 0;
    load_begin();
    ScanText source(text, length);
    ScannerState state;
    scan_state_init(&state, source.text, length);
    GcHold hold;
    int closer = CLOSE_TOP;
    if (m != SCAN_MODE_ONE && m != SCAN_MODE_NO_HEADER) {
        ScannerState start = state;
        int found = load_find_script_header(&state);
        if (!found) {
            if (header_required) err_raise(ERR_HEADER);
            // The search has advanced the line count, so the state is put back and the whole text
            // is scanned as the body.
            state = start;
        } else {
            Series* header_block = load_block(&state, CLOSE_BLOCK);
            if (GlobalContext) ctx_bind_global(ser_cells(header_block));
            if (!header_made(header_block, header_slot, text, length)) return ScanResultCell;
            if (m == SCAN_MODE_HEADER) {
                val_init_series(ScanResultCell, T_BLOCK, ser_make_block(nullptr, 0), 0);
                // The offset just past the header's closing bracket, where the body begins.
                val_init_integer(mode, (int32_t)(state.end - source.text));
                return ScanResultCell;
            }
            if (found < 0) closer = CLOSE_BLOCK;   // embedded: the body ends with the enclosing block
        }
    }
    if (m == SCAN_MODE_ONE) state.one_value = SCAN_ONE_VALUE;
    Series* body = load_block(&state, closer);
    ser_cell(body, body->tail)->markers |= MARK_NEWLINE;
    val_init_series(ScanResultCell, T_BLOCK, body, 0);
    if (mode) {
        bool scanned = body->tail > 0;
        // In one-value mode the offset lets the caller go on from there: for "1 2" the result is
        // [1] and the offset 1. It is 0 when nothing was scanned, which tells the caller to stop.
        val_init_integer(mode, (m == SCAN_MODE_NO_HEADER || !scanned) ? 0 : (int32_t)(state.end - source.text));
    }
    return ScanResultCell;
}

// ---- pre-scanned scripts ----

void load_script_parts(const char* text, uint64_t length, Cell* header_block, Cell* body, void (*after_header)()) {
    load_begin();
    ScanText source(text, length);
    ScannerState state;
    scan_state_init(&state, source.text, length);
    GcHold hold;
    int found = load_find_script_header(&state);
    if (!found) err_raise(ERR_HEADER);
    val_init_series(header_block, T_BLOCK, load_block(&state, CLOSE_BLOCK), 0);
    if (after_header) after_header();
    // When the header was found inside an enclosing '[', the body has to end at the matching ']';
    // otherwise it runs to the end of the text.
    Series* s = load_block(&state, found < 0 ? CLOSE_BLOCK : CLOSE_TOP);
    ser_cell(s, s->tail)->markers |= MARK_NEWLINE;
    val_init_series(body, T_BLOCK, s, 0);
}

Cell* load_image_script(const uint8_t* data, uint64_t size, Cell* header_slot, bool bind_body,
                        std::vector<Cell*>* function_words) {
    ImageReader r;
    if (!bootimg_open(&r, data, (size_t)size)) return nullptr;
    GcHold hold;
    Cell block;
    if (r.has_header) {
        if (!bootimg_section(&r, &block)) return nullptr;
        if (GlobalContext) ctx_bind_global(ser_cells(val_series(&block)));
        if (!header_made(val_series(&block), header_slot, nullptr, 0)) return ScanResultCell;
    }
    // Set only after the header section has been read, so it affects the body alone.
    r.bind_global = bind_body && GlobalContext;
    if (r.bind_global) r.function_words = function_words;
    // ScanResultCell is written only once the body has been read and bootimg_done agrees. A null
    // return can still come after header_slot has been filled.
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
    load_push(&value, &no_newline);
}

// Splits text into strings and tags, so "a<b>c" gives "a", the tag b and "c". It works from the
// length alone and does not use the scanner. Tags are stored without their angle brackets.
Series* load_markup_split(const char* text, uint64_t length) {
    load_begin();
    GcHold hold;
    const uint8_t* p = (const uint8_t*)text;
    const uint8_t* end = p + length;
    const uint8_t* run = p;   // start of the current text run
    while (p < end) {
        if (*p != '<' || p + 1 >= end) { p++; continue; }
        uint8_t n = p[1];
        bool letter = (n >= 'A' && n <= 'Z') || (n >= 'a' && n <= 'z');
        // A '<' not followed by a letter, '!', '/' or '?' is ordinary text, as in "a < b".
        if (!letter && n != '!' && n != '/' && n != '?') { p++; continue; }
        const uint8_t* q;
        if (end - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            q = p + 4;
            while (q + 2 < end && std::memcmp(q, "-->", 3) != 0) q++;
            // Puts q on the '>' of the closing "-->", where the other branch leaves it too, so
            // both share the code below: "<!--x-->" becomes the tag !--x--. Quotes have no effect
            // inside a comment.
            q = (q + 2 < end) ? q + 2 : end;
        } else {
            uint8_t quote = 0;
            for (q = p + 1; q < end; q++) {
                // A '>' between quotes does not end the tag, as in <a t="x>y">, and only the quote
                // character that opened the text closes it.
                if (quote) { if (*q == quote) quote = 0; }
                else if (*q == '"' || *q == '\'') quote = *q;
                else if (*q == '>') break;
            }
        }
        if (q >= end) {   // ends inside a tag: what follows its '<' is text
            if (p > run) markup_push(T_STRING, run, (uint64_t)(p - run));
            markup_push(T_STRING, p + 1, (uint64_t)(end - p - 1));
            // Keeps the push after the loop from adding the same text again.
            run = end;
            break;
        }
        if (p > run) markup_push(T_STRING, run, (uint64_t)(p - run));
        markup_push(T_TAG, p + 1, (uint64_t)(q - p - 1));
        p = run = q + 1;
    }
    if (run < end) markup_push(T_STRING, run, (uint64_t)(end - run));
    return load_pop_block(0, false);
}
