// The loop natives' way into compiled loop blocks: a loop's blocks run generally for its first
// iterations, then from records (compiled.h) checked against their cells, until they no longer
// fit; the records go with the loop's run.
// Relies on compiled.h.
#pragma once
#include "compiled.h"

struct CmlRun {
    CmpLoop* loop;
    Series* blocks[2];
    uint32_t heads[2];
    int count;
    uint32_t runs;   // general runs of the first block so far
    bool cached;     // the general run goes through cmp_run_block, as foreach's does
    ~CmlRun() {
        if (loop) cmp_loop_free(loop);
    }
};

// The loop's blocks, a condition and a body or one body; the cells are the loop's own copies.
void cml_begin(CmlRun* run, const Cell* first, const Cell* second, bool cached);
// Block which of the loop into out, as eval_do_block runs it.
void cml_run_slow(CmlRun* run, int which, Cell* out);
enum { CML_GENERAL_RUNS = 2 };   // a loop that ends within its first turns pays nothing for records
inline __attribute__((always_inline)) void cml_run(CmlRun* run, int which, Cell* out) {
    if (__builtin_expect(run->runs <= CML_GENERAL_RUNS, 0)) return cml_run_slow(run, which, out);
    if (run->loop && cmp_loop_run(run->loop, which, out)) return;
    if (run->cached) eval_do_block_into(run->blocks[which], run->heads[which], out);
    else *out = *eval_do_block(run->blocks[which], run->heads[which]);
}
