// Argument frames built from specs, make function!, and the call protocol: gathering
// arguments from the position, refinements, recursion on fresh value lists, exits.
// Relies on eval.cpp to evaluate arguments and bodies, types.cpp to dispatch actions.
#include "function.h"
#include <cstdarg>
#include <cstdlib>
#include "compiled.h"
#include "debug.h"
#include "eval_step.h"
#include "fast.h"
#include "hash.h"
#include "host.h"
#include "natives_control.h"
#include "natives_core.h"
#include "types.h"

const NativeRow* NativeTableCurrent;
uint32_t NativeTableSize;

// The spec's attribute block: the first element, or the second after a doc string.
static Cell* attribute_block(Series* spec) {
    if (!spec || spec->tail == 0) return nullptr;
    Cell* c = ser_cell(spec, 0);
    if (c->type == T_STRING && spec->tail > 1) c++;
    return c->type == T_BLOCK ? c : nullptr;
}

bool func_has_attribute(const Cell* fn, uint32_t symbol) {
    Cell* attrs = attribute_block(fn->p.fn.spec);
    if (!attrs) return false;
    Series* s = val_series(attrs);
    for (uint32_t i = val_index(attrs); i < s->tail; i++) {
        Cell* c = ser_cell(s, i);
        if (c->type == T_WORD && sym_same(val_word_sym(c), symbol)) return true;
    }
    return false;
}

static void rewrite_type_block(Series* types) {
    for (uint32_t i = 0; i < types->tail; i++) {
        Cell* t = ser_cell(types, i);
        if (t->type == T_DATATYPE) continue;
        if (t->type == T_WORD) {
            Cell* v = ctx_global_value(val_word_sym(t));
            if (!v || v->type != T_DATATYPE) err_raise_invalid_arg(t);
            *t = *v;
            continue;
        }
        int own = t->type;
        val_init_datatype(t, own);
    }
}

static bool types_accept(const Cell* types, int type) {
    Series* s = val_series(types);
    for (uint32_t i = val_index(types); i < s->tail; i++) {
        Cell* t = ser_cell(s, i);
        if (t->type == T_DATATYPE && type_matches(t, type)) return true;
    }
    return false;
}

// A key's types: bit t set when its type block accepts datatype t, as types_accept answers;
// TYPES_KNOWN marks bits worked out from the block (a key without one has none).
enum : uint64_t { TYPES_KNOWN = 1ull << 63 };
static_assert(T_MAX < 63, "a bit for each datatype below the known bit");

static uint64_t types_mask(const Cell* types) {
    uint64_t mask = TYPES_KNOWN;
    Series* s = val_series(types);
    for (uint32_t i = val_index(types); i < s->tail; i++) {
        const Cell* t = ser_cell(s, i);
        if (t->type != T_DATATYPE) continue;
        // The datatypes type_matches takes: one number, or a typeset's range.
        uint64_t low = t->p.dtype.low ? t->p.dtype.low : t->p.dtype.number;
        uint64_t high = t->p.dtype.low ? t->p.dtype.high : t->p.dtype.number;
        if (high > T_MAX - 1) high = T_MAX - 1;
        if (low <= high) mask |= (~0ull >> (63 - high)) & (~0ull << low);
    }
    return mask;
}

// The key's type block, its words made datatypes, and the key's bits for it.
static void key_take_types(Cell* key, Series* spec) {
    Cell* types = ser_cell(spec, key->p.key.type_pos - 1);
    rewrite_type_block(val_series(types));
    key->p.key.types = types_mask(types);
}

Context* func_make_frame(Context* parent, Series* spec, uint32_t index) {
    if (Context* frame = ctx_make_frame_cached(parent, spec, index)) {
        // The kept keys hold the bits of the spec they were made from: a frame whose blocks give
        // other bits takes a list of its own before it writes them.
        for (uint32_t k = 0; k < frame->words->tail; k++) {
            Cell* key = ctx_key(frame, k);
            if (!key->p.key.type_pos) continue;
            Cell* types = ser_cell(spec, key->p.key.type_pos - 1);
            rewrite_type_block(val_series(types));
            uint64_t mask = types_mask(types);
            if (key->p.key.types != mask) ctx_key_own(frame, k)->p.key.types = mask;
        }
        return frame;
    }
    uint32_t n = 0;
    for (uint32_t i = index; i < spec->tail; i++) {
        int t = ser_cell(spec, i)->type;
        if (t == T_SET_WORD) err_raise_invalid_arg(ser_cell(spec, i));
        if (t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD || t == T_REFINEMENT) n++;
    }
    GcHold hold;
    Context* frame = ctx_make(parent, n, false);
    uint32_t k = 0;
    for (uint32_t i = index; i < spec->tail; i++) {
        Cell* c = ser_cell(spec, i);
        int t = c->type;
        if (!(t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD || t == T_REFINEMENT)) continue;
        uint32_t canon = sym_canon(val_word_sym(c));
        for (uint32_t j = 0; j < k; j++)
            if (ctx_key(frame, j)->p.key.canon == canon) err_raise_arg1(ERR_DUP_VARS, c);
        Cell* key = ctx_key(frame, k++);
        val_init_key(key, c);
        key->type = (uint8_t)t;
        if (i + 1 < spec->tail && ser_cell(spec, i + 1)->type == T_BLOCK) {
            key->p.key.type_pos = i + 2;   // 1-based position of the type block; 0: none
            key_take_types(key, spec);
        }
    }
    // The plain call reads the leading plain words of the spec from the flags, once known.
    uint32_t plain = 0;
    while (plain < n && ctx_key(frame, plain)->type == T_WORD && !ctx_key(frame, plain)->p.key.type_pos) plain++;
    if (n < 256 && (plain == n || ctx_key(frame, plain)->type == T_REFINEMENT))
        frame->flags |= CTX_PLAIN_SPEC | plain << 8 | n << 16;
    ctx_keep_frame_keys(frame, spec, index);
    return frame;
}

// The spec's attribute block, when it has one, holds only words: the first other value, or null.
static Cell* attribute_not_word(Series* ss, uint32_t si) {
    if (si >= ss->tail || ser_cell(ss, si)->type != T_BLOCK) return nullptr;
    Cell* attrs = ser_cell(ss, si);
    Series* as = val_series(attrs);
    for (uint32_t i = val_index(attrs); i < as->tail; i++)
        if (ser_cell(as, i)->type != T_WORD) return ser_cell(as, i);
    return nullptr;
}

