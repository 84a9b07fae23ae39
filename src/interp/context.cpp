// Contexts: key and value lists, the global context and its slot map, binding, word
// access, object construction and the frame stack that undoes frame changes on unwinding.
// Relies on symbol.cpp, series.cpp, and on eval.cpp and function.cpp for object specs.
#include "context.h"
#include <cstdlib>
#include <cstring>
#include <vector>
#include "debug.h"
#include "cstr.h"
#include "error.h"
#include "eval.h"
#include "function.h"
#include "types.h"

Context* GlobalContext;
Cell* BaseObject;

Context* ctx_make(Context* parent, uint32_t slots, bool share) {
    GcHold hold;
    Context* ctx = (Context*)mem_alloc_unit(POOL_CONTEXT);
    uint32_t registry = ctx->registry;
    std::memset(ctx, 0, sizeof(Context));
    ctx->registry = registry;
    ctx->parent = parent;
    if (share && parent) {
        ctx->words = parent->words;
    } else {
        ctx->words = ser_make((uint64_t)slots + 1, sizeof(Cell), false);
        ser_clear_data(ctx->words);
        ctx->words->tail = slots;
    }
    ctx->values = ser_make_unsets(slots);
    return ctx;
}

Context* ctx_copy(Context* ctx, bool copy_words) {
    GcHold hold;
    Context* copy = (Context*)mem_alloc_unit(POOL_CONTEXT);
    uint32_t registry = copy->registry;
    std::memset(copy, 0, sizeof(Context));
    copy->registry = registry;
    copy->flags = ctx->flags & ~CTX_IN_USE;
    copy->parent = ctx->parent;
    copy->words = copy_words ? ser_copy_block(ctx->words, 0, 0, true) : ctx->words;
    copy->values = ser_copy_block(ctx->values, 0, 0, true);
    return copy;
}

// Key lists of function frames, by the words of their specs: a frame made from a spec of the
// same words as one kept (every call of a closure makes one) takes the kept list instead of
// reading the spec. The frames share it until protect marks a key of one: that frame gets its
// own copy first (ctx_key_own), so the mark stays its own. Nothing else writes a frame's keys.
enum { KEY_CACHE_SLOTS = 64 };
static Cell* KeyCache;   // rooted block of KEY_CACHE_SLOTS cells: none, or a block of a key list
static uint32_t KeyCacheFlags[KEY_CACHE_SLOTS];

static inline bool spec_word_type(int t) { return t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD || t == T_REFINEMENT; }

// The cache slot of a spec's words; -1 when the spec holds a set-word (an error to raise).
static int key_cache_slot(Series* spec, uint32_t index) {
    uint32_t h = 0;
    for (uint32_t i = index; i < spec->tail; i++) {
        const Cell* c = ser_cell(spec, i);
        int t = c->type;
        if (t == T_SET_WORD) return -1;
        if (spec_word_type(t)) h = ctx_key_hash_step(h, val_word_sym(c), t);
    }
    return (int)(h >> 26);
}

Series* ctx_kept_frame_keys(uint32_t hash, uint32_t* flags) {
    if (!KeyCache) return nullptr;
    uint32_t slot = hash >> 26;
    const Cell* entry = ser_cell(val_series(KeyCache), slot);
    if (entry->type != T_BLOCK) return nullptr;
    *flags = KeyCacheFlags[slot];
    return val_series(entry);
}

Context* ctx_make_frame_cached(Context* parent, Series* spec, uint32_t index) {
    if (!KeyCache) return nullptr;
    int slot = key_cache_slot(spec, index);
    if (slot < 0) return nullptr;
    const Cell* entry = ser_cell(val_series(KeyCache), (uint32_t)slot);
    if (entry->type != T_BLOCK) return nullptr;
    Series* words = val_series(entry);
    uint32_t k = 0;
    for (uint32_t i = index; i < spec->tail; i++) {
        const Cell* c = ser_cell(spec, i);
        int t = c->type;
        if (!spec_word_type(t)) continue;
        if (k == words->tail) return nullptr;
        const Cell* key = ser_cell(words, k++);
        uint64_t type_pos = i + 1 < spec->tail && ser_cell(spec, i + 1)->type == T_BLOCK ? i + 2 : 0;
        if (key->type != t || key->p.key.symbol != val_word_sym(c) || key->p.key.type_pos != type_pos) return nullptr;
    }
    if (k != words->tail) return nullptr;
    GcHold hold;
    Context* ctx = (Context*)mem_alloc_unit(POOL_CONTEXT);
    uint32_t registry = ctx->registry;
    std::memset(ctx, 0, sizeof(Context));
    ctx->registry = registry;
    ctx->flags = KeyCacheFlags[slot];
    ctx->parent = parent;
    ctx->words = words;
    ctx->values = ser_make_unsets(k);
    return ctx;
}

Context* ctx_make_frame_sharing(Context* parent, Series* words, uint32_t flags) {
    GcHold hold;
    Context* ctx = (Context*)mem_alloc_unit(POOL_CONTEXT);
    uint32_t registry = ctx->registry;
    std::memset(ctx, 0, sizeof(Context));
    ctx->registry = registry;
    ctx->flags = flags & ~CTX_IN_USE;
    ctx->parent = parent;
    ctx->words = words;
    ctx->values = ser_make_unsets(words->tail);
    return ctx;
}

