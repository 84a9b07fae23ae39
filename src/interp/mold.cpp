// The molder's dispatch: the mold and form tables by datatype, words and constants, blocks with
// new-line markers and indentation, objects, functions, images, the cycle guard and printing.
// Relies on mold_local.h, the mold stack (memory.h), contexts and symbols; prints through the host.
#include <cstring>
#include "date.h"
#include "debug.h"
#include "error.h"
#include "eval.h"
#include "mold_local.h"
#include "hooks.h"
#include "host.h"
#include "list.h"
#include "scan.h"
#include "symbol.h"
#include "types.h"


static int MoldIndent;      // indentation level: four spaces each
static int MoldDepth;       // renderers under way

// Restores the mold stack and the indentation level when a renderer ends, also by an unwind,
// so an error raised halfway leaves no stale entry behind for the next mold.
struct MoldFrame {
    uint32_t stack_tail;
    int indent;
    MoldFrame() : stack_tail(MoldStack->tail), indent(MoldIndent) { MoldDepth++; }
    ~MoldFrame() {
        if (MoldStack->tail > stack_tail) ser_set_tail(MoldStack, stack_tail);
        MoldIndent = indent;
        MoldDepth--;
    }
};

void mold_reset() {
    if (MoldDepth) return;
    ser_set_tail(MoldStack, 0);
    MoldIndent = 0;
}

static bool mold_stack_has_series(const Series* s) {
    for (uint32_t i = 0; i < MoldStack->tail; i++) {
        const Cell* c = ser_cell(MoldStack, i);
        if (type_is_any_block(val_type(c)) && val_series(c) == s) return true;
    }
    return false;
}

static bool mold_stack_has_context(const Context* ctx) {
    for (uint32_t i = 0; i < MoldStack->tail; i++) {
        const Cell* c = ser_cell(MoldStack, i);
        if ((val_is(c, T_OBJECT) || val_is(c, T_PORT)) && val_context(c) == ctx) return true;
    }
    return false;
}

static void mold_stack_push(const Cell* v) { *ser_append_cell(MoldStack) = *v; }

static void mold_line_break(Series* out, const MoldOptions* o) {
    mold_out_byte(out, '\n');
    if (mold_opt_flat(o)) return;
    for (int i = 0; i < MoldIndent; i++) mold_out_text(out, "    ");
}

static void mold_symbol(Series* out, uint32_t symbol) {
    if (symbol == 0 || symbol >= SymbolEntries->tail) {
        mold_out_byte(out, '?');        // a word of no symbol: never written by the loader
        return;
    }
    Series* spelling = sym_spelling(symbol);
    mold_out_bytes(out, spelling->data, spelling->tail);
}

static const Cell* mold_checked_cell(const Series* s, uint32_t i, int location) {
    const Cell* c = ser_cell(s, i);
    if (val_type(c) >= T_MAX) dbg_panic_datatype(c, location);
    return c;
}

// ---- constants, words, datatypes ----

static void mold_unset(const Cell*, Series* out, const MoldOptions* o) {
    mold_out_text(out, mold_opt_all(o) ? "#[unset!]" : "unset");
}

static void mold_none(const Cell*, Series* out, const MoldOptions* o) {
    mold_out_text(out, mold_opt_all(o) ? "#[none]" : "none");
}

static void form_none(const Cell*, Series* out, const MoldOptions*) { mold_out_text(out, "none"); }

static void mold_logic(const Cell* v, Series* out, const MoldOptions* o) {
    if (mold_opt_all(o)) mold_out_text(out, val_logic(v) ? "#[true]" : "#[false]");
    else mold_out_text(out, val_logic(v) ? "true" : "false");
}

static void form_logic(const Cell* v, Series* out, const MoldOptions*) {
    mold_out_text(out, val_logic(v) ? "true" : "false");
}

static void mold_integer(const Cell* v, Series* out, const MoldOptions*) {
    mold_out_int(out, val_int(v));
}

static void mold_datatype(const Cell* v, Series* out, const MoldOptions* o) {
    uint64_t n = v->p.dtype.number;
    const char* name = n < T_MAX ? type_names[n] : "datatype";
    if (mold_opt_all(o)) mold_out_text(out, "#[datatype! ");
    mold_out_text(out, name);
    mold_out_byte(out, '!');
    if (mold_opt_all(o)) mold_out_byte(out, ']');
}