bool func_spec_sound(const Cell* spec) {
    if (spec->type != T_BLOCK) return false;
    Series* ss = val_series(spec);
    uint32_t si = val_index(spec);
    if (attribute_not_word(ss, si)) return false;
    for (uint32_t i = si; i < ss->tail; i++) {
        Cell* c = ser_cell(ss, i);
        int t = c->type;
        if (t == T_SET_WORD) return false;
        if (!(t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD || t == T_REFINEMENT)) continue;
        uint32_t canon = sym_canon(val_word_sym(c));
        for (uint32_t j = si; j < i; j++) {
            Cell* d = ser_cell(ss, j);
            int u = d->type;
            if ((u == T_WORD || u == T_GET_WORD || u == T_LIT_WORD || u == T_REFINEMENT) && sym_canon(val_word_sym(d)) == canon)
                return false;
        }
        if (i + 1 < ss->tail && ser_cell(ss, i + 1)->type == T_BLOCK) {
            Series* types = val_series(ser_cell(ss, i + 1));
            for (uint32_t k = 0; k < types->tail; k++) {
                Cell* w = ser_cell(types, k);
                if (w->type != T_WORD) continue;
                Cell* v = ctx_global_value(val_word_sym(w));
                if (!v || v->type != T_DATATYPE) return false;
            }
        }
    }
    return true;
}

Cell* func_make(const Cell* spec, const Cell* body, Context* parent) {
    if (spec->type != T_BLOCK) err_raise_invalid_arg(spec);
    if (body->type != T_BLOCK) err_raise_invalid_arg(body);
    Series* ss = val_series(spec);
    uint32_t si = val_index(spec);
    if (Cell* bad = attribute_not_word(ss, si)) err_raise_invalid_arg(bad);
    GcHold hold;
    return func_make_from(ser_copy_block(ss, si, 0, true), body, parent);
}

// func_make of a spec and body for which it raises nothing, in one walk over the spec: each cell
// is copied and checked as func_make and func_make_frame check it, and a word's key gathered
// for the frame. Null, with nothing made that anything holds, at the first mistake, and for a
// spec of more keys than the walk gathers (func_spec_sound and func_make then take it).
enum { SOUND_KEYS = 16 };
Cell* func_make_sound(const Cell* spec, const Cell* body, Context* parent) {
    if (spec->type != T_BLOCK || body->type != T_BLOCK) return nullptr;
    struct Gathered {
        uint32_t symbol, type_pos;
        int type;
    } keys[SOUND_KEYS];
    uint32_t canons[SOUND_KEYS];   // the keys' canons, as the bind searches them
    GcHold hold;
    Series* copy = ser_copy_bytes(val_series(spec), val_index(spec), 0);
    Cell* cells = ser_cells(copy);
    uint32_t n = 0, hash = 0, tail = copy->tail;
    bool typed = false;
    for (uint32_t i = 0; i < tail; i++) {
        Cell* c = &cells[i];
        int t = c->type;
        if (t >= T_BITSET) ser_copy_deep_value(c);   // as the deep copy leaves it
        if (i == 0 && t == T_BLOCK) {   // the attribute block: words only
            Series* as = val_series(c);
            for (uint32_t k = val_index(c); k < as->tail; k++)
                if (ser_cell(as, k)->type != T_WORD) return nullptr;
            continue;
        }
        if (t == T_SET_WORD) return nullptr;
        if (!(t == T_WORD || t == T_GET_WORD || t == T_LIT_WORD || t == T_REFINEMENT)) continue;
        if (n == SOUND_KEYS) return nullptr;
        uint32_t symbol = val_word_sym(c), canon = sym_canon(symbol);
        for (uint32_t j = 0; j < n; j++)
            if (canons[j] == canon) return nullptr;
        uint32_t type_pos = 0;
        if (i + 1 < tail && cells[i + 1].type == T_BLOCK) {   // its type block: datatype words
            Series* types = val_series(&cells[i + 1]);
            for (uint32_t k = 0; k < types->tail; k++) {
                const Cell* w = ser_cell(types, k);
                if (w->type != T_WORD) continue;
                const Cell* v = ctx_global_value(val_word_sym(w));
                if (!v || v->type != T_DATATYPE) return nullptr;
            }
            type_pos = i + 2;
            typed = true;
        }
        canons[n] = canon;
        keys[n++] = Gathered{symbol, type_pos, t};
        hash = ctx_key_hash_step(hash, symbol, t);
    }
    // The frame shares the kept key list of the same words, as func_make_frame's would.
    Context* frame = nullptr;
    uint32_t flags = 0;
    Series* kept = ctx_kept_frame_keys(hash, &flags);
    if (kept && kept->tail == n) {
        uint32_t k = 0;
        for (; k < n; k++) {
            const Cell* key = ser_cell(kept, k);
            if (key->type != keys[k].type || key->p.key.symbol != keys[k].symbol || key->p.key.type_pos != keys[k].type_pos) break;
        }
        if (k == n) frame = ctx_make_frame_sharing(parent, kept, flags);
    }
    if (!frame) {
        frame = func_make_frame(parent, copy, 0);
    } else if (typed) {
        // The kept keys hold the bits of the spec they were made from: as func_make_frame does,
        // the type blocks are made datatypes and a frame given other bits owns its keys.
        for (uint32_t k = 0; k < n; k++) {
            if (!keys[k].type_pos) continue;
            Cell* types = &cells[keys[k].type_pos - 1];
            rewrite_type_block(val_series(types));
            uint64_t mask = types_mask(types);
            if (ctx_key(frame, k)->p.key.types != mask) ctx_key_own(frame, k)->p.key.types = mask;
        }
    }
    if (n == 0 || n > 4) return func_make_in(copy, frame, body);
    return func_make_made(copy, frame, ctx_copy_bind_few(frame, val_series(body), val_index(body), canons, n));
}

Cell* func_make_from(Series* spec_copy, const Cell* body, Context* parent) {
    GcHold hold;
    return func_make_in(spec_copy, func_make_frame(parent, spec_copy, 0), body);
}

Cell* func_make_in(Series* spec_copy, Context* frame, const Cell* body) {
    GcHold hold;
    return func_make_made(spec_copy, frame, ctx_copy_bind_block(frame, val_series(body), val_index(body)));
}

Cell* func_make_made(Series* spec_copy, Context* frame, Series* body_copy) {
    fast_note_body(body_copy);
    val_clear(ResultCell, T_FUNCTION);
    ResultCell->p.fn.spec = spec_copy;
    ResultCell->p.fn.frame = frame;
    ResultCell->p.fn.body = body_copy;
    return ResultCell;
}

void func_copy_rebind(Cell* fn, Context* from, Context* to) {
    GcHold hold;
    Context* frame = ctx_copy(fn->p.fn.frame, false);
    Series* body = ctx_copy_rebind_block(fn->p.fn.body, from, to, fn->p.fn.frame, frame);
    fn->p.fn.frame = frame;
    fn->p.fn.body = body;
}

// One activation's hold on a frame: the frame's own list when it is free, a fresh
// list when the frame is already in use by an outer activation.
struct FrameCall {
    Context* frame;
    Series* own;
    Series* fresh;
    uint32_t entry;      // frame stack index of this call's entry
};

