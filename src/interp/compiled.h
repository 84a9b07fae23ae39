// Compiled function bodies: the shape of a body's code (extents, which callee, which blocks a
// control native runs) kept in records beside it, so that a call need not re-derive it at each
// step. Values are still read as they stand at every step, and the general evaluator is every
// record's slow path: where a record no longer fits, the step runs generally from its start.
// A body whose cells a script may reach (reflection, an error holding them, a guard that failed
// around its blocks) is tainted for good and runs generally from the next step on.
// Relies on eval_step.h; function.cpp and eval.cpp call in.
#pragma once
#include "eval_step.h"

struct CmpExpr;
struct CmpBody;

// VANTU_COMPILED=1 turns them on, 0 off (the default, but in the sanitizer build); verify (the
// sanitizer build's default, and the torture runs') also compares each step's cells with those it
// was compiled from.
enum : uint8_t { CMP_UNREAD = 0, CMP_OFF = 1, CMP_ON = 2, CMP_VERIFY = 3 };
extern uint8_t CmpMode;
void cmp_read_mode();
void cmp_set_mode(uint8_t mode);   // the tests switch it; records already made are dropped

// The compiled arguments of the call about to be made at pos, taken by the call at its entry.
struct CmpArgs {
    const CmpExpr* expr;
    CmpBody* body;
};
extern CmpArgs CmpPending;
extern const Position* CmpPendingAt;
inline CmpArgs cmp_take_args(const Position* pos) {
    CmpArgs a{nullptr, nullptr};
    if (__builtin_expect(CmpPendingAt != nullptr, 0)) {
        if (CmpPendingAt == pos) a = CmpPending;
        CmpPendingAt = nullptr;
    }
    return a;
}
// Argument k of the call into slot: its compiled step when it still starts where it was compiled,
// else the general argument step (and the rest of the call's arguments are general too).
void cmp_arg(CmpArgs* args, uint32_t k, Position* pos, Cell* slot);
// The block a control native chose, argument k of its call: its records straight from the call's.
void cmp_chosen(const CmpArgs* args, uint32_t k, Series* block, uint32_t index, Cell* out);
// Argument k of a compiled function call into slot: false when it ran generally, and so must
// the call's arguments after it.
bool cmp_call_arg(const CmpExpr* call, CmpBody* b, uint32_t k, Position* pos, Cell* slot);
// A compiled call of one literal argument whose callee's body is one set-word that runs no code
// (a method's `count: count + k`), made whole without a frame-stack entry: false, nothing done.
bool cmp_call_quick(const Cell* fn, const CmpExpr* e, CmpBody* b, Position* pos, const Cell* naming, Cell* out);
// Key k of the call is not an evaluated word: the rest of its arguments are gathered generally.
inline void cmp_args_drop(CmpArgs* args) { args->expr = nullptr; }

// A function's body during its call (held by the call's copy of the function). out is the call's own
// result cell: nothing reads it while the body runs, so the body's step may write it as it goes.
void cmp_body_flagged(Series* body, Cell* out);
void cmp_body_first(Series* body);
// Bodies called once so far, by their address: a body called once (a closure's made function,
// most of start-up) costs a store. The table is emptied at each collection, so a freed body's
// address reused by a new one is not taken for a second call. A slot another body took only
// moves a compile by a call.
enum { CMP_SEEN = 256 };
extern const Series* CmpSeen[CMP_SEEN];
inline const Series*& cmp_seen_slot(const Series* body) { return CmpSeen[((uintptr_t)body >> 6) % CMP_SEEN]; }
inline __attribute__((always_inline)) void cmp_run_body(Series* body, Cell* out) {
    if (body->flags & SER_COMPILED) return cmp_body_flagged(body, out);
    // Boot code's bodies are called a few times each: they are noted only once start-up code runs.
    if (CmpMode != CMP_OFF && BootStage > 2 && !(body->flags & (SER_FAST | SER_CLOSURE | SER_FAST_PART))) {
        const Series*& seen = cmp_seen_slot(body);
        if (seen == body || CmpMode == CMP_UNREAD) cmp_body_first(body);
        else seen = body;
    }
    eval_block_steps(body, 0, out, true);
}
// A block a control native or a paren runs: its compiled steps when it is one of a body's.
void cmp_block_flagged(Series* block, uint32_t index, Cell* out);
inline __attribute__((always_inline)) void cmp_run_block(Series* block, uint32_t index, Cell* out) {
    if (block->flags & SER_COMPILED) return cmp_block_flagged(block, index, out);
    eval_block_steps(block, index, out, false);
}

// Escape points: the script may hold or change these cells from now on.
void cmp_escape(const Series* s);   // a body or a block of one was handed out
void cmp_escape_all();              // script code ran where no step sees it
// An error is to hold these cells: a block among them is reached.
inline void cmp_error_cells(const Cell* cells, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        if (type_is_block_like(cells[i].type) && cells[i].p.ser.series) cmp_escape(cells[i].p.ser.series);
}
// A function's argument was the block or paren written at index at of the code: a body not yet
// compiled (its first call runs generally) may hold that block among its steps, and the function
// may keep it and change it later. Noted as reached, no body compiles it. Boot code, and the C
// paths of boot functions (fast.h), keep nothing.
void cmp_handed_slow(const Cell* fn, const Cell* arg, const Series* code, uint32_t at);
inline void cmp_handed(const Cell* fn, const Cell* arg, const Series* code, uint32_t at) {
    if (__builtin_expect(type_is_block_like(arg->type), 0) && CmpMode > CMP_OFF && fn->type == T_FUNCTION &&
        BootStage > 2 && !(fn->p.fn.body->flags & SER_FAST))
        cmp_handed_slow(fn, arg, code, at);
}
// The collector marks the argument cells of the calls running with their arguments on the C stack.
void cmp_mark_regs(void (*mark)(Series* list));
// The collector frees a flagged series: its records go with it.
void cmp_forget(Series* s);
// A body's compiled blocks run unprotected: while the body holds, its cells hold them. Once it
// is tainted the script may drop one mid-run, so the collector keeps them while the body lives.
// Called at each collection: the table of bodies called once is emptied too.
void cmp_mark(void (*mark)(Series* block));

// For the tests: whether the body has compiled records and whether they still hold.
bool cmp_body_compiled(const Series* body);
bool cmp_body_valid(const Series* body);

// Compiled loop blocks: the condition and body blocks of a loop native run from records though
// the script may reach and change them at any time. The records are checked against the cells
// they were compiled from before each block run, and again after any node that may have run
// code; a mismatch sends the rest to the general evaluator for as long as the loop runs.
// compiled_loop.cpp drives them; these make, run and free the records.
struct CmpLoop;
// Records for the blocks (null: none worth having, or a block another record holds).
CmpLoop* cmp_loop_make(Series* const* blocks, const uint32_t* heads, int count);
// Block which of the loop, from its records: false when they no longer fit (nothing ran).
bool cmp_loop_run(CmpLoop* loop, int which, Cell* out);
void cmp_loop_free(CmpLoop* loop);
// One turn of a while loop from its records, when both its blocks run no code: 0, nothing ran;
// 1, the condition ran into cond (not a true logic value, or it went its general way), and the
// body is for the caller to run; 2, the condition was true and the body ran into body.
int cmp_loop_while_turn(CmpLoop* loop, Cell* cond, Cell* body);
// A pure node that went its general way may have run code: the next boundary checks.
extern bool CmpLoopDirty;
