// Shared by the differential tests, which run generated programs two ways and compare all that
// a script or its user could see: the answer (an error disarmed, with its near and where), the
// printed output and trace lines, the counts of stats/evals and the countdown steps taken.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "interp/eval.h"
#include "interp/eval_step.h"
#include "interp/host.h"
#include "script_support.h"

// The generators' source of choices: the same seed gives the same program.
struct Choices {
    uint64_t state;
    explicit Choices(uint64_t seed, uint64_t salt) : state(seed * 0x9E3779B97F4A7C15ull + salt) {}
    uint32_t next(uint32_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (uint32_t)(state % n);
    }
};

// How many generated programs a test runs: NAME=N in the environment runs more by hand.
inline uint64_t outcome_seeds(const char* name, uint64_t usual) {
    const char* given = getenv(name);
    return given ? strtoull(given, nullptr, 10) : usual;
}

struct Outcome {
    std::string text, output;
    uint64_t values, functions, blocks;
    int countdown;   // countdown steps taken
};

inline std::string& outcome_captured() {
    static std::string captured;
    return captured;
}
inline void outcome_capture(const char* bytes, uint64_t length) { outcome_captured().append(bytes, length); }

// The program, after the prelude, inside try; with traced, under trace. The answer is molded
// (with mold_all, in full); an error is shown disarmed.
inline Outcome outcome_of(const std::string& prelude, const std::string& program, bool traced, bool mold_all) {
    std::string text = prelude + (traced ? "trace on " : "") + "e: error? set/any 'r try [" + program + "] " +
                       (traced ? "trace off " : "") + "either e [mold disarm :r] [either value? 'r [" +
                       (mold_all ? "mold/all" : "mold") + " :r] [\"unset\"]]";
    auto write = Host.write_output;
    Host.write_output = outcome_capture;
    outcome_captured().clear();
    uint64_t v = EvalValues, f = EvalFunctions, b = EvalBlocks;
    // No check falls due, so the steps taken show as the decrease (and the stack guard sleeps:
    // no generated program may recurse without end).
    EvalCountdown = 1 << 30;
    std::string shown = eval_molded(text.c_str());
    int steps = (1 << 30) - EvalCountdown;
    EvalCountdown = 10;
    Host.write_output = write;
    return {shown, outcome_captured(), EvalValues - v, EvalFunctions - f, EvalBlocks - b, steps};
}

inline void expect_same_outcome(const Outcome& got, const Outcome& want, const std::string& program) {
    EXPECT_EQ(got.text, want.text) << program;
    EXPECT_EQ(got.values, want.values) << program;
    EXPECT_EQ(got.functions, want.functions) << program;
    EXPECT_EQ(got.blocks, want.blocks) << program;
    EXPECT_EQ(got.countdown, want.countdown) << program;
    EXPECT_EQ(got.output, want.output) << program;
}
