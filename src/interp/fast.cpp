// C paths for base functions the programs call most: each stays a function! value, and a call
// of the boot-time function whose body and body words are as at boot runs C code instead.
// Relies on function.cpp for the calls of the actions the body names, eval.cpp for the counters.
#include "fast.h"
#include <cstring>
#include "function.h"
#include "series_actions.h"
#include "types.h"

Series* FastBodies[FAST_MAX];

enum { FAST_SERIES = 8, FAST_WORDS = 12 };

// One row: the function, the body as at boot (each block of it with its cells copied, each word
// bound outside the function's frame with its value then), and the actions the C path calls.
struct FastRow {
    const char* name;
    Cell* function;      // rooted copy of the function value: keeps the body alive
    Cell* snapshot;      // rooted block: the copied cells of every block, then the word values
    Cell* calls[4];      // rooted copies of the actions the C path calls
    Cell* frames[4];     // rooted private frames of those actions (their handlers evaluate nothing)
    Series* branch[2];   // the blocks either evaluates the insert from: plain, /only
    bool direct;         // the calls are head, insert and tail: strings and blocks skip their frames
    Series* blocks[FAST_SERIES];
    uint32_t block_start[FAST_SERIES], block_tail[FAST_SERIES];
    bool block_path[FAST_SERIES];
    uint32_t block_count;
    Context* word_context[FAST_WORDS];
    uint32_t word_index[FAST_WORDS], word_start;
    uint32_t word_count;
    // Set once a script may hold or write one of the body's series (reflection handed the body
    // out, the body ran word by word, an error may carry its cells): from then on every call
    // compares the blocks with the snapshot. Until then no script can reach them.
    bool escaped;
};
static FastRow rows[FAST_MAX];

