// C paths for append, repend, join, rejoin, func and replace (whose code is fast_replace.cpp): a
// call of the boot-time function whose body and body words are as at boot runs C code instead;
// and the bodies closure gives its functions.
// Relies on the handlers and natives the bodies name, the insert engine's plain entry, eval.cpp's
// eval_reduce_block and counters, and function.cpp's func_make and func_apply_taken.
#include "fast.h"
#include <cstring>
#include <string>
#include "eval_step.h"
#include "fast_replace.h"
#include "function.h"
#include "hash.h"
#include "mold.h"
#include "natives_control.h"
#include "natives_core.h"
#include "natives_load.h"
#include "series_actions.h"
#include "types.h"
#include "interp/boot_slots_core.h"

Series* FastBodies[FAST_MAX];

enum { FAST_SERIES = 64, FAST_WORDS = 32, FAST_CALLS = 4 };

// One row: the function, the body and the spec as at boot (each block of them with its cells
// copied, each word of the body bound outside the function's frame with its value then), and the
// calls the C path makes. The spec counts too: the call protocol reads its type blocks and
// attributes, and a C path calls other rows without it.
struct FastRow {
    const char* name;
    Cell* function;      // rooted copy of the function value: keeps the body alive
    Cell* snapshot;      // rooted block: the copied cells of every block, then the word values
    Cell* calls[FAST_CALLS];    // rooted copies of the actions and natives the C path calls
    Cell* frames[FAST_CALLS];   // rooted private frames of those (their handlers evaluate nothing)
    Series* branch[2];   // the blocks either evaluates: append, repend: plain, /only; join, rejoin: copy, form
    bool direct;         // append: the calls are head, insert and tail: strings and blocks skip frames
    Series* blocks[FAST_SERIES];   // the body's blocks, then the spec's
    uint32_t block_start[FAST_SERIES], block_tail[FAST_SERIES];
    bool block_path[FAST_SERIES];
    uint32_t block_count, body_blocks;
    Context* word_context[FAST_WORDS];
    uint32_t word_index[FAST_WORDS], word_start;
    uint32_t word_count;
    Context* one_context;   // every word's context when they share one (the usual), else null
    uint32_t top_index;     // the highest of their indexes
    // Set once a script may hold or write one of the body's blocks, or of the spec's (see
    // word_by_word for where): from then on every call compares those with the snapshot.
    // Until then no script can reach them.
    uint8_t reached;   // REACHED_BODY, REACHED_SPEC
    // A word-by-word run with the words as at boot hands the blocks to boot natives alone (see
    // word_by_word); false for rows that hand one to a function or to a word read late.
    bool quiet;
};
static FastRow FastRows[FAST_MAX];
enum : uint8_t { REACHED_BODY = 1, REACHED_SPEC = 2 };

// func's C path needs its row and throw-on-error's ready: when both rows' words share one
// context, their slots and values as at boot are kept as one list, compared in one pass.
struct FuncWords {
    Context* context;   // null: each row is checked by itself
    uint32_t top_index, count;
    uint32_t index[FAST_WORDS * 2];
    Cell* expected;     // rooted block: the values, in the order of index
};
static FuncWords FuncCheck;

// Copies the cells of a body block and of the blocks within it into the snapshot.
static bool take_blocks(FastRow* row, Series* s, bool path, Series* snap, int depth) {
    if (depth > 8 || row->block_count == FAST_SERIES) return false;
    uint32_t n = row->block_count++;
    row->blocks[n] = s;
    s->flags |= SER_FAST_PART;
    row->block_path[n] = path;
    row->block_start[n] = snap->tail;
    row->block_tail[n] = s->tail;
    for (uint32_t i = 0; i < s->tail; i++) *ser_append_cell(snap) = *ser_cell(s, i);
    for (uint32_t i = 0; i < s->tail; i++) {
        Cell* c = ser_cell(s, i);
        if (type_is_block_like(c->type) && !take_blocks(row, val_series(c), c->type >= T_PATH, snap, depth + 1))
            return false;
    }
    return true;
}

// What each outside word of the bodies must be at boot for the C paths to be theirs.
static bool word_as_expected(const Cell* word, const Cell* v) {
    static const struct { const char* name; int type; uint64_t action; NativeFn native; int fast; } expected[] = {
        {"head", T_ACTION, A_HEAD, nullptr, -1},       {"insert", T_ACTION, A_INSERT, nullptr, -1},
        {"tail", T_ACTION, A_TAIL, nullptr, -1},       {"copy", T_ACTION, A_COPY, nullptr, -1},
        {"first", T_ACTION, A_FIRST, nullptr, -1},     {"next", T_ACTION, A_NEXT, nullptr, -1},
        {"empty?", T_ACTION, A_TAIL_Q, nullptr, -1},   {"series?", T_ACTION, A_TYPE_TEST, nullptr, -1},
        {"either", T_NATIVE, 0, native_either, -1},    {"get", T_NATIVE, 0, native_get, -1},
        {"reduce", T_NATIVE, 0, native_reduce, -1},    {"form", T_NATIVE, 0, native_form, -1},
        {"if", T_NATIVE, 0, native_if, -1},            {"return", T_NATIVE, 0, native_return, -1},
        {"append", T_FUNCTION, 0, nullptr, FAST_APPEND}, {"repend", T_FUNCTION, 0, nullptr, FAST_REPEND},
        {"make", T_ACTION, A_MAKE, nullptr, -1},       {"error?", T_ACTION, A_TYPE_TEST, nullptr, -1},
        {"set", T_NATIVE, 0, native_set, -1},          {"try", T_NATIVE, 0, native_try, -1},
        {"throw-on-error", T_FUNCTION, 0, nullptr, FAST_THROW_ON_ERROR},
        {"function!", T_DATATYPE, T_FUNCTION, nullptr, -1},
        {"any-function?", T_ACTION, A_TYPE_TEST, nullptr, -1}, {"refinement?", T_ACTION, A_TYPE_TEST, nullptr, -1},
        {"any-string?", T_ACTION, A_TYPE_TEST, nullptr, -1},   {"any-block?", T_ACTION, A_TYPE_TEST, nullptr, -1},
        {"list?", T_ACTION, A_TYPE_TEST, nullptr, -1},         {"none?", T_ACTION, A_TYPE_TEST, nullptr, -1},
        {"not", T_NATIVE, 0, native_not, -1},                  {"any", T_NATIVE, 0, native_any, -1},
        {"while", T_NATIVE, 0, native_while, -1},              {"break", T_NATIVE, 0, native_break, -1},
        {"pick", T_ACTION, A_PICK, nullptr, -1},               {"length?", T_ACTION, A_LENGTH, nullptr, -1},
        {"find", T_ACTION, A_FIND, nullptr, -1},               {"change", T_ACTION, A_CHANGE, nullptr, -1},
        {"skip", T_ACTION, A_SKIP, nullptr, -1},               {"string!", T_DATATYPE, T_STRING, nullptr, -1},
        {"false", T_LOGIC, 0, nullptr, -1},                    {"none", T_NONE, 0, nullptr, -1},
        {"system", T_OBJECT, 0, nullptr, -1},                  {"=", T_OP, A_EQUAL, nullptr, -1},
    };
    const char* name = sym_name(val_word_sym(word));
    for (auto& e : expected) {
        if (name[0] != e.name[0] || std::strcmp(name, e.name) != 0) continue;
        if (v->type != e.type) return false;
        if (e.type == T_ACTION || e.type == T_OP) return v->p.fn.action == e.action;
        if (e.type == T_DATATYPE) return v->p.dtype.low == 0 && v->p.dtype.number == e.action;
        if (e.type == T_NATIVE) return v->p.fn.native == e.native;
        if (e.type == T_LOGIC) return !val_logic(v);
        if (e.type == T_NONE || e.type == T_OBJECT) return true;   // the snapshot holds the value
        return FastBodies[e.fast] && v->p.fn.body == FastBodies[e.fast];
    }
    return false;
}