Cell* ctx_key_own(Context* ctx, uint64_t slot) {
    if (ctx->words->flags & SER_SHARED_KEYS) {
        GcHold hold;
        ctx->words = ser_copy_bytes(ctx->words, 0, 0);   // the copy's flags are its own
    }
    return ctx_key(ctx, slot);
}

void ctx_keep_frame_keys(Context* frame, Series* spec, uint32_t index) {
    if (!KeyCache) return;
    int slot = key_cache_slot(spec, index);
    if (slot < 0) return;
    // A copy no script reaches: the frame's own keys may be protected later.
    GcHold hold;
    Series* keys = ser_copy_bytes(frame->words, 0, 0);
    keys->flags |= SER_SHARED_KEYS;
    val_init_series(ser_cell(val_series(KeyCache), (uint32_t)slot), T_BLOCK, keys, 0);
    KeyCacheFlags[slot] = frame->flags & ~CTX_IN_USE;
}

Context* ctx_make_local(Context* parent, const Cell* cells) {
    uint32_t n = 0;
    for (const Cell* c = cells; c->type != T_END; c++)
        if (c->type == T_WORD || c->type == T_SET_WORD) n++;
    GcHold hold;
    Context* ctx = ctx_make(parent, n, false);
    uint32_t i = 0;
    for (const Cell* c = cells; c->type != T_END; c++)
        if (c->type == T_WORD || c->type == T_SET_WORD) val_init_key(ctx_key(ctx, i++), c);
    return ctx;
}

void ctx_free(Context* ctx) {
    ctx->values = nullptr;
    ctx->words = nullptr;
    mem_free_unit(POOL_CONTEXT, ctx);
}

static void functions_forget();

void ctx_init_global() {
    ctx_forget_slots();   // a new heap
    functions_forget();
    CatchPointer = nullptr;
    NearPosition = Position{nullptr, 0};
    GcHold hold;
    // The room is asked for but not written: both lists start empty, so the pages behind
    // them are touched only as globals are added.
    GlobalContext = ctx_make(nullptr, 0, false);
    GlobalContext->words = ser_make(GLOBAL_SLOTS + 1, sizeof(Cell), false);
    ser_terminate(GlobalContext->words);
    GlobalContext->values = ser_make(GLOBAL_SLOTS + 1, sizeof(Cell), false);
    ser_terminate(GlobalContext->values);
    GlobalWords = GlobalContext->words;
    GlobalValues = GlobalContext->values;
    Cell* root = mem_root_cell();
    val_init_object(root, T_OBJECT, GlobalContext);
    Series* slots = ser_make_block(nullptr, KEY_CACHE_SLOTS);
    for (uint32_t i = 0; i < KEY_CACHE_SLOTS; i++) val_init_none(ser_cell(slots, i));
    slots->tail = KEY_CACHE_SLOTS;
    ser_terminate(slots);
    KeyCache = mem_root_block(slots);
}

int64_t ctx_global_slot(uint32_t id) {
    if (id == 0 || id >= GlobalSlotMap->tail) return -1;
    return val_int(ser_cell(GlobalSlotMap, sym_canon(id)));
}

static uint32_t global_add(uint32_t id) {
    uint32_t slot = GlobalWords->tail;
    Cell word;
    val_init_word(&word, id);
    // at the tail, into the room asked for at start: nothing moves (with room for the cell and
    // its terminator both lists only step their tails; else the appends grow them)
    if ((uint64_t)(slot + 2) * sizeof(Cell) <= GlobalWords->allocated && GlobalValues->tail == slot &&
        (uint64_t)(slot + 2) * sizeof(Cell) <= GlobalValues->allocated) {
        GlobalWords->tail++;
        GlobalValues->tail++;
    } else {
        ser_append_cell(GlobalWords);
        ser_append_cell(GlobalValues);
    }
    val_init_key(ser_cell(GlobalWords, slot), &word);
    val_init_unset(ser_cell(GlobalValues, slot));
    ser_terminate(GlobalWords);
    ser_terminate(GlobalValues);
    val_init_integer(ser_cell(GlobalSlotMap, sym_canon(id)), (int32_t)slot);
    return slot;
}

Cell* ctx_define_global(const char* name, int type, uint64_t payload) {
    uint32_t id = sym_intern(name, 0);
    if (ctx_global_slot(id) >= 0) dbg_panic(PANIC_GLOBAL_TWICE);
    uint32_t slot = global_add(id);
    Cell* v = ser_cell(GlobalValues, slot);
    val_clear(v, type);
    v->p.word[0] = payload;
    return v;
}

Cell* ctx_global_value(uint32_t id) {
    int64_t slot = ctx_global_slot(id);
    return slot < 0 ? nullptr : ser_cell(GlobalValues, slot);
}

// Slots found by the search below, by key list and symbol: paths through objects and binding
// look up the same few fields again and again. An entry holds only while its key list is the
// one it was found in, so the collector empties them all (a freed list's record may be reused).
// The first key of the symbol is the answer: a list only grows at its end, so an entry whose
// slot still holds the symbol is still the first.
struct SlotMemo {
    const Series* words;
    uint32_t canon;
    uint32_t slot;
};
enum { SLOT_MEMOS = 512 };
static SlotMemo SlotMemos[SLOT_MEMOS];

