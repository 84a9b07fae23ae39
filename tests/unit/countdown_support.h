// The countdowns' state seen from outside, for tests that compare two ways of taking steps: a
// poll that counts its runs, a known state to start from, and the steps from the present state
// to the next poll (which tells the slow countdown's state).
#pragma once
#include <cstdint>
#include <string>
#include <gtest/gtest.h>
#include "interp/error.h"
#include "interp/eval.h"
#include "interp/eval_step.h"
#include "script_support.h"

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

// A poll that raises once when armed, noting the counts it stopped at.
inline bool RaisingArmed;
inline uint64_t RaisedValues, RaisedFunctions, RaisedBlocks;
inline void raise_once() {
    if (!RaisingArmed) return;
    RaisingArmed = false;
    RaisedValues = EvalValues;
    RaisedFunctions = EvalFunctions;
    RaisedBlocks = EvalBlocks;
    err_raise(ERR_STACK_OVERFLOW);
}
struct Checked {
    int polls, countdown, to_next_poll;
    uint64_t values, functions, blocks;
    std::string answer;
    bool operator==(const Checked&) const = default;
};
// One run of the program from `start` ticks after a poll, with the fast path on or off.
inline Checked checked_run(const char* program, uint32_t start, void (*set_fast)(bool), bool fast, bool raising) {
    set_fast(fast);
    start_after(start);
    Polls = 0;
    uint64_t v = EvalValues, f = EvalFunctions, b = EvalBlocks;
    RaisedValues = v;
    RaisedFunctions = f;
    RaisedBlocks = b;
    RaisingArmed = raising;
    std::string answer = eval_molded(program);
    RaisingArmed = false;
    set_fast(true);
    Checked c{Polls, EvalCountdown, 0, RaisedValues - v, RaisedFunctions - f, RaisedBlocks - b, answer};
    c.to_next_poll = steps_to_next_poll();
    return c;
}
// A fast path that takes its steps' counts in one must run the stack guard and the polls on the
// same steps as the general path from every state of the countdowns, and a poll that raises must
// stop it with the same counts. The program is to wrap itself in `mold disarm try [...]`.
inline void expect_same_countdowns(const char* program, void (*set_fast)(bool)) {
    add_poll();
    static bool added = false;
    if (!added) eval_add_poll(raise_once);
    added = true;
    int raised = 0;
    for (bool raising : {false, true})
        for (uint32_t start = 0; start < 1100; start++) {
            Checked general = checked_run(program, start, set_fast, false, raising);
            Checked fast = checked_run(program, start, set_fast, true, raising);
            ASSERT_EQ(fast, general) << "from " << start << " ticks" << (raising ? ", raising" : "") << ": polls "
                                     << fast.polls << " / " << general.polls << ", countdown " << fast.countdown << " / "
                                     << general.countdown << ", values " << fast.values << " / " << general.values
                                     << "\n" << fast.answer << "\n" << general.answer;
            if (general.answer.find("stack-overflow") != std::string::npos) raised++;
        }
    EXPECT_GT(raised, 50);   // the poll fell inside the program's steps, not only around them
}
}
