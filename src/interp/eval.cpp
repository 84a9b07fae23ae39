// The evaluator: words, set-words, paths, parens, prefix and infix application,
// block evaluation, reduce and try; the countdown with the stack guard and Escape poll.
// Relies on function.cpp for calls and types.cpp for path actions.
#include "eval.h"
#include "eval_step.h"
#include <cstdio>
#include "boot.h"
#include "boot_tables.h"
#include "compiled.h"
#include "debug.h"
#include "function.h"
#include "hash.h"
#include "host.h"
#include "load.h"
#include "number.h"
#include "object.h"
#include "scalar.h"
#include "series_actions.h"
#include "types.h"
#include "interp/boot_texts.h"

uint64_t EvalValues, EvalFunctions, EvalBlocks;
alignas(4) bool EvalAttention[4];
bool& TraceValues = EvalAttention[2];
bool TraceCalls;
char* EvalStackTop;
// Polled every 1000th step (Escape, signals): added by the subsystems before boot.
enum { EVAL_POLLS_MAX = 8 };
static void (*eval_polls[EVAL_POLLS_MAX])();
static int EvalPollCount;

void eval_add_poll(void (*poll)()) {
    if (EvalPollCount == EVAL_POLLS_MAX) dbg_panic(PANIC_BOOT, 1);
    eval_polls[EvalPollCount++] = poll;
}

int EvalCountdown = 10;
static int CountdownSlow = 100;
static Cell* InfixFrameCell;   // shared frame of scalar operators
static Cell* PathFrameCell;    // shared frame of path actions, while no path action runs
static bool PathFrameBusy;
void eval_reset_frames() {
    InfixFrameCell = nullptr;
    PathFrameCell = nullptr;
    PathFrameBusy = false;
}
bool EvalOverflowRaised;
const Cell EvalEnd{};

// Limits for 64-bit frames, kept below the real stack size.
#ifdef VANTU_SANITIZE
uint64_t EvalStackSoft = 491519ull * 12;
static uint64_t StackHard = 524287ull * 12;
#else
uint64_t EvalStackSoft = 491519ull * 4;
static uint64_t StackHard = 524287ull * 4;
#endif

void eval_init_stack(char* top) {
    EvalStackTop = top;
    if (uint64_t real = Host.stack_limit()) {
        if (StackHard > real * 7 / 8) {
            StackHard = real * 7 / 8;
            EvalStackSoft = real * 3 / 4;
        }
    }
}

void eval_stack_deep() {
    char here;
    uint64_t depth = (uint64_t)(EvalStackTop - &here);
    if (depth > StackHard) dbg_panic(PANIC_STACK);
    if (depth > EvalStackSoft && !EvalOverflowRaised) {
        EvalOverflowRaised = true;
        err_raise(ERR_STACK_OVERFLOW);
    }
}

// The next step runs the polls: a signal handler asks for it (plain stores; a lost one only
// delays the poll to its usual turn).
void eval_poll_soon() { EvalCountdown = CountdownSlow = 1; }

void eval_countdown_due() {
    EvalCountdown = 10;
    eval_stack_check();
    if (--CountdownSlow > 0) return;
    CountdownSlow = 100;
    for (int i = 0; i < EvalPollCount; i++) eval_polls[i]();
}

void eval_count(uint32_t values, uint32_t functions, uint32_t blocks, uint32_t steps) {
    EvalValues += values;
    EvalFunctions += functions;
    EvalBlocks += blocks;
    // Steps that only decrement are taken at once; each one that reaches zero runs as usual.
    while (steps) {
        if (EvalCountdown > (int)steps) {
            EvalCountdown -= (int)steps;
            return;
        }
        steps -= (uint32_t)EvalCountdown;
        EvalCountdown = 1;
        eval_countdown_tick();
    }
}

// Trace lines use the trace texts of the boot script: one for low datatypes, one with the value.
static void trace_value(int type_text, int value_text, const Cell* v) {
    if (v->type <= T_ANY_BLOCK) {
        dbg_printf(boot_text(type_text), type_names[v->type]);
        return;
    }
    Cell copy = *v;
    GcProtect keep;
    gc_protect_value(&copy);
    dbg_printf(boot_text(value_text), &copy, type_names[v->type]);
}

static void __attribute__((noinline)) apply_infix(const Cell* op, Cell* left, Position* pos);

void eval_trace_result(const Cell* result) { trace_value(BT_TRACE_RESULT_S, BT_TRACE_RESULT_R_S, result); }

// Field by field: the index was just stored narrow, and a wide copy would wait for it.
static inline void near_set(const Position* pos) {
    NearPosition.series = pos->series;
    NearPosition.index = pos->index;
}

static Cell* apply_negate(Position* pos) {
    Cell v = *eval_next(pos, true);
    if (v.type == T_END || v.type == T_UNSET || v.type == T_ERROR) err_raise(ERR_NO_OP_ARG);
    const Cell* args[1] = {&v};
    return func_call_array(NegateCell, args, 1);
}

static bool is_subtract(const Cell* op) { return op->p.fn.action == A_SUBTRACT; }