// Value lists of finished recursive calls, kept for the next ones: nothing refers to a
// list once its call has left (words refer to the frame, not to the list). A plain array
// the collector marks (func_mark_cache), as long as the deepest recursion seen; emptied when
// kept, so no old value stays alive.
static Series** FreshLists;
static uint32_t FreshListCount, FreshListRoom;

void func_reset_cache() { FreshListCount = 0; }

void func_mark_cache(void (*mark)(Series* list)) {
    for (uint32_t i = 0; i < FreshListCount; i++) mark(FreshLists[i]);
    cmp_mark(mark);
    cmp_mark_regs(mark);
}

// A list with room for n slots and the end.
static inline __attribute__((always_inline)) Series* fresh_list(uint32_t n) {
    if (FreshListCount) {
        Series* s = FreshLists[FreshListCount - 1];
        if (s->allocated >= ((uint64_t)n + 1) * sizeof(Cell)) {
            FreshListCount--;
            return s;
        }
    }
    return ser_make((uint64_t)n + 1, sizeof(Cell), false);
}

static void __attribute__((noinline)) fresh_lists_grow() {
    uint32_t room = FreshListRoom ? FreshListRoom * 2 : 64;
    Series** lists = (Series**)std::realloc(FreshLists, room * sizeof(Series*));
    if (!lists) return;   // the list is left to the collector
    FreshLists = lists;
    FreshListRoom = room;
}

static inline __attribute__((always_inline)) void fresh_list_done(Series* s) {
    if (__builtin_expect(FreshListCount >= FreshListRoom, 0)) {
        fresh_lists_grow();
        if (FreshListCount >= FreshListRoom) return;
    }
    s->tail = 0;
    val_init_end(ser_cells(s));
    FreshLists[FreshListCount++] = s;
}

// A frame stack entry where room was made: the entry is read only by unwinding and marking.
static inline void frame_entry_push(Series* fs, Context* ctx, Series* values) {
    Cell* e = (Cell*)fs->data + fs->tail++;
    val_clear(e, T_OBJECT);
    e->p.obj.context = ctx;
    e->p.obj.spec = values;
}

static inline __attribute__((always_inline)) Series* frame_enter(FrameCall* call, Context* frame) {
    call->frame = frame;
    call->own = frame->values;
    call->fresh = nullptr;
    Series* fs = FrameStack;
    if ((uint64_t)(fs->tail + 33) * sizeof(Cell) > fs->allocated) ser_reserve(fs, 32);
    uint32_t n = frame->words->tail;
    Series* target;
    if (!(frame->flags & CTX_IN_USE)) {
        frame->flags |= CTX_IN_USE;
        target = frame->values;
        call->entry = fs->tail;
        frame_entry_push(fs, frame, nullptr);
        if (target->allocated < ((uint64_t)n + 1) * sizeof(Cell)) ser_reserve(target, n + 1 - target->tail);
    } else {
        // Empty (a new list, or one emptied when kept) until its slots are set below: the
        // stack entry is marked up to the list's tail.
        Series* fresh = fresh_list(n);
        call->fresh = fresh;
        target = fresh;
        call->entry = fs->tail;
        frame_entry_push(fs, nullptr, fresh);
    }
    // Two slots a turn (an action's frame has a slot for each refinement and its arguments):
    // the last turn may clear the end's slot, which is written next.
    Cell* slots = ser_cells(target);
    Cell* end = slots + n;
    for (Cell* slot = slots; slot < end; slot += 2) {
        val_init_none(slot);
        val_init_none(slot + 1);
    }
    val_init_end(end);
    target->tail = n;
    return target;
}

static inline void frame_install(FrameCall* call) {
    if (call->fresh) {
        Cell* e = ser_cell(FrameStack, call->entry);
        e->p.obj.context = call->frame;
        e->p.obj.spec = call->own;
        call->frame->values = call->fresh;
    }
}

static inline __attribute__((always_inline)) void frame_leave(FrameCall* call) {
    if (call->fresh) {
        call->frame->values = call->own;
        fresh_list_done(call->fresh);
    } else {
        call->frame->flags &= ~CTX_IN_USE;
    }
    if (FrameStack->tail > call->entry) FrameStack->tail = call->entry;
}

static Cell* key_types(const Cell* fn, const Cell* key) {
    uint64_t pos = key->p.key.type_pos;
    if (!pos) return nullptr;
    Series* spec = fn->p.fn.spec;
    if (pos - 1 >= spec->tail) return nullptr;
    Cell* types = ser_cell(spec, pos - 1);
    return types->type == T_BLOCK ? types : nullptr;
}

// The key's type block accepts the datatype: by the key's bits while the spec is as the frame
// was made from it, else by the block as it now stands.
static inline bool key_accepts(const Cell* fn, const Cell* key, int type) {
    uint64_t bits = key->p.key.types;
    if ((bits & TYPES_KNOWN) && !(fn->p.fn.spec->flags & SER_SPEC_OUT)) return bits >> type & 1;
    Cell* types = key_types(fn, key);
    return types && types_accept(types, type);
}

void func_spec_out(Series* spec) {
    if (spec) spec->flags |= SER_SPEC_OUT;
}

static bool gather_check(const Cell* fn, const Cell* key, const Cell* naming, Cell* out);
bool func_arg_sound(const Cell* fn, uint32_t k, const Cell* naming, Cell* slot) {
    return gather_check(fn, ctx_key(fn->p.fn.frame, k), naming, slot);
}

// Reads one argument for the key from the position. Returns false for a throw-class value.
static bool gather_one(const Cell* fn, const Cell* key, Position* pos, const Cell* naming, Cell* out) {
    const Cell* at = eval_at(pos);
    switch (key->type) {
    case T_WORD:
        eval_into(pos, false, out);
        break;
    case T_GET_WORD:
        if (at->type == T_END) { val_init_unset(out); break; }
        pos->index++;
        if (at->type == T_WORD && val_word_bound(at)) {
            Cell* v = ctx_word_get_quiet(at);
            if (v) { *out = *v; break; }
        }
        *out = *at;
        break;
    default:   // lit-word: as it stands, except a get-word is evaluated
        if (at->type == T_END) { val_init_unset(out); break; }
        pos->index++;
        if (at->type == T_GET_WORD) *out = *ctx_word_get(at);
        else *out = *at;
        break;
    }
    val_copy_clear(out, out, HEADER_NEWLINE);
    return gather_check(fn, key, naming, out);
}

// Checks a gathered argument against the key. Returns false for a throw-class value.
static bool gather_check(const Cell* fn, const Cell* key, const Cell* naming, Cell* out) {
    if (err_is_throw(out)) return false;
    if (key->p.key.type_pos && key_accepts(fn, key, out->type)) return true;
    Cell* types = key_types(fn, key);
    if (types) {
        Cell name, param;
        if (naming) name = *naming; else val_init_none(&name);
        val_init_word(&param, (uint32_t)key->p.key.symbol);
        err_raise_arg3(ERR_EXPECT_ARG, &name, &param, types);
    } else if (out->type == T_ERROR) {
        Cell e = *out;
        err_throw(&e);
    } else if (out->type == T_UNSET || out->type == T_END) {
        Cell name, param;
        if (naming) name = *naming; else val_init_none(&name);
        val_init_word(&param, (uint32_t)key->p.key.symbol);
        err_raise_arg2(ERR_NO_ARG, &name, &param);
    }
    return true;
}