void ctx_forget_slots() { std::memset(SlotMemos, 0, sizeof SlotMemos); }

int64_t ctx_find_symbol(Context* ctx, uint32_t id) {
    if (ctx == GlobalContext) return ctx_global_slot(id);
    uint32_t canon = sym_canon(id);
    Series* words = ctx->words;
    SlotMemo& memo = SlotMemos[((uintptr_t)words >> 5 ^ canon * 0x9E3779B1u) & (SLOT_MEMOS - 1)];
    if (memo.words == words && memo.canon == canon && memo.slot < words->tail &&
        ser_cell(words, memo.slot)->p.key.canon == canon)
        return memo.slot;
    for (uint32_t i = 0; i < words->tail; i++)
        if (ser_cell(words, i)->p.key.canon == canon) {
            memo = SlotMemo{words, canon, i};
            return i;
        }
    return -1;
}

int64_t ctx_find_slot(Context* ctx, const Cell* word) { return ctx_find_symbol(ctx, val_word_sym(word)); }

bool ctx_bind_word(Context* ctx, Cell* word, bool add) {
    int64_t slot = ctx_find_slot(ctx, word);
    if (slot < 0) {
        if (!(add && ctx == GlobalContext)) return false;
        slot = global_add(val_word_sym(word));
    }
    word->p.wrd.index = (uint64_t)slot;
    word->p.wrd.context = ctx;
    word->flags &= ~CELL_UNBOUND;
    return true;
}

static void bind_global_cells(Cell* cells, bool add, int depth);

static void bind_cells(Context* ctx, Cell* cells, bool add, int depth) {
    eval_stack_check();
    for (Cell* c = cells; c->type != T_END; c++) {
        int t = c->type;
        if (t >= T_WORD && t <= T_LIT_WORD) ctx_bind_word(ctx, c, add);
        else if (type_is_block_like(t) && val_series(c))
            bind_cells(ctx, ser_cell(val_series(c), val_index(c) < val_series(c)->tail ? val_index(c) : val_series(c)->tail), add, depth + 1);
    }
}

// Binding to an object or frame: a table from canonical symbol to slot, filled once per bind,
// in place of a search of the keys for every word (even a frame of one key is bound quicker
// so). The stamp tells this bind's entries from those of earlier ones, so the table is never
// cleared.
struct BindEntry {
    uint32_t stamp;
    uint32_t slot;
};
static BindEntry* BindTable;
static uint32_t BindTableSize;
static uint32_t BindStamp;

static void bind_cells_table(Context* ctx, Cell* cells, uint32_t stamp, int depth) {
    eval_stack_check();
    for (Cell* c = cells; c->type != T_END; c++) {
        int t = c->type;
        if (t >= T_WORD && t <= T_LIT_WORD) {
            uint32_t canon = sym_canon(val_word_sym(c));
            if (canon < BindTableSize && BindTable[canon].stamp == stamp) {
                c->p.wrd.index = BindTable[canon].slot;
                c->p.wrd.context = ctx;
                c->flags &= ~CELL_UNBOUND;
            }
        } else if (type_is_block_like(t) && val_series(c)) {
            Series* s = val_series(c);
            bind_cells_table(ctx, ser_cell(s, val_index(c) < s->tail ? val_index(c) : s->tail), stamp, depth + 1);
        }
    }
}

static bool bind_table_fill(Context* ctx);

void ctx_bind_block(Context* ctx, Cell* cells, bool add) {
    if (ctx == GlobalContext) {
        bind_global_cells(cells, add, 0);
        return;
    }
    if (ctx->words->tail == 0) return;   // no key for a word to bind to
    if (!bind_table_fill(ctx)) {
        bind_cells(ctx, cells, add, 0);
        return;
    }
    bind_cells_table(ctx, cells, BindStamp, 0);
}

// Binding to the global context, the boot's commonest bind: each word's slot is read from the
// slot map directly, new words added in the order they are met.
static void bind_global_cells(Cell* cells, bool add, int depth) {
    eval_stack_check();
    const Cell* entries = (const Cell*)SymbolEntries->data;
    for (Cell* c = cells; c->type != T_END; c++) {
        int t = c->type;
        if (t >= T_WORD && t <= T_LIT_WORD) {
            uint32_t id = c->p.wrd.symbol;
            int64_t slot = id && id < GlobalSlotMap->tail ? val_int(ser_cell(GlobalSlotMap, entries[id].p.sym.canon)) : -1;
            if (slot < 0) {
                if (!add) continue;
                slot = global_add(id);
                entries = (const Cell*)SymbolEntries->data;
            }
            c->p.wrd.index = (uint64_t)slot;
            c->p.wrd.context = GlobalContext;
            c->flags &= ~CELL_UNBOUND;
        } else if (type_is_block_like(t) && val_series(c)) {
            Series* s = val_series(c);
            bind_global_cells(ser_cell(s, val_index(c) < s->tail ? val_index(c) : s->tail), add, depth + 1);
        }
    }
}