// The words bound outside the function's frame, each once, with their values. The words of a
// path past its first are refinements or selectors, never looked up.
static bool take_words(FastRow* row, Series* snap) {
    Context* own = row->function->p.fn.frame;
    for (uint32_t b = 0; b < row->body_blocks; b++) {
        Series* s = row->blocks[b];
        bool path = row->block_path[b];
        for (uint32_t i = 0; i < s->tail; i++) {
            Cell* c = ser_cell(s, i);
            if (!type_is_any_word(c->type) || !val_word_bound(c) || val_word_context(c) == own) continue;
            if (path && i > 0 && c->type == T_WORD) continue;
            Context* ctx = val_word_context(c);
            uint32_t index = val_word_index(c);
            bool seen = false;
            for (uint32_t w = 0; w < row->word_count; w++)
                if (row->word_context[w] == ctx && row->word_index[w] == index) seen = true;
            if (seen) continue;
            Cell* v = ctx_word_get_quiet(c);
            if (!v || row->word_count == FAST_WORDS || !word_as_expected(c, v)) return false;
            row->word_context[row->word_count] = ctx;
            row->word_index[row->word_count++] = index;
            *ser_append_cell(snap) = *v;
        }
    }
    return true;
}

// Word-wise comparison: the runs are short, and a call of memcmp costs more than they do.
static inline bool cells_same(const Cell* a, const Cell* b, uint32_t n) {
#ifdef __SSE2__
    __m128i diff = _mm_setzero_si128();
    const __m128i* x = (const __m128i*)a;
    const __m128i* y = (const __m128i*)b;
    for (uint32_t i = 0; i < n * 2; i++)
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(x + i), _mm_loadu_si128(y + i)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
#else
    return std::memcmp(a, b, (size_t)n * sizeof(Cell)) == 0;
#endif
}

static bool blocks_same(const FastRow* row, uint32_t from, uint32_t to) {
    Series* snap = val_series(row->snapshot);
    for (uint32_t b = from; b < to; b++) {
        Series* s = row->blocks[b];
        if (s->tail != row->block_tail[b]) return false;
        if (!cells_same((const Cell*)s->data, ser_cell(snap, row->block_start[b]), s->tail)) return false;
    }
    return true;
}

static inline __attribute__((always_inline)) bool words_same(const FastRow* row) {
    const Cell* expected = ser_cell(val_series(row->snapshot), row->word_start);
#ifdef __SSE2__
    if (row->one_context) {   // one bound check, and the differences gathered before one test
        const Series* values = row->one_context->values;
        if (row->top_index >= values->tail) return false;
        const Cell* cells = (const Cell*)values->data;
        __m128i diff = _mm_setzero_si128();
        for (uint32_t w = 0; w < row->word_count; w++) {
            const __m128i* x = (const __m128i*)(cells + row->word_index[w]);
            const __m128i* y = (const __m128i*)(expected + w);
            diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(x), _mm_loadu_si128(y)));
            diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1)));
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    for (uint32_t w = 0; w < row->word_count; w++) {
        const Series* values = row->word_context[w]->values;
        uint32_t index = row->word_index[w];
        if (index >= values->tail || !cells_same(ser_cell(values, index), expected + w, 1)) return false;
    }
    return true;
}

static bool reached_same(const FastRow* row) {
    return (!(row->reached & REACHED_BODY) || blocks_same(row, 0, row->body_blocks)) &&
           (!(row->reached & REACHED_SPEC) || blocks_same(row, row->body_blocks, row->block_count));
}

// The row's body and words are as at boot: its C path gives what the body gives.
static inline __attribute__((always_inline)) bool row_ready(const FastRow* row) {
    return FastBodies[row - FastRows] && words_same(row) && (!row->reached || reached_same(row));
}

void fast_escape(const Series* body) {
    for (int i = 0; i < FAST_MAX; i++)
        if (FastBodies[i] && FastBodies[i] == body) FastRows[i].reached |= REACHED_BODY;
}

void fast_escape_spec(const Series* body) {
    for (int i = 0; i < FAST_MAX; i++)
        if (FastBodies[i] && FastBodies[i] == body) FastRows[i].reached |= REACHED_SPEC;
}

// Where a script can first reach a block of a row's body or spec, and so where the row is marked:
// - reflection (second, third, pick) hands out the body or the spec: fast_escape, fast_escape_spec;
// - an error holds copies of cells: its near (cells of the block being evaluated: a block or path
//   among them is a block of ours) and its arguments and where: fast_error_cells, from error.cpp;
// - a word-by-word run of the body hands its literal blocks and paths to whatever its words hold
//   when read: here. With every outside word as at boot when the run starts, each block and path
//   of the append, repend, join and throw-on-error bodies goes to a boot native (either, if, or a
//   path's own walk) that evaluates it and keeps nothing, and each is read before anything of the
//   script runs in that call (the port actor under tail, copy or insert, the block reduce or try
//   evaluates). A word read after that (get, return, repend) is handed values or words of the
//   function's own frame, never a block: a frame word lets a script read and set the arguments,
//   which the C paths read from the frame as the body does, and protect them, which they test.
//   rejoin's body reads either after its reduce, and func's hands its block to throw-on-error,
//   a function whose frame then holds it: their runs always mark (quiet is false);
// - script code the call protocol does not see (a port the collector closes between two steps
//   of any body): fast_escape_all, from the collector.
// Frames of the C paths' own calls (calls[], frames[]) are private and reach nothing.
static void word_by_word(FastRow* row) {
    if (row->reached & REACHED_BODY) return;
    if (TraceValues || TraceCalls || !row->quiet || !words_same(row)) row->reached |= REACHED_BODY;
}

void fast_word_by_word(const Series* body) {
    int i = fast_find(body);
    if (i >= 0 && i < FAST_MAX) word_by_word(&FastRows[i]);
}

void fast_escape_part(const Cell* cell) {
    const Series* s = cell->p.ser.series;
    for (int i = 0; i < FAST_MAX; i++) {
        FastRow* row = &FastRows[i];
        if (!FastBodies[i]) continue;
        for (uint32_t b = 0; b < row->block_count; b++)
            if (row->blocks[b] == s) row->reached |= b < row->body_blocks ? REACHED_BODY : REACHED_SPEC;
    }
}

void fast_escape_all() {
    for (int i = 0; i < FAST_MAX; i++) FastRows[i].reached = REACHED_BODY | REACHED_SPEC;
}

