// The construction syntax #[...] as the loader reads it back.
// Relies on the core (boot_core_init), the loader and val_construct.
#include <gtest/gtest.h>
#include <string>
#include "interp/boot.h"
#include "interp/load.h"
#include "interp/types.h"

namespace {

// Checks how the loader turns #[...] text into a value and what it reports when the text is
// malformed. The core and the loader are initialised before each test. One helper loads a text and
// hands back a copy of its first value; the other runs the load under err_try and hands back the
// error code, or -1 when the load succeeds. The details of a rejected text are then read from the
// shared LastSyntaxError, so they must be checked before another load.
class ScanConstruct : public ::testing::Test {
protected:
    void SetUp() override {
        boot_core_init();
        load_init();
    }
    static Cell first(const char* text) {
        Cell block = *load_source(text, std::strlen(text));
        return *ser_cell(val_series(&block), 0);
    }
    static int failure(const char* text) {
        Cell error;
        LastSyntaxError.code = -1;
        if (err_try([&] { load_source(text, std::strlen(text)); }, &error)) return -1;
        return err_code(&error);
    }
};

TEST_F(ScanConstruct, ScalarsAndDatatypes) {
    EXPECT_EQ(first("#[none]").type, T_NONE);
    Cell t = first("#[true]");
    EXPECT_EQ(t.type, T_LOGIC);
    EXPECT_TRUE(val_logic(&t));
    Cell f = first("#[false]");
    EXPECT_EQ(f.type, T_LOGIC);
    EXPECT_FALSE(val_logic(&f));
    EXPECT_EQ(first("#[unset!]").type, T_UNSET);
    EXPECT_EQ(first("#[none!]").type, T_NONE);
    Cell d = first("#[datatype! integer!]");
    EXPECT_EQ(d.type, T_DATATYPE);
    EXPECT_EQ(d.p.dtype.number, (uint64_t)T_INTEGER);
    // any-string! names a group of types, so the result is probed with type_matches: a tag belongs
    // to the group, a block does not.
    Cell ts = first("#[datatype! any-string!]");
    EXPECT_TRUE(type_matches(&ts, T_TAG));
    EXPECT_FALSE(type_matches(&ts, T_BLOCK));
}

TEST_F(ScanConstruct, PositionedSeries) {
    Cell s = first("#[string! \"abc\" 2]");
    EXPECT_EQ(s.type, T_STRING);
    // Positions in the text count from 1 and val_index counts from 0, so 2 becomes index 1.
    EXPECT_EQ(val_index(&s), 1u);
    Cell file = first("#[file! \"a b\"]");
    EXPECT_EQ(file.type, T_FILE);
    EXPECT_EQ(val_index(&file), 0u);
    Cell tail = first("#[tag! \"ab\" 3]");   // at the tail is allowed
    EXPECT_EQ(tail.type, T_TAG);
    EXPECT_EQ(val_index(&tail), 2u);
    Cell b = first("#[block! [a b c] 3]");
    EXPECT_EQ(b.type, T_BLOCK);
    EXPECT_EQ(val_index(&b), 2u);
    Cell p = first("#[set-path! [a b]]");
    EXPECT_EQ(p.type, T_SET_PATH);
    EXPECT_EQ(val_series(&p)->tail, 2u);
    Cell bits = first("#[bitset! #{0F}]");
    EXPECT_EQ(bits.type, T_BITSET);
    // a data element of the wrong kind leaves the plain block
    Cell plain = first("#[string! 12]");
    EXPECT_EQ(plain.type, T_BLOCK);
    EXPECT_EQ(val_series(&plain)->tail, 2u);
}

TEST_F(ScanConstruct, FunctionsAndObjects) {
    Cell fn = first("#[function! [a] [a]]");
    EXPECT_EQ(fn.type, T_FUNCTION);
    Cell error;
    bool made = err_try([&] { first("#[object! [a: 1 b: c]]"); }, &error);
    if (BaseObject && BaseObject->type == T_OBJECT) {
        // Stops the test here if the guarded load failed, because the next load runs without
        // err_try.
        ASSERT_TRUE(made);
        Cell obj = first("#[object! [a: 1 b: c]]");
        EXPECT_EQ(obj.type, T_OBJECT);
        Context* ctx = val_context(&obj);
        Cell* b = ctx_value(ctx, (uint64_t)ctx_find_symbol(ctx, sym_intern("b", 1)));
        EXPECT_EQ(b->type, T_WORD);   // stored unevaluated
    } else {
        EXPECT_FALSE(made);
        EXPECT_EQ(err_code(&error), ERR_FEATURE_NA);   // the base object comes with the boot script
    }
}

TEST_F(ScanConstruct, InvalidConstructionsAreSyntaxErrors) {
    // A position may run from 1 to one past the length: "abc" takes 1 to 4, so 0, -5 and 5 fail,
    // and [a] takes 1 or 2, so 3 fails.
    const char* cases[] = {
        "#[string! \"abc\" 0]", "#[string! \"abc\" -5]", "#[string! \"abc\" 5]", "#[block! [a] 3]",
        "#[block! [a] 1 2]", "#[foo]", "#[1]", "#[]", "#[none 1]", "#[datatype! foo]",
        "#[image! 1x1 #{000000} 5]", "#[image! -1x1]", "#[hash! [a 1] 4]", "#[list! [a] 0]", "#[hash! a]",
        "#[struct! [a [int]] 1]",
        "#[end!]", "#[bitset! \"ab\"]",
    };
    for (const char* text : cases) {
        EXPECT_EQ(failure(text), ERR_INVALID) << text;
        EXPECT_EQ(LastSyntaxError.arg1, "construct") << text;
        // arg2 must hold the whole construction, brackets included, not only the element that is
        // wrong.
        EXPECT_EQ(LastSyntaxError.arg2, text) << text;
    }
}

}  // namespace