// The deep copy's walk with a bind's or rebind's: the words of cells from `from` on are given to
// word, blocks from there on are copied and walked from their own index on, as a copy and then
// a bind (or rebind) of the copy would leave them.
template <typename Word> static void copy_walk_cells(Series* block, uint32_t from, const Word& word) {
    eval_stack_check();
    for (uint32_t i = 0; i < block->tail; i++) {
        Cell* c = ser_cell(block, i);
        int t = c->type;
        if (t >= T_WORD && t <= T_LIT_WORD) {
            if (i >= from) word(c);
        } else if (t >= T_BITSET) {
            Series* s = val_series(c);
            if (i < from || !type_is_block_like(t) || !s) {
                ser_copy_deep_value(c);
                continue;
            }
            Series* copy = ser_copy_bytes(s, 0, 0);
            c->p.ser.series = copy;
            copy_walk_cells(copy, val_index(c) < copy->tail ? val_index(c) : copy->tail, word);
        }
    }
}

// The bind's part: a word the frame holds (find gives its slot, or -1) is bound to it.
template <typename Find> static void copy_bind_cells(Context* ctx, Series* block, uint32_t from, const Find& find) {
    copy_walk_cells(block, from, [&](Cell* c) {
        int64_t slot = find(sym_canon(val_word_sym(c)));
        if (slot >= 0) {
            c->p.wrd.index = (uint64_t)slot;
            c->p.wrd.context = ctx;
            c->flags &= ~CELL_UNBOUND;
        }
    });
}

enum { FEW_KEYS = 4 };

// The walk of copy_bind_cells for a frame of few keys whose canons the caller has: the same
// copies and binds, in one loop per block with the search inlined. The body's own block (Top)
// is walked from its head and inlined into its caller; blocks within it take the general walk.
template <bool Top>
static inline __attribute__((always_inline)) void copy_bind_few_walk(Context* ctx, Series* block, uint32_t from,
                                                                      const uint32_t* canons, uint32_t n);

static void __attribute__((noinline)) copy_bind_few(Context* ctx, Series* block, uint32_t from, const uint32_t* canons, uint32_t n) {
    copy_bind_few_walk<false>(ctx, block, from, canons, n);
}

template <bool Top>
static inline __attribute__((always_inline)) void copy_bind_few_walk(Context* ctx, Series* block, uint32_t from,
                                                                      const uint32_t* canons, uint32_t n) {
    eval_stack_check();
    Cell* cells = ser_cells(block);
    const Cell* symbols = (const Cell*)SymbolEntries->data;
    for (uint32_t i = 0, tail = block->tail; i < tail; i++) {
        Cell* c = &cells[i];
        int t = c->type;
        if (t >= T_WORD && t <= T_LIT_WORD) {
            if (!Top && i < from) continue;
            uint32_t canon = (uint32_t)symbols[val_word_sym(c)].p.sym.canon;
            for (uint32_t k = 0; k < n; k++) {
                if (canons[k] != canon) continue;
                c->p.wrd.index = k;
                c->p.wrd.context = ctx;
                c->flags &= ~CELL_UNBOUND;
                break;
            }
        } else if (t >= T_BITSET) {
            Series* s = val_series(c);
            if ((!Top && i < from) || !type_is_block_like(t) || !s) {
                ser_copy_deep_value(c);
                continue;
            }
            Series* copy = ser_copy_bytes(s, 0, 0);
            c->p.ser.series = copy;
            copy_bind_few(ctx, copy, val_index(c) < copy->tail ? val_index(c) : copy->tail, canons, n);
        }
    }
}

Series* ctx_copy_bind_few(Context* ctx, const Series* s, uint64_t index, const uint32_t* canons, uint32_t n) {
    GcHold hold;
    Series* copy = ser_copy_bytes(s, index, 0);
    copy_bind_few_walk<true>(ctx, copy, 0, canons, n);
    return copy;
}

Series* ctx_copy_bind_block(Context* ctx, const Series* s, uint64_t index) {
    GcHold hold;
    uint32_t n = ctx->words->tail;
    if (ctx != GlobalContext && n > 0 && n <= FEW_KEYS) {
        // A frame of a few keys (the usual function's) is searched directly: filling the table
        // costs more than the search. The first of repeated keys wins, as in the table.
        uint32_t canons[FEW_KEYS];
        for (uint32_t k = 0; k < n; k++) canons[k] = (uint32_t)ctx_key(ctx, k)->p.key.canon;
        return ctx_copy_bind_few(ctx, s, index, canons, n);
    }
    if (ctx == GlobalContext || n == 0 || !bind_table_fill(ctx)) {
        Series* copy = ser_copy_block(s, index, 0, true);
        ctx_bind_block(ctx, ser_cells(copy), false);
        return copy;
    }
    // The table stays this bind's: the copy binds nothing else while it walks.
    uint32_t stamp = BindStamp;
    Series* copy = ser_copy_bytes(s, index, 0);
    copy_bind_cells(ctx, copy, 0, [stamp](uint32_t canon) -> int64_t {
        return canon < BindTableSize && BindTable[canon].stamp == stamp ? (int64_t)BindTable[canon].slot : -1;
    });
    return copy;
}

void ctx_bind_global(Cell* cells) { bind_global_cells(cells, true, 0); }

int64_t ctx_global_slot_add(uint32_t id) {
    int64_t slot = ctx_global_slot(id);
    return slot < 0 ? global_add(id) : slot;
}

