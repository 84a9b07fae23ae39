// The C path of the bodies closure gives its functions against the same bodies step by step:
// generated programs that make closures and call them (with every kind of argument, bodies that
// return, throw, raise or make functions, closures redefined or changed by reflection) must give
// the same answers, errors (near and where), output, counts of stats/evals and countdown steps.
#include "interp/boot.h"
#include "interp/fast.h"
#include "outcome_support.h"

namespace {
struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 11) {}
    std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + next((uint32_t)items.size())); }
    std::string value() {
        return pick({"1", "2.5", "\"s\"", "[1 2]", "none", "'w", "'p/q", ":add", ":c1", "()", "#\"c\"", "make error! \"e\"",
                     "1x2", "make object! [f: 1]", "to paren! [1]", "func [q] [q]", "$3", "[x: 1]", "%f", "3"});
    }
    std::string body() {
        return pick({"[a]", "[a + 1]", "[reduce [a b]]", "[func [x] [x + a]]", "[return a]", "[exit]", "[a / 0]",
                     "[throw a]", "[make error! \"boom\"]", "[either a [b] [a]]", "[do a]", "[:a]", "[get/any 'b]",
                     "[type? get/any 'a]", "[set 'g :a g]", "[fact 3]", "[loop 2 [break/return a]]", "[print mold/all :a a]",
                     "[func [x] [x + a + b]]", "[1 2 3]", "[]", "[a b]", "[foo]", "[compose [(a)]]"});
    }
    std::string spec() { return pick({"[a]", "[a b]", "[a /r b]", "[]", "[a [integer!] b]", "[\"doc\" a b]", "[a 'b]", "[:a b]"}); }
    std::string call() {
        switch (next(9)) {
        case 0: return "c1 " + value();
        case 1: return "c2 " + value() + " " + value();
        case 2: return "c3 " + value() + " " + value();
        case 3: return "do c2 " + value() + " " + value() + " 4";
        case 4: return "catch [c3 " + value() + " " + value() + "]";
        case 5: return "o/m " + value() + " " + value();
        case 6: return "attempt [c2 " + value() + " " + value() + "]";
        case 7: return "c3/r " + value() + " " + value();
        default: return "fact 5";
        }
    }
    std::string program() {
        std::string p = "g: none c1: closure " + spec() + " " + body() + " c2: closure [a b] " + body() +
                        " c3: closure " + spec() + " " + body() +
                        " o: make object! [m: closure [a b] [reduce [a b]]]"
                        " fact: closure [n] [either n < 2 [1] [n * fact n - 1]] ";
        // Now and then the body is not the one closure made, or a word it reads holds another value.
        switch (next(10)) {
        case 0: p += "insert second :c2 [print 1] "; break;
        case 1: p += "do: :reduce "; break;
        case 2: p += "do: func [v] [:v] "; break;
        case 3: p += "change back tail second :c2 'x "; break;
        case 4: p += "append second :c2 'b "; break;
        default: break;
        }
        for (int n = 1 + (int)next(3); n > 0; n--) p += "r: " + call() + " ";
        return p + "reduce [:r :g]";
    }
};

struct ClosurePaths : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();
        eval_do_cstring("saved: reduce [:do :make :any-type!]");
    }
    void TearDown() override { fast_closures(true); }
    Outcome run(const std::string& program, bool paths, bool traced) {
        // A throw no catch takes leaves the program's trace on: each run starts with none.
        eval_set_trace_values(false);
        eval_set_trace_calls(false);
        TraceDepth = 0;
        fast_closures(paths);
        Outcome o = outcome_of("set [do make any-type!] saved r: g: c1: c2: c3: o: fact: x: none ", program, traced, true);
        fast_closures(true);
        return o;
    }
};
}  // namespace

TEST_F(ClosurePaths, GeneratedCallsAnswerAsTheBodies) {
    int errors = 0;
    uint64_t seeds = outcome_seeds("CLOSURE_SEEDS", 2000);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        std::string program = gen.program();
        bool traced = seed % 25 == 0;
        Outcome body = run(program, false, traced);
        expect_same_outcome(run(program, true, traced), body, program);
        if (body.text.find("make object!") != std::string::npos) errors++;
        if (HasFailure()) return;
    }
    EXPECT_GT(errors, (int)(seeds / 12));
    EXPECT_LT(errors, (int)(seeds * 11 / 12));
}