// Applies a callable met in prefix position; an op! there is a leading minus or a prefix call.
static void apply_value(const Cell* fn, Position* pos, const Cell* naming, const Cell* refinements, Cell* out) {
    if (fn->type == T_OP) {
        if (is_subtract(fn) && !refinements) *out = *apply_negate(pos);
        else {
            Cell as_action = *fn;
            as_action.type = T_ACTION;
            *out = *func_apply(&as_action, pos, naming, refinements);
        }
    } else {
        *out = *func_apply(fn, pos, naming, refinements);
    }
    if (TraceValues) trace_value(BT_TRACE_RESULT_S, BT_TRACE_RESULT_R_S, out);
}

static bool eval_path(const Cell* path, Position* pos, bool set_mode, Cell* out);

Cell* eval_next(Position* pos, bool no_infix) {
    Cell r;
    eval_into(pos, no_infix, &r);
    *ResultCell = r;
    return ResultCell;
}

// The per-step work besides the count, when a flag or the countdown asks for it: in the
// order of the plain step (collection, ports, countdown, trace line).
void eval_step_slow(const Position* pos) {
    if (!eval_attention_any()) {   // the countdown alone
        eval_countdown_tick();
        return;
    }
    if (GcPending && !GcHoldDepth) gc_collect();
    if (GcCloseWanted && !GcHoldDepth) gc_close_flagged_ports();
    Cell value = *eval_at(pos);
    eval_countdown_tick();
    if (TraceValues) trace_value(BT_TRACE_S, BT_TRACE_R_S, &value);
}

void eval_into(Position* pos, bool no_infix, Cell* out) { eval_step(pos, no_infix, out); }

