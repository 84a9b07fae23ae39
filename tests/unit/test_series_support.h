// Shared fixture of the series tests: the core and base definitions booted, text evaluated
// and its result molded, or the code of the error it raised.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/mold.h"
#include "interp/hash.h"

struct SeriesScript : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
    }
    std::string run(const char* text) {
        Cell r;
        Cell e;
        if (!err_try([&] { r = *eval_do_cstring(text); }, &e)) return "error " + std::to_string(err_code(&e));
        gc_protect_value(&r);
        mold_reset();
        Series* s = mold_value(&r, nullptr, nullptr);
        gc_unprotect(1);
        return std::string((const char*)s->data, s->tail);
    }
};

struct ScriptCase {
    const char* text;
    const char* result;
};

#define EXPECT_SCRIPTS(cases) \
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.result) << c.text
