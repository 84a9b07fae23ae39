// The loop natives' way into compiled loop blocks: a loop's blocks run generally for its first
// turns, then from records (compiled.h) checked against their cells, until they no longer fit;
// the records go with the loop's run.
// Relies on compiled.h.
#pragma once
#include "compiled.h"

enum : uint8_t { CML_GENERAL, CML_COUNTING, CML_RECORDS };
enum { CML_GENERAL_RUNS = 2 };   // a loop that ends within its first turns pays nothing for records

struct CmlRun {
    CmpLoop* loop;
    Series* blocks[2];
    uint32_t heads[2];
    int count;
    uint32_t runs;   // general runs of the first block so far
    uint8_t state;   // general for good (no records: the loop's blocks as the general loop runs them)
    ~CmlRun() {
        if (loop) cmp_loop_free(loop);
    }
};

// The loop's blocks, a condition and a body or one body; the cells are the loop's own copies.
void cml_begin(CmlRun* run, const Cell* first, const Cell* second);
// Block which of the loop into out: from its records, or as eval_do_block runs it (Into: as
// eval_do_block_into does).
template <bool Into>
void cml_run_slow(CmlRun* run, int which, Cell* out);
template <bool Into = false>
inline __attribute__((always_inline)) void cml_run(CmlRun* run, int which, Cell* out) {
    if (__builtin_expect(run->state == CML_GENERAL, 1)) {
        if (Into) eval_do_block_into(run->blocks[which], run->heads[which], out);
        else *out = *eval_do_block(run->blocks[which], run->heads[which]);
        return;
    }
    if (run->state == CML_RECORDS && cmp_loop_run(run->loop, which, out)) return;
    cml_run_slow<Into>(run, which, out);
}
// A while loop's turn from its records when both blocks run no code (cmp_loop_while_turn).
inline __attribute__((always_inline)) int cml_while_turn(CmlRun* run, Cell* cond, Cell* body) {
    return run->state == CML_RECORDS ? cmp_loop_while_turn(run->loop, cond, body) : 0;
}
