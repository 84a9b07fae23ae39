// Compiled loop blocks: the loop natives' blocks, from records once the loop has turned a few
// times. Code that is not a function's private body (a script's top level, a block handed to
// do) may change its own blocks at any time, so the records are checked before each run.
// Relies on compiled.cpp for the records and eval.h for the general block run.
#include "compiled_loop.h"

void cml_begin(CmlRun* run, const Cell* first, const Cell* second) {
    run->loop = nullptr;
    run->count = second ? 2 : 1;
    run->blocks[0] = val_series(first);
    run->heads[0] = val_index(first);
    if (second) {
        run->blocks[1] = val_series(second);
        run->heads[1] = val_index(second);
    }
    run->runs = 0;
    run->state = CmpMode == CMP_OFF ? CML_GENERAL : CML_COUNTING;
}

template <bool Into>
void cml_run_slow(CmlRun* run, int which, Cell* out) {
    // Records that no longer fit stay unused (cmp_loop_run is false from then on).
    if (run->state == CML_RECORDS) {
    } else if (which == 0 && ++run->runs > CML_GENERAL_RUNS) {
        // Past its first turns: the records are made (or not) once and for all.
        run->loop = CmpMode != CMP_OFF ? cmp_loop_make(run->blocks, run->heads, run->count) : nullptr;
        run->state = run->loop ? CML_RECORDS : CML_GENERAL;
        if (run->loop && cmp_loop_run(run->loop, which, out)) return;
    }
    if (Into) eval_do_block_into(run->blocks[which], run->heads[which], out);
    else *out = *eval_do_block(run->blocks[which], run->heads[which]);
}

template void cml_run_slow<false>(CmlRun* run, int which, Cell* out);
template void cml_run_slow<true>(CmlRun* run, int which, Cell* out);