// Bodies, molded on one line with single spaces.
static const char* const Shapes[FAST_MAX] = {
    "head either only [insert/only tail series get/any 'value] [insert tail series get/any 'value]",
    "either only [append/only series reduce :value] [append series reduce :value]",
    "value: either series? :value [copy value] [form :value] repend value :rest",
    ("if empty? block: reduce block [return block] "
     "append either series? first block [copy first block] [form first block] next block"),
    "if error? set/any 'blk try blk [return blk] get/any 'blk",
    "throw-on-error [make function! spec body]",
    ("with-arg?: either any-function? :replace [not any [empty? first :replace refinement? pick first :replace 1]] "
     "[false] start: target len: either any-string? target [length? head insert make string! 16 get/any 'search] "
     "[either any-block? :search [length? search] [1]] if len = 0 [return target] if any [not all list? target] "
     "[pos: target last-pos: target while [pos: either case [find/case pos :search] [find pos :search]] "
     "[value: either any-function? :replace [either with-arg? [replace pos] [replace]] [:replace] "
     "pos: change/part pos :value len last-pos: pos if not all [break]] return either tail [last-pos] [start]] "
     "out: none from: target last-pos: 0 while [pos: either case [find/case from :search] [find from :search]] "
     "[if none? out [out: make target length? target] insert/part system/words/tail out from pos "
     "value: either any-function? :replace [either with-arg? [replace pos] [replace]] [:replace] "
     "insert system/words/tail out :value last-pos: length? out from: skip pos len] if none? out [return target] "
     "insert system/words/tail out from change/part target out system/words/tail target "
     "either tail [skip target last-pos] [start]"),
};
// throw-on-error has no C path of its own: func's runs its body, which must be as at boot.
static const char* const Names[FAST_MAX] = {"append", "repend", "join", "rejoin", "throw-on-error", "func", "replace"};

// The body written as the shapes are: words, set-words, get-words, lit-words, integers, paths of
// words and blocks of those; false for anything else.
static bool shape_text(const Series* s, bool path, std::string* out) {
    for (uint32_t i = 0; i < s->tail; i++) {
        const Cell* c = ser_cell(s, i);
        if (i > 0) *out += path ? "/" : " ";
        switch (c->type) {
        case T_WORD: *out += sym_name(val_word_sym(c)); break;
        case T_SET_WORD: *out += sym_name(val_word_sym(c)); *out += ':'; break;
        case T_GET_WORD: *out += ':'; *out += sym_name(val_word_sym(c)); break;
        case T_LIT_WORD: *out += '\''; *out += sym_name(val_word_sym(c)); break;
        case T_INTEGER: *out += std::to_string(val_int(c)); break;
        case T_PATH:
            if (path || !shape_text(val_series(c), true, out)) return false;
            break;
        case T_BLOCK:
            if (path) return false;
            *out += '[';
            if (!shape_text(val_series(c), false, out)) return false;
            *out += ']';
            break;
        default: return false;
        }
    }
    return true;
}

static bool shape_is(const Series* body, const char* shape) {
    std::string text;
    return shape_text(body, false, &text) && text == shape;
}

// A rooted copy of the value of a global word and a private frame to call it with.
static void take_call(FastRow* row, int k, const char* name) {
    Cell* v = ctx_global_value(sym_intern(name, 0));
    row->calls[k] = mem_root_cell();
    *row->calls[k] = *v;
    row->frames[k] = mem_root_cell();
    // Its own list of values (act sets every slot before each call), the keys shared.
    Context* frame = v->p.fn.frame;
    val_init_object(row->frames[k], T_OBJECT, ctx_make_frame_sharing(frame->parent, frame->words, frame->flags));
}

static Cell* nth_block(Series* s, uint32_t i) { return ser_cell(s, i); }

// ---- closure's bodies ----

// closure gives each function it makes the body  do make function! spec body w1 ... wn  with the
// spec  [[attributes] :w1 [any-type!] ... :wn [any-type!]]  and w1 ... wn its own words: each call
// makes a function of the spec and body and calls it with the words' values. With do, make and
// function! as at boot, the C path does what those steps do, without their frames.
enum { CLOSURE_WORDS = 16 };
struct ClosureWords {
    uint32_t symbols[3];   // do, make, function!: 0 until fast_init
    uint32_t any_type;
    Cell* values;          // rooted block: do, make, function!, any-type! as at boot
};
static ClosureWords Closure;

static void closure_init() {
    Closure.symbols[0] = 0;
    const char* names[4] = {"do", "make", "function!", "any-type!"};
    Cell found[4];
    for (int k = 0; k < 4; k++) {
        Cell* v = ctx_global_value(sym_intern(names[k], 0));
        if (!v) return;
        found[k] = *v;
    }
    if (found[0].type != T_NATIVE || found[0].p.fn.native != native_do || found[1].type != T_ACTION ||
        found[1].p.fn.action != A_MAKE || found[2].type != T_DATATYPE || found[2].p.dtype.low != 0 ||
        found[2].p.dtype.number != T_FUNCTION || found[3].type != T_DATATYPE)
        return;
    Closure.values = mem_root_cell();
    val_init_series(Closure.values, T_BLOCK, ser_make_block(found, 4), 0);
    Closure.any_type = sym_intern(names[3], 0);
    for (int k = 0; k < 3; k++) Closure.symbols[k] = sym_intern(names[k], 0);
}

void fast_note_body(Series* body) {
    if (!Closure.symbols[0] || body->tail < 5) return;
    const Cell* c = ser_cells(body);
    for (int k = 0; k < 3; k++)
        if (c[k].type != T_WORD || val_word_sym(&c[k]) != Closure.symbols[k]) return;
    if (c[3].type == T_BLOCK && c[4].type == T_BLOCK) body->flags |= SER_CLOSURE;
}

// The spec's type block: any-type! alone, as a word (any_type: its global value is the boot one)
// or as the datatype.
static bool any_type_alone(const Cell* types, bool any_type) {
    Series* s = val_series(types);
    if (s->tail != val_index(types) + 1) return false;
    const Cell* t = ser_cell(s, val_index(types));
    const Cell* boot = ser_cell(val_series(Closure.values), 3);
    if (t->type == T_DATATYPE) return t->p.dtype.low == boot->p.dtype.low && t->p.dtype.number == boot->p.dtype.number;
    return any_type && t->type == T_WORD && val_word_sym(t) == Closure.any_type;
}

// The spec gives a frame of count get-words taking any value, and make function! raises nothing:
// an attribute block of words, then each get-word once with its type block.
static bool closure_spec(const Cell* spec, uint32_t count) {
    if (spec->type != T_BLOCK) return false;
    Series* s = val_series(spec);
    uint32_t i = val_index(spec);
    if (i >= s->tail || ser_cell(s, i)->type != T_BLOCK) return false;
    const Cell* attrs = ser_cell(s, i);
    Series* as = val_series(attrs);
    for (uint32_t k = val_index(attrs); k < as->tail; k++)
        if (ser_cell(as, k)->type != T_WORD) return false;
    const Cell* v = ctx_global_value(Closure.any_type);
    bool any_type = v && cells_same(v, ser_cell(val_series(Closure.values), 3), 1);
    uint32_t canons[CLOSURE_WORDS];
    uint32_t pairs = 0;
    for (i++; i + 1 < s->tail; i += 2, pairs++) {
        const Cell* w = ser_cell(s, i);
        if (pairs == count || w->type != T_GET_WORD || ser_cell(s, i + 1)->type != T_BLOCK ||
            !any_type_alone(ser_cell(s, i + 1), any_type))
            return false;
        canons[pairs] = sym_canon(val_word_sym(w));
        for (uint32_t k = 0; k < pairs; k++)
            if (canons[k] == canons[pairs]) return false;
    }
    return i == s->tail && pairs == count;
}

