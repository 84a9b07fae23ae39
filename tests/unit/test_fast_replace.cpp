// replace's C path against its body: generated calls run once with the C path and once with the
// body word by word must give the same answers, the same targets after (index and content), the
// same words left in the function's frame, the same errors (near and where), the same counts of
// stats/evals and countdown steps. Among them: texts with bytes past ASCII and letters of both
// cases, with and without /case; empty searches; binaries; blocks holding series; searches and
// replacements that are the target itself; and the words the body reads rebound, its frame's
// words protected, or the body changed, where the C path must not run.
#include <cstring>
#include "interp/boot.h"
#include "interp/fast.h"
#include "outcome_support.h"

namespace {
const char* const Redefined = "find change insert either length? skip make tail pick any not while none? head";
const char* const RedefinedValues = ":find :change :insert :either :length? :skip :make :tail :pick :any :not :while :none? :head";
// The frame's words the body sets, read after the calls through a word of the body.
const char* const FrameWords = "[out from pos last-pos len start value with-arg?]";

struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 13) {}
    std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + next((uint32_t)items.size())); }
    // Text of n units over a few letters: both cases, a Latin-1 pair that folds, a UTF-8 pair.
    std::string text(uint32_t n) {
        static const char* const units[] = {"a", "A", "b", "B", ",", " ", "^(e9)", "^(c9)", "\xc3\xa9", "ab", "aB"};
        std::string s;
        for (uint32_t i = 0; i < n; i++) s += units[next(11)];
        return s;
    }
    std::string string_value(uint32_t most) { return "\"" + text(next(most + 1)) + "\""; }
    std::string block_item(int depth) {
        switch (next(depth > 0 ? 12 : 10)) {
        case 0: return "a";
        case 1: return "A";
        case 2: return "'b";
        case 3: return "1";
        case 4: return "1.0";
        case 5: return "\"a\"";
        case 6: return "\"A\"";
        case 7: return "#\"a\"";
        case 8: return "b/c";
        case 9: return "%a";
        case 10: return "[" + block_item(depth - 1) + " " + block_item(depth - 1) + "]";
        default: return "(" + block_item(depth - 1) + ")";
        }
    }
    std::string block_value(uint32_t most) {
        std::string b = "[";
        for (uint32_t n = next(most + 1); n > 0; n--) b += block_item(1) + " ";
        return b + "]";
    }
    // A target: fresh or literal, at its head, at an offset or at its tail.
    std::string target(bool* block) {
        *block = false;
        std::string t;
        switch (next(9)) {
        case 0: case 1: case 2: t = "copy " + string_value(16); break;
        case 3: t = "to binary! " + string_value(12); break;
        case 4: t = "copy/deep " + block_value(12); *block = true; break;
        case 5: t = "copy " + block_value(12); *block = true; break;
        case 6: t = "head insert/dup copy \"\" \"ab, \" 700"; break;   // many matches: the counts cross the polls
        case 7: t = pick({"make list! [a b a]", "to paren! [a b a]", "make hash! [a b a]", "copy %a,b", "copy <a,b>",
                          "copy 'a/b/a"}); break;
        default: t = string_value(10); break;   // a literal of the program
        }
        switch (next(4)) {
        case 0: return "skip " + t + " " + std::to_string(next(4));
        case 1: return "tail " + t;
        default: return t;
        }
    }
    std::string search(bool block) {
        if (block && next(3)) {
            switch (next(6)) {
            case 0: return block_value(3);
            case 1: return "[]";
            case 2: return "string!";
            case 3: return "'a/b";
            case 4: return "t";   // the target itself
            default: return block_item(1);
            }
        }
        switch (next(12)) {
        case 0: return "\"\"";
        case 1: return "#\"a\"";
        case 2: return "#\"^(e9)\"";
        case 3: return "<a>";
        case 4: return "#a";
        case 5: return "%b";
        case 6: return "#{41}";
        case 7: return "t";
        case 8: return "'a";
        case 9: return "[a b]";
        case 10: return "\", \"";
        default: return string_value(3);
        }
    }
    std::string value() {
        switch (next(16)) {
        case 0: return "\"\"";
        case 1: return "#\"x\"";
        case 2: return "<t>";
        case 3: return "12";
        case 4: return "none";
        case 5: return "[x [y]]";
        case 6: return "[]";
        case 7: return "'w";
        case 8: return "t";
        case 9: return "func [p] [index? p]";   // the body calls it
        case 10: return "does [\"d\"]";
        case 11: return "#{FF00}";
        case 12: return "1.5";
        case 13: return "make object! [f: 1]";
        case 14: return "\" and \"";
        default: return string_value(4);
        }
    }
    std::string call() {
        bool block;
        std::string t = target(&block);
        std::string refinements = pick({"", "/all", "/case", "/tail", "/all/case", "/all/tail", "/case/tail", "/all/case/tail"});
        return "t: " + t + " r: replace" + refinements + " t " + search(block) + " " + value() + " got: append got reduce [head t index? :r] ";
    }
    std::string program() {
        std::string p = "got: copy [] ";
        // Now and then a word the body reads holds something else, or a word it sets is protected.
        switch (next(12)) {
        case 0:
            p += pick({"find: :select ", "change: func [s v /part n] [s] ", "insert: func [s v /part n] [s] ",
                       "either: func [c a b] [if c [return do b] do a] ", "length?: func [s] [1] ", "skip: func [s n] [next s] ",
                       "tail: :head ", "pick: :at ", "any: :all ", "not: :none? ", "make: func [t s] [copy t] ",
                       "none?: :string? ", "head: :tail "});
            break;
        case 1: p += "protect bind " + std::string(pick({"'out", "'pos", "'with-arg?", "'len", "'from"})) + " first second :replace "; break;
        default: break;
        }
        for (int n = 1 + (int)next(3); n > 0; n--) p += call();
        return p + "reduce [got reduce bind " + FrameWords + " first second :replace]";
    }
};

