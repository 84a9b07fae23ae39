// Shared fixture of the series tests: the core and base definitions booted, text evaluated
// and its result molded, or the code of the error it raised.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/mold.h"
#include "script_support.h"
#include "interp/hash.h"

struct SeriesScript : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
    }
    std::string run(const char* text) { return eval_molded(text); }
};

struct ScriptCase {
    const char* text;
    const char* result;
};

#define EXPECT_SCRIPTS(cases) \
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text
