// The evaluator and calls, driven from text: words, set-words, paths, functions with
// refinements and recursion, throw-class values, errors with their codes.
#include <gtest/gtest.h>
#include <random>
#include <string>
#include "interp/boot.h"
#include "interp/eval.h"
#include "interp/mold.h"
#include "countdown_support.h"

namespace {
// Each test boots the interpreter in SetUp, then drives it through one of two helpers: run for
// texts that should answer, error_of for texts that should raise. run installs no error handler of
// its own, so a text expected to fail belongs in error_of.
struct Eval : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
    }
    // The result is copied into a local cell and protected while molding, which builds a new
    // series. The string is built from the series' tail as its length, not from a terminator.
    std::string run(const char* text) {
        Cell r = *eval_do_cstring(text);
        gc_protect_value(&r);
        mold_reset();
        Series* s = mold_value(&r, nullptr, nullptr);
        gc_unprotect(1);
        return std::string((const char*)s->data, s->tail);
    }
    // Gives -1 when the text finishes without raising, so an expected code also fails the test if
    // no error came.
    int error_of(const char* text) {
        Cell e;
        if (err_try([&] { eval_do_cstring(text); }, &e)) return -1;
        return err_code(&e);
    }
};
}

TEST_F(Eval, WordsSetWordsAndBlocks) {
    // In the compose row the block from the second paren is spliced in and the empty paren adds
    // nothing, giving [a b c]. In the last row the inner catch waits for 'b, so the throw named 'a
    // passes it and reaches the outer one.
    struct { const char* text; const char* molded; } cases[] = {
        {"[]", "[]"},
        {"a: 'x a", "x"},
        {"a: b: [1 2] b", "[1 2]"},
        {"w: first [:g] w", ":g"},
        {"do []", "unset"},
        {"x: 'y type? x", "word!"},
        {"p: first ['q/r] p", "q/r"},
        {"if none [1]", "none"},
        {"either none [1] [2]", "2"},
        {"all []", "true"},
        {"any [none false 1]", "1"},
        {"all [1 none 2]", "none"},
        {"case [false ['a] true ['b]]", "b"},
        {"c: 0 loop 3 [c: [x]] c", "[x]"},
        {"compose [(first [a]) ([b c]) ()]", "[a b c]"},
        {"compose/only [([b c])]", "[[b c]]"},
        {"catch [throw 'z]", "z"},
        {"catch/name [catch/name [throw/name 'v 'a] 'b] 'a", "v"},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.text), c.molded) << c.text;
}

TEST_F(Eval, FunctionsSeeTheirOwnArgumentsAfterRecursion) {
    EXPECT_EQ(run("f: func [x n] [either none? n [reduce [x]] [reduce [x first f 'inner none]]] f 'outer 1"),
              "[outer inner]");
}

TEST_F(Eval, RefinementsInAnyOrderFillTheirSlots) {
    // Arguments follow the order of the path, not of the spec: /b comes first, so y takes 'one and
    // x takes 'two.
    EXPECT_EQ(run("f: func [/a x /b y] [reduce [a x b y]] f/b/a 'one 'two"), "[true two true one]");
    EXPECT_EQ(run("f: func [/a x /b y] [reduce [a x b y]] f"), "[none none none none]");
    EXPECT_EQ(error_of("f: func [/a] [a] f/c"), ERR_NO_REFINE);
    EXPECT_EQ(error_of("f: func [/a] [a] f/a/a"), ERR_BAD_REFINE);
}

TEST_F(Eval, ReturnLeavesTheEnclosingFunction) {
    EXPECT_EQ(run("f: func [] [return 'r 'not] f"), "r");
    EXPECT_EQ(run("g: func [] [first reduce [return 'early]] g"), "early");
    EXPECT_EQ(run("h: func [] [loop 3 [return 'x] 'y] h"), "x");
    // With the [throw] attribute, return leaves t's caller too; if it left only t, u would go on
    // to 'no and answer that.
    EXPECT_EQ(run("t: func [[throw]] [return 'up] u: func [] [t 'no] u"), "up");
}

TEST_F(Eval, ArgumentKindsAndTypes) {
    EXPECT_EQ(run("f: func ['w] [w] f z"), "z");
    // The body reads the argument as :g, since a plain g would call the native it holds.
    EXPECT_EQ(run("f: func [:g] [type? :g] f print"), "native!");
    EXPECT_EQ(error_of("f: func [x [word!]] [x] f 'a f none"), ERR_EXPECT_ARG);
    EXPECT_EQ(error_of("f: func [x] [x] f"), ERR_NO_ARG);
    EXPECT_EQ(error_of("func [a a] []"), ERR_DUP_VARS);
    EXPECT_EQ(error_of("func [a:] []"), ERR_INVALID_ARG);
}