static void form_datatype(const Cell* v, Series* out, const MoldOptions*) {
    uint64_t n = v->p.dtype.number;
    mold_out_text(out, n < T_MAX ? type_names[n] : "datatype");
}

static void mold_word(const Cell* v, Series* out, const MoldOptions*) {
    switch (val_type(v)) {
    case T_GET_WORD: mold_out_byte(out, ':'); break;
    case T_LIT_WORD: mold_out_byte(out, '\''); break;
    case T_REFINEMENT: mold_out_byte(out, '/'); break;
    }
    mold_symbol(out, val_word_sym(v));
    if (val_is(v, T_SET_WORD)) mold_out_byte(out, ':');
}

static void form_word(const Cell* v, Series* out, const MoldOptions*) {
    mold_symbol(out, val_word_sym(v));
}

static void mold_event(const Cell*, Series*, const MoldOptions*) {}

// ---- blocks ----

// The word < (also as '< and :<) is a word only before whitespace: before a closer or a slash
// it starts a tag.
static bool mold_is_lone_less(const Cell* c) {
    return (val_is(c, T_WORD) || val_is(c, T_GET_WORD) || val_is(c, T_LIT_WORD)) &&
           std::strcmp(sym_name(val_word_sym(c)), "<") == 0;
}

enum BlockBrackets { BRACKETS_NONE, BRACKETS_BLOCK, BRACKETS_PAREN, BRACKETS_PATH };

static void mold_block_contents(const Cell* v, uint32_t index, BlockBrackets brackets, Series* out,
                                const MoldOptions* o) {
    Series* s = val_series(v);
    if (index > s->tail) err_raise(ERR_PAST_END);
    static const char* const openers[] = { "", "[", "(", "" };
    static const char* const closers[] = { "", "]", ")", "" };
    bool bracketed = brackets == BRACKETS_BLOCK || brackets == BRACKETS_PAREN;

    if (mold_stack_has_series(s)) {
        mold_out_text(out, openers[brackets]);
        mold_out_text(out, brackets == BRACKETS_PATH ? "/..." : "...");
        mold_out_text(out, closers[brackets]);
        return;
    }
    MoldFrame frame;
    mold_stack_push(v);

    if (bracketed) {
        mold_out_text(out, openers[brackets]);
        MoldIndent++;
    }
    bool any_line = false;
    for (uint32_t i = index; i < s->tail; i++) {
        const Cell* c = mold_checked_cell(s, i, 1);
        if (val_newline(c) && brackets != BRACKETS_PATH) {   // a break inside a path would split it
            mold_line_break(out, o);
            any_line = true;
        }
        // a file token would run on over the path's slashes and colon
        if (brackets == BRACKETS_PATH && val_is(c, T_FILE)) mold_render_file_quoted(c, out, o);
        else mold_value(c, out, o);
        if (i + 1 < s->tail) mold_out_byte(out, brackets == BRACKETS_PATH ? '/' : ' ');
    }
    if (bracketed) {
        MoldIndent--;
        if (any_line || val_newline(ser_cell(s, s->tail))) mold_line_break(out, o);
        else if (index < s->tail && mold_is_lone_less(ser_cell(s, s->tail - 1))) mold_out_byte(out, ' ');
        mold_out_text(out, closers[brackets]);
    }
}

// #[block![a b]2]: the values from the head, then the index + 1 when not at the head.
static void mold_block_construct(const Cell* v, Series* out, const MoldOptions* o, bool index_always) {
    uint32_t index = val_index(v);
    if (index > val_series(v)->tail) err_raise(ERR_PAST_END);
    mold_out_text(out, "#[");
    mold_out_text(out, type_names[val_type(v)]);
    mold_out_byte(out, '!');
    mold_block_contents(v, 0, BRACKETS_BLOCK, out, o);
    if (index || index_always) mold_out_int(out, (int64_t)index + 1);
    mold_out_byte(out, ']');
}

static void mold_block(const Cell* v, Series* out, const MoldOptions* o) {
    if (mold_opt_all(o) && val_index(v)) {
        mold_block_construct(v, out, o, false);
        return;
    }
    mold_block_contents(v, val_index(v), val_is(v, T_PAREN) ? BRACKETS_PAREN : BRACKETS_BLOCK, out, o);
}