// The table of ctx's keys for bind_cells_table, under a new stamp; false when it cannot grow.
static bool bind_table_fill(Context* ctx) {
    uint32_t symbols = SymbolEntries->tail;
    if (symbols > BindTableSize) {
        uint32_t size = symbols + 1024;
        BindEntry* grown = (BindEntry*)std::realloc(BindTable, (size_t)size * sizeof(BindEntry));
        if (!grown) return false;
        std::memset(grown + BindTableSize, 0, (size_t)(size - BindTableSize) * sizeof(BindEntry));
        BindTable = grown;
        BindTableSize = size;
    }
    if (++BindStamp == 0) {
        std::memset(BindTable, 0, (size_t)BindTableSize * sizeof(BindEntry));
        BindStamp = 1;
    }
    // From the last key down, so that of repeated keys the first one wins, as in the search.
    Series* words = ctx->words;
    for (uint32_t i = words->tail; i-- > 0;) {
        uint32_t canon = (uint32_t)ser_cell(words, i)->p.key.canon;
        if (canon < BindTableSize) BindTable[canon] = BindEntry{BindStamp, i};
    }
    return true;
}

// Of the words bound to the global context, those ctx holds are bound to ctx (the words of a
// function's own frame stay with it).
static void bind_from_global(Context* ctx, Cell* cells, uint32_t stamp, int depth) {
    eval_stack_check();
    for (Cell* c = cells; c->type != T_END; c++) {
        int t = c->type;
        if (t >= T_WORD && t <= T_LIT_WORD) {
            if ((c->flags & CELL_UNBOUND) || c->p.wrd.context != GlobalContext) continue;
            uint32_t canon = sym_canon(val_word_sym(c));
            if (canon < BindTableSize && BindTable[canon].stamp == stamp) {
                c->p.wrd.index = BindTable[canon].slot;
                c->p.wrd.context = ctx;
            }
        } else if (type_is_block_like(t) && val_series(c)) {
            Series* s = val_series(c);
            bind_from_global(ctx, ser_cell(s, val_index(c) < s->tail ? val_index(c) : s->tail), stamp, depth + 1);
        }
    }
}

// The functions of the global context as the first caller found them, their own words: the
// base functions (function! values) are copies that read these words in turn, so that the
// code bound to them does not reach a script's globals through rejoin or join either. The
// originals stay global and honour a script's redefinitions for the script's own calls.
static Cell* BaseCopies;      // object of the copies (natives, actions and operators as they are)
static Cell* BaseOriginals;   // block: the original of each slot of the copies
static Cell* FunctionWords;   // block of every such context, the copies' too

// Root cells of an earlier heap (a second boot in one process) are not this one's.
static void functions_forget() { BaseCopies = BaseOriginals = FunctionWords = nullptr; }

static Context* function_words(const std::vector<uint8_t>& left, Cell* originals, bool copies) {
    Series* globals = GlobalContext->words;
    // The slots taken, in slot order, found in one pass.
    std::vector<uint32_t> taken;
    taken.reserve(1024);
    const Cell* values = ser_cells(GlobalValues);
    for (uint32_t i = 1; i < globals->tail; i++) {
        if (!type_is_any_function(values[i].type)) continue;
        uint32_t canon = sym_canon(ser_cell(globals, i)->p.key.symbol);
        if (canon >= left.size() || !left[canon]) taken.push_back(i);
    }
    uint32_t count = (uint32_t)taken.size();
    GcHold hold;
    Context* base = val_context(BaseObject);
    Context* ctx = ctx_make(base, count + 1, false);
    *ctx_key(ctx, 0) = *ctx_key(base, 0);
    val_init_object(ctx_value(ctx, 0), T_OBJECT, ctx);
    Series* kept = originals ? ser_make_block(nullptr, count + 1) : nullptr;
    if (kept) {
        val_init_series(originals, T_BLOCK, kept, 0);
        val_init_none(ser_append_cell(kept));
    }
    // the copies made before, found through the bind table
    Context* made = copies ? nullptr : val_context(BaseCopies);
    Series* made_from = copies ? nullptr : val_series(BaseOriginals);
    if (made && !bind_table_fill(made)) made = nullptr;
    uint32_t n = 1;
    for (uint32_t i : taken) {
        Cell word;
        Cell* value = ser_cell(GlobalValues, i);
        val_init_word(&word, ser_cell(globals, i)->p.key.symbol);
        val_init_key(ctx_key(ctx, n), &word);
        Cell* v = ctx_value(ctx, n);
        *v = *value;
        if (value->type == T_FUNCTION && copies) {
            func_copy_rebind(v, GlobalContext, GlobalContext);   // its own frame and body
        } else if (value->type == T_FUNCTION && made) {
            uint32_t canon = sym_canon(val_word_sym(&word));
            if (canon < BindTableSize && BindTable[canon].stamp == BindStamp) {
                uint32_t k = BindTable[canon].slot;
                if (k > 0 && ser_cell(made_from, k)->p.fn.body == value->p.fn.body) *v = *ctx_value(made, k);
            }
        }
        if (kept) *ser_append_cell(kept) = *value;
        n++;
    }
    return ctx;
}