TEST_F(Eval, ErrorsOfWordsAndPaths) {
    EXPECT_EQ(error_of("unset-word-here"), ERR_NO_VALUE);
    EXPECT_EQ(error_of("z: ()"), ERR_NEED_VALUE);
    EXPECT_EQ(error_of("protect 'pw pw: 1"), ERR_LOCKED_WORD);
    EXPECT_EQ(error_of("while [] []"), ERR_NO_RETURN);
    EXPECT_EQ(error_of("make error! \"boom\""), ERR_MESSAGE);
    EXPECT_EQ(run("error? e: try [make error! \"boom\"]"), "true");
}

TEST_F(Eval, ObjectsAndSetPaths) {
    EXPECT_EQ(run("o: make object! [a: 'x b: [y]] o/b"), "[y]");
    EXPECT_EQ(run("o: make object! [a: 'x] o/a: 'z o/a"), "z");
    // The clone's f must be bound to p: bound to o, it would answer x.
    EXPECT_EQ(run("o: make object! [a: 'x f: func [] [a]] p: make o [a: 'q] p/f"), "q");
    // construct does not evaluate its block, yet on, 'x and none still become true, x and none.
    EXPECT_EQ(run("o: construct [a: b: on c: 'x d: none] reduce [o/a o/b o/c o/d]"), "[true true x none]");
}

TEST_F(Eval, UseKeepsGlobalsApart) {
    EXPECT_EQ(run("x: 'global use [x] [x: 'local] x"), "global");
}

TEST_F(Eval, DeepRecursionRaisesStackOverflowOnce) {
    EXPECT_EQ(error_of("f: func [] [f] f"), ERR_STACK_OVERFLOW);
    EXPECT_EQ(error_of("f: func [] [f] f"), ERR_STACK_OVERFLOW);   // raised again after unwinding
}

TEST_F(Eval, ComposeDeepOfDeepOrSelfHoldingBlocksRaisesStackOverflow) {
    EXPECT_EQ(error_of("b: copy [(1)] loop 200000 [b: reduce [b]] compose/deep b"), ERR_STACK_OVERFLOW);
    // The block holds itself, so the descent has no end and only the stack guard can stop it.
    EXPECT_EQ(error_of("c: copy [(1)] append/only c c compose/deep c"), ERR_STACK_OVERFLOW);
    EXPECT_EQ(run("compose/deep [(1) [(2) [(3)]] (4)]"), "[1 [2 [3]] 4]");
}

// Work counted at once (a C path's steps) must leave the countdown, the polls and the stack
// guard as the same steps taken one by one do: from every state the countdowns can be in.
namespace {
// The polls and the countdown that `steps` steps give, then the steps to the next poll.
struct Outcome {
    int polls, countdown, to_next_poll;
    bool operator==(const Outcome&) const = default;
};
// Polls is cleared after start_after, so polls on the way to the start state are not counted. Both
// counters are saved before steps_to_next_poll, which may move them.
template <class Take> Outcome outcome_of(uint32_t start, uint32_t steps, Take take) {
    using namespace countdown_support;
    start_after(start);
    Polls = 0;
    take(steps);
    Outcome o{Polls, EvalCountdown, 0};
    o.to_next_poll = steps_to_next_poll();
    return o;
}
}

TEST_F(Eval, CountedStepsLeaveTheCountdownsAsStepsOneByOne) {
    countdown_support::add_poll();
    std::mt19937 random(7);
    for (int round = 0; round < 400; round++) {
        // The first 40 rounds take 0 to 39 steps, covering zero and short counts; later ones take
        // up to 2999.
        uint32_t start = random() % 2500, steps = round < 40 ? (uint32_t)round : random() % 3000;
        Outcome counted = outcome_of(start, steps, [](uint32_t n) { eval_count(0, 0, 0, n); });
        Outcome stepped = outcome_of(start, steps, [](uint32_t n) {
            for (uint32_t i = 0; i < n; i++) eval_countdown_tick();
        });
        ASSERT_EQ(counted, stepped) << "from " << start << " ticks, " << steps << " steps";
    }
}