// The spec copies of the functions made: a function made for one call is held by closure_run
// alone, so no script reaches its spec. One private copy, made and rewritten as func_make makes
// it, serves every call while the spec block and the blocks in it hold the cells it was copied
// from. A few are kept, for closures that call each other.
enum { CLOSURE_SPECS = 4 };
enum { CLOSURE_BODY_SERIES = SER_GROUP_MAX, CLOSURE_BODY_PATCHES = 48 };
struct ClosurePatch {
    uint8_t series;   // the copy's series (in the order they are made)
    uint8_t child;    // a block cell: the series its copy points to; 0xFF: a word of the frame
    uint16_t cell;
    uint32_t at;      // the cell's bytes from the start of the copy's area
};
struct ClosureBody {
    const Series* source;   // the body block's series and index: null while there is no template
    uint32_t index;
    Series* keys;           // the key list the template was bound for
    // Rooted block: the template (the copy bound to the frame that follows), that frame, the
    // image of the area each call's copy starts from (binary), then the sources' cells as they
    // were taken.
    Cell* keep;
    const uint8_t* image;   // that binary's data
    SerGroup group;         // where the copy's blocks lie in it
    const Series* refused;  // the body block last found to be no template's (its index below)
    uint32_t refused_index;
    uint32_t count, patch_count;
    const Series* sources[CLOSURE_BODY_SERIES];   // each block of the body, in copy order
    uint32_t from[CLOSURE_BODY_SERIES];           // its first cell copied: the body's index, else 0
    uint32_t cells[CLOSURE_BODY_SERIES];
    Series* made[CLOSURE_BODY_SERIES];            // the template's series, the same order
    ClosurePatch patches[CLOSURE_BODY_PATCHES];
};
struct ClosureSpec {
    const Series* source;   // the spec block's series and index: null while the entry is free
    uint32_t index;
    // Rooted block: the copy, the source's cells, then for each block among them its length
    // and its cells.
    Cell* keep;
    // The key list the frames made from the copy share (from the cache of key lists, its keys
    // never written), and their flags; null until a frame made from the copy shares one.
    Cell* keys;
    uint32_t flags;
    uint32_t pairs;     // the parameters closure_spec found
    bool word_types;    // a type block holds the word any-type! (its value is read at each call)
    // The source's length and, for each block among its cells, its place in the source, where
    // its cells start in the kept block and how many there are: while the source's cells are as
    // kept, its blocks stand where they stood.
    uint32_t cells, block_count;
    uint8_t block_at[1 + 2 * CLOSURE_WORDS];
    uint32_t block_snap[1 + 2 * CLOSURE_WORDS];
    uint32_t block_cells[1 + 2 * CLOSURE_WORDS];
    ClosureBody body;   // the template of the body the functions made from the copy get
};
static ClosureSpec ClosureSpecs[CLOSURE_SPECS];

// The body a function made for one call gets is the closure's body block copied deep and bound
// to the call's frame. While the block and the blocks within it hold the cells they held when a
// template was made, and the frame shares the key list the template was bound for, that copy is
// the template with each block copied as it stands, each block cell pointing to its block's new
// copy and each word the bind gave the template's frame given the call's: no cell is inspected
// and no key searched. A body holding any other series (copied deep as values), or a block past
// its head, is copied the general way. The blocks of each copy share one data area, copied at
// once from an image of the template's.
enum { CLOSURE_SNAP_CELLS = 3 };   // the template, its frame and the image before the sources' cells

static bool closure_body_take(ClosureBody* t, const Series* s, uint32_t from, Series* snap, int depth) {
    if (depth > 8 || t->count == CLOSURE_BODY_SERIES) return false;
    uint32_t k = t->count++;
    t->sources[k] = s;
    t->from[k] = from;
    t->cells[k] = s->tail - from;
    for (uint32_t i = from; i < s->tail; i++) {
        const Cell* c = ser_cell(s, i);
        int type = c->type;
        if (type < T_BITSET) continue;
        if (!type_is_block_like(type) || !val_series(c) || val_index(c) != 0) return false;
    }
    for (uint32_t i = from; i < s->tail; i++) *ser_append_cell(snap) = *ser_cell(s, i);
    for (uint32_t i = from; i < s->tail; i++) {
        const Cell* c = ser_cell(s, i);
        if (type_is_block_like(c->type) && !closure_body_take(t, val_series(c), 0, snap, depth + 1)) return false;
    }
    return true;
}

// The template's series in the order the sources were taken (the copy's order), and the cells
// to rewrite in each copy.
static bool closure_body_patches(ClosureBody* t, Series* copy, uint32_t* k, Context* frame) {
    uint32_t own = (*k)++;
    t->made[own] = copy;
    if (copy->tail != t->cells[own]) return false;
    for (uint32_t i = 0; i < copy->tail; i++) {
        const Cell* c = ser_cell(copy, i);
        bool block = type_is_block_like(c->type);
        bool word = c->type >= T_WORD && c->type <= T_LIT_WORD && c->p.wrd.context == frame;
        if (!block && !word) continue;
        if (t->patch_count == CLOSURE_BODY_PATCHES) return false;
        ClosurePatch& p = t->patches[t->patch_count++];
        p.series = (uint8_t)own;
        p.cell = (uint16_t)i;
        p.child = block ? (uint8_t)*k : (uint8_t)0xFF;
        if (block && !closure_body_patches(t, val_series(c), k, frame)) return false;
    }
    return true;
}

// Makes the template of the body for frames sharing keys; false when the body is not one a
// template serves.
static bool closure_body_make(ClosureBody* t, const Cell* body, Series* keys, uint32_t flags) {
    if (!t->keep) {
        t->keep = mem_root_cell();
        val_init_series(t->keep, T_BLOCK, ser_make_block(nullptr, 16), 0);
    }
    t->source = nullptr;
    t->count = t->patch_count = 0;
    GcHold hold;
    Series* snap = val_series(t->keep);
    snap->tail = 0;
    for (uint32_t k = 0; k < CLOSURE_SNAP_CELLS; k++) val_init_none(ser_append_cell(snap));
    const Series* s = val_series(body);
    uint32_t from = val_index(body) < s->tail ? val_index(body) : s->tail;
    if (!closure_body_take(t, s, from, snap, 0)) return false;
    Context* frame = ctx_make_frame_sharing(nullptr, keys, flags);
    val_init_object(ser_cell(snap, 1), T_OBJECT, frame);
    Series* tree = ctx_copy_bind_block(frame, s, from);
    val_init_series(ser_cell(snap, 0), T_BLOCK, tree, 0);
    uint32_t k = 0;
    if (!closure_body_patches(t, tree, &k, frame) || k != t->count) return false;
    // Every call's copy is one area: the template's cells laid out as its blocks will be.
    if (!ser_group_plan(&t->group, t->cells, t->count)) return false;
    for (uint32_t i = 0; i < t->patch_count; i++)
        t->patches[i].at = t->group.at[t->patches[i].series] + t->patches[i].cell * (uint32_t)sizeof(Cell);
    Series* image = ser_make(t->group.bytes + 1, 1, false);
    ser_set_tail(image, t->group.bytes);
    val_init_series(ser_cell(snap, 2), T_BINARY, image, 0);
    ser_group_image(&t->group, t->made, ser_data(image));
    t->image = ser_data(image);
    t->keys = keys;
    t->source = s;
    t->index = val_index(body);
    return true;
}

// The template's sources hold the cells they held when it was made.
static bool closure_body_as_taken(const ClosureBody* t, const Cell* body) {
    if (t->source != val_series(body) || t->index != val_index(body)) return false;
    const Cell* snap = ser_cells(val_series(t->keep));
    for (uint32_t k = 0, at = CLOSURE_SNAP_CELLS; k < t->count; k++) {
        const Series* s = t->sources[k];
        uint32_t n = t->cells[k];
        if (s->tail != t->from[k] + n || !cells_same(ser_cell(s, t->from[k]), snap + at, n)) return false;
        at += n;
    }
    return true;
}