// The context of the functions the code at index may read, its keys in the bind table under
// BindStamp; null when the table cannot grow.
static Context* functions_context(Series* block, uint32_t index) {
    GcHold hold;   // the contexts are rooted only once they are listed
    uint32_t print = sym_canon(sym_intern("print", 0)), prin = sym_canon(sym_intern("prin", 0));
    std::vector<uint8_t> left(SymbolEntries->tail, 0);
    left[print] = left[prin] = 1;
    if (!BaseCopies) {
        BaseCopies = mem_root_cell();
        BaseOriginals = mem_root_cell();
        val_init_none(BaseCopies);
        val_init_none(BaseOriginals);
        FunctionWords = mem_root_cell();
        val_init_none(FunctionWords);
        Context* copies = function_words(left, BaseOriginals, true);
        val_init_object(BaseCopies, T_OBJECT, copies);
        val_init_series(FunctionWords, T_BLOCK, ser_make_block(nullptr, 8), 0);
        *ser_append_cell(val_series(FunctionWords)) = *BaseCopies;
        if (!bind_table_fill(copies)) return nullptr;
        for (uint32_t i = 1; i < ctx_slots(copies); i++) {
            Cell* v = ctx_value(copies, i);
            if (v->type == T_FUNCTION) bind_from_global(copies, ser_cells(v->p.fn.body), BindStamp, 0);
        }
    }
    for (uint32_t i = index; i < block->tail; i++) {
        Cell* c = ser_cell(block, i);
        if (c->type == T_SET_WORD) left[sym_canon(val_word_sym(c))] = 1;
    }
    Context* ctx = function_words(left, nullptr, false);
    val_init_object(ser_append_cell(val_series(FunctionWords)), T_OBJECT, ctx);
    return bind_table_fill(ctx) ? ctx : nullptr;
}

void ctx_bind_functions(Series* block, uint32_t index) {
    if (index > block->tail) index = block->tail;
    if (Context* ctx = functions_context(block, index)) bind_from_global(ctx, ser_cell(block, index), BindStamp, 0);
}

void ctx_bind_functions_listed(Series* block, uint32_t index, Cell* const* words, size_t count) {
    if (index > block->tail) index = block->tail;
    Context* ctx = functions_context(block, index);
    if (!ctx) return;
    // As bind_from_global would find them: only words still bound to the global context.
    uint32_t stamp = BindStamp;
    for (size_t i = 0; i < count; i++) {
        Cell* c = words[i];
        if (c->type < T_WORD || c->type > T_LIT_WORD || (c->flags & CELL_UNBOUND) || c->p.wrd.context != GlobalContext)
            continue;
        uint32_t canon = sym_canon(val_word_sym(c));
        if (canon < BindTableSize && BindTable[canon].stamp == stamp) {
            c->p.wrd.index = BindTable[canon].slot;
            c->p.wrd.context = ctx;
        }
    }
}

void ctx_functions_settle() {
    if (!FunctionWords || FunctionWords->type != T_BLOCK) return;
    Series* list = val_series(FunctionWords);
    for (uint32_t i = 0; i < list->tail; i++) {
        Context* ctx = val_context(ser_cell(list, i));
        for (uint32_t k = 1; k < ctx_slots(ctx); k++) {
            Cell* global = ctx_global_value(ctx_key(ctx, k)->p.key.symbol);
            if (!global || global->type == T_UNSET) val_init_unset(ctx_value(ctx, k));
        }
    }
}

static void rebind_cells(Context* to, Cell* cells, Context* from, int depth) {
    eval_stack_check();
    for (Cell* c = cells; c->type != T_END; c++) {
        int t = c->type;
        if (t >= T_WORD && t <= T_LIT_WORD) {
            if (!(c->flags & CELL_UNBOUND) && c->p.wrd.context == from) c->p.wrd.context = to;
        } else if (type_is_block_like(t) && val_series(c)) {
            Series* s = val_series(c);
            rebind_cells(to, ser_cell(s, val_index(c) < s->tail ? val_index(c) : s->tail), from, depth + 1);
        }
    }
}

// Two rebinds' part: a word bound to a is bound to b, then one bound to c to d, as ser_copy_block
// and then ctx_rebind_block (a to b, then c to d) would leave them.
static void copy_rebind_cells(Series* block, uint32_t from, Context* a, Context* b, Context* c, Context* d) {
    copy_walk_cells(block, from, [&](Cell* cell) {
        if (cell->flags & CELL_UNBOUND) return;
        Context* x = cell->p.wrd.context;
        if (x == a) x = b;
        if (x == c) x = d;
        cell->p.wrd.context = x;
    });
}

Series* ctx_copy_rebind_block(const Series* s, Context* from, Context* to, Context* from2, Context* to2) {
    GcHold hold;
    Series* copy = ser_copy_bytes(s, 0, 0);
    copy_rebind_cells(copy, 0, from, to, from2, to2);
    return copy;
}

void ctx_rebind_block(Context* to, Cell* cells, Context* from) {
    if (to != from) rebind_cells(to, cells, from, 0);   // the same context: nothing to change
}

Cell* ctx_word_get(const Cell* word) {
    Cell* v = ctx_word_get_quiet(word);
    if (!v) err_raise_arg1(ERR_NOT_DEFINED, word);
    if (v->type == T_UNSET) err_raise_arg1(ERR_NO_VALUE, word);
    return v;
}