// make's calls that take more than their frame's arguments; a made function, routine or struct.
static Cell* __attribute__((noinline)) run_make(Context* frame, Position* pos, uint64_t t, bool* done);

static inline __attribute__((always_inline)) Cell* run_action(const Cell* fn, Context* frame, Position* pos) {
    uint64_t action = fn->p.fn.action;
    if (action == A_TYPE_TEST) {
        Cell* n = ser_cell(fn->p.fn.spec, 3);
        Cell dt;
        val_init_datatype(&dt, n->type == T_INTEGER ? val_int(n) : 0);
        return type_matches(&dt, arg(frame, ACTIONS_ARG_SUBJECT)->type) ? TrueCell : FalseCell;
    }
    Cell* first = arg(frame, ACTIONS_ARG_SUBJECT);
    if (action == A_MAKE && first->type == T_DATATYPE && first->p.dtype.low == 0) {
        bool done = false;
        Cell* r = run_make(frame, pos, first->p.dtype.number, &done);
        if (done) return r;
    }
    if (frame->values->tail != frame->words->tail) dbg_panic(PANIC_ARG_COUNT);
    // As type_dispatch, without its call.
    int t = first->type;
    if (t >= T_MAX) dbg_panic(PANIC_CORRUPT, t, 1);
    return TypeHandlerTable[t](frame, (int)action);
}

static Cell* run_make(Context* frame, Position* pos, uint64_t t, bool* done) {
    *done = true;
    if (t == T_FUNCTION) {
        Cell spec = *arg(frame, ACTION_MAKE_ARG_SPEC);
        GcProtect keep;
        gc_protect_value(&spec);
        Cell body = *eval_next(pos, false);
        if (body.type != T_BLOCK) err_raise_invalid_arg(&body);
        gc_protect_value(&body);
        func_make(&spec, &body, nullptr);
        return ResultCell;
    }
    if (t == T_ROUTINE) {
        // make routine! spec library name: two more expressions follow the spec.
        Cell spec = *arg(frame, ACTION_MAKE_ARG_SPEC);
        GcProtect keep;
        gc_protect_value(&spec);
        Cell library = *eval_next(pos, false);
        gc_protect_value(&library);
        Cell name = *eval_next(pos, false);
        gc_protect_value(&name);
        Ports.make_routine(&spec, &library, &name);
        return ResultCell;
    }
    if (t == T_STRUCT) {
        Cell spec = *arg(frame, ACTION_MAKE_ARG_SPEC);
        GcProtect keep;
        gc_protect_value(&spec);
        Cell init = *eval_next(pos, false);
        gc_protect_value(&init);
        Ports.struct_make(&spec, &init);
        return ResultCell;
    }
    *done = false;
    return nullptr;
}

// Runs a callable whose frame holds the gathered arguments, by datatype. A function's body
// runs with its name as the where of errors; the caller puts the outer where back (a raise
// finds it restored by its catch point).
static inline __attribute__((always_inline)) Cell* run_body(const Cell* fn, Context* frame, Position* pos, const Cell* naming, Cell* result) {
    switch (fn->type) {
    case T_NATIVE:
        return fn->p.fn.native(frame, pos);
    case T_FUNCTION: {
        WhereCell = naming;
        int fast = fast_find(fn->p.fn.body);
        if (!(fast >= 0 && fast_run(fast, frame, fn->p.fn.body, result))) eval_block_steps(fn->p.fn.body, 0, result, true);
        return result;
    }
    case T_ACTION:
    case T_OP:
        return run_action(fn, frame, pos);
    default:
        err_feature_na("routine");
    }
}

// The end of a taken call: an exit (return, a raise) handled as the plain call handles it, the
// trace level and the outer where put back.
static inline void taken_exit(const Cell* fn, Cell* result, const Position* call_pos, const Cell* saved_where, Cell* out) {
    if (result->type == T_ERROR) *result = *func_handle_exit(fn, result, call_pos);
    if (TraceCalls && TraceDepth > 0) TraceDepth--;
    WhereCell = saved_where;
    *out = *result;
}

// A call of a function that a closure's body made, its arguments the values of words that its
// get-word parameters take as they stand (fast.cpp checked them): the plain call's steps from its
// gathering on, with no naming word, as do makes the call.
void func_apply_taken(const Cell* fn_in, const Cell* args, uint32_t count, const Position* call_pos, Cell* out) {
    Cell fn = *fn_in;
    const Cell* saved_where = WhereCell;
    EvalFunctions++;
    CallDepth++;
    GcProtect keep;
    gc_protect_value(&fn);
    Context* frame = fn.p.fn.frame;
    FrameCall call;
    Series* target = frame_enter(&call, frame);
    for (uint32_t k = 0; k < count; k++) val_copy_clear(ser_cell(target, k), &args[k], HEADER_NEWLINE);
    frame_install(&call);
    Cell result;
    Position pos = *call_pos;
    result = *run_body(&fn, frame, &pos, nullptr, &result);
    frame_leave(&call);
    CallDepth--;
    taken_exit(&fn, &result, call_pos, saved_where, out);
}

// func_apply_taken for a function made for this one call (a closure's): held by the caller and
// by nothing a script reaches, so nothing calls it again while it runs, and its frame is as the
// make left it, a slot for each argument. The general set-up's frame entry, in-use mark and
// cleared slots are read only by another call of the same function and by the unwinding that
// clears the mark: without them the call gives the same answer, counts and errors.
static bool MadeFuncSteps = true;
void func_made_func_steps(bool on) { MadeFuncSteps = on; }

