// The plain call of an action without a frame of its own (and find or select on a hash! answered
// straight from the index) against the call with its frame: generated programs of action calls
// on blocks and hash! values (every kind of sought value, positions past the head, wrong types,
// missing, unset, error and thrown arguments, the action's word redefined between calls and by an
// argument) must give the same answers, errors (near and where), output, counts of stats/evals
// and countdown steps.
#include "interp/boot.h"
#include "interp/fast.h"
#include "interp/function.h"
#include "outcome_support.h"

namespace {
struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 23) {}
    std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + next((uint32_t)items.size())); }
    std::string series() {
        return pick({"h", "b", "next h", "skip h 3", "tail h", "copy h", "b2", "h2", "\"abc\"", "1", "none", "[]",
                     "make hash! []", "back tail h", "at h 5"});
    }
    std::string value() {
        return pick({"\"a\"", "\"A\"", "\"b\"", "\"zz\"", "1", "2", "3", "1.0", "'x", "'X", "[1 2]", "[\"a\" 1]",
                     "integer!", "string!", "none", "#\"c\"", "1.2.3", "(print \"v\" \"b\")", "make error! \"e\"",
                     "(throw 't)", "print \"u\"", "(find: :select \"a\")", "(h: next h 1)", "(clear h2 \"a\")",
                     "copy \"b\"", "$1"});
    }
    std::string call() {
        switch (next(12)) {
        case 0: case 1: case 2: return "find " + series() + " " + value();
        case 3: case 4: return "select " + series() + " " + value();
        case 5: return "find/case " + series() + " " + value();
        case 6: return "pick " + series() + " " + pick({"1", "2", "0", "-1", "99", "\"a\""});
        case 7: return pick({"length? ", "index? ", "head ", "tail? ", "first ", "copy "}) + series();
        case 8: return "catch [find " + series() + " " + value() + "]";
        case 9: return pick({"append ", "insert "}) + pick({"h2 ", "b2 "}) + value();
        case 10: return "find " + series();
        default: return "attempt [select " + series() + " " + value() + "]";
        }
    }
    std::string program() {
        std::string p = "h: make hash! [\"a\" 1 \"b\" 2 'x 3 1 \"c\" 1.0 4 [1 2] 5 \"A\" 6 #\"C\" 7 1.2.3.0 8] "
                        "b: to block! h h2: make hash! [\"b\" 1 2 3] b2: [\"b\" 1 2 3] rs: copy [] "
                        "keep: func [v [any-type!]] [append/only rs either value? 'v [:v] ['unset]] ";
        switch (next(8)) {
        case 0: p += "find: :select "; break;
        case 1: p += "select: func [s v] [v] "; break;
        case 2: p += "remove h "; break;
        default: break;
        }
        for (int n = 1 + (int)next(4); n > 0; n--) p += "keep " + call() + " ";
        return p + "reduce [rs index? h mold h2 mold b2]";
    }
};

struct LightActions : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();
        eval_do_cstring("saved: reduce [:find :select]");
    }
    void TearDown() override { func_light_actions(true); }
    Outcome run(const std::string& program, bool light, bool traced) {
        eval_set_trace_values(false);
        eval_set_trace_calls(false);
        TraceDepth = 0;
        func_light_actions(light);
        Outcome o = outcome_of("set [find select] saved rs: keep: h: b: h2: b2: none ", program, traced, true);
        func_light_actions(true);
        return o;
    }
};
}  // namespace

TEST_F(LightActions, GeneratedCallsAnswerAsWithFrames) {
    int errors = 0, found = 0;
    uint64_t seeds = outcome_seeds("LIGHT_SEEDS", 2000);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        std::string program = gen.program();
        bool traced = seed % 25 == 0;
        Outcome framed = run(program, false, traced);
        expect_same_outcome(run(program, true, traced), framed, program);
        if (framed.text.find("make object!") != std::string::npos) errors++;
        else if (framed.text.find("#[hash![") != std::string::npos) found++;
        if (HasFailure()) return;
    }
    // Both errors and positions found in a hash! are common among the programs.
    EXPECT_GT(errors, (int)(seeds / 12));
    EXPECT_GT(found, (int)(seeds / 12));
}