// Copies the cells of a body block and of the blocks within it into the snapshot.
static bool take_blocks(FastRow* row, Series* s, bool path, Series* snap, int depth) {
    if (depth > 8 || row->block_count == FAST_SERIES) return false;
    uint32_t n = row->block_count++;
    row->blocks[n] = s;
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

// The words bound outside the function's frame, each once, with their values.
static bool take_words(FastRow* row, Series* snap) {
    Context* own = row->function->p.fn.frame;
    for (uint32_t b = 0; b < row->block_count; b++) {
        Series* s = row->blocks[b];
        bool path = row->block_path[b];
        for (uint32_t i = 0; i < s->tail; i++) {
            Cell* c = ser_cell(s, i);
            if (!type_is_any_word(c->type) || !val_word_bound(c) || val_word_context(c) == own) continue;
            if (path && i > 0 && c->type == T_WORD) continue;   // a refinement or selector: never looked up
            Context* ctx = val_word_context(c);
            uint32_t index = val_word_index(c);
            bool seen = false;
            for (uint32_t w = 0; w < row->word_count; w++)
                if (row->word_context[w] == ctx && row->word_index[w] == index) seen = true;
            if (seen) continue;
            Cell* v = word_get_quiet(c);
            if (!v || row->word_count == FAST_WORDS) return false;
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

static bool blocks_same(const FastRow* row) {
    Series* snap = val_series(row->snapshot);
    for (uint32_t b = 0; b < row->block_count; b++) {
        Series* s = row->blocks[b];
        if (s->tail != row->block_tail[b]) return false;
        if (!cells_same((const Cell*)s->data, ser_cell(snap, row->block_start[b]), s->tail)) return false;
    }
    return true;
}

static bool words_same(const FastRow* row) {
    const Cell* expected = ser_cell(val_series(row->snapshot), row->word_start);
    for (uint32_t w = 0; w < row->word_count; w++) {
        const Series* values = row->word_context[w]->values;
        uint32_t index = row->word_index[w];
        if (index >= values->tail || !cells_same(ser_cell(values, index), expected + w, 1)) return false;
    }
    return true;
}

void fast_escape(const Series* body) {
    for (int i = 0; i < FAST_MAX; i++)
        if (FastBodies[i] && FastBodies[i] == body) rows[i].escaped = true;
}

static bool is_word(const Cell* c, const char* name) {
    return c->type == T_WORD && std::strcmp(sym_name(val_word_sym(c)), name) == 0;
}

// append: head either only [insert/only tail series get/any 'value] [insert tail series get/any 'value]
static bool append_shape(Series* body, FastRow* row) {
    if (body->tail != 5) return false;
    Cell* c = ser_cell(body, 0);
    if (!is_word(c, "head") || !is_word(c + 1, "either") || !is_word(c + 2, "only")) return false;
    if (c[3].type != T_BLOCK || c[4].type != T_BLOCK) return false;
    Series* plain = val_series(c + 4);
    if (plain->tail != 5) return false;
    Cell* p = ser_cell(plain, 0);
    if (!is_word(p, "insert") || !is_word(p + 1, "tail") || !is_word(p + 2, "series")) return false;
    Cell* head = word_get_quiet(c);
    Cell* insert = word_get_quiet(p);
    Cell* tail = word_get_quiet(p + 1);
    if (!head || !insert || !tail) return false;
    if (head->type != T_ACTION || insert->type != T_ACTION || tail->type != T_ACTION) return false;
    Cell* vals[3] = {head, insert, tail};
    for (int i = 0; i < 3; i++) {
        row->calls[i] = mem_root_cell();
        *row->calls[i] = *vals[i];
        row->frames[i] = mem_root_cell();
        val_init_object(row->frames[i], T_OBJECT, ctx_copy(vals[i]->p.fn.frame, false));
    }
    row->branch[0] = plain;
    row->branch[1] = val_series(c + 3);
    row->direct = head->p.fn.action == A_HEAD && insert->p.fn.action == A_INSERT && tail->p.fn.action == A_TAIL;
    return true;
}

void fast_reset() {
    for (int i = 0; i < FAST_MAX; i++) FastBodies[i] = nullptr;
}

void fast_init() {
    static const char* names[FAST_MAX] = {"append"};
    for (int i = 0; i < FAST_MAX; i++) {
        FastBodies[i] = nullptr;
        FastRow* row = &rows[i];
        row->name = names[i];
        row->escaped = false;
        if (!row->name) continue;
        Cell* fn = ctx_global_value(sym_intern(row->name, 0));
        if (!fn || fn->type != T_FUNCTION) continue;
        if (!append_shape(fn->p.fn.body, row)) continue;
        GcHold hold;
        row->function = mem_root_cell();
        *row->function = *fn;
        row->snapshot = mem_root_cell();
        val_init_series(row->snapshot, T_BLOCK, ser_make_block(nullptr, 32), 0);
        Series* snap = val_series(row->snapshot);
        row->block_count = row->word_count = 0;
        if (!take_blocks(row, fn->p.fn.body, false, snap, 0)) continue;
        row->word_start = snap->tail;
        if (!take_words(row, snap)) continue;
        FastBodies[i] = fn->p.fn.body;
    }
}

// What evaluating the body adds: values, function calls, blocks, countdown steps. The C path
// makes three of the calls itself.
enum { APPEND_VALUES = 10, APPEND_CALLS = 5, APPEND_BLOCKS = 2, APPEND_STEPS = 12 };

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
    return type_dispatch(frame, (int)row->calls[k]->p.fn.action);
}

// False: the arguments are not for the C path, and the body runs.
static bool run_append(FastRow* row, Context* frame, Cell* out) {
    Cell* series = arg(frame, 0);
    Cell* value = arg(frame, 1);
    if (!type_is_series(series->type) || value->type == T_ERROR) return false;
    eval_count(APPEND_VALUES, APPEND_CALLS, APPEND_BLOCKS, APPEND_STEPS);
    Cell* only = arg(frame, 2);
    bool on = !(only->type == T_NONE || (only->type == T_LOGIC && !val_logic(only)));
    Position saved = NearPosition;
    NearPosition = Position{row->branch[on], 0};
    if (row->direct && TypeHandlerTable[series->type] == type_series) {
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
        return true;
    }
    const Cell* one[1] = {series};
    Cell t = *act(row, 2, one, 1);
    // insert's slots: series value /part range /only /dup count
    const Cell* slots[5] = {&t, value, nullptr, nullptr, on ? TrueCell : nullptr};
    Cell r = *act(row, 1, slots, 5);
    NearPosition = Position{row->function->p.fn.body, 0};
    const Cell* back[1] = {&r};
    *out = *act(row, 0, back, 1);
    NearPosition = saved;
    return true;
}

bool fast_run(int i, Context* frame, Cell* out) {
    FastRow* row = &rows[i];
    if (TraceValues || TraceCalls || !words_same(row) || (row->escaped && !blocks_same(row))) {
        row->escaped = true;   // the body runs word by word and hands its blocks to whatever it calls
        return false;
    }
    bool done = false;
    try {
        switch (i) {
        case 0: done = run_append(row, frame, out); break;
        default: break;
        }
    } catch (...) {
        row->escaped = true;   // the error's near may hold cells of the body
        throw;
    }
    if (!done) row->escaped = true;
    return done;
}
