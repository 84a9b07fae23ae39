// The evaluator: one expression at a position, blocks, reduce, try, and the stack guard.
// Relies on function.h for calls and context.h for words.
#pragma once
#include "error.h"

extern uint64_t EvalValues, EvalFunctions, EvalBlocks;   // stats/evals counters
extern bool& TraceValues;    // value tracing (trace, --trace): set by eval_set_trace_values
extern bool TraceCalls;      // call tracing (trace/function): set by eval_set_trace_calls
extern char* EvalStackTop; // machine-stack position recorded at start
// Direct forms of the control natives' and integer operators' calls (the differential tests
// switch them off to compare with the general calls): set by eval_set_direct.
extern bool EvalDirect;
// True while neither kind of tracing is on and the direct forms are: the one byte the compiled
// runners test in place of the three switches. Each switch is changed through its setter, which
// keeps it.
extern bool EvalPlain;
void eval_set_trace_values(bool on);
void eval_set_trace_calls(bool on);
void eval_set_direct(bool on);
// What the evaluator must look at before a step, in one word so that a step tests them at
// once: [0] a collection is pending, [1] ports wait to be closed, [2] value tracing.
extern bool EvalAttention[4];
inline bool eval_attention_any() { uint32_t w; std::memcpy(&w, EvalAttention, sizeof w); return w != 0; }

void eval_init_stack(char* top);
void eval_reset_frames();   // at boot: shared frames are made anew
// Adds a step polled every 1000th evaluation step (the Escape key, signals), in order.
void eval_add_poll(void (*poll)());
// Makes the next evaluation step run the polls (safe in a signal handler).
void eval_poll_soon();
extern uint64_t EvalStackSoft;
extern bool EvalOverflowRaised;
void eval_stack_deep();
// Raises stack-overflow once past the soft limit; panics past the hard one.
inline void eval_stack_check() {
    char here;
    char* top = EvalStackTop;
    if (!top || &here > top) return;   // above the recorded top: shallow
    if ((uint64_t)(top - &here) > EvalStackSoft) eval_stack_deep();
    else EvalOverflowRaised = false;
}
Cell* eval_next(Position* pos, bool no_infix);
// As eval_next, writing the value into out (a cell of the caller's, not a result cell).
void eval_into(Position* pos, bool no_infix, Cell* out);
// Counts evaluation work done by a C path in place of a body, countdown steps included.
void eval_count(uint32_t values, uint32_t functions, uint32_t blocks, uint32_t steps);
Cell* eval_do_block(Series* block, uint32_t index);
// As eval_do_block, writing the result into out (a cell of the caller's, not a result cell).
void eval_do_block_into(Series* block, uint32_t index, Cell* out);
// A function body during its call, whose protected copy of the function holds it.
void eval_do_body(Series* body, Cell* out);
// A block! or paren! value's cells from its index.
inline Cell* eval_do_cells(const Cell* v) { return eval_do_block(val_series(v), val_index(v)); }
Cell* eval_reduce_block(Series* block, uint32_t index);
Cell* eval_try(Series* block, uint32_t index, bool hand_back);
Cell* eval_do_cstring(const char* text);
Cell* eval_do_global(Series* block, uint32_t index);
Cell* eval_reduce_only(Series* block, uint32_t index, const Cell* keywords, const uint32_t* symbols);
// A walk reads the block's tail as it stands at each step: the code it runs may shorten the
// block, and the cells past the new tail are stale (their series may be freed).
extern const Cell EvalEnd;   // what a walk reads at or past the tail
inline bool eval_at_end(const Position* pos) { return pos->index >= pos->series->tail; }
inline const Cell* eval_at(const Position* pos) {
    return pos->index < pos->series->tail ? ser_cell(pos->series, pos->index) : &EvalEnd;
}
