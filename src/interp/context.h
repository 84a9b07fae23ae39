// Contexts: parallel key and value lists behind objects, frames and the global context;
// binding, word access, object construction and the frame stack.
// Relies on series.h, symbol.h and collector.h.
#pragma once
#include "collector.h"
#include "symbol.h"

enum : uint32_t { GLOBAL_SLOTS = 32768 };

extern Context* GlobalContext;
extern Cell* BaseObject;        // object made from [self: self]

Context* ctx_make(Context* parent, uint32_t slots, bool share);
Context* ctx_copy(Context* ctx, bool copy_words);
Context* ctx_make_local(Context* parent, const Cell* cells);
void ctx_free(Context* ctx);
// A frame for a spec whose words (their kinds, names and type blocks' places) are those of a
// frame kept before, sharing its keys; null when none such is kept.
Context* ctx_make_frame_cached(Context* parent, Series* spec, uint32_t index);
void ctx_keep_frame_keys(Context* frame, Series* spec, uint32_t index);
// The hash the cache files a spec's words by: h starts at 0 and takes each word of the spec in
// turn (its symbol and its datatype).
inline uint32_t ctx_key_hash_step(uint32_t h, uint32_t symbol, int type) { return (h ^ (symbol << 3 ^ (uint32_t)type)) * 0x9E3779B1u; }
// The key list kept under a spec's hash and its frames' flags, or null: the caller compares
// its keys with the spec's words.
Series* ctx_kept_frame_keys(uint32_t hash, uint32_t* flags);
// A frame sharing a key list (one the cache made: SER_SHARED_KEYS, or one nothing writes), with
// the flags given and a fresh list of unset values.
Context* ctx_make_frame_sharing(Context* parent, Series* words, uint32_t flags);
// A key to mark (protect): a frame sharing its key list gets its own copy first.
Cell* ctx_key_own(Context* ctx, uint64_t slot);
void ctx_init_global();
Cell* ctx_define_global(const char* name, int type, uint64_t payload);
Cell* ctx_global_value(uint32_t id);
int64_t ctx_global_slot(uint32_t id);
int64_t ctx_find_slot(Context* ctx, const Cell* word);
int64_t ctx_find_symbol(Context* ctx, uint32_t id);
// At each collection: the slots ctx_find_symbol found are forgotten.
void ctx_forget_slots();
inline Cell* ctx_key(Context* ctx, uint64_t slot) { return ser_cell(ctx->words, slot); }
inline Cell* ctx_value(Context* ctx, uint64_t slot) { return ser_cell(ctx->values, slot); }
inline uint32_t ctx_slots(Context* ctx) { return ctx->values->tail; }
bool ctx_bind_word(Context* ctx, Cell* word, bool add);
void ctx_bind_block(Context* ctx, Cell* cells, bool add);
void ctx_bind_global(Cell* cells);
// The global slot of id, added as ctx_bind_global adds a word it meets when there is none.
int64_t ctx_global_slot_add(uint32_t id);
// A deep copy of the block from index with the words ctx holds bound to it (make function!).
Series* ctx_copy_bind_block(Context* ctx, const Series* s, uint64_t index);
// ctx_copy_bind_block for a frame of at most four keys, canons[k] the canon of key k. The first
// of repeated keys wins.
Series* ctx_copy_bind_few(Context* ctx, const Series* s, uint64_t index, const uint32_t* canons, uint32_t n);
// Binds code (already bound globally) to the functions of the global context as they are now,
// kept in a context of their own, so that a script's globals of the same names (second: layout
// [...], first: none) do not reach it, nor the base functions it calls. Left global: the names
// the code sets at its top level (its definitions, for scripts to call) and print and prin, the
// console's output, which a script may take over.
void ctx_bind_functions(Series* block, uint32_t index);
// The same for code read from an image with its words bound to functions listed as they were
// read (ImageReader): those are bound without a walk of the blocks.
void ctx_bind_functions_listed(Series* block, uint32_t index, Cell* const* words, size_t count);
// What the start-up took away from the scripts (native, set-browser-path ...) goes from those
// contexts as well.
void ctx_functions_settle();
void ctx_rebind_block(Context* to, Cell* cells, Context* from);
// A deep copy of the whole block with its words bound to from bound to to, then those bound to
// from2 to to2 (none: null): ser_copy_block and two ctx_rebind_block in one walk.
Series* ctx_copy_rebind_block(const Series* s, Context* from, Context* to, Context* from2, Context* to2);
Cell* ctx_word_get(const Cell* word);
// Null when unbound; unset cells returned as they are.
inline Cell* ctx_word_get_quiet(const Cell* word) {
    Context* ctx = word->p.wrd.context;
    if (word->flags & CELL_UNBOUND || !ctx) return nullptr;
    uint64_t slot = word->p.wrd.index;
    if (slot >= ctx->values->tail) return nullptr;
    return ctx_value(ctx, slot);
}
void ctx_word_set(const Cell* word, const Cell* value);
Cell* ctx_word_get_path(const Cell* path);
Series* ctx_make_object(Series* spec, Context* parent, Context* second, int mode);
void ctx_construct_value(Context* ctx, Position* pos, bool eval_words, Cell* out);
void ctx_frame_push_slow(Context* ctx, Series* values);
// Pushes a {context, value list} entry; marked up to the tail, so no terminator is written.
inline void ctx_frame_push(Context* ctx, Series* values) {
    Series* fs = FrameStack;
    if ((uint64_t)(fs->tail + 2) * sizeof(Cell) > fs->allocated) {
        ctx_frame_push_slow(ctx, values);
        return;
    }
    Cell* e = (Cell*)fs->data + fs->tail++;
    val_clear(e, T_OBJECT);
    e->p.obj.context = ctx;
    e->p.obj.spec = values;
}
void ctx_unwind_frames(uint32_t depth);
void ctx_bind_depth_check(int depth);

enum { OBJ_PAIRS = 0, OBJ_EVALUATE = 1, OBJ_CONSTRUCT = 2 };