void ctx_word_set(const Cell* word, const Cell* value) {
    Cell* v = ctx_word_get_quiet(word);
    if (!v) err_raise_arg1(ERR_NOT_DEFINED, word);
    Context* ctx = word->p.wrd.context;
    if (ctx_key(ctx, word->p.wrd.index)->markers & MARK_PROTECTED) err_raise_arg1(ERR_LOCKED_WORD, word);
    val_copy_clear(v, value, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
}

Cell* ctx_word_get_path(const Cell* path) {
    Series* s = val_series(path);
    uint32_t i = val_index(path);
    Cell* first = ser_cell(s, i);
    if (first->type != T_WORD) err_raise_arg1(ERR_INVALID_PATH, first);
    Cell current = *ctx_word_get(first);
    if (type_is_any_function(current.type)) err_raise_arg1(ERR_INVALID_PATH, first);
    GcHold hold;
    Context* frame = ctx_make(nullptr, 3, false);
    Cell frame_value;
    val_init_object(&frame_value, T_OBJECT, frame);
    GcProtect keep;
    gc_protect_value(&frame_value);
    for (i++; i < s->tail; i++) {
        Cell* element = ser_cell(s, i);
        Cell selector = *element;
        if (element->type == T_GET_WORD) selector = *ctx_word_get(element);
        *ctx_value(frame, ACTION_PATH_ARG_VALUE) = current;
        *ctx_value(frame, ACTION_PATH_ARG_SELECTOR) = selector;
        val_init_unset(ctx_value(frame, ACTION_PATH_ARG_SETTING));
        Cell* result = type_dispatch(frame, A_PATH);
        if (type_is_any_function(result->type)) err_raise_arg1(ERR_INVALID_PATH, element);
        current = *result;
    }
    *ResultCell = current;
    return ResultCell;
}

void ctx_frame_push_slow(Context* ctx, Series* values) {
    Cell* e = ser_append_cell(FrameStack);
    val_clear(e, T_OBJECT);
    e->p.obj.context = ctx;
    e->p.obj.spec = values;
}

void ctx_unwind_frames(uint32_t depth) {
    while (FrameStack->tail > depth) {
        Cell* e = ser_cell(FrameStack, FrameStack->tail - 1);
        Context* ctx = e->p.obj.context;
        Series* saved = e->p.obj.spec;
        if (ctx && !saved) ctx->flags &= ~CTX_IN_USE;
        else if (ctx && saved && ctx->values != saved) ctx->values = saved;
        // A fresh list of {null, series} is left to the collector.
        FrameStack->tail--;   // marked up to its tail: no terminator needed
    }
}

// Copies a parent value for a new object: series get their own copies, words bound to
// the parent inside them are re-bound, functions get copied frames and bodies.
static void copy_value_for(Cell* v, Context* from, Context* to) {
    int t = v->type;
    if (t == T_FUNCTION) {
        func_copy_rebind(v, from, to);
    } else if (t >= T_BITSET && val_series(v)) {
        if (type_is_any_block(t)) {
            v->p.ser.series = ctx_copy_rebind_block(val_series(v), from, to, nullptr, nullptr);
            if ((t == T_HASH || t == T_LIST) && v->p.ser.extra) v->p.ser.extra = ser_copy_bytes(v->p.ser.extra, 0, 0);
        } else {
            v->p.ser.series = ser_copy_bytes(val_series(v), 0, 0);
            if (t == T_IMAGE && v->p.ser.extra) v->p.ser.extra = ser_copy_bytes(v->p.ser.extra, 0, 0);
        }
    }
}

// [set-word value] pairs of an object's fields after self.
static Series* object_pairs(Context* obj) {
    uint32_t n = ctx_slots(obj);
    Series* block = ser_make_block(nullptr, n * 2);
    for (uint32_t i = 1; i < n; i++) {
        Cell* w = ser_append_cell(block);
        val_init_word_type(w, T_SET_WORD, (uint32_t)ctx_key(obj, i)->p.key.symbol);
        Cell* v = ser_append_cell(block);
        *v = *ctx_value(obj, i);
    }
    return block;
}

void ctx_construct_value(Context* ctx, Position* pos, bool eval_words, Cell* out) {
    const Cell* c = eval_at(pos);
    if (c->type == T_END) { val_init_none(out); return; }
    if (c->type == T_SET_WORD) {
        Cell word = *c;
        pos->index++;
        ctx_construct_value(ctx, pos, eval_words, out);
        int64_t slot = ctx_find_slot(ctx, &word);
        if (slot >= 0) *ctx_value(ctx, slot) = *out;
        return;
    }
    pos->index++;
    *out = *c;
    out->markers = 0;
    switch (c->type) {
    case T_WORD:
        if (eval_words) {
            const char* name = sym_name(sym_canon(val_word_sym(c)));
            if (!cstr_compare_nocase(name, "none")) val_init_none(out);
            else if (!cstr_compare_nocase(name, "false") || !cstr_compare_nocase(name, "off")) val_init_logic(out, false);
            else if (!cstr_compare_nocase(name, "true") || !cstr_compare_nocase(name, "on")) val_init_logic(out, true);
        }
        break;
    case T_GET_WORD: case T_LIT_WORD: out->type = T_WORD; break;
    case T_SET_PATH: case T_LIT_PATH: out->type = T_PATH; break;
    default: break;
    }
}

Series* ctx_make_object(Series* spec, Context* parent, Context* second, int mode) {
    GcHold hold;
    GcProtect keep;
    Series* pairs = nullptr;
    if (second) {
        pairs = ser_copy_block(object_pairs(second), 0, 0, false);
        gc_protect_series(pairs);
        spec = pairs;
    }
    if (parent->words->tail != parent->values->tail) dbg_panic(PANIC_OBJECT_LISTS);
    uint32_t base = ctx_slots(parent);
    uint32_t added = 0;   // the spec's set-words the parent lacks, repeats counted: the room asked for
    // By the bind table: the parent's keys, then each new word at its slot in the order the spec
    // first sets it (the table the new object's keys would fill); 0 when it cannot grow.
    uint32_t stamp = spec && bind_table_fill(parent) ? BindStamp : 0;
    if (stamp) {
        uint32_t next = base;
        for (uint32_t i = 0; i < spec->tail; i++) {
            Cell* c = ser_cell(spec, i);
            if (c->type != T_SET_WORD) continue;
            BindEntry& e = BindTable[sym_canon(val_word_sym(c))];
            if (e.stamp == stamp && e.slot < base) continue;
            added++;
            if (e.stamp != stamp) e = BindEntry{stamp, next++};
        }
    } else if (spec) {
        for (uint32_t i = 0; i < spec->tail; i++) {
            Cell* c = ser_cell(spec, i);
            if (c->type == T_SET_WORD && ctx_find_symbol(parent, val_word_sym(c)) < 0) added++;
        }
    }
    Context* ctx = ctx_make(parent, base + added, added == 0);
    uint32_t depth = FrameStack->tail;
    ctx_frame_push(ctx, ctx->values);
    if (added) {
        for (uint32_t i = 0; i < base; i++) *ctx_key(ctx, i) = *ctx_key(parent, i);
        uint32_t n = base;
        for (uint32_t i = 0; i < spec->tail; i++) {
            Cell* c = ser_cell(spec, i);
            if (c->type != T_SET_WORD) continue;
            uint32_t canon = sym_canon(val_word_sym(c));
            bool present = false;
            if (stamp) {
                present = BindTable[canon].slot != n;   // a new word's first set-word comes at its slot
            } else {
                for (uint32_t k = 0; k < n; k++)
                    if (ctx_key(ctx, k)->p.key.canon == canon) { present = true; break; }
            }
            if (!present) val_init_key(ctx_key(ctx, n++), c);
        }
        if (n < base + added) {
            ctx->words->tail = n;
            ser_terminate(ctx->words);
            ctx->values->tail = n;
            ser_terminate(ctx->values);
        }
    }
    for (uint32_t i = 0; i < base; i++) {
        Cell* v = ctx_value(ctx, i);
        *v = *ctx_value(parent, i);
        if (i > 0) copy_value_for(v, parent, ctx);
    }
    Cell* self = ctx_value(ctx, 0);
    val_init_object(self, T_OBJECT, ctx);
    self->p.obj.spec = (second ? nullptr : spec);
    if (second) {
        for (uint32_t i = 0; i + 1 < pairs->tail; i += 2) {
            int64_t slot = ctx_find_symbol(ctx, val_word_sym(ser_cell(pairs, i)));
            if (slot <= 0) continue;
            Cell* v = ctx_value(ctx, slot);
            *v = *ser_cell(pairs, i + 1);
            copy_value_for(v, second, ctx);
        }
    } else if (spec) {
        // The table still holds the new object's keys unless the copies above bound something.
        if (stamp && stamp == BindStamp) bind_cells_table(ctx, ser_cells(spec), stamp, 0);
        else ctx_bind_block(ctx, ser_cells(spec), false);
        if (mode == OBJ_EVALUATE) {
            GcHoldDepth--;   // evaluation must be able to collect; the lists are on the frame stack
            try {
                eval_do_block(spec, 0);
            } catch (...) {
                GcHoldDepth++;
                throw;
            }
            GcHoldDepth++;
        } else if (mode == OBJ_CONSTRUCT) {
            Position pos{spec, 0};
            Cell out;
            while (!eval_at_end(&pos)) ctx_construct_value(ctx, &pos, true, &out);
        } else {
            for (uint32_t i = 0; i + 1 < spec->tail; i += 2) {
                Cell* w = ser_cell(spec, i);
                if (w->type != T_SET_WORD) break;
                int64_t slot = ctx_find_slot(ctx, w);
                if (slot >= 0) {
                    *ctx_value(ctx, slot) = *ser_cell(spec, i + 1);
                    ctx_value(ctx, slot)->markers = 0;
                }
            }
        }
    }
    // Whatever the spec set `self` to, the self slot holds the object: every maker answers it.
    Cell* own = ctx_value(ctx, 0);
    val_init_object(own, T_OBJECT, ctx);
    own->p.obj.spec = (second ? nullptr : spec);
    Series* values = ctx->values;
    ctx_unwind_frames(depth);
    for (uint32_t i = 0; i < values->tail; i++) ser_cell(values, i)->flags |= CELL_UNCHANGED;
    return values;
}