// A word in a path must scan back as that one word: a set-word's spelling may hold what a
// word's may not (a>b:), and the words /, // and < would run into the slashes.
static bool path_word_writable(const Cell* c) {
    const char* name = sym_name(val_word_sym(c));
    uint64_t n = std::strlen(name);
    if (n == 0 || std::strchr(name, '/') || mold_is_lone_less(c)) return false;
    ScannerState state;
    scan_state_init(&state, (const uint8_t*)name, n);
    return scan_prescan_token(&state) == TOKEN_WORD && state.end == (const uint8_t*)name + n;
}

// Whether the path syntax gives this path back: at least two elements, a word first (or a
// get-word, but not in a lit-path), and elements whose tokens do not begin with a delimiter
// (a string or block cannot follow a slash) and end at a slash or at the colon of a set-path.
// Paths made from blocks may hold anything.
static bool path_writable(const Cell* v) {
    Series* s = val_series(v);
    if (s->tail < 2) return false;
    const Cell* first = ser_cell(s, 0);
    if (val_is(first, T_WORD) && !path_word_writable(first)) return false;
    if (!val_is(first, T_WORD) && !(val_is(first, T_GET_WORD) && !val_is(v, T_LIT_PATH))) return false;
    for (uint32_t i = 1; i < s->tail; i++) {
        const Cell* c = ser_cell(s, i);
        if ((val_is(c, T_WORD) && !path_word_writable(c)) || mold_is_lone_less(c)) return false;
        bool last_of_set = i + 1 == s->tail && val_is(v, T_SET_PATH);
        switch (val_type(c)) {
        case T_WORD: case T_INTEGER: case T_PAREN: case T_FILE: case T_CHAR: case T_TAG: case T_BINARY:
            break;
        case T_GET_WORD: case T_LIT_WORD: case T_DECIMAL: case T_MONEY: case T_TIME: case T_PAIR:
        case T_TUPLE: case T_ISSUE: case T_EMAIL:
            if (last_of_set) return false;   // the colon would join the token
            break;
        case T_DATE:
            if (last_of_set || date_has_time(c)) return false;   // a time splits off
            break;
        default:
            return false;
        }
    }
    return true;
}

static void mold_path(const Cell* v, Series* out, const MoldOptions* o) {
    if (mold_opt_all(o) && (val_index(v) || !path_writable(v))) {
        mold_block_construct(v, out, o, false);
        return;
    }
    if (val_is(v, T_LIT_PATH)) mold_out_byte(out, '\'');
    mold_block_contents(v, val_index(v), BRACKETS_PATH, out, o);
    if (val_is(v, T_SET_PATH)) mold_out_byte(out, ':');
}

static void mold_hash(const Cell* v, Series* out, const MoldOptions* o) {
    if (mold_opt_all(o)) {
        mold_block_construct(v, out, o, false);
        return;
    }
    mold_out_text(out, "make hash! ");
    mold_block_contents(v, val_index(v), BRACKETS_BLOCK, out, o);
}

static void form_block_contents(const Cell* v, uint32_t index, Series* out, const MoldOptions* o) {
    Series* s = val_series(v);
    if (index > s->tail) err_raise(ERR_PAST_END);
    if (mold_stack_has_series(s)) {
        mold_out_text(out, "...");
        return;
    }
    MoldFrame frame;
    mold_stack_push(v);
    for (uint32_t i = index; i < s->tail; i++) {
        if (i > index && out->tail && mold_last_byte(out) != '\n') mold_out_byte(out, ' ');
        mold_form_value(mold_checked_cell(s, i, 2), out, o);
    }
}

static void form_block(const Cell* v, Series* out, const MoldOptions* o) {
    form_block_contents(v, val_index(v), out, o);
}

// ---- lists: value cells reached through {next, prev} nodes; node n holds value n - 2 ----

static const ListNode* list_nodes(const Cell* v) { return (const ListNode*)v->p.ser.extra->data; }

// Calls fn (node, value) from the node to the end; node numbers are bounded by the series.
template <class F> static void list_walk(const Cell* v, uint32_t node, F&& fn) {
    const ListNode* nodes = list_nodes(v);
    uint32_t limit = v->p.ser.extra->tail;
    Series* values = val_series(v);
    for (uint32_t steps = 0; node >= 2 && node < limit && node - 2 < values->tail && steps < limit; steps++) {
        fn(node, mold_checked_cell(values, node - 2, 3));
        node = (uint32_t)nodes[node].next;
    }
}

