// Shared fixture for the number, scalar, time and sort tests: evaluates text and molds it.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/mold.h"
#include "script_support.h"

struct Lang : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
    }
    std::string run(const char* text) { return eval_molded(text); }
};

struct Case { const char* text; const char* result; };
inline void check_cases(Lang& t, const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(t.run(cases[i].text), cases[i].result) << cases[i].text;
}
#define CHECK_CASES(cases) check_cases(*this, cases, sizeof(cases) / sizeof(cases[0]))
