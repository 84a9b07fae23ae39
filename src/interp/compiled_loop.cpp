// Compiled loop blocks: the loop natives' blocks, from records once the loop has turned a few
// times. Code that is not a function's private body (a script's top level, a block handed to
// do) may change its own blocks at any time, so the records are checked before each run.
// Relies on compiled.cpp for the records and eval_step.h for the general block run.
#include "compiled_loop.h"

void cml_begin(CmlRun* run, const Cell* first, const Cell* second, bool cached) {
    run->loop = nullptr;
    run->count = second ? 2 : 1;
    run->blocks[0] = val_series(first);
    run->heads[0] = val_index(first);
    if (second) {
        run->blocks[1] = val_series(second);
        run->heads[1] = val_index(second);
    }
    run->runs = 0;
    run->cached = cached;
}

void cml_run_slow(CmlRun* run, int which, Cell* out) {
    // The first block's runs are counted; once they are past the first few, the records are
    // made (or not) once and for all.
    if (which == 0 && ++run->runs > CML_GENERAL_RUNS) {
        if (CmpMode != CMP_OFF) run->loop = cmp_loop_make(run->blocks, run->heads, run->count);
        if (run->loop && cmp_loop_run(run->loop, which, out)) return;
    }
    if (run->cached) cmp_run_block(run->blocks[which], run->heads[which], out);
    else eval_block_steps(run->blocks[which], run->heads[which], out, false);
}