// Between calls the spec block inside a closure's body changes (its attributes, a type block, a
// parameter, its length) and changes back: each call must answer as the body made from the spec as it then
// stands, with the calls of two closures in turn.
TEST_F(ClosurePaths, SpecChangedBetweenCallsAnswersAsTheBodies) {
    uint64_t seeds = outcome_seeds("CLOSURE_SEEDS", 2000) / 4;
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        // An error returned from a [catch] function is raised at its call: the attributes show.
        std::string first = gen.next(2) ? gen.body() : gen.pick({"[return make error! \"x\"]", "[return a / b]"});
        // A parameter protected in one call is free again in the next (each has its own keys); its
        // name is new to the process, so the first frames made for it have keys of their own.
        std::string q = "q" + std::to_string(seed);
        // Every call's answer or error is kept: an error does not end the program.
        std::string program = "unset 'p rs: copy [] k: func [b /local v] [append rs either error? set/any 'v try b [mold disarm :v] "
                              "[either value? 'v [mold/all :v] [\"unset\"]]] "
                              "c1: closure [a b] " + first + " c2: closure [a b] " + gen.body() + " c3: closure [" + q +
                              " r] [either value? 'p [set '" + q + " 5] [set 'p 1 protect '" + q + "] " + q + "] ";
        for (int n = 3 + (int)gen.next(5); n > 0; n--) {
            switch (gen.next(13)) {
            case 0: program += "append first fourth second :c1 'catch "; break;
            case 1: program += "clear first fourth second :c1 "; break;
            case 2: program += "change third fourth second :c1 " + gen.pick({"any-type!", "'any-type!", "'integer!"}) + " "; break;
            case 3: program += "poke fourth second :c1 2 to get-word! " + gen.pick({"'b", "'a", "'z"}) + " "; break;
            case 4: program += "insert first fourth second :c2 " + gen.pick({"'throw", "'catch", "1"}) + " "; break;
            case 5: program += "k [catch [c2 " + gen.value() + " " + gen.value() + "]] "; break;
            case 6: program += "k [c3 1 2] "; break;
            case 7: program += gen.pick({"append second :c1 'a ", "remove back tail second :c1 "}); break;
            case 8: program += gen.pick({"any-type!: integer! ", "any-type!: third saved "}); break;
            // A spec grown past the cells a kept copy was made from, called, and cut back.
            case 9: program += gen.pick({"k [c1 1 2] append fourth second :c1 [:z [integer!]] k [c1 1 2] clear skip fourth second :c1 5 ",
                                         "append fourth second :c1 \"doc\" ", "remove back tail fourth second :c1 "}); break;
            default: program += "k [c1 " + gen.value() + " " + gen.value() + "] "; break;
            }
        }
        program += "reduce [rs :g]";
        Outcome body = run(program, false, false);
        expect_same_outcome(run(program, true, false), body, program);
        if (HasFailure()) return;
    }
}

// Between calls the body block inside a closure's body changes at every depth (a word added,
// a nested block's cells replaced, a block swapped for a string or for a block past its head,
// the block itself replaced) and calls come before and after: each call's function must get the
// body copied and bound as it then stands, to its own frame, with blocks of its own (a function
// made by one call, called after later calls, still sees the values of its own call).
TEST_F(ClosurePaths, BodyChangedBetweenCallsAnswersAsTheBodies) {
    uint64_t seeds = outcome_seeds("CLOSURE_SEEDS", 2000) / 4;
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        std::string program = "rs: copy [] fs: copy [] k: func [b /local v] [append rs either error? set/any 'v try b "
                              "[mold disarm :v] [either value? 'v [mold/all :v] [\"unset\"]]] "
                              "c1: closure [a b] [func [x] [reduce [x a b [a x]]]] "
                              "c2: closure [a b] [append/only fs func [] [a: a + 1 reduce [a b]] a] "
                              "c3: closure [a] [b: [a] reduce [(first b) a]] ";
        for (int n = 4 + (int)gen.next(8); n > 0; n--) {
            switch (gen.next(14)) {
            // The edits go through attempt: a body already changed may lack the block one names.
            case 0: program += "append fifth second :c1 'b "; break;
            case 1: program += "attempt [append third fifth second :c1 " + gen.pick({"'a", "'x", "1", "[a]", "\"s\""}) + "] "; break;
            case 2: program += "attempt [change/only at second third fifth second :c1 3 " + gen.pick({"[a x]", "\"t\"", "next [1 a]", "'a"}) + "] "; break;
            case 3: program += "poke second :c1 5 copy/deep " + gen.pick({"[func [x] [x + a]]", "[[a b]]", "[a]"}) + " "; break;
            case 4: program += "poke second :c1 5 next [1 a b] "; break;
            case 5: program += "k [f: c1 " + gen.value() + " " + gen.value() + " f 1] "; break;
            case 6: program += "k [f: c1 2 3 f " + gen.value() + "] "; break;
            case 7: program += "k [c2 1 " + gen.value() + "] "; break;
            case 8: program += "k [f: pick fs random 1 + length? fs either function? :f [f] [none]] "; break;
            case 9: program += "k [c3 " + gen.value() + "] "; break;
            case 10: program += "attempt [append second fifth second :c3 'a] "; break;
            case 11: program += "k [do-c1: :c1 do-c1 4 5] "; break;
            default: program += "k [f: c1 1 2 g: c1 3 4 reduce [f 5 g 6 f 7]] "; break;
            }
        }
        program += "random/seed 1 reduce [rs]";
        Outcome body = run(program, false, false);
        expect_same_outcome(run(program, true, false), body, program);
        if (HasFailure()) return;
    }
}