// A set-word's store of its value's step's answer.
static inline __attribute__((always_inline)) void set_word_store(const Cell* word, Cell* out) {
    if (out->type == T_UNSET || out->type == T_END) err_raise_arg1(ERR_NEED_VALUE, word);
    if (err_is_throw(out)) return;
    // The word's slot again: the step may have moved its context's values.
    if (Cell* v = ctx_word_get_quiet(word); v && !(ctx_key(word->p.wrd.context, word->p.wrd.index)->markers & MARK_PROTECTED))
        val_copy_clear(v, out, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
    else
        ctx_word_set(word, out);
}

// A set-word's step after the set-word: the value's step, then the store.
static inline __attribute__((always_inline)) void set_word_value(const Cell* word, Position* pos, Cell* out) {
    if (!ctx_word_get_quiet(word)) err_raise_arg1(ERR_NOT_DEFINED, word);
    eval_step_within(pos, out);   // the set-word was within the tail
    set_word_store(word, out);
}

// `word: f ...` where the word after the set-word holds a function, native or action and nothing is
// pending (collection, port to close, trace line): that step's reads, counts and call without its
// dispatch, then the general store. Reading the value first reads what the general step would: no
// code runs before.
static void __attribute__((noinline)) set_word_call(Position* pos, const Cell* fn, Cell* out) {
    Series* s = pos->series;
    uint32_t i = pos->index;
    Cell word = *ser_cell(s, i);   // the call may change the block
    Cell naming = *ser_cell(s, i + 1);
    if (!ctx_word_get_quiet(&word)) err_raise_arg1(ERR_NOT_DEFINED, &word);
    EvalValues++;
    // With nothing pending, the value step's checks are the countdown's alone: its guard and polls
    // raise or end the program but run no code, so the cells read stand.
    eval_countdown_tick();
    pos->index = i + 2;
    func_apply_into(fn, pos, &naming, out);
    if (TraceValues) eval_trace_result(out);
    if (eval_operator_word(eval_at(pos))) eval_infix(pos, out);
    set_word_store(&word, out);
}

// A cell that may stand for an operand of the one-step shapes: a word, an integer or a char.
static inline bool scalar_cell_kind(const Cell* c) { return c->type == T_WORD || c->type == T_INTEGER || c->type == T_CHAR; }

// The rest of a step's ticks, one by one in the general order, when a check falls due on them:
// the primary's step, then the operator's call and its operand's step.
static void __attribute__((noinline)) set_scalar_ticks() {
    EvalValues++;
    eval_countdown_tick();
    EvalFunctions++;
    EvalValues++;
    eval_countdown_tick();
}

// `word: a op b` with no operator after, a and b integers or chars (written or held by words) and
// op an integer operator the general step answers without a call: the general step's checks, counts
// and store in one, or false (nothing done) where any of them would not pass as it stands. No
// code runs on the way, so reading every cell first reads what the general step would read.
// lhs: the cell the operator's left operand is as the general step gives it (an integer or char
// written, or the value of a bound word), found by the caller.
static inline __attribute__((always_inline)) bool set_scalar(Position* pos, const Cell* lhs, Cell* out) {
    Series* s = pos->series;
    uint32_t i = pos->index;
    if (eval_attention_any() || TraceCalls || !EvalDirect) return false;
    const Cell* word = ser_cell(s, i);
    if ((word->flags & CELL_UNBOUND) || !word->p.wrd.context) return false;
    Context* ctx = word->p.wrd.context;
    uint64_t slot = word->p.wrd.index;
    if (slot >= ctx->values->tail || (ctx_key(ctx, slot)->markers & MARK_PROTECTED)) return false;
    const Cell* op = ctx_word_get_quiet(word + 2);
    if (!op || op->type != T_OP) return false;
    const Cell* rhs = word + 3;
    if (rhs->type == T_WORD) {
        if ((rhs->flags & CELL_UNBOUND) || !rhs->p.wrd.context || rhs->p.wrd.index >= rhs->p.wrd.context->values->tail) return false;
        rhs = ctx_value(rhs->p.wrd.context, rhs->p.wrd.index);
    }
    if (!eval_scalar_pair(lhs, rhs)) return false;
    if (i + 4 < s->tail && eval_operator_word(word + 4)) return false;
    Cell r;
    if (!eval_scalar_direct((int)op->p.fn.action, lhs, rhs, &r)) return false;
    if (__builtin_expect(EvalCountdown > 2, 1)) {
        EvalValues += 2;
        EvalFunctions++;
        EvalCountdown -= 2;
    } else {
        set_scalar_ticks();
    }
    pos->index = i + 4;
    *out = r;
    val_copy_clear(ctx_value(ctx, slot), out, HEADER_NEWLINE | (uint32_t)CELL_UNCHANGED << 8);
    return true;
}

static void __attribute__((noinline)) set_word_general(Position* pos, Cell* out) {
    Cell word = *ser_cell(pos->series, pos->index);   // the caller's step read it within the tail
    pos->index++;
    set_word_value(&word, pos, out);
}

void eval_set_word(Position* pos, Cell* out) {
    uint32_t i = pos->index;
    const Cell* c = ser_cell(pos->series, i);
    // The set-word is within the tail, so the cell after it is a value or the terminator. A word
    // there holding a call takes the call's step; else what it holds may be a scalar shape's.
    const Cell* lhs;
    if (c[1].type == T_WORD) {
        if ((c[1].flags & CELL_UNBOUND) || !c[1].p.wrd.context || c[1].p.wrd.index >= c[1].p.wrd.context->values->tail)
            return set_word_general(pos, out);
        lhs = ctx_value(c[1].p.wrd.context, c[1].p.wrd.index);
        if ((lhs->type == T_FUNCTION || lhs->type == T_NATIVE || lhs->type == T_ACTION) && !eval_attention_any() &&
            EvalDirect)
            return set_word_call(pos, lhs, out);
    } else if (c[1].type == T_INTEGER || c[1].type == T_CHAR) {
        lhs = c + 1;
    } else {
        return set_word_general(pos, out);
    }
    // Most set-words' values are not of the shape: the kinds of the three cells after it tell.
    if (!(i + 3 < pos->series->tail && c[2].type == T_WORD && scalar_cell_kind(c + 3) && eval_operator_word(c + 2) &&
          set_scalar(pos, lhs, out)))
        set_word_general(pos, out);
}

// The general step, the step's count and checks already made.
void eval_value(Position* pos, Cell* out) {
    Cell value = *eval_at(pos);
    pos->index++;
    Cell& result = *out;
    switch (value.type) {
    case T_END:
        pos->index--;
        val_init_unset(&result);
        break;
    case T_WORD:
    case T_LIT_WORD: {
        if (value.type == T_LIT_WORD) {
            result = value;
            result.type = T_WORD;
            result.markers = 0;
            break;
        }
        Cell* v = ctx_word_get_quiet(&value);
        if (!v) err_raise_arg1(ERR_NOT_DEFINED, &value);
        if (v->type == T_UNSET) err_raise_arg1(ERR_NO_VALUE, &value);
        if (type_is_any_function(v->type)) {
            if (v->type == T_OP) {
                Cell fn = *v;
                apply_value(&fn, pos, &value, nullptr, &result);
            } else {
                // The call copies the function before it evaluates anything.
                *out = *func_apply(v, pos, &value, nullptr);
                if (TraceValues) trace_value(BT_TRACE_RESULT_S, BT_TRACE_RESULT_R_S, out);
            }
        } else {
            result = *v;
            if (result.type == T_LIT_PATH) result.type = T_PATH;
            else if (result.type == T_LIT_WORD) result.type = T_WORD;
        }
        break;
    }
    case T_GET_WORD:
        result = *ctx_word_get(&value);
        break;
    case T_SET_WORD:
        set_word_value(&value, pos, out);
        break;
    case T_PAREN:
        eval_do_block_into(val_series(&value), val_index(&value), &result);
        break;
    case T_LIT_PATH:
        // as a lit-word gives its word: the path itself, not evaluated
        result = value;
        result.type = T_PATH;
        result.markers = 0;
        break;
    case T_PATH:
    case T_SET_PATH:
        if (eval_path(&value, pos, value.type == T_SET_PATH, &result)) break;
        break;
    case T_NATIVE:
    case T_ACTION:
    case T_FUNCTION:
    case T_OP:
    case T_ROUTINE:
        apply_value(&value, pos, nullptr, nullptr, &result);
        break;
    case T_CONTEXT:
    case T_ANY_TYPE: case T_ANY_WORD: case T_ANY_FUNCTION: case T_NUMBER: case T_SERIES:
    case T_ANY_STRING: case T_ANY_BLOCK:
        dbg_panic_datatype(&value, 1);
    default:
        if (value.type >= T_MAX) dbg_panic_datatype(&value, 2);
        val_copy_clear(&result, &value, HEADER_MARKERS);
        break;
    }
}

bool EvalDirect = true;
bool EvalPlain = true;

static void plain_update() { EvalPlain = EvalDirect && !TraceCalls && !TraceValues; }
void eval_set_trace_values(bool on) {
    TraceValues = on;
    plain_update();
}
void eval_set_trace_calls(bool on) {
    TraceCalls = on;
    plain_update();
}
void eval_set_direct(bool on) {
    EvalDirect = on;
    plain_update();
}

// The operand's step is a checking one: its counts, then the countdown's check as that step makes
// it (it may raise), then the answer. The checks run no code, so the operand read before stands.
static bool __attribute__((noinline)) infix_scalar_due(const Cell* op, Position* pos, Cell* left, const Cell* operand) {
    Cell r;
    if (!eval_scalar_direct((int)op->p.fn.action, left, operand, &r)) return false;
    EvalFunctions++;
    EvalValues++;
    eval_countdown_tick();
    *left = r;
    pos->index += 2;
    return true;
}

// An integer or char operator whose right operand is of the same datatype, written or held by a
// word: the handler's answer and the counts of its call and of the operand's step, as
// apply_infix gives them. False (nothing done): apply_infix does it (scalar_direct declines, or
// tracing).
static inline __attribute__((always_inline)) bool infix_scalar(const Cell* op, Position* pos, Cell* left) {
    if (TraceCalls || eval_attention_any()) return false;
    const Cell* at = ser_cell(pos->series, pos->index + 1);   // the operator's cell is within the tail
    const Cell* operand = at;
    if (at->type == T_WORD) {
        if ((at->flags & CELL_UNBOUND) || !at->p.wrd.context || at->p.wrd.index >= at->p.wrd.context->values->tail) return false;
        operand = ctx_value(at->p.wrd.context, at->p.wrd.index);
    }
    if (!eval_scalar_pair(left, operand)) return false;
    if (__builtin_expect(EvalCountdown <= 1, 0)) return infix_scalar_due(op, pos, left, operand);
    Cell lhs = *left;
    if (!eval_scalar_direct((int)op->p.fn.action, &lhs, operand, left)) return false;
    EvalFunctions++;
    EvalValues++;
    EvalCountdown--;
    pos->index += 2;
    return true;
}

// One operator of a chain whose operator word the caller looked up, as eval_infix applies it.
void eval_infix_one(const Cell* op, Position* pos, Cell* out) {
    if (!((out->type == T_INTEGER || out->type == T_CHAR) && EvalDirect && infix_scalar(op, pos, out))) {
        Cell op_value = *op;
        pos->index++;
        apply_infix(&op_value, out, pos);
    }
}

// Operators after a value, left to right; the next cell is an operator word.
// The first operator word is the caller's finding; the loop looks for each one after it.
void eval_infix(Position* pos, Cell* out) {
    const Cell* next = ser_cell(pos->series, pos->index);   // the caller found the word within the tail
    do {
        Cell* op = ctx_word_get_quiet(next);
        if (!op || op->type != T_OP) {
            Cell word = *next;
            err_raise_arg1(op ? ERR_INVALID_OP : ERR_NOT_DEFINED, &word);
        }
        if ((out->type == T_INTEGER || out->type == T_CHAR) && EvalDirect && infix_scalar(op, pos, out)) {
            next = ser_cell(pos->series, pos->index);   // no code ran: past the operand is at most the tail
        } else {
            Cell op_value = *op;
            pos->index++;
            apply_infix(&op_value, out, pos);
            next = eval_at(pos);
        }
    } while (eval_operator_word(next));
}

static void __attribute__((noinline)) apply_infix(const Cell* op, Cell* left, Position* pos) {
    EvalFunctions++;
    Cell lhs = *left;   // before the trace line, whose molding may reuse the result cells
    if (TraceValues) {
        Cell copy = *op;
        GcProtect keep;
        gc_protect_value(&copy);
        uint32_t sym = ActionWordTable[op->p.fn.action];
        dbg_printf(boot_text(BT_TRACE_INFIX_R_S), &copy, sym ? sym_name(sym) : "op");
    }
    // A value that refers to nothing the collector frees needs no protection.
    bool plain = lhs.type >= T_NONE && lhs.type <= T_TUPLE && lhs.type != T_EVENT;
    Cell rhs;
    {
        GcProtect keep;
        if (!plain) gc_protect_value(&lhs);
        eval_step(pos, true, &rhs);
    }
    eval_infix_values(op, &lhs, &rhs, left);
}

void eval_infix_values(const Cell* op, const Cell* lhs_in, const Cell* rhs_in, Cell* left) {
    const Cell& lhs = *lhs_in;   // neither is left: the caller's own cells
    const Cell& rhs = *rhs_in;
    if (rhs.type == T_END || rhs.type == T_UNSET) err_raise(ERR_NO_OP_ARG);
    if (rhs.type == T_ERROR) {
        *left = rhs;
        return;
    }
    int action = (int)op->p.fn.action;
    // The handlers' answers, without their frame; an overflow goes to the handler for its error.
    if (!TraceCalls && (lhs.type == T_INTEGER || EvalDirect) && eval_scalar_pair(&lhs, &rhs) &&
        eval_scalar_direct(action, &lhs, &rhs, left))
        return;
    if (lhs.type >= T_LOGIC && lhs.type <= T_TUPLE && lhs.type != T_EVENT && action > 0 && !TraceCalls) {
        // Scalar handlers never evaluate code, so they can run on one shared two-slot frame
        // instead of the operator's own (no recursion can reach it while they run).
        if (!InfixFrameCell || InfixFrameCell->type != T_OBJECT) {
            InfixFrameCell = mem_root_cell();
            val_init_object(InfixFrameCell, T_OBJECT, ctx_make(nullptr, 2, false));
        }
        Context* frame = val_context(InfixFrameCell);
        *ctx_value(frame, ACTION_ADD_ARG_VALUE1) = lhs;   // every infix action's two slots are add's
        *ctx_value(frame, ACTION_ADD_ARG_VALUE2) = rhs;
        *left = *TypeHandlerTable[lhs.type](frame, action);
        return;
    }
    const Cell* args[2] = {&lhs, &rhs};
    Cell as_action = *op;
    as_action.type = T_OP;
    *left = *func_call_array(&as_action, args, 2);
}

static Cell path_dispatch(Context* frame, const Cell* container, const Cell* selector, const Cell* value) {
    *ctx_value(frame, ACTION_PATH_ARG_VALUE) = *container;
    *ctx_value(frame, ACTION_PATH_ARG_SELECTOR) = *selector;
    if (value) *ctx_value(frame, ACTION_PATH_ARG_SETTING) = *value;
    else val_init_unset(ctx_value(frame, ACTION_PATH_ARG_SETTING));
    return *type_dispatch(frame, A_PATH);
}

// The three-slot frame of one walk, taken at its start as a frame of its own would be made: the
// shared one when no other walk holds it, else a fresh one rooted in the walk's protected slot.
// A walk holds it to its end and empties the shared one then, so that nothing stays reachable
// through it.
struct PathFrame {
    Context* frame = nullptr;
    bool shared = false;
    uint32_t root;   // protect stack slot for a fresh frame
    explicit PathFrame(uint32_t slot) : root(slot) {}
    Context* get() {
        if (frame) return frame;
        if (!PathFrameBusy) {
            if (!PathFrameCell || PathFrameCell->type != T_OBJECT) {
                PathFrameCell = mem_root_cell();
                val_init_object(PathFrameCell, T_OBJECT, ctx_make(nullptr, 3, false));
            }
            PathFrameBusy = shared = true;
            frame = val_context(PathFrameCell);
        } else {
            frame = ctx_make(nullptr, 3, false);
            val_init_object(ser_cell(ProtectStack, root), T_OBJECT, frame);
        }
        return frame;
    }
    void release() {
        if (!shared) return;
        for (int k = 0; k <= ACTION_PATH_ARG_SETTING; k++) val_init_none(ctx_value(frame, k));
        PathFrameBusy = shared = false;
    }
    ~PathFrame() { release(); }   // also when a step raises an error
};

// Calls the path action of the container on the walk's frame.
static Cell path_step(PathFrame* walk, const Cell* container, const Cell* selector, const Cell* value) {
    return path_dispatch(walk->get(), container, selector, value);
}

// The poke of the series handler's path action, without the walk's frame, for a container and
// selector series_path_direct takes: the value is evaluated, then poked.
static void path_poke_direct(const Cell* container, const Cell* selector_cell, Position* pos, Cell* out) {
    Cell current = *container;
    Cell selector = *selector_cell;
    GcProtect keep;
    gc_protect_value(&current);   // the value's expression may drop the last reference to it
    Cell assigned;
    eval_into(pos, false, &assigned);
    if (assigned.type == T_END || assigned.type == T_UNSET) err_raise_arg1(ERR_NEED_VALUE, &current);
    if (!err_is_throw(&assigned)) {
        gc_protect_value(&assigned);
        if (!series_path_poke(&current, &selector, &assigned)) {
            gc_protect_value(NoneCell);   // a handler put in meanwhile: its frame's root
            PathFrame walk(ProtectStack->tail - 1);
            path_step(&walk, &current, &selector, &assigned);
        }
    }
    *out = assigned;
}

static void __attribute__((noinline)) path_walk(const Cell* path, Position* pos, bool set_mode, Cell* out);

// A function met at a path's end with no refinement after it: the plain call, named by the
// selector, as apply_value makes it.
static inline void path_call(const Cell* fn, const Cell* selector, Position* pos, Cell* out) {
    Cell naming = *selector;
    func_apply_into(fn, pos, &naming, out);
    if (TraceValues) eval_trace_result(out);
}

// A word and a selector, read in place as the walk reads them: an integer of a block, paren or
// hash!, or a field or a method of an object. False, with no code run, where the walk must go.
static inline __attribute__((always_inline)) bool path_pair_get(const Cell* path, Position* pos, Cell* out) {
    Series* s = val_series(path);
    uint32_t i = val_index(path);
    if (!EvalDirect || s->tail != i + 2) return false;
    const Cell* head = ser_cell(s, i);
    if (head->type != T_WORD) return false;
    const Cell* var = ctx_word_get_quiet(head);
    const Cell* selector = head + 1;
    if (!var) return false;
    if (var->type == T_OBJECT && selector->type == T_WORD && TypeHandlerTable[T_OBJECT] == type_object) {
        Context* ctx = val_context(var);
        int64_t slot = ctx_find_slot(ctx, selector);
        if (slot < 0) return false;
        Cell v = *ctx_value(ctx, slot);
        if (type_is_any_function(v.type)) {
            if (v.type == T_OP) return false;
            path_call(&v, selector, pos, out);
            return true;
        }
        if (v.type == T_ERROR || v.type == T_DATATYPE) return false;
        *out = v;
        return true;
    }
    return series_path_pick(var, selector, out) && !type_is_any_function(out->type);
}

static bool eval_path(const Cell* path, Position* pos, bool set_mode, Cell* out) {
    Series* s = val_series(path);
    uint32_t i = val_index(path);
    if (i >= s->tail) {
        *out = *path;
        return true;
    }
    if (!set_mode) {
        if (path_pair_get(path, pos, out)) return true;
    } else if (EvalDirect && s->tail == i + 2 && ser_cell(s, i)->type == T_WORD) {
        // A word and an integer poked into a block, paren or hash!, its value evaluated first.
        const Cell* head = ser_cell(s, i);
        const Cell* var = ctx_word_get_quiet(head);
        if (var && series_path_direct(var, head + 1)) {
            path_poke_direct(var, head + 1, pos, out);
            return true;
        }
    }
    path_walk(path, pos, set_mode, out);
    return true;
}

void eval_path_step(Position* pos, Cell* out) {
    const Cell* at = ser_cell(pos->series, pos->index);   // the caller's step read it within the tail
    pos->index++;
    if (path_pair_get(at, pos, out)) return;
    Cell path = *at;   // no code ran since the step read it
    if (val_index(&path) >= val_series(&path)->tail) *out = path;
    else path_walk(&path, pos, false, out);
}

// The element a path of a word and an integer names in the block, paren or hash! the word holds
// (as series_path_direct takes them, by the series handler's pick_position over the series'
// index), with the container in *container when asked; null for any other path or container,
// or past either end.
static inline Cell* path_pair_slot(const Cell* path, const Cell** container) {
    Series* s = val_series(path);
    uint32_t i = val_index(path);
    if (s->tail != i + 2) return nullptr;
    const Cell* head = ser_cell(s, i);
    if (head->type != T_WORD || head[1].type != T_INTEGER) return nullptr;
    const Cell* var = ctx_word_get_quiet(head);
    if (!var) return nullptr;
    if (var->type == T_HASH ? TypeHandlerTable[T_HASH] != type_hash
                            : !((var->type == T_BLOCK || var->type == T_PAREN) && TypeHandlerTable[var->type] == type_series))
        return nullptr;
    Series* elements = val_series(var);
    int64_t g = val_int(head + 1), n = (int64_t)series_index(var);
    if (g == 0) return nullptr;
    int64_t p = g > 0 ? n + g - 1 : n + g;
    if (p < 0 || p >= (int64_t)elements->tail) return nullptr;
    if (container) *container = var;
    return ser_cell(elements, (uint64_t)p);
}

// b, a path, names what a names (a a pair path_pair_slot took): the same bound word, the same
// integer, so its slot is a's.
static inline bool same_pair(const Cell* a, const Cell* b) {
    Series* s = val_series(b);
    uint32_t i = val_index(b);
    if (s->tail != i + 2) return false;
    const Cell* head = ser_cell(val_series(a), val_index(a));
    const Cell* other = ser_cell(s, i);
    return other->type == T_WORD && !(other->flags & CELL_UNBOUND) && other->p.wrd.context == head->p.wrd.context &&
           other->p.wrd.index == head->p.wrd.index && other[1].type == T_INTEGER && val_int(other + 1) == val_int(head + 1);
}

// eval_operator_word, kept inline here so that the set-word's step keeps its own inlined.
static inline __attribute__((always_inline)) bool operator_word(const Cell* c) {
    if (c->type != T_WORD) return false;
    uint32_t canon = sym_canon(val_word_sym(c));
    return canon >= OperatorLow && canon <= OperatorHigh;
}

// `w/i: v/j op x` with no operator after: w and v words holding blocks, parens or hash!es, i and
// j integers naming elements, the one at j an integer or char, x one of the same datatype
// (written or held by a word), op an integer operator the general step answers without a call.
// The general step's checks, counts and poke in one, or false (nothing done) where any of them
// would not pass as it stands. No code runs on the way, so reading every cell first reads what
// the general step would read.
static inline __attribute__((always_inline)) bool set_path_scalar(Position* pos, Cell* out) {
    Series* s = pos->series;
    uint32_t k = pos->index;
    if (k + 3 >= s->tail) return false;
    const Cell* c = ser_cell(s, k);
    if (c[1].type != T_PATH || !operator_word(c + 2)) return false;
    if (eval_attention_any() || TraceCalls || !EvalDirect) return false;
    const Cell* target;
    Cell* slot = path_pair_slot(c, &target);   // past either end: the general step raises, after the value
    if (!slot) return false;
    const Cell* lhs = same_pair(c, c + 1) ? slot : path_pair_slot(c + 1, nullptr);
    if (!lhs) return false;
    const Cell* op = ctx_word_get_quiet(c + 2);
    if (!op || op->type != T_OP) return false;
    const Cell* rhs = c + 3;
    if (rhs->type == T_WORD) {
        if ((rhs->flags & CELL_UNBOUND) || !rhs->p.wrd.context || rhs->p.wrd.index >= rhs->p.wrd.context->values->tail) return false;
        rhs = ctx_value(rhs->p.wrd.context, rhs->p.wrd.index);
    }
    if (!eval_scalar_pair(lhs, rhs)) return false;
    if (k + 4 < s->tail && operator_word(c + 4)) return false;
    Cell r;
    if (!eval_scalar_direct((int)op->p.fn.action, lhs, rhs, &r)) return false;
    if (__builtin_expect(EvalCountdown > 2, 1)) {
        EvalValues += 2;
        EvalFunctions++;
        EvalCountdown -= 2;
    } else {
        set_scalar_ticks();
    }
    pos->index = k + 4;
    *out = r;
    // The poke of the series handler: a hash! keeps its index in step.
    if (target->type == T_HASH && target->p.ser.extra) {
        Cell hash = *target;
        hash_poke(&hash, (uint64_t)(slot - ser_cells(val_series(target))), &r);
    } else {
        *slot = r;   // a fresh answer: no markers to clear
    }
    return true;
}

void eval_set_path_step(Position* pos, Cell* out) {
    if (set_path_scalar(pos, out)) return;
    Cell path = *ser_cell(pos->series, pos->index);   // the caller's step read it within the tail
    pos->index++;
    eval_path(&path, pos, true, out);
}

// Any other path: the head's value, then each selector, by the direct forms where they apply
// and else by the path actions of the containers met.
static void path_walk(const Cell* path, Position* pos, bool set_mode, Cell* out) {
    Series* s = val_series(path);
    uint32_t i = val_index(path);
    const Cell* head = ser_cell(s, i);   // the caller found the path's index within its tail
    Cell first = *head;
    if (!type_is_any_word(first.type)) err_raise_arg1(ERR_INVALID_PATH, &first);
    Cell* var = ctx_word_get(&first);
    Cell current = *var;
    if (type_is_any_function(current.type)) {
        Cell refs;
        val_init_series(&refs, T_BLOCK, s, i + 1);
        apply_value(&current, pos, &first, &refs, out);
        return;
    }
    if (current.type == T_ERROR || current.type == T_DATATYPE) {
        *out = current;
        return;
    }
    if (EvalDirect && !set_mode && current.type == T_OBJECT && TypeHandlerTable[T_OBJECT] == type_object) {
        // Words through objects, read as the object handler answers them: nothing is evaluated or
        // made on the way, so the walk needs no frame and holds nothing. Any other shape, a
        // missing field or a refinement after a function is the walk below, from the start.
        Cell v = current;
        for (uint32_t k = i + 1; k < s->tail; k++) {
            const Cell* e = ser_cell(s, k);
            if (e->type != T_WORD || v.type != T_OBJECT) break;
            Context* ctx = val_context(&v);
            int64_t slot = ctx_find_slot(ctx, e);
            if (slot < 0) break;
            v = *ctx_value(ctx, slot);
            bool last = k + 1 == s->tail;
            if (type_is_any_function(v.type)) {
                if (!last || v.type == T_OP) break;
                path_call(&v, e, pos, out);
                return;
            }
            if (v.type == T_ERROR || v.type == T_DATATYPE) break;
            if (last) {
                *out = v;
                return;
            }
        }
    }
    // A word and an integer: the pick or poke of the series handler's path action, without the
    // walk's frame. A picked function is called by the walk below; a pick checks the shape
    // itself, a poke before its value is evaluated.
    if (EvalDirect && s->tail == i + 2 && !set_mode) {
        if (series_path_pick(&current, ser_cell(s, i + 1), out) && !type_is_any_function(out->type)) return;
    } else if (EvalDirect && s->tail == i + 2 && series_path_direct(&current, ser_cell(s, i + 1))) {
        path_poke_direct(&current, ser_cell(s, i + 1), pos, out);
        return;
    }
    Cell path_value = *path;
    GcProtect keep;
    gc_protect_value(NoneCell);   // the root of a fresh frame
    PathFrame walk(ProtectStack->tail - 1);
    walk.get();
    gc_protect_value(&path_value);
    // Each container met is held to the walk's end: a paren selector or the value of a set-path
    // may drop the last reference to it (and a changed scalar is written back into them).
    gc_protect_value(&current);
    // Containers met on the way, so that a changed scalar is written back upwards.
    Cell containers[16];
    Cell selectors[16];
    int depth = 0;
    Cell assigned;
    bool assigning = false;
    for (i++; i < s->tail; i++) {
        Cell element = *ser_cell(s, i);
        Cell selector = element;
        bool last = i + 1 == s->tail;
        if (element.type == T_PAREN) {
            selector = *eval_do_block(val_series(&element), val_index(&element));
        } else if (element.type == T_GET_WORD) {
            Cell* v = ctx_word_get_quiet(&element);
            if (!v) err_raise_arg1(ERR_NOT_DEFINED, &element);
            selector = *v;
        }
        bool setting = last && (set_mode || (element.type == T_GET_WORD && selector.type == T_SET_WORD));
        Cell result;
        if (setting) {
            eval_into(pos, false, &assigned);
            if (assigned.type == T_END || assigned.type == T_UNSET) err_raise_arg1(ERR_NEED_VALUE, &current);
            if (err_is_throw(&assigned)) {
                *out = assigned;
                return;
            }
            assigning = true;
            {
                GcProtect keep_assigned;
                gc_protect_value(&assigned);
                result = path_step(&walk, &current, &selector, &assigned);
            }
            if (type_is_scalar(current.type)) {
                // The handler's result is the changed container: write it back.
                Cell changed = result;
                int k = depth - 1;
                while (k >= 0) {
                    Cell parent = containers[k];
                    path_step(&walk, &parent, &selectors[k], &changed);
                    if (!type_is_scalar(parent.type)) break;
                    changed = *ResultCell;
                    k--;
                }
                if (k < 0) {
                    var = ctx_word_get_quiet(&first);
                    if (var) *var = changed;
                }
            }
        } else if (EvalDirect && current.type == T_OBJECT && element.type == T_WORD && TypeHandlerTable[T_OBJECT] == type_object) {
            // A field read as the object handler answers it, without its frame; a missing field
            // goes to it for its error.
            Context* ctx = val_context(&current);
            int64_t slot = ctx_find_slot(ctx, &element);
            if (slot >= 0) result = *ctx_value(ctx, slot);
            else result = path_step(&walk, &current, &selector, nullptr);
        } else {
            result = path_step(&walk, &current, &selector, nullptr);
        }
        if (depth < 16) {
            containers[depth] = current;
            selectors[depth] = selector;
            depth++;
        }
        if (assigning) break;
        if (type_is_any_function(result.type)) {
            Cell refs;
            val_init_series(&refs, T_BLOCK, s, i + 1);
            ProtectStack->tail = keep.depth;   // the call is not the walk's: let go before it
            walk.release();
            // No refinement follows: the plain call (an op! stays a prefix call of its action).
            bool plain = EvalDirect && i + 1 >= s->tail && result.type != T_OP;
            apply_value(&result, pos, &element, plain ? nullptr : &refs, out);
            return;
        }
        if (result.type == T_ERROR || result.type == T_DATATYPE) {
            current = result;
            break;
        }
        current = result;
        gc_protect_value(&current);
    }
    *out = assigning ? assigned : current;
}

Cell* eval_do_block(Series* block, uint32_t index) {
    eval_block_steps(block, index, ResultCell, false);
    return ResultCell;
}

void eval_do_block_into(Series* block, uint32_t index, Cell* out) { cmp_run_block(block, index, out); }

void eval_do_body(Series* body, Cell* out) { eval_block_steps(body, 0, out, true); }

Cell* eval_reduce_block(Series* block, uint32_t index) {
    EvalBlocks++;
    Position saved = NearPosition;
    Series* out = ser_make_block(nullptr, 4);
    Cell out_value;
    val_init_series(&out_value, T_BLOCK, out, 0);
    Cell in_value;
    val_init_series(&in_value, T_BLOCK, block, 0);
    GcProtect keep;
    gc_protect_value(&out_value);
    gc_protect_value(&in_value);
    Position pos{block, index > block->tail ? block->tail : index};
    while (!eval_at_end(&pos)) {
        near_set(&pos);
        Cell r;
        eval_step_within(&pos, &r);
        if (r.type == T_ERROR) {
            if (err_code(&r) <= 2) {
                NearPosition = saved;
                *ResultCell = r;
                return ResultCell;
            }
            err_throw(&r);
        }
        GcHold hold;   // r may hold the only reference to a new series
        *ser_append_cell(out) = r;
    }
    NearPosition = saved;
    *BlockCell = out_value;
    return BlockCell;
}

Cell* eval_try(Series* block, uint32_t index, bool hand_back) {
    EvalBlocks++;
    Cell result;
    val_init_unset(&result);
    Cell error;
    bool ok = err_try([&] {
        Position pos{block, index > block->tail ? block->tail : index};
        Cell block_value;
        val_init_series(&block_value, T_BLOCK, block, 0);
        GcProtect keep;
        gc_protect_value(&block_value);
        while (!eval_at_end(&pos)) {
            near_set(&pos);
            result = *eval_next(&pos, false);
            if (result.type == T_ERROR) {
                if (err_code(&result) <= 2 || hand_back) break;
                err_throw(&result);
            }
        }
    }, &error);
    *ResultCell = ok ? result : error;
    return ResultCell;
}

Cell* eval_do_global(Series* block, uint32_t index) {
    ctx_bind_global(ser_cell(block, index > block->tail ? block->tail : index));
    Cell* r = eval_do_block(block, index);
    *LastResultCell = *r;
    return r;
}

Cell* eval_reduce_only(Series* block, uint32_t index, const Cell* keywords, const uint32_t* symbols) {
    Series* out = ser_make_block(nullptr, block->tail);
    Cell out_value;
    val_init_series(&out_value, T_BLOCK, out, 0);
    GcProtect keep;
    gc_protect_value(&out_value);
    Position saved = NearPosition;
    for (uint32_t i = index; i < block->tail; i++) {
        NearPosition = Position{block, i};
        Cell* c = ser_cell(block, i);
        Cell v = *c;
        if (c->type == T_WORD) {
            bool keep = false;
            if (keywords) {
                Series* ks = val_series(keywords);
                for (uint32_t k = val_index(keywords); k < ks->tail; k++)
                    if (type_is_any_word(ser_cell(ks, k)->type) && sym_same(val_word_sym(ser_cell(ks, k)), val_word_sym(c))) keep = true;
            } else if (symbols) {
                keep = sym_list_find(symbols, val_word_sym(c)) != 0;
            }
            if (!keep) {
                v = *ctx_word_get(c);
                if (type_is_any_function(v.type)) err_raise_invalid_arg(c);
            }
        } else if (c->type == T_PATH) {
            v = *ctx_word_get_path(c);
        }
        GcHold hold;
        *ser_append_cell(out) = v;
    }
    NearPosition = saved;
    *BlockCell = out_value;
    return BlockCell;
}

Cell* eval_do_cstring(const char* text) {
    Cell r;
    {
        Cell block = *load_source(text, std::strlen(text));
        GcProtect keep;
        gc_protect_value(&block);
        r = *eval_do_global(val_series(&block), 0);
    }
    *ResultCell = r;
    return ResultCell;
}