struct FastReplace : ::testing::Test {
    Series* bodies[FAST_MAX];
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();
        std::memcpy(bodies, FastBodies, sizeof bodies);
        ASSERT_TRUE(FastBodies[FAST_REPLACE]);
        eval_do_cstring((std::string("saved: reduce [") + RedefinedValues + "] frame: bind " + FrameWords +
                         " first second :replace")
                            .c_str());
    }
    void use_paths(bool on) {
        if (on) std::memcpy(FastBodies, bodies, sizeof bodies);
        else for (auto& body : FastBodies) body = nullptr;
    }
    void TearDown() override { use_paths(true); }
    // Each run starts with the words as at boot and the frame's words unprotected and none.
    Outcome run(const std::string& program, bool paths, bool traced) {
        eval_set_trace_values(false);
        eval_set_trace_calls(false);
        TraceDepth = 0;
        use_paths(paths);
        Outcome o = outcome_of(std::string("set [") + Redefined + "] saved unprotect frame set frame none ", program, traced, true);
        use_paths(true);
        return o;
    }
    Outcome expect_same(const std::string& program, bool traced) {
        Outcome body = run(program, false, traced);
        expect_same_outcome(run(program, true, traced), body, program);
        return body;
    }
};
}  // namespace

TEST_F(FastReplace, GeneratedCallsAnswerAsTheBody) {
    int errors = 0, changed = 0;
    uint64_t seeds = outcome_seeds("REPLACE_SEEDS", 3000);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        std::string program = gen.program();
        Outcome body = expect_same(program, seed % 50 == 0);
        if (body.text.find("make object!") != std::string::npos) errors++;
        if (body.values > 5000) changed++;
        if (HasFailure()) return;   // the first difference is the one to read
    }
    // The calls must reach errors now and then, and long runs of matches often.
    EXPECT_GT(errors, (int)(seeds / 50));
    EXPECT_LT(errors, (int)(seeds / 2));
    EXPECT_GT(changed, (int)(seeds / 50));
}

// A body changed by reflection is evaluated as it now stands; put back, the C path runs again.
TEST_F(FastReplace, ChangedBodyRunsAsItStands) {
    const char* calls = "reduce [replace/all copy \"a-b-a\" \"a\" \"xy\" replace/all/tail copy [a b a] 'a [c d] "
                        "replace copy \"a-b\" \"-\" \"+\"]";
    Outcome before = expect_same(calls, false);
    // The end's [start] becomes the /tail branch: the position after the last change.
    eval_do_cstring("end: back tail second :replace kept: first end change/only end first back end");
    Outcome changed = expect_same(calls, false);
    EXPECT_NE(changed.text, before.text);
    eval_do_cstring("change/only end kept");
    Outcome again = expect_same(calls, false);
    EXPECT_EQ(again.text, before.text);
}
