// The countdowns' state seen from outside, for tests that compare two ways of taking steps: a
// poll that counts its runs, a known state to start from, and the steps from the present state
// to the next poll (which tells the slow countdown's state).
#pragma once
#include <cstdint>
#include "interp/eval.h"
#include "interp/eval_step.h"

namespace countdown_support {
inline int Polls;
inline void count_poll() { Polls++; }
// The counting poll, added once a process (the polls' table is never emptied).
inline void add_poll() {
    static bool added = false;
    if (!added) eval_add_poll(count_poll);
    added = true;
}
// Both countdowns as the step after a poll leaves them, then `ticks` steps.
inline void start_after(uint32_t ticks) {
    eval_poll_soon();
    for (uint32_t i = 0; i <= ticks; i++) eval_countdown_tick();
}
inline int steps_to_next_poll() {
    int before = Polls, steps = 0;
    while (Polls == before && steps < 5000) {
        eval_countdown_tick();
        steps++;
    }
    return steps;
}
}