// A position on a removed node would walk the free nodes: past-end, as for the other actions.
static void list_check_position(const Cell* v) {
    uint32_t position = (uint32_t)v->p.ser.index;
    if (position >= 2 && position < v->p.ser.extra->tail && list_nodes(v)[position].prev == -1)
        err_raise(ERR_PAST_END);
}

static void mold_list(const Cell* v, Series* out, const MoldOptions* o) {
    list_check_position(v);
    bool all = mold_opt_all(o);
    if (mold_stack_has_series(val_series(v))) {
        mold_out_text(out, all ? "#[list![...]]" : "make list! [...]");
        return;
    }
    MoldFrame frame;
    mold_stack_push(v);
    uint32_t position = (uint32_t)v->p.ser.index;
    mold_out_text(out, all ? "#[list![" : "make list! [");
    // under /all the values from the head and then the 1-based place of the position,
    // counted in values (the tail is count + 1); nothing for a list at its head
    uint32_t count = 0, place = 0;
    bool less_last = false;
    list_walk(v, all ? list_nodes(v)[0].next : position, [&](uint32_t node, const Cell* c) {
        if (count) mold_out_byte(out, ' ');
        if (node == position) place = count + 1;
        mold_value(c, out, o);
        less_last = mold_is_lone_less(c);
        count++;
    });
    if (less_last) mold_out_byte(out, ' ');
    mold_out_byte(out, ']');
    if (all) {
        if (!place) place = count + 1;
        if (place > 1) mold_out_int(out, place);
        mold_out_byte(out, ']');
    }
}

static void form_list(const Cell* v, Series* out, const MoldOptions* o) {
    list_check_position(v);
    if (mold_stack_has_series(val_series(v))) {
        mold_out_text(out, "...");
        return;
    }
    MoldFrame frame;
    mold_stack_push(v);
    bool first = true;
    list_walk(v, (uint32_t)v->p.ser.index, [&](uint32_t, const Cell* c) {
        if (!first) mold_out_byte(out, ' ');
        first = false;
        mold_form_value(c, out, o);
    });
}

// ---- objects and ports ----

static void mold_object(const Cell* v, Series* out, const MoldOptions* o) {
    bool all = mold_opt_all(o);
    bool port = val_is(v, T_PORT);
    if (all) mold_out_text(out, port ? "#[port! [" : "#[object! [");
    else mold_out_text(out, port ? "make port! [" : "make object! [");
    Context* ctx = val_context(v);
    if (mold_stack_has_context(ctx)) {
        mold_out_text(out, all ? "...]]" : "...]");
        return;
    }
    MoldFrame frame;
    mold_stack_push(v);
    MoldIndent++;
    for (uint32_t i = 1; i < ctx_slots(ctx); i++) {
        mold_line_break(out, o);
        mold_symbol(out, ctx_key(ctx, i)->p.key.symbol);
        mold_out_text(out, ": ");
        const Cell* value = ctx_value(ctx, i);
        if (!all && val_is(value, T_WORD)) mold_out_byte(out, '\'');
        mold_value(value, out, o);
    }
    MoldIndent--;
    mold_line_break(out, o);
    mold_out_byte(out, ']');
    if (all) mold_out_byte(out, ']');
}

static void form_object(const Cell* v, Series* out, const MoldOptions*) {
    Context* ctx = val_context(v);
    if (mold_stack_has_context(ctx)) {
        mold_out_text(out, "...]");
        return;
    }
    MoldFrame frame;
    mold_stack_push(v);
    for (uint32_t i = 1; i < ctx_slots(ctx); i++) {
        mold_symbol(out, ctx_key(ctx, i)->p.key.symbol);
        mold_out_text(out, ": ");
        mold_value(ctx_value(ctx, i), out, nullptr);
        mold_out_byte(out, '\n');
    }
}

// ---- functions, structs, images ----

static void mold_series_block(Series* s, Series* out, const MoldOptions* o) {
    Cell block;
    val_init_series(&block, T_BLOCK, s, 0);
    mold_block_contents(&block, 0, BRACKETS_BLOCK, out, o);
}

static void mold_function(const Cell* v, Series* out, const MoldOptions* o) {
    bool all = mold_opt_all(o);
    mold_out_text(out, all ? "#[function! " : "func ");
    mold_series_block(v->p.fn.spec, out, all ? o : nullptr);
    mold_series_block(v->p.fn.body, out, all ? o : nullptr);
    if (all) mold_out_byte(out, ']');
}