// The body's copy for the frame, made from the template; null when no template serves.
static Series* closure_body_copy(ClosureBody* t, const Cell* body, Series* keys, uint32_t flags, Context* frame) {
    if (!closure_body_as_taken(t, body) || t->keys != keys) {
        if (t->refused == val_series(body) && t->refused_index == val_index(body)) return nullptr;
        if (!closure_body_make(t, body, keys, flags)) {
            t->source = nullptr;
            t->refused = val_series(body);
            t->refused_index = val_index(body);
            return nullptr;
        }
        t->refused = nullptr;
    }
    Series* made[CLOSURE_BODY_SERIES];
    uint8_t* area = ser_group_make(&t->group, t->image, made);
    for (uint32_t i = 0; i < t->patch_count; i++) {
        const ClosurePatch& p = t->patches[i];
        Cell* c = (Cell*)(area + p.at);
        if (p.child == 0xFF) c->p.wrd.context = frame;
        else c->p.ser.series = made[p.child];
    }
    return made[0];
}
static uint32_t ClosureSpecNext;

static bool closure_spec_as_copied(const ClosureSpec* e, const Series* s, uint32_t i) {
    if (e->source != s || e->index != i) return false;
    const Cell* snap = ser_cells(val_series(e->keep));
    if (i > s->tail || s->tail - i != e->cells || !cells_same(ser_cell(s, i), snap + 1, e->cells)) return false;
    for (uint32_t b = 0; b < e->block_count; b++) {
        const Cell* c = ser_cell(s, i + e->block_at[b]);   // a block: the cell is as kept
        const Series* ns = val_series(c);
        uint32_t ni = val_index(c), n = e->block_cells[b];
        if (ni > ns->tail || ns->tail - ni != n || !cells_same(ser_cell(ns, ni), snap + e->block_snap[b], n)) return false;
    }
    return true;
}

// The entry whose copy was made from the spec as it stands, or null.
static ClosureSpec* closure_spec_kept(const Cell* spec) {
    Series* s = val_series(spec);
    uint32_t i = val_index(spec);
    for (ClosureSpec& e : ClosureSpecs)
        if (closure_spec_as_copied(&e, s, i)) return &e;
    return nullptr;
}

// A new entry with the private copy of the spec, a sound one of count parameters (closure_spec).
static ClosureSpec* closure_spec_copy(const Cell* spec, uint32_t count) {
    Series* s = val_series(spec);
    uint32_t i = val_index(spec);
    ClosureSpec* e = &ClosureSpecs[ClosureSpecNext++ % CLOSURE_SPECS];
    if (!e->keep) {
        e->keep = mem_root_cell();
        val_init_series(e->keep, T_BLOCK, ser_make_block(nullptr, 16), 0);
        e->keys = mem_root_cell();
    }
    e->source = nullptr;
    e->body.source = e->body.refused = nullptr;
    val_init_none(e->keys);
    GcHold hold;
    Series* keep = val_series(e->keep);
    keep->tail = 0;
    val_init_series(ser_append_cell(keep), T_BLOCK, ser_copy_block(s, i, 0, true), 0);
    for (uint32_t k = i; k < s->tail; k++) *ser_append_cell(keep) = *ser_cell(s, k);
    e->cells = s->tail - i;
    e->block_count = 0;
    for (uint32_t k = i; k < s->tail; k++) {
        const Cell* c = ser_cell(s, k);
        if (c->type != T_BLOCK) continue;
        const Series* ns = val_series(c);
        uint32_t ni = val_index(c) < ns->tail ? val_index(c) : ns->tail;
        val_init_integer(ser_append_cell(keep), (int64_t)(ns->tail - ni));
        // closure_spec took it: an attribute block, then a type block after each parameter.
        uint32_t b = e->block_count++;
        e->block_at[b] = (uint8_t)(k - i);
        e->block_snap[b] = keep->tail;
        e->block_cells[b] = ns->tail - ni;
        for (uint32_t j = ni; j < ns->tail; j++) *ser_append_cell(keep) = *ser_cell(ns, j);
    }
    e->pairs = count;
    e->word_types = false;
    for (uint32_t k = i + 2; k < s->tail; k += 2) {
        const Cell* types = ser_cell(s, k);
        e->word_types |= ser_cell(val_series(types), val_index(types))->type == T_WORD;
    }
    e->source = s;
    e->index = i;
    return e;
}

// make function! of the spec's copy and the body, as func_make makes it.
static Cell closure_make(ClosureSpec* e, const Cell* body) {
    Series* copy = val_series(ser_cell(val_series(e->keep), 0));
    if (e->keys->type == T_BLOCK) {
        GcHold hold;
        Series* keys = val_series(e->keys);
        Context* frame = ctx_make_frame_sharing(nullptr, keys, e->flags);
        if (Series* made = closure_body_copy(&e->body, body, keys, e->flags, frame)) return *func_make_made(copy, frame, made);
        return *func_make_in(copy, frame, body);
    }
    Cell fn = *func_make_from(copy, body, nullptr);
    Context* frame = fn.p.fn.frame;
    if (frame->words->flags & SER_SHARED_KEYS) {
        val_init_series(e->keys, T_BLOCK, frame->words, 0);
        e->flags = frame->flags;
    }
    return fn;
}

// The body's steps to the call of the function made: the block, then do, make, function!, the
// spec and the body (do and make are calls); the call counts itself.
enum { CLOSURE_VALUES = 5, CLOSURE_CALLS = 2, CLOSURE_BLOCKS = 1, CLOSURE_STEPS = 6 };

static bool ClosuresOn = true;
void fast_closures(bool on) { ClosuresOn = on; }

static bool closure_run(const Series* body, Cell* out) {
    if (TraceValues || TraceCalls || !EvalDirect || !ClosuresOn || !Closure.symbols[0] || body->tail < 5) return false;
    const Cell* c = ser_cells(body);
    uint32_t count = body->tail - 5;
    if (count > CLOSURE_WORDS) return false;
    const Cell* boot = ser_cells(val_series(Closure.values));
    for (int k = 0; k < 3; k++) {
        if (c[k].type != T_WORD || !val_word_bound(&c[k])) return false;
        const Cell* v = ctx_word_get_quiet(&c[k]);
        if (!v || !cells_same(v, &boot[k], 1)) return false;
    }
    if (c[3].type != T_BLOCK || c[4].type != T_BLOCK) return false;
    // The words: no operator after the body block (it would take the block), each with a value
    // that the parameter takes as it stands (an error would be thrown or raised).
    if (count && eval_operator_word(&c[5])) return false;
    Cell args[CLOSURE_WORDS];
    for (uint32_t k = 0; k < count; k++) {
        const Cell* w = &c[5 + k];
        if (w->type != T_WORD || !val_word_bound(w)) return false;
        const Cell* v = ctx_word_get_quiet(w);
        if (!v || v->type == T_ERROR) return false;
        args[k] = *v;
    }
    // A spec as a kept copy was made from is as sound as it was then, but for the value of the
    // word any-type!, read as closure_spec reads it.
    ClosureSpec* kept = closure_spec_kept(&c[3]);
    if (kept) {
        if (kept->pairs != count) return false;
        if (kept->word_types) {
            const Cell* v = ctx_global_value(Closure.any_type);
            if (!(v && cells_same(v, ser_cell(val_series(Closure.values), 3), 1))) return false;
        }
    } else {
        if (!closure_spec(&c[3], count)) return false;
        kept = closure_spec_copy(&c[3], count);
    }
    Position saved = NearPosition;
    NearPosition = Position{(Series*)body, 0};
    eval_count(CLOSURE_VALUES, CLOSURE_CALLS, CLOSURE_BLOCKS, CLOSURE_STEPS);
    CallDepth++;   // do's
    // The spec, the body and the arguments stay held by the body and the frame the call runs in
    // (no script runs before the function made takes them); the function made is held here.
    Cell made_body = c[4];
    GcProtect keep;
    Cell fn = closure_make(kept, &made_body);
    gc_protect_value(&fn);
    Position call{(Series*)body, 5};   // where do calls it: at the words that give its arguments
    func_call_made(&fn, args, count, &call, out);
    CallDepth--;
    // The body's step raises an error value it ends with, as every block's step does.
    if (out->type == T_ERROR && err_code(out) > 2) err_throw(out);
    NearPosition = saved;
    return true;
}