// A made function's body of one step, func with two literal blocks (a closure that makes a
// function), run as that step runs where it changes nothing a script sees: the block's and the
// steps' counts and ticks in their order, func's call straight into its C path with its arguments
// written into its frame as the general call leaves them, near at the step and func's word as the
// where while it runs. False, with nothing done, where the general step must run: func not the
// boot one or its parameters not taking blocks, tracing or attention, or the C path declining.
static bool made_func_step(Series* body, Cell* out) {
    const Cell* c = ser_cells(body);
    if (!MadeFuncSteps || body->tail != 3 || c[0].type != T_WORD || (c[0].flags & CELL_UNBOUND) || !c[0].p.wrd.context ||
        c[1].type != T_BLOCK || c[2].type != T_BLOCK)
        return false;
    Context* holder = c[0].p.wrd.context;
    if (c[0].p.wrd.index >= holder->values->tail) return false;
    const Cell* fn = ctx_value(holder, c[0].p.wrd.index);
    if (fn->type != T_FUNCTION || !FastBodies[FAST_FUNC] || fn->p.fn.body != FastBodies[FAST_FUNC]) return false;
    // Without attention a step's slow part is its tick alone, and no tick runs script code.
    if (TraceCalls || TraceValues || eval_attention_any()) return false;
    Context* frame = fn->p.fn.frame;
    Series* values = frame->values;
    if (frame->words->tail != 2 || values->allocated < 3 * sizeof(Cell)) return false;
    for (uint32_t k = 0; k < 2; k++) {
        const Cell* key = ctx_key(frame, k);
        if (key->type != T_WORD || (key->p.key.type_pos && !key_accepts(fn, key, T_BLOCK))) return false;
    }
    Cell args[2];
    val_copy_clear(&args[0], &c[1], HEADER_MARKERS);
    val_copy_clear(&args[1], &c[2], HEADER_MARKERS);
    // Made before the ticks (the general call makes it after them): a tick that raises leaves
    // only a function nothing holds.
    Cell made;
    if (!fast_func_take(&args[0], &args[1], &made)) return false;
    eval_countdown_tick();   // the block's
    EvalBlocks++;
    Position saved = NearPosition;
    NearPosition = Position{body, 0};
    EvalValues++;
    eval_countdown_tick();   // func's word
    EvalFunctions++;
    CallDepth++;
    // The arguments stay in func's own frame after its call, as the general call leaves them.
    Cell* slots = frame->flags & CTX_IN_USE ? nullptr : ser_cells(values);
    if (slots) {
        val_init_none(&slots[0]);
        val_init_none(&slots[1]);
        val_init_end(&slots[2]);
        values->tail = 2;
    }
    for (uint32_t k = 0; k < 2; k++) {
        EvalValues++;
        eval_countdown_tick();
        if (slots) slots[k] = args[k];
    }
    const Cell* saved_where = WhereCell;
    Cell naming = c[0];
    WhereCell = &naming;
    fast_func_answer(&made, out);
    CallDepth--;
    if (TraceCalls && TraceDepth > 0) TraceDepth--;
    WhereCell = saved_where;
    NearPosition = saved;
    return true;
}

void func_call_made(const Cell* fn, const Cell* args, uint32_t count, const Position* call, Cell* out) {
    Context* frame = fn->p.fn.frame;
    Series* values = frame->values;
    if (fn->type != T_FUNCTION || (frame->flags & CTX_IN_USE) || frame->words->tail != count || values->tail != count)
        return func_apply_taken(fn, args, count, call, out);
    const Cell* saved_where = WhereCell;
    EvalFunctions++;
    CallDepth++;
    Cell* slots = ser_cells(values);
    for (uint32_t k = 0; k < count; k++) val_copy_clear(&slots[k], &args[k], HEADER_NEWLINE);
    Cell result;
    WhereCell = nullptr;   // do makes the call: no naming word
    Series* body = fn->p.fn.body;
    int fast = fast_find(body);
    if (fast >= 0 ? !fast_run(fast, frame, body, &result) : !made_func_step(body, &result)) eval_block_steps(body, 0, &result, true);
    CallDepth--;
    taken_exit(fn, &result, call, saved_where, out);
}

// The call as written starts at the naming word, which the evaluator has stepped past.
static inline Position call_start(const Position* pos, const Cell* naming) {
    Position at;   // field by field: the index was just stored narrow
    at.series = pos->series;
    at.index = pos->index;
    if (naming && at.index > 0) at.index--;
    return at;
}

// Control natives that never keep, hand out or read past their argument slots: a plain call of
// one needs no frame of its own (no frame entry, no value list when it is already in use).
static inline bool frameless_native(NativeFn f) {
    return f == native_either || f == native_if || f == native_unless || f == native_while ||
           f == native_loop || f == native_repeat || f == native_any || f == native_all;
}
// Natives that copy their argument out of its slot, read their refinements and write nothing
// to the frame: the same holds for them.
static inline bool frameless_leaf(NativeFn f) { return f == native_form || f == native_mold; }
static bool LightNatives = true;
void func_light_natives(bool on) { LightNatives = on; }

enum { FRAMELESS_SLOTS = 6 };
// A frameless native's flags also tell, from its native, how many literal blocks follow its
// condition when its call may evaluate the chosen one directly (either 2, if and unless 1),
// and whether a false condition chooses (unless).
enum : uint32_t { FRAMELESS_BLOCKS_SHIFT = 24, FRAMELESS_BLOCKS = 3u << FRAMELESS_BLOCKS_SHIFT, FRAMELESS_UNLESS = 1u << 26,
                  FRAMELESS_LEAF = 1u << 27 };

void func_note_native(Context* frame, NativeFn fn) {
    if (frameless_leaf(fn) && frame->words->tail <= FRAMELESS_SLOTS) {
        frame->flags |= CTX_FRAMELESS | (uint32_t)FRAMELESS_LEAF;
        return;
    }
    if (!(frameless_native(fn) && frame->words->tail <= FRAMELESS_SLOTS)) return;
    uint32_t blocks = fn == native_either ? 2 : fn == native_if || fn == native_unless ? 1 : 0;
    frame->flags |= CTX_FRAMELESS | blocks << FRAMELESS_BLOCKS_SHIFT | (fn == native_unless ? (uint32_t)FRAMELESS_UNLESS : 0u);
}

static inline bool is_true(const Cell* c) { return !(c->type == T_NONE || (c->type == T_LOGIC && !val_logic(c))); }


// The calls whose arguments are gathered into cells of their own (frameless natives, light
// actions): argument k into slot (taken: a word's value is there already), checked as the plain
// call checks it; false when the check fails (slot then holds the call's answer). A slot holding
// a series or the like is protected while later arguments are evaluated.
static inline __attribute__((always_inline)) bool stack_slot_gather(const Cell* fn, Cell* key, CmpArgs* cargs, uint32_t k,
                                                                    Position* pos, const Cell* naming, Cell* slot,
                                                                    bool taken) {
    bool ok;
    if (key->type == T_WORD) {
        if (!taken) {
            if (cargs->expr) cmp_arg(cargs, k, pos, slot);
            else eval_arg_step(pos, slot);
        }
        ok = slot->type > T_ERROR && (!key->p.key.type_pos || key_accepts(fn, key, slot->type));
        if (!ok) ok = gather_check(fn, key, naming, slot);
    } else {
        cmp_args_drop(cargs);
        ok = gather_one(fn, key, pos, naming, slot);
    }
    if (!ok) return false;
    if (!(slot->type >= T_NONE && slot->type <= T_TUPLE && slot->type != T_EVENT)) gc_protect_value(slot);
    return true;
}
// A record standing for frame whose values are slots [0, n): those from k on made none, the end
// after them.
static inline __attribute__((always_inline)) void stack_frame(Context* frame, Cell* slots, uint32_t k, uint32_t n,
                                                              Series* values, Context* own) {
    // Two slots a turn: the last turn may clear the end's slot, which is written next.
    for (Cell* slot = slots + k; slot < slots + n; slot += 2) {
        val_init_none(slot);
        val_init_none(slot + 1);
    }
    val_init_end(&slots[n]);
    *values = Series{};
    values->tail = n;
    values->allocated = (uint32_t)((n + 1) * sizeof(Cell));
    values->data = (uint8_t*)slots;
    values->width = sizeof(Cell);
    values->external = 1;
    *own = *frame;
    own->values = values;
}