// The struct datatype's layer renders it; until that layer is in, feature-na.
static void mold_struct(const Cell* v, Series* out, const MoldOptions* o) { Hooks.mold_struct(v, out, o); }

// The header holds width, height and the transparency flags word (top byte 1 opaque, 2 not).
static bool mold_image_transparent(const Cell* v, int64_t width, int64_t height) {
    uint32_t flags = ((const uint32_t*)v->p.ser.extra->data)[2] >> 24;
    if (flags == 1) return false;
    if (flags == 2) return true;
    const uint32_t* pixels = (const uint32_t*)val_series(v)->data;
    int64_t count = width * height;
    if (count > val_series(v)->tail) count = val_series(v)->tail;
    for (int64_t i = 0; i < count; i++)
        if (pixels[i] >> 24) return true;
    return false;
}

static void mold_image(const Cell* v, Series* out, const MoldOptions* o) {
    static const char hex[17] = "0123456789ABCDEF";
    const int32_t* header = (const int32_t*)v->p.ser.extra->data;
    int64_t width = header[0] > 0 ? header[0] : 0, height = header[1] > 0 ? header[1] : 0;
    Series* s = val_series(v);
    uint32_t index = val_index(v) < s->tail ? val_index(v) : s->tail;
    // Serialized, every pixel is written and then the position, as for other series.
    uint32_t position = 0;
    if (mold_opt_all(o)) {
        position = index;
        index = 0;
    }
    const uint32_t* pixels = (const uint32_t*)s->data;
    uint64_t count = s->tail - index;

    mold_out_text(out, mold_opt_all(o) ? "#[image! " : "make image! [");
    mold_out_int(out, header[0]);
    mold_out_byte(out, 'x');
    mold_out_int(out, header[1]);
    mold_out_text(out, " #{");
    ser_reserve(out, count * 6 + count / 10 + 16);
    for (uint64_t i = 0; i < count; i++) {
        if (i % 10 == 0) mold_out_byte(out, '\n');
        uint32_t p = pixels[index + i];
        uint8_t text[6];
        for (int k = 0; k < 6; k++) text[k] = (uint8_t)hex[(p >> (20 - 4 * k)) & 15];
        mold_out_bytes(out, text, 6);
    }
    if (mold_image_transparent(v, width, height)) {
        mold_out_text(out, "\n} #{");
        for (uint64_t i = 0; i < count; i++) {
            if (i % 10 == 0) mold_out_byte(out, '\n');
            uint32_t t = pixels[index + i] >> 24;
            uint8_t text[2] = { (uint8_t)hex[t >> 4], (uint8_t)hex[t & 15] };
            mold_out_bytes(out, text, 2);
        }
    }
    mold_out_text(out, "\n}");
    if (position) {
        mold_out_byte(out, ' ');
        mold_out_int(out, (int64_t)position + 1);
    }
    mold_out_byte(out, ']');
}

// ---- the tables ----

static MoldRenderer MoldTable[T_MAX];
static MoldRenderer FormTable[T_MAX];