void fast_reset() {
    for (int i = 0; i < FAST_MAX; i++) FastBodies[i] = nullptr;
    Closure.symbols[0] = 0;
    for (ClosureSpec& e : ClosureSpecs) e = ClosureSpec{};
    FuncCheck = FuncWords{};
}

static void func_check_init();

void fast_init() {
    for (int i = 0; i < FAST_MAX; i++) {
        FastBodies[i] = nullptr;
        FastRow* row = &FastRows[i];
        row->name = Names[i];
        row->reached = 0;
        Cell* fn = ctx_global_value(sym_intern(row->name, 0));
        if (!fn || fn->type != T_FUNCTION) continue;
        Series* body = fn->p.fn.body;
        GcHold hold;
        if (!shape_is(body, Shapes[i])) continue;
        row->function = mem_root_cell();
        *row->function = *fn;
        row->snapshot = mem_root_cell();
        val_init_series(row->snapshot, T_BLOCK, ser_make_block(nullptr, 64), 0);
        Series* snap = val_series(row->snapshot);
        row->block_count = row->word_count = 0;
        if (!take_blocks(row, body, false, snap, 0)) continue;
        row->body_blocks = row->block_count;
        row->word_start = snap->tail;
        if (!take_words(row, snap)) continue;
        if (!take_blocks(row, fn->p.fn.spec, false, snap, 0)) continue;
        // replace's body may call the function it is given, which may change the words the body
        // reads next and so hand a block of the body to a script's function.
        row->quiet = i != FAST_REJOIN && i != FAST_FUNC && i != FAST_REPLACE;
        row->one_context = row->word_count ? row->word_context[0] : nullptr;
        row->top_index = 0;
        for (uint32_t w = 0; w < row->word_count; w++) {
            if (row->word_context[w] != row->one_context) row->one_context = nullptr;
            if (row->word_index[w] > row->top_index) row->top_index = row->word_index[w];
        }
        switch (i) {
        case FAST_APPEND:
            take_call(row, 0, "head");
            take_call(row, 1, "insert");
            take_call(row, 2, "tail");
            row->branch[0] = val_series(nth_block(body, 4));
            row->branch[1] = val_series(nth_block(body, 3));
            row->direct = true;
            break;
        case FAST_REPEND:
            row->branch[0] = val_series(nth_block(body, 3));
            row->branch[1] = val_series(nth_block(body, 2));
            break;
        case FAST_JOIN:
            take_call(row, 0, "copy");
            take_call(row, 1, "form");
            take_call(row, 2, "series?");
            row->branch[0] = val_series(nth_block(body, 4));
            row->branch[1] = val_series(nth_block(body, 5));
            break;
        case FAST_REJOIN:
            take_call(row, 0, "copy");
            take_call(row, 1, "form");
            take_call(row, 2, "series?");
            take_call(row, 3, "first");
            row->branch[0] = val_series(nth_block(body, 11));
            row->branch[1] = val_series(nth_block(body, 12));
            break;
        case FAST_REPLACE:
            if (!frep_init(row->function)) continue;
            break;
        }
        FastBodies[i] = body;
        body->flags |= SER_FAST;
    }
    func_check_init();
    closure_init();
}

// Runs an action's handler on the row's private frame: slots in spec order, null ones none.
static Cell* act(FastRow* row, int k, const Cell* const* slots, int count) {
    Context* frame = val_context(row->frames[k]);
    uint32_t n = frame->values->tail;
    for (uint32_t i = 0; i < n; i++) {
        Cell* slot = ctx_value(frame, i);
        if ((int)i < count && slots[i]) {
            *slot = *slots[i];
            slot->markers &= ~MARK_NEWLINE;
        } else {
            val_init_none(slot);
        }
    }
    const Cell* fn = row->calls[k];
    if (fn->type == T_NATIVE) return fn->p.fn.native(frame, nullptr);
    return type_dispatch(frame, (int)fn->p.fn.action);
}

static Cell* act1(FastRow* row, int k, const Cell* value) {
    const Cell* one[1] = {value};
    return act(row, k, one, 1);
}

// series? as the call of a type-test action answers it.
static bool type_test(const FastRow* row, int k, const Cell* value) {
    Cell* n = ser_cell(row->calls[k]->p.fn.spec, 3);
    Cell dt;
    val_init_datatype(&dt, n->type == T_INTEGER ? val_int(n) : 0);
    return type_matches(&dt, value->type);
}

static bool refinement_on(const Cell* c) { return !(c->type == T_NONE || (c->type == T_LOGIC && !val_logic(c))); }

// A value as a body's plain word gives it: a lit-path as a path, a lit-word as a word.
static Cell read_by_word(const Cell* v) {
    Cell c = *v;
    if (c.type == T_LIT_PATH) c.type = T_PATH;
    else if (c.type == T_LIT_WORD) c.type = T_WORD;
    return c;
}

// ---- append ----

// What evaluating append's body adds: values, function calls, blocks, countdown steps. The C
// path makes three of the calls itself.
enum { APPEND_VALUES = 10, APPEND_CALLS = 5, APPEND_BLOCKS = 2, APPEND_STEPS = 12 };

static bool append_takes(const Cell* series, const Cell* value) {
    return type_is_series(series->type) && value->type != T_ERROR;
}

// append's body for a series and a value that append_takes.
static void append_run(FastRow* row, const Cell* series_arg, const Cell* value, bool on, Cell* out) {
    eval_count(APPEND_VALUES, APPEND_CALLS, APPEND_BLOCKS, APPEND_STEPS);
    Position saved = NearPosition;
    NearPosition = Position{row->branch[on], 0};
    Cell read = read_by_word(series_arg);   // tail series
    const Cell* series = &read;
    // A hash!'s handler sends tail and head to the series handler and insert to the same engine.
    if (row->direct && (TypeHandlerTable[series->type] == type_series ||
                        (series->type == T_HASH && TypeHandlerTable[T_HASH] == type_hash))) {
        // What the series handler does for tail, insert and head, without their frames.
        Cell t = *series;
        t.markers = 0;
        val_set_index(&t, val_series(&t)->tail);
        Cell v = *value;
        v.markers &= ~MARK_NEWLINE;
        Cell* r = series_insert_plain(&t, &v, on);
        NearPosition = Position{row->function->p.fn.body, 0};
        *out = *r;
        out->markers = 0;
        val_set_index(out, 0);
        NearPosition = saved;
        return;
    }
    Cell t = *act1(row, 2, series);
    // insert's slots: series value /part range /only /dup count
    const Cell* slots[5] = {&t, value, nullptr, nullptr, on ? TrueCell : nullptr};
    Cell r = *act(row, 1, slots, 5);
    NearPosition = Position{row->function->p.fn.body, 0};
    *out = *act1(row, 0, &r);
    NearPosition = saved;
}