// The gathering of a frameless native's arguments into cells of this call's and its call through a
// record standing for its frame; first: its first argument, already evaluated (else null). Out of
// the call's line, so either, if and unless over literal blocks take none of its set-up.
static void __attribute__((noinline)) frameless_gather(const Cell* fn, CmpArgs* cargs, Position* pos, const Cell* naming,
                                                       const Cell* first, Cell* result) {
    Context* frame = fn->p.fn.frame;
    uint32_t n = frame->words->tail;
    Cell slots[FRAMELESS_SLOTS + 1];
    if (first) slots[0] = *first;
    uint32_t k = 0;
    for (; k < n; k++) {
        Cell* key = ctx_key(frame, k);
        if (key->type == T_REFINEMENT) break;
        if (!stack_slot_gather(fn, key, cargs, k, pos, naming, &slots[k], first && k == 0)) {
            *result = slots[k];
            return;
        }
    }
    Series values;
    Context own;
    stack_frame(frame, slots, k, n, &values, &own);
    *result = *fn->p.fn.native(&own, pos);
}

// The plain call of such a native: arguments gathered and checked as the plain call does, into
// cells of this call's (protected while later ones are evaluated), read by the native through
// a record standing for its frame. either, if and unless followed by literal blocks evaluate
// the chosen block directly, as their natives would.
void func_apply_frameless(const Cell* fn_in, Position* pos, const Cell* naming, Cell* out) {
    if (__builtin_expect(!LightNatives, 0) && (fn_in->p.fn.frame->flags & FRAMELESS_LEAF))
        return func_apply_frame(fn_in, pos, naming, out);
    CmpArgs cargs = cmp_take_args(pos);
    Cell fn = *fn_in;
    const Cell* saved_where = WhereCell;
    EvalFunctions++;
    CallDepth++;
    GcProtect keep;
    gc_protect_value(&fn);   // an argument may redefine its word
    Cell result;
    uint32_t flags = fn.p.fn.frame->flags;
    int blocks = (int)((flags & FRAMELESS_BLOCKS) >> FRAMELESS_BLOCKS_SHIFT);
    if (blocks) {
        Cell first;
        if (cargs.expr) cmp_arg(&cargs, 0, pos, &first);
        else eval_arg_step(pos, &first);
        const Cell* at = eval_at(pos);
        // The blocks' own steps are counted here, with the countdown's checks when due; a pending
        // collection, port to close or trace line leaves them to the gathering.
        if (first.type > T_ERROR && at->type == T_BLOCK && (blocks == 1 || at[1].type == T_BLOCK) &&
            !eval_operator_word(at + blocks) && !eval_attention_any()) {
            bool chosen = is_true(&first) == !(flags & FRAMELESS_UNLESS);
            // Taken before the steps: a step's checks may close ports, whose code may shorten the block.
            Cell block = chosen ? at[0] : at[blocks - 1];
            if (EvalCountdown > blocks) {   // no check falls due on these steps
                EvalValues += (uint64_t)blocks;
                EvalCountdown -= blocks;
                pos->index += (uint32_t)blocks;
            } else {
                for (int b = 0; b < blocks; b++) {
                    EvalValues++;
                    if (EvalCountdown <= 1) eval_step_slow(pos);
                    else EvalCountdown--;
                    pos->index++;
                }
            }
            // Straight into out: the steps write it only when they end.
            if (!(chosen || blocks == 2)) val_init_none(out);
            else if (cargs.expr) cmp_chosen(&cargs, chosen ? 1 : 2, val_series(&block), val_index(&block), out);
            else cmp_run_block(val_series(&block), val_index(&block), out);
            CallDepth--;
            if (TraceCalls && TraceDepth > 0) TraceDepth--;
            WhereCell = saved_where;
            return;
        }
        frameless_gather(&fn, &cargs, pos, naming, &first, &result);
    } else {
        frameless_gather(&fn, &cargs, pos, naming, nullptr, &result);
    }
    CallDepth--;
    if (TraceCalls && TraceDepth > 0) TraceDepth--;   // tracing may have been switched on inside
    WhereCell = saved_where;
    *out = result;
}

// The plain call of an action: its refinements are not used, so its frame is read only by its
// handler, which keeps no hold on it. Arguments are gathered and checked as the plain call does,
// into cells of this call's (protected while later ones are evaluated), the refinement slots
// none; the handler reads them through a record standing for the frame. No frame stack entry
// and no value list are needed.
static bool LightActions = true;
void func_light_actions(bool on) { LightActions = on; }

void func_apply_light(const Cell* fn_in, Position* pos, const Cell* naming, Cell* out) {
    if (!LightActions) return func_apply_frame(fn_in, pos, naming, out);
    CmpArgs cargs = cmp_take_args(pos);
    Cell fn = *fn_in;
    const Cell* saved_where = WhereCell;
    EvalFunctions++;
    CallDepth++;
    GcProtect keep;
    gc_protect_value(&fn);   // an argument may redefine its word
    Context* frame = fn.p.fn.frame;
    uint32_t n = frame->words->tail;
    Cell slots[FUNC_LIGHT_SLOTS + 1];
    Cell result;
    bool done = false;
    uint32_t k = 0;
    for (; k < n; k++) {
        Cell* key = ctx_key(frame, k);
        if (key->type == T_REFINEMENT) break;
        if (!stack_slot_gather(&fn, key, &cargs, k, pos, naming, &slots[k], false)) {
            result = slots[k];
            done = true;
            break;
        }
    }
    uint64_t action = fn.p.fn.action;
    bool hash_find = !done && (action == A_FIND || action == A_SELECT) && slots[0].type == T_HASH &&
                     !type_is_any_block(slots[1].type) && TypeHandlerTable[T_HASH] == type_hash;
    if (hash_find) {
        result = *hash_find_plain(&slots[0], &slots[1], action == A_FIND);   // as the handler answers it
    } else if (!done) {
        Series values;
        Context own;
        stack_frame(frame, slots, k, n, &values, &own);
        // The answer may be a slot of the record: read before the record goes.
        result = *run_action(&fn, &own, pos);
    }
    CallDepth--;
    if (TraceCalls && TraceDepth > 0) TraceDepth--;   // tracing may have been switched on inside
    WhereCell = saved_where;
    *out = result;
}

// The callee's copy is protected only when no outer activation of it is open: a frame belongs
// to one function, and every call that marks it in use holds a protected copy of that function
// until it leaves it, so a recursive call is kept by the outer one.
static inline __attribute__((always_inline)) void callee_keep(Cell* fn, const Context* frame) {
    if (!(frame->flags & CTX_IN_USE)) gc_protect_value(fn);
}