static void mold_tables_fill() {
    MoldRenderer* m = MoldTable;
    MoldRenderer* f = FormTable;
    m[T_UNSET] = mold_unset;
    m[T_DATATYPE] = mold_datatype;          f[T_DATATYPE] = form_datatype;
    m[T_FUNCTION] = mold_function;
    m[T_OBJECT] = m[T_PORT] = mold_object;  f[T_OBJECT] = f[T_PORT] = form_object;
    m[T_STRUCT] = f[T_STRUCT] = mold_struct;
    for (int t = T_WORD; t <= T_REFINEMENT; t++) { m[t] = mold_word; f[t] = form_word; }
    m[T_NONE] = mold_none;                  f[T_NONE] = form_none;
    m[T_LOGIC] = mold_logic;                f[T_LOGIC] = form_logic;
    m[T_INTEGER] = f[T_INTEGER] = mold_integer;
    m[T_DECIMAL] = f[T_DECIMAL] = mold_render_decimal;
    m[T_MONEY] = f[T_MONEY] = mold_render_money;
    m[T_TIME] = f[T_TIME] = mold_render_time;
    m[T_DATE] = f[T_DATE] = mold_render_date;
    m[T_CHAR] = mold_render_char;           f[T_CHAR] = mold_form_char;
    m[T_PAIR] = f[T_PAIR] = mold_render_pair;
    m[T_EVENT] = f[T_EVENT] = mold_event;
    m[T_TUPLE] = f[T_TUPLE] = mold_render_tuple;
    m[T_BITSET] = f[T_BITSET] = mold_render_bitset;
    m[T_STRING] = mold_render_string;       f[T_STRING] = mold_form_text;
    m[T_ISSUE] = mold_render_issue;         f[T_ISSUE] = mold_form_text;
    m[T_BINARY] = f[T_BINARY] = mold_render_binary;
    m[T_FILE] = mold_render_file;           f[T_FILE] = mold_form_text;
    m[T_EMAIL] = mold_render_email;         f[T_EMAIL] = mold_form_text;
    m[T_URL] = mold_render_url;             f[T_URL] = mold_form_text;
    m[T_TAG] = mold_render_tag;          f[T_TAG] = mold_form_tag;
    m[T_IMAGE] = f[T_IMAGE] = mold_image;
    m[T_BLOCK] = m[T_PAREN] = mold_block;   f[T_BLOCK] = f[T_PAREN] = form_block;
    m[T_PATH] = m[T_SET_PATH] = m[T_LIT_PATH] = f[T_PATH] = f[T_SET_PATH] = f[T_LIT_PATH] = mold_path;
    m[T_HASH] = mold_hash;                  f[T_HASH] = form_block;
    m[T_LIST] = mold_list;                  f[T_LIST] = form_list;
}

static Series* mold_dispatch(const Cell* value, Series* out, const MoldOptions* o, bool form) {
    eval_stack_check();
    if (!MoldTable[T_NONE]) mold_tables_fill();
    if (!out) out = ser_make(64, 1, true);
    int t = val_type(value);
    if (t >= T_MAX) dbg_panic_datatype(value, 0);
    MoldRenderer r = form ? FormTable[t] : MoldTable[t];
    if (r) {
        MoldFrame frame;
        r(value, out, o);
    } else if (form) {
        mold_out_byte(out, '?');
        mold_out_text(out, type_names[t]);
        mold_out_byte(out, '?');
    } else {
        mold_out_text(out, type_names[t]);
    }
    return out;
}

Series* mold_value(const Cell* value, Series* out, const MoldOptions* options) {
    return mold_dispatch(value, out, options, false);
}

Series* mold_form_value(const Cell* value, Series* out, const MoldOptions* options) {
    return mold_dispatch(value, out, options, true);
}

Series* mold_block_only(const Cell* block, Series* out, const MoldOptions* options) {
    eval_stack_check();
    if (!MoldTable[T_NONE]) mold_tables_fill();
    if (!out) out = ser_make(64, 1, true);
    if (!type_is_any_block(val_type(block)) || val_is(block, T_LIST)) return mold_value(block, out, options);
    MoldFrame frame;
    mold_block_contents(block, val_index(block), BRACKETS_NONE, out, options);
    return out;
}

// ---- printing ----

// Writes the text piece by piece between NUL bytes, so a NUL inside is left out.
static void mold_write_console(const Series* text) {
    const char* p = (const char*)text->data;
    uint64_t n = text->tail, start = 0;
    for (uint64_t i = 0; i <= n; i++) {
        if (i == n || p[i] == 0) {
            if (i > start) Host.write_output(p + start, i - start);
            start = i + 1;
        }
    }
}

static void mold_cut(Series* text, uint64_t limit) {
    if (limit && text->tail > limit) {
        ser_set_tail(text, (uint32_t)limit);
        mold_out_text(text, "...");
    }
}

void mold_print(const Cell* value, uint64_t limit, bool mold) {
    mold_reset();
    Series* text = ser_make(64, 1, true);
    GcProtect keep;
    gc_protect_series(text);
    if (mold) mold_value(value, text, nullptr);
    else mold_form_value(value, text, nullptr);
    mold_cut(text, limit);
    mold_write_console(text);
}

void mold_print_line(const Cell* value, uint64_t limit, bool mold) {
    mold_print(value, limit, mold);
    Host.write_output("\n", 1);
}

static void mold_debug_hook(Series* out, const Cell* value, bool form) {
    if (form) mold_form_value(value, out, nullptr);
    else mold_value(value, out, nullptr);
}

void mold_init() {
    mold_tables_fill();
    Hooks.debug_mold = mold_debug_hook;
}

// Linked in, the molder serves the formatter even before boot calls mold_init.