// A call of append from a C path, as the body's word or path calls it: its own count, the
// naming word for errors, and its body run by its C path.
static void append_call(const Cell* naming, const Cell* series, const Cell* value, bool on, Cell* out) {
    const Cell* saved_where = WhereCell;
    Cell name = *naming;
    WhereCell = &name;
    append_run(&FastRows[FAST_APPEND], series, value, on, out);
    WhereCell = saved_where;
}

// ---- reduce without the script's code ----

// True when reducing the value runs no function: the values stand for themselves or are words
// and get-words of values that are not functions (a word with no value raises its error). So no
// word, body or frame the C paths rely on can change while it is reduced.
static bool reduce_is_quiet(const Cell* value) {
    int t = value->type;
    if (t == T_ERROR) return false;
    if (t != T_BLOCK && t != T_HASH && t != T_LIST) return true;
    Series* s = val_series(value);
    for (uint64_t i = series_index(value); i < s->tail; i++) {
        const Cell* c = ser_cell(s, i);
        switch (c->type) {
        case T_WORD: {
            Cell* v = ctx_word_get_quiet(c);
            if (v && (type_is_any_function(v->type) || v->type == T_ERROR)) return false;
            break;
        }
        case T_GET_WORD:
        case T_LIT_WORD:
            break;
        case T_SET_WORD: case T_PAREN: case T_PATH: case T_LIT_PATH: case T_SET_PATH: case T_ERROR:
        case T_NATIVE: case T_ACTION: case T_FUNCTION: case T_OP: case T_ROUTINE:
            return false;
        default:
            break;
        }
    }
    return true;
}

// What the reduce native answers for a value that reduce_is_quiet.
static Cell reduce_value(const Cell* value) {
    Cell v = *value;
    if (v.type != T_BLOCK && v.type != T_HASH && v.type != T_LIST) return v;
    return *native_reduce_series(&v);
}

// ---- repend ----

// Before the reduce: the body block, either, only, two blocks, the branch, append, series,
// reduce and :value (three calls).
enum { REPEND_VALUES = 8, REPEND_CALLS = 3, REPEND_BLOCKS = 2, REPEND_STEPS = 10 };

static bool repend_takes(const Cell* series, const Cell* value) {
    return type_is_series(series->type) && reduce_is_quiet(value) && row_ready(&FastRows[FAST_APPEND]);
}

static void repend_run(FastRow* row, const Cell* series, const Cell* value, bool on, Cell* out) {
    eval_count(REPEND_VALUES, REPEND_CALLS, REPEND_BLOCKS, REPEND_STEPS);
    Position saved = NearPosition;
    Series* branch = row->branch[on];
    NearPosition = Position{branch, 0};
    Cell s = read_by_word(series);   // append series
    GcProtect keep;
    gc_protect_value(&s);
    Cell reduced = reduce_value(value);
    gc_protect_value(&reduced);
    const Cell* naming = ser_cell(branch, 0);
    if (naming->type == T_PATH) naming = ser_cell(val_series(naming), 0);
    append_call(naming, &s, &reduced, on, out);
    NearPosition = saved;
}

// A call of repend from a C path, as the body's word calls it.
static void repend_call(const Cell* naming, const Cell* series, const Cell* value, Cell* out) {
    const Cell* saved_where = WhereCell;
    Cell name = *naming;
    WhereCell = &name;
    repend_run(&FastRows[FAST_REPEND], series, value, false, out);
    WhereCell = saved_where;
}

// ---- join ----

// Before the copy or form: the body block, value:, either, series?, :value, two blocks, the
// branch, copy or form and its argument (three calls). Then repend, value and :rest (one call).
enum { JOIN_VALUES = 8, JOIN_CALLS = 3, JOIN_BLOCKS = 2, JOIN_STEPS = 10 };
enum { JOIN_REPEND_VALUES = 3, JOIN_REPEND_CALLS = 1, JOIN_REPEND_STEPS = 3 };

static bool protected_slot(Context* frame, uint32_t slot) { return ctx_key(frame, slot)->markers & MARK_PROTECTED; }

// value: raises its error on a protected word (a word of the frame may have reached a script).
static bool join_takes(Context* frame, const Cell* rest) {
    return reduce_is_quiet(rest) && row_ready(&FastRows[FAST_REPEND]) && row_ready(&FastRows[FAST_APPEND]) &&
           !protected_slot(frame, JOIN_ARG_VALUE);
}

static void join_run(FastRow* row, Context* frame, Cell* out) {
    Cell* value = arg(frame, JOIN_ARG_VALUE);
    eval_count(JOIN_VALUES, JOIN_CALLS, JOIN_BLOCKS, JOIN_STEPS);
    Position saved = NearPosition;
    bool series = type_test(row, 2, value);
    NearPosition = Position{row->branch[!series], 0};
    Cell read = read_by_word(value);   // copy value
    Cell base = series ? *act1(row, 0, &read) : *act1(row, 1, value);
    NearPosition = Position{row->function->p.fn.body, 0};
    *arg(frame, JOIN_ARG_VALUE) = base;   // value: as the set-word sets it
    eval_count(JOIN_REPEND_VALUES, JOIN_REPEND_CALLS, 0, JOIN_REPEND_STEPS);
    NearPosition = Position{row->function->p.fn.body, 6};
    repend_call(ser_cell(row->function->p.fn.body, 6), &base, arg(frame, JOIN_ARG_REST), out);
    NearPosition = saved;
}

// ---- rejoin ----

// Up to the reduce: the body block, if, empty?, block:, reduce and block (three calls).
enum { REJOIN_VALUES = 5, REJOIN_CALLS = 3, REJOIN_BLOCKS = 1, REJOIN_STEPS = 6 };
// An empty block: if's block, then its evaluation with return and block (one call).
enum { REJOIN_EMPTY_VALUES = 3, REJOIN_EMPTY_CALLS = 1, REJOIN_EMPTY_BLOCKS = 1, REJOIN_EMPTY_STEPS = 4 };
// Else if's block, append, either, series?, first, block, two blocks, the branch, copy or form,
// first, block, next and block (seven calls).
enum { REJOIN_MORE_VALUES = 13, REJOIN_MORE_CALLS = 7, REJOIN_MORE_BLOCKS = 1, REJOIN_MORE_STEPS = 14 };

static bool rejoin_takes(Context* frame, const Cell* block) {
    return reduce_is_quiet(block) && row_ready(&FastRows[FAST_APPEND]) && TypeHandlerTable[T_BLOCK] == type_series &&
           !protected_slot(frame, REJOIN_ARG_BLOCK);
}

static void rejoin_run(FastRow* row, Context* frame, Cell* out) {
    eval_count(REJOIN_VALUES, REJOIN_CALLS, REJOIN_BLOCKS, REJOIN_STEPS);
    Position saved = NearPosition;
    Series* body = row->function->p.fn.body;
    NearPosition = Position{body, 0};
    Cell reduced = reduce_value(arg(frame, REJOIN_ARG_BLOCK));
    *arg(frame, REJOIN_ARG_BLOCK) = reduced;   // block: as the set-word sets it
    if (val_series(&reduced)->tail == 0) {
        eval_count(REJOIN_EMPTY_VALUES, REJOIN_EMPTY_CALLS, REJOIN_EMPTY_BLOCKS, REJOIN_EMPTY_STEPS);
        *out = reduced;   // return block
        NearPosition = saved;
        return;
    }
    eval_count(REJOIN_MORE_VALUES, REJOIN_MORE_CALLS, REJOIN_MORE_BLOCKS, REJOIN_MORE_STEPS);
    NearPosition = Position{body, 6};
    Cell first = *act1(row, 3, &reduced);
    bool series = type_test(row, 2, &first);
    NearPosition = Position{row->branch[!series], 0};
    Cell base = series ? *act1(row, 0, &first) : *act1(row, 1, &first);
    GcProtect keep;
    gc_protect_value(&base);
    NearPosition = Position{body, 6};
    Cell rest = reduced;
    val_set_index(&rest, 1);   // next block: the block holds a value
    append_call(ser_cell(body, 6), &base, &rest, false, out);
    NearPosition = saved;
}

