// One evaluation step written inline, for the places that take the most steps: block loops,
// operands, assignments and the arguments of plain calls.
// Relies on eval.cpp for the general step, the infix loop and the checks a step may need.
#pragma once
#include "eval.h"
#include "function.h"
#include "number.h"
#include "scalar.h"
#include "types.h"

extern int EvalCountdown;   // steps to the next stack guard (every 10th) and poll (every 1000th)
// The stack guard, and every 100th time the polls: the countdown reached zero.
void __attribute__((noinline)) eval_countdown_due();
inline void eval_countdown_tick() {
    if (--EvalCountdown <= 0) eval_countdown_due();
}
// Collection, ports, countdown and trace line, when a flag or the countdown asks for them.
void __attribute__((noinline)) eval_step_slow(const Position* pos);
// The general step (the step's count and checks made); the operators after a value.
void __attribute__((noinline)) eval_value(Position* pos, Cell* out);
void __attribute__((noinline)) eval_set_word(Position* pos, Cell* out);   // as eval_value at a set-word
void __attribute__((noinline)) eval_infix(Position* pos, Cell* out);   // the next cell is an operator word
void __attribute__((noinline)) eval_path_step(Position* pos, Cell* out);   // as eval_value at a path
void __attribute__((noinline)) eval_set_path_step(Position* pos, Cell* out);   // and at a set-path
// One operator of a chain, its word looked up by the caller and holding an op!.
void eval_infix_one(const Cell* op, Position* pos, Cell* out);
void __attribute__((noinline)) eval_trace_result(const Cell* result);   // the "Result:" trace line

// The integer handler's answer for two integers, or the char handler's comparison of two chars:
// false where the handler must run (an overflow, another action, an arithmetic on chars).
inline __attribute__((always_inline)) bool eval_scalar_direct(int action, const Cell* lhs, const Cell* rhs, Cell* out) {
    int32_t x = val_int(lhs), y = val_int(rhs), r;
    bool b;
    if (lhs->type == T_INTEGER) {
        switch (action) {
        case A_ADD: if (__builtin_add_overflow(x, y, &r)) return false; val_init_integer(out, r); return true;
        case A_SUBTRACT: if (__builtin_sub_overflow(x, y, &r)) return false; val_init_integer(out, r); return true;
        case A_MULTIPLY: if (__builtin_mul_overflow(x, y, &r)) return false; val_init_integer(out, r); return true;
        default: break;
        }
    }
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: b = x == y; break;
    case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: b = x != y; break;
    case A_GREATER: b = x > y; break;
    case A_LESSER: b = x < y; break;
    case A_GREATER_OR_EQUAL: b = x >= y; break;
    case A_LESSER_OR_EQUAL: b = x <= y; break;
    default: return false;
    }
    *out = b ? *TrueCell : *FalseCell;
    return true;
}

// Two integers or two chars whose handlers are the built-in ones.
inline bool eval_scalar_pair(const Cell* lhs, const Cell* rhs) {
    if (lhs->type != rhs->type) return false;
    if (lhs->type == T_INTEGER) return TypeHandlerTable[T_INTEGER] == type_integer;
    return lhs->type == T_CHAR && TypeHandlerTable[T_CHAR] == type_char;
}

// An operator's application to its two operands, the right one evaluated: as an infix step
// applies it from there.
void eval_infix_values(const Cell* op, const Cell* lhs, const Cell* rhs, Cell* left);

// A word whose symbol is an operator's: it applies infix after a value.
inline bool eval_operator_word(const Cell* c) {
    if (c->type != T_WORD) return false;
    uint32_t canon = sym_canon(val_word_sym(c));
    return canon >= OperatorLow && canon <= OperatorHigh;
}

// Cell types that evaluate to themselves (the general step's default), and value types a word
// gives as they stand: a step on either needs no more than a copy.
struct EvalClasses {
    bool literal[256];
    bool plain_value[256];
    constexpr EvalClasses() : literal(), plain_value() {
        for (int t = 0; t < T_MAX; t++) {
            literal[t] = !(t == T_END || (t >= T_CONTEXT && t <= T_FUNCTION) || (t >= T_ANY_TYPE && t <= T_ANY_BLOCK) ||
                           (t >= T_WORD && t <= T_LIT_WORD) || (t >= T_PAREN && t <= T_LIT_PATH));
            plain_value[t] = !(t == T_UNSET || (t >= T_NATIVE && t <= T_FUNCTION) || t == T_LIT_PATH || t == T_LIT_WORD);
        }
    }
};
inline constexpr EvalClasses eval_classes;

