// The fixture of the tests that run programs with the direct forms on and off and compare all
// that a script could see; the prelude and whether answers are molded in full are the test's.
#pragma once
#include <string>
#include "interp/boot.h"
#include "interp/fast.h"
#include "outcome_support.h"

struct DirectFormsTest : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();   // as at the end of boot: func's C path stands for its body
    }
    void TearDown() override { eval_set_direct(true); }

    Outcome run_with(const std::string& prelude, bool mold_all, const std::string& program, bool direct, bool traced) {
        eval_set_direct(direct);
        Outcome o = outcome_of(prelude, program, traced, mold_all);
        eval_set_direct(true);
        return o;
    }

    // Generated programs (SEEDS=N in the environment runs more by hand), every trace_every-th traced,
    // each answering as the general path; the grammar must reach both answers and errors often.
    template <class Generator>
    void expect_generated_as_general(const char* seeds_name, uint64_t usual, uint64_t trace_every,
                                     const std::string& prelude, bool mold_all) {
        int errors = 0;
        uint64_t seeds = outcome_seeds(seeds_name, usual);
        for (uint64_t seed = 1; seed <= seeds; seed++) {
            Generator gen(seed);
            std::string program = gen.program();
            bool traced = seed % trace_every == 0;
            Outcome general = run_with(prelude, mold_all, program, false, traced);
            Outcome direct = run_with(prelude, mold_all, program, true, traced);
            if (general.text.find("make object!") != std::string::npos) errors++;
            expect_same_outcome(direct, general, program);
            if (HasFailure()) return;   // the first difference is the one to read
        }
        EXPECT_GT(errors, (int)(seeds / 10));
        EXPECT_LT(errors, (int)(seeds * 9 / 10));
    }
};