// The common call: a frame, no refinements, no call tracing. The steps of the general call
// below without its refinement search; any other call takes the general one.
Cell* func_apply_plain(const Cell* fn_in, Position* pos, const Cell* naming) {
    // Both calls write out only when they end, after all that may use the result cell.
    func_apply_plain_into(fn_in, pos, naming, ResultCell);
    return ResultCell;
}

void func_apply_frame(const Cell* fn_in, Position* pos, const Cell* naming, Cell* out) {
    CmpArgs cargs = cmp_take_args(pos);
    Cell fn = *fn_in;
    const Cell* saved_where = WhereCell;
    Position after_name{pos->series, pos->index};   // call_start of it, when an exit needs it
    EvalFunctions++;
    CallDepth++;
    Context* frame = fn.p.fn.frame;
    GcProtect keep;
    callee_keep(&fn, frame);   // a body may redefine its own word
    FrameCall call;
    Series* target = frame_enter(&call, frame);
    uint32_t n = frame->words->tail;
    Cell result;
    bool done = false;
    uint32_t plain = frame->flags;
    if (EvalDirect && (plain & CTX_PLAIN_SPEC) && (plain >> 16 & 0xff) == n) {
        // Words without type blocks: each argument is one step, checked only for no value.
        plain = plain >> 8 & 0xff;
        for (uint32_t k = 0; k < plain; k++) {
            Cell* slot = ser_cell(target, k);
            uint32_t at = pos->index;
            if (cargs.expr) cmp_arg(&cargs, k, pos, slot);
            else eval_arg_step(pos, slot);
            cmp_handed(&fn, slot, pos->series, at);
            if (slot->type > T_ERROR || gather_check(&fn, ctx_key(frame, k), naming, slot)) continue;
            result = *slot;
            val_init_none(slot);
            done = true;
            break;
        }
        n = 0;
    }
    for (uint32_t k = 0; k < n; k++) {
        Cell* key = ctx_key(frame, k);
        if (key->type == T_REFINEMENT) break;
        Cell* slot = ser_cell(target, k);
        uint32_t at = pos->index;
        if (key->type == T_WORD) {
            // An evaluated argument of a plain value with no type block needs no check.
            if (cargs.expr) cmp_arg(&cargs, k, pos, slot);
            else eval_arg_step(pos, slot);
            cmp_handed(&fn, slot, pos->series, at);
            if (slot->type > T_ERROR && (!key->p.key.type_pos || key_accepts(&fn, key, slot->type))) continue;
            if (gather_check(&fn, key, naming, slot)) continue;
        } else if (cmp_args_drop(&cargs), gather_one(&fn, key, pos, naming, slot)) {
            cmp_handed(&fn, slot, pos->series, at);
            continue;
        }
        result = *slot;
        val_init_none(slot);
        done = true;
        break;
    }
    if (done) {
        frame_leave(&call);
        CallDepth--;
        *out = result;
    } else {
        frame_install(&call);
        if (fn.type == T_FUNCTION) {
            // out keeps what it held until the call ends: a [catch] function rethrows an error.
            WhereCell = naming;
            int fast = fast_find(fn.p.fn.body);
            if (!(fast >= 0 && fast_run(fast, frame, fn.p.fn.body, &result))) cmp_run_body(fn.p.fn.body, &result);
            frame_leave(&call);
            CallDepth--;
            if (result.type == T_ERROR) {
                Position call_pos = call_start(&after_name, naming);
                *out = *func_handle_exit(&fn, &result, &call_pos);
            } else {
                *out = result;
            }
        } else {
            // A native's answer (which may be a slot of its frame) is read before the frame is left.
            *out = *run_body(&fn, frame, pos, naming, &result);
            frame_leave(&call);
            CallDepth--;
        }
    }
    if (TraceCalls && TraceDepth > 0) TraceDepth--;   // tracing may have been switched on inside
    WhereCell = saved_where;
}

// The plain call of a function whose spec is only words, from a compiled step: the steps of
// func_apply_frame's plain branch, its arguments written by their compiled steps straight into
// the slots and the body's compiled records entered at once.
void func_apply_compiled(const Cell* fn_in, const CmpExpr* e, CmpBody* b, Position* pos, const Cell* naming, Cell* out) {
    if (cmp_call_quick(fn_in, e, b, pos, naming, out)) return;
    Cell fn = *fn_in;
    const Cell* saved_where = WhereCell;
    Position after_name{pos->series, pos->index};
    EvalFunctions++;
    CallDepth++;
    Context* frame = fn.p.fn.frame;
    GcProtect keep;
    callee_keep(&fn, frame);   // a body may redefine its own word
    FrameCall call;
    Series* target = frame_enter(&call, frame);
    uint32_t plain = frame->flags >> 8 & 0xff;
    Cell result;
    bool compiled = true;
    for (uint32_t k = 0; k < plain; k++) {
        Cell* slot = ser_cell(target, k);
        if (compiled) compiled = cmp_call_arg(e, b, k, pos, slot);
        else eval_arg_step(pos, slot);
        if (slot->type > T_ERROR || gather_check(&fn, ctx_key(frame, k), naming, slot)) continue;
        result = *slot;
        val_init_none(slot);
        frame_leave(&call);
        CallDepth--;
        *out = result;
        if (TraceCalls && TraceDepth > 0) TraceDepth--;
        WhereCell = saved_where;
        return;
    }
    frame_install(&call);
    WhereCell = naming;
    Series* body = fn.p.fn.body;
    if ((body->flags & (SER_COMPILED | SER_FAST | SER_CLOSURE)) == SER_COMPILED) {
        cmp_body_flagged(body, &result);
    } else {
        int fast = fast_find(body);
        if (!(fast >= 0 && fast_run(fast, frame, body, &result))) cmp_run_body(body, &result);
    }
    frame_leave(&call);
    CallDepth--;
    if (result.type == T_ERROR) {
        Position call_pos = call_start(&after_name, naming);
        *out = *func_handle_exit(&fn, &result, &call_pos);
    } else {
        *out = result;
    }
    if (__builtin_expect(!EvalPlain, 0) && TraceCalls && TraceDepth > 0) TraceDepth--;   // switched on inside
    WhereCell = saved_where;
}