// As eval_into; literals and words holding plain values are a copy each, all else the general step.
// An argument's step (Arg) also clears the value's newline marker, in the copy when it is one.
// Within: no code ran since the caller found the position, or the cell before it, within the
// block's tail, so its cell is a value or the terminator.
template <bool Arg, bool Within = false>
inline __attribute__((always_inline)) void eval_step_as(Position* pos, bool no_infix, Cell* out) {
    bool clear = Arg;   // the newline marker is still to clear
    EvalValues++;
    const Cell* at;
    if (__builtin_expect(eval_attention_any() || EvalCountdown <= 1, 0)) {
        eval_step_slow(pos);
        at = eval_at(pos);   // a port's close may have run code that shortened the block
    } else {
        EvalCountdown--;
        at = Within ? ser_cell(pos->series, pos->index) : eval_at(pos);
    }
    // No code ran in the step: the next cell is within the tail or is the terminator at it.
    bool settled = false;
    if (eval_classes.literal[at->type]) {
        pos->index++;
        val_copy_clear(out, at, HEADER_MARKERS);
        clear = false;
        settled = true;
    } else if (at->type == T_WORD && !(at->flags & CELL_UNBOUND) && at->p.wrd.context &&
               at->p.wrd.index < at->p.wrd.context->values->tail) {
        const Cell* v = ctx_value(at->p.wrd.context, at->p.wrd.index);
        if (eval_classes.plain_value[v->type]) {
            pos->index++;
            if (Arg) val_copy_clear(out, v, HEADER_NEWLINE);
            else *out = *v;
            clear = false;
            settled = true;
        } else if (v->type == T_FUNCTION || v->type == T_NATIVE || v->type == T_ACTION) {
            // A call named by the word: the word's copy names it, the call copies the function.
            Cell naming = *at;
            pos->index++;
            func_apply_into(v, pos, &naming, out);
            if (TraceValues) eval_trace_result(out);
        } else {
            eval_value(pos, out);
        }
    } else if (at->type == T_SET_WORD) {
        // The value's step took the operators after it: no operator follows.
        eval_set_word(pos, out);
        if (Arg) val_copy_clear(out, out, HEADER_NEWLINE);
        return;
    } else if (at->type == T_PAREN) {
        Series* paren = val_series(at);
        uint32_t index = val_index(at);
        pos->index++;
        eval_do_block_into(paren, index, out);
    } else if (at->type == T_PATH) {
        eval_path_step(pos, out);
    } else if (at->type == T_SET_PATH) {
        eval_set_path_step(pos, out);
    } else {
        eval_value(pos, out);
    }
    if (!no_infix && eval_operator_word(settled ? ser_cell(pos->series, pos->index) : eval_at(pos))) {
        eval_infix(pos, out);
        if (Arg) val_copy_clear(out, out, HEADER_NEWLINE);
    } else if (clear) {
        val_copy_clear(out, out, HEADER_NEWLINE);
    }
}
inline __attribute__((always_inline)) void eval_step(Position* pos, bool no_infix, Cell* out) {
    eval_step_as<false>(pos, no_infix, out);
}
// A step at a position found within the tail, no code run since.
inline __attribute__((always_inline)) void eval_step_within(Position* pos, Cell* out) {
    eval_step_as<false, true>(pos, false, out);
}
// An argument's step: as eval_step, the value's newline marker cleared.
inline __attribute__((always_inline)) void eval_arg_step(Position* pos, Cell* out) { eval_step_as<true>(pos, false, out); }

// The steps of a block into out. A function body is held by the protected copy of its
// function, so only other blocks are pushed on the protect stack.
inline __attribute__((always_inline)) void eval_block_steps(Series* block, uint32_t index, Cell* out, bool held) {
    eval_countdown_tick();
    EvalBlocks++;
    Position saved = NearPosition;
    Position pos{block, index};
    // The hottest push of all keeps its counted pop: the guard costs it a compare and a saved
    // depth, and a raise is cut back by its catch point anyway.
    if (!held) gc_protect_block(block);
    Cell result;
    if (index > block->tail) pos.index = block->tail;
    if (eval_at_end(&pos)) val_init_unset(&result);   // else every step writes it
    else do {
        NearPosition.series = pos.series;   // field by field: the index was just stored narrow
        NearPosition.index = pos.index;
        eval_step_within(&pos, &result);
        if (result.type == T_ERROR) {
            if (err_code(&result) <= 2) break;
            err_throw(&result);
        }
    } while (!eval_at_end(&pos));
    if (!held) gc_unprotect(1);
    NearPosition = saved;
    *out = result;
}