// ---- func ----

// func's body and throw-on-error's, when make function! raises nothing: the body block,
// throw-on-error and its block (one call); its body block, if, error?, set/any, 'blk, try, blk,
// make, function!, spec and body (five calls, and try's block); if's block, get/any and 'blk
// (one call).
enum { FUNC_VALUES = 15, FUNC_CALLS = 7, FUNC_BLOCKS = 3, FUNC_STEPS = 17 };


static void func_check_init() {
    FuncCheck.context = nullptr;
    const FastRow* rows[2] = {&FastRows[FAST_FUNC], &FastRows[FAST_THROW_ON_ERROR]};
    if (!FastBodies[FAST_FUNC] || !FastBodies[FAST_THROW_ON_ERROR]) return;
    Context* ctx = rows[0]->one_context;
    if (!ctx || rows[1]->one_context != ctx) return;
    if (!FuncCheck.expected) {
        FuncCheck.expected = mem_root_cell();
        val_init_series(FuncCheck.expected, T_BLOCK, ser_make_block(nullptr, FAST_WORDS * 2), 0);
    }
    Series* values = val_series(FuncCheck.expected);
    values->tail = 0;
    FuncCheck.count = FuncCheck.top_index = 0;
    for (const FastRow* row : rows) {
        const Cell* expected = ser_cell(val_series(row->snapshot), row->word_start);
        for (uint32_t w = 0; w < row->word_count; w++) {
            FuncCheck.index[FuncCheck.count++] = row->word_index[w];
            *ser_append_cell(values) = expected[w];
        }
        if (row->top_index > FuncCheck.top_index) FuncCheck.top_index = row->top_index;
    }
    FuncCheck.context = ctx;
}

// row_ready of both rows.
static inline __attribute__((always_inline)) bool func_rows_ready() {
    const FastRow* func = &FastRows[FAST_FUNC];
    const FastRow* toe = &FastRows[FAST_THROW_ON_ERROR];
    if (!FuncCheck.context) return row_ready(func) && row_ready(toe);
    if (!FastBodies[FAST_FUNC] || !FastBodies[FAST_THROW_ON_ERROR]) return false;
    const Series* values = FuncCheck.context->values;
    if (FuncCheck.top_index >= values->tail) return false;
    const Cell* cells = (const Cell*)values->data;
    const Cell* expected = ser_cells(val_series(FuncCheck.expected));
#ifdef __SSE2__
    __m128i diff = _mm_setzero_si128();
    for (uint32_t w = 0; w < FuncCheck.count; w++) {
        const __m128i* x = (const __m128i*)(cells + FuncCheck.index[w]);
        const __m128i* y = (const __m128i*)(expected + w);
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(x), _mm_loadu_si128(y)));
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(x + 1), _mm_loadu_si128(y + 1)));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) != 0xFFFF) return false;
#else
    for (uint32_t w = 0; w < FuncCheck.count; w++)
        if (!cells_same(cells + FuncCheck.index[w], expected + w, 1)) return false;
#endif
    return (!func->reached || reached_same(func)) && (!toe->reached || reached_same(toe));
}

static bool func_takes() {
    if (!EvalDirect) return false;
    Context* own = FastRows[FAST_THROW_ON_ERROR].function->p.fn.frame;
    return !(ctx_key(own, 0)->markers & MARK_PROTECTED);   // else set/any raises its error
}

// The function is made, in one walk over the spec that also finds it sound, before the body's
// counts are taken: nothing of the script runs between the two, and a spec func_make would
// raise an error for makes nothing and leaves the body to run word by word.
static bool func_made(const Cell* spec, const Cell* body, Cell* fn) {
    if (Cell* made = func_make_sound(spec, body, nullptr)) {
        *fn = *made;
        return true;
    }
    if (body->type != T_BLOCK || !func_spec_sound(spec)) return false;
    *fn = *func_make(spec, body, nullptr);
    return true;
}

// The body's counts and its answer, for the function made.
static void func_made_out(const Cell* made, Cell* out) {
    Cell fn = *made;
    GcProtect keep;
    gc_protect_value(&fn);
    eval_count(FUNC_VALUES, FUNC_CALLS, FUNC_BLOCKS, FUNC_STEPS);
    *out = fn;
    // set/any leaves the function in throw-on-error's frame (a recursive call's list is dropped).
    Context* own = FastRows[FAST_THROW_ON_ERROR].function->p.fn.frame;
    if (!(own->flags & CTX_IN_USE)) val_copy_clear(ctx_value(own, 0), out, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
}

static bool func_run(Context* frame, Cell* out) {
    // The slots stay as they are until the function is made: no script runs in between.
    Cell fn;
    if (!func_made(arg(frame, FUNC_ARG_SPEC), arg(frame, FUNC_ARG_BODY), &fn)) return false;
    func_made_out(&fn, out);
    return true;
}

bool fast_func_take(const Cell* spec, const Cell* body, Cell* fn) {
    if (TraceValues || TraceCalls || !func_rows_ready() || !func_takes()) return false;
    try {
        return func_made(spec, body, fn);
    } catch (...) {
        fast_escape_all();
        throw;
    }
}

void fast_func_answer(const Cell* fn, Cell* out) {
    try {
        func_made_out(fn, out);
    } catch (...) {
        fast_escape_all();
        throw;
    }
}

bool fast_run(int i, Context* frame, const Series* body, Cell* out) {
    if (i == FAST_CLOSURE) return closure_run(body, out);
    FastRow* row = &FastRows[i];
    if (TraceValues || TraceCalls || !(i == FAST_FUNC ? func_rows_ready() : row_ready(row))) {
        word_by_word(row);
        return false;
    }
    bool done = false;
    try {
        switch (i) {
        case FAST_APPEND:
            if (!append_takes(arg(frame, APPEND_ARG_SERIES), arg(frame, APPEND_ARG_VALUE))) break;
            append_run(row, arg(frame, APPEND_ARG_SERIES), arg(frame, APPEND_ARG_VALUE), refinement_on(arg(frame, APPEND_REF_ONLY)), out);
            done = true;
            break;
        case FAST_REPEND:
            if (!repend_takes(arg(frame, REPEND_ARG_SERIES), arg(frame, REPEND_ARG_VALUE))) break;
            repend_run(row, arg(frame, REPEND_ARG_SERIES), arg(frame, REPEND_ARG_VALUE), refinement_on(arg(frame, REPEND_REF_ONLY)), out);
            done = true;
            break;
        case FAST_JOIN:
            if (!join_takes(frame, arg(frame, JOIN_ARG_REST))) break;
            join_run(row, frame, out);
            done = true;
            break;
        case FAST_REJOIN:
            if (!rejoin_takes(frame, arg(frame, REJOIN_ARG_BLOCK))) break;
            rejoin_run(row, frame, out);
            done = true;
            break;
        case FAST_FUNC:
            done = func_takes() && func_run(frame, out);
            break;
        case FAST_REPLACE:
            done = frep_run(frame, body, out);
            break;
        default: break;
        }
    } catch (...) {
        // The error's near may hold cells of the bodies; so may the bodies the path ran for others.
        fast_escape_all();
        throw;
    }
    if (!done) word_by_word(row);
    return done;
}