Cell* func_apply_general(const Cell* fn_in, Position* pos, const Cell* naming, const Cell* refinements) {
    Cell fn = *fn_in;
    // naming is the caller's own copy of the word, stable for the whole call.
    const Cell* saved_where = WhereCell;
    Position call_pos = call_start(pos, naming);
    if (TraceCalls) {
        dbg_indent(2 * TraceDepth);
        if (naming) dbg_print_word(naming); else dbg_print_type(&fn);
        dbg_newline();
        TraceDepth++;
    }
    EvalFunctions++;
    CallDepth++;
    GcProtect keep;
    gc_protect_value(&fn);
    // The path's refinements are read after arguments that may drop the path's last holder.
    if (refinements) gc_protect_value(refinements);
    Context* frame = fn.p.fn.frame;
    FrameCall call{};
    Series* target = nullptr;
    Cell result;
    bool done = false;
    if (frame) {
        target = frame_enter(&call, frame);
        uint32_t n = frame->words->tail;
        uint32_t k = 0;
        // Required parameters, then each refinement's parameters.
        auto gather_run = [&](uint32_t from) -> bool {
            for (k = from; k < n; k++) {
                Cell* key = ctx_key(frame, k);
                if (key->type == T_REFINEMENT) break;
                // Straight into the slot: the list is sized and rooted, and a recursive call
                // made while the argument is evaluated takes a fresh list of its own.
                Cell* slot = ser_cell(target, k);
                uint32_t at = pos->index;
                bool ok = gather_one(&fn, key, pos, naming, slot);
                cmp_handed(&fn, slot, pos->series, at);
                if (!ok) {
                    result = *slot;
                    val_init_none(slot);
                    return false;
                }
            }
            return true;
        };
        if (!gather_run(0)) done = true;
        if (!done && refinements) {
            Series* rs = val_series(refinements);
            for (uint32_t r = val_index(refinements); r < rs->tail; r++) {
                Cell* element = ser_cell(rs, r);
                if (element->type != T_WORD) break;
                uint32_t canon = sym_canon(val_word_sym(element));
                uint32_t slot = 0;
                bool found = false;
                for (slot = 0; slot < n; slot++) {
                    Cell* key = ctx_key(frame, slot);
                    if (key->type == T_REFINEMENT && key->p.key.canon == canon) { found = true; break; }
                }
                if (!found) {
                    Cell nm;
                    if (naming) nm = *naming; else val_init_none(&nm);
                    Cell el = *element;
                    err_raise_arg2(ERR_NO_REFINE, &nm, &el);
                }
                Cell* flag = ser_cell(target, slot);
                if (flag->type == T_LOGIC) {
                    Cell el = *element;
                    err_raise_arg1(ERR_BAD_REFINE, &el);
                }
                val_init_logic(flag, true);
                if (!gather_run(slot + 1)) { done = true; break; }
            }
        }
        if (done) {
            frame_leave(&call);
        } else {
            frame_install(&call);
        }
    }
    if (!done) {
        Cell* r;
        switch (fn.type) {
        case T_NATIVE:
            r = fn.p.fn.native(frame, pos);
            break;
        case T_FUNCTION: {
            WhereCell = naming;
            int fast = fast_find(fn.p.fn.body);
            if (fast >= 0 && fast_run(fast, frame, fn.p.fn.body, &result)) {
                r = &result;
            } else {
                r = eval_do_block(fn.p.fn.body, 0);
            }
            WhereCell = saved_where;
            break;
        }
        case T_ACTION:
        case T_OP:
            r = run_action(&fn, frame, pos);
            break;
        case T_ROUTINE:
            r = Ports.call_routine(&fn, pos, naming);
            break;
        default:
            err_feature_na("routine");
        }
        result = *r;
        if (frame) frame_leave(&call);
    }
    CallDepth--;
    if (fn.type == T_FUNCTION && result.type == T_ERROR && !done) {
        result = *func_handle_exit(&fn, &result, &call_pos);
    }
    if (TraceCalls && TraceDepth > 0) TraceDepth--;
    WhereCell = saved_where;
    *ResultCell = result;
    return ResultCell;
}

Cell* func_handle_exit(const Cell* fn, Cell* result, const Position* call) {
    int code = err_code(result);
    if (code <= 2 && err_arg1_is_error(result)) {
        Cell* attrs = attribute_block(fn->p.fn.spec);
        if (attrs && val_series(attrs)->tail > val_index(attrs)) {
            if (func_has_attribute(fn, sym_intern("catch", 0))) {
                Cell inner = *ser_cell(val_context(result)->values, 4);
                err_set_near(&inner, call);
                err_throw(&inner);
            }
            *ResultCell = *result;
            return ResultCell;
        }
    }
    if (code == ERR_NO_FUNCTION) {
        if (func_has_attribute(fn, sym_intern("throw", 0))) {
            *ResultCell = *result;
            return ResultCell;
        }
        if (result->p.obj.context) *ResultCell = *ser_cell(val_context(result)->values, 4);
        else val_init_unset(ResultCell);
        return ResultCell;
    }
    *ResultCell = *result;
    return ResultCell;
}

Cell* func_call_array(const Cell* fn_in, const Cell* const* args, int count) {
    Cell fn = *fn_in;
    GcProtect keep;
    gc_protect_value(&fn);
    EvalFunctions++;
    CallDepth++;
    Context* frame = fn.p.fn.frame;
    FrameCall call{};
    Cell result;
    if (frame) {
        Series* target = frame_enter(&call, frame);
        uint32_t n = frame->words->tail;
        for (uint32_t k = 0, a = 0; k < n; k++) {
            if (ctx_key(frame, k)->type == T_REFINEMENT) break;
            if ((int)a < count && args[a]) *ser_cell(target, k) = *args[a];
            a++;
        }
        frame_install(&call);
    }
    Position nowhere{BlockCell->p.ser.series, 0};
    Cell* r;
    switch (fn.type) {
    case T_NATIVE: r = fn.p.fn.native(frame, &nowhere); break;
    case T_FUNCTION: fast_word_by_word(fn.p.fn.body); r = eval_do_block(fn.p.fn.body, 0); break;
    case T_ACTION: case T_OP: r = run_action(&fn, frame, &nowhere); break;
    case T_ROUTINE: r = Ports.call_routine_array(&fn, args, count); break;
    default: err_feature_na("routine");
    }
    result = *r;
    if (frame) frame_leave(&call);
    CallDepth--;
    if (fn.type == T_FUNCTION && result.type == T_ERROR) result = *func_handle_exit(&fn, &result, &nowhere);
    *ResultCell = result;
    return ResultCell;
}

Cell* func_call(const Cell* fn, int count, ...) {
    const Cell* args[16];
    va_list ap;
    va_start(ap, count);
    if (count > 16) count = 16;
    for (int i = 0; i < count; i++) args[i] = va_arg(ap, const Cell*);
    va_end(ap);
    return func_call_array(fn, args, count);
}

#ifdef VANTU_SANITIZE
// The words of the frame tell whose it is.
void func_slot_past(Context* frame, int n, const char* name) {
    char words[160];
    uint64_t len = 0;
    words[0] = 0;
    for (uint32_t k = 0; k < ctx_slots(frame) && len + 40 < sizeof words; k++)
        len += dbg_format(words + len, sizeof words - len, k ? " %s" : "%s", sym_name(ctx_key(frame, k)->p.key.symbol));
    dbg_panic(PANIC_SLOT_PAST, name, n, (int)ctx_slots(frame), words);
}
#endif
