// The direct forms of control natives and integer operators against the general calls: generated
// programs run both ways must give the same answers, errors (with their near and where), counts
// of stats/evals and trace lines.
#include "countdown_support.h"
#include "direct_forms_support.h"

namespace {

// Programs over a small grammar: integers, chars and flags in a few words, two functions, operators,
// parens, the control natives with literal blocks, with blocks held by words and with shapes
// that are errors (an operator after a block, a missing block, a condition with no value).
struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 1) {}
    std::string integer() {
        static const char* values[] = {"0", "1", "2", "3", "-1", "7", "100", "65536", "2147483647", "-2147483648",
                                       "#\"a\"", "#\"A\"", "#\"^(FF)\""};
        return values[next(13)];
    }
    std::string op() {
        static const char* ops[] = {"+", "-", "*", "<", ">", "=", "<>", "<=", ">=", "==", "!=", "=?", "and", "//"};
        return ops[next(14)];
    }
    std::string term(int depth) {
        switch (depth > 0 ? next(13) : next(5)) {
        case 0: return integer();
        case 1: return "a";
        case 2: return "b";
        case 3: return "c";
        case 4: return next(2) ? "none" : "true";
        case 5: return "(" + expr(depth - 1) + ")";
        case 6: return "f " + term(depth - 1);
        case 7: return "g " + term(depth - 1) + " " + term(depth - 1);
        case 8: return control(depth - 1);
        case 9: return "k";
        case 10: return "()";
        case 11: return "blk";
        default: return path(depth - 1);
        }
    }
    // Paths through an object: fields, methods, a nested object, a missing field, an operator
    // held in a field, a refinement the method lacks, a set-path; and through series.
    std::string path(int depth) {
        switch (next(12)) {
        case 9: case 10: case 11: return block_path(depth);
        case 0: return "o/n";
        case 1: return "o/m " + term(depth);
        case 2: return "o/p/q";
        case 3: return "o/missing";
        case 4: return "o/plus " + term(depth) + " " + term(depth);
        case 5: return "o/m/ref " + term(depth);
        case 6: return "o/n: " + term(depth);
        case 7: return "o/p/one " + term(depth);
        default: return "o/two " + term(depth) + " " + term(depth);
        }
    }
    // Integer picks and pokes of a block, a paren, a hash! and a block seen from an offset: in
    // range, at 0, past either end, a picked function, a value that empties the block first.
    std::string block_path(int depth) {
        static const char* containers[] = {"bk", "nb", "hk", "pk", "fb"};
        static const char* picks[] = {"1", "2", "3", "0", "-1", "9"};
        std::string p = std::string(containers[next(5)]) + "/" + picks[next(6)];
        switch (next(6)) {
        case 0: return p + ": " + term(depth);
        case 1: return p + ": (clear bk " + term(depth) + ")";
        case 2: return p + " " + term(depth);
        default: return p;
        }
    }
    std::string expr(int depth) {
        std::string e = term(depth);
        for (uint32_t n = next(3); n > 0; n--) e += " " + op() + " " + term(depth);
        return e;
    }
    std::string block(int depth) {
        std::string b = "[";
        for (uint32_t n = next(3); n > 0; n--) b += statement(depth) + " ";
        return b + "]";
    }
    // Specs func takes and specs make function! refuses (its errors come from inside func).
    std::string spec() {
        static const char* specs[] = {"[x]", "[x [integer!]]", "[x [nosuch!]]", "[x x]", "[x: 1]", "[[catch] x]",
                                      "[[1] x]", "[\"doc\" x [any-type!] /r y]", "[x [integer! block!] [string!]]",
                                      "[x /local y]", "[x [a]]", "[x]", "[:x]", "['x]", "[x [any-type!]]"};
        return specs[next(15)];
    }
    std::string statement(int depth) {
        if (next(16) == 0) return "fn: func " + spec() + " " + block(depth) + " fn " + term(depth);
        switch (next(6)) {
        case 0: return "a: " + expr(depth);
        case 1: return "b: " + expr(depth);
        case 2: return "c: " + expr(depth);
        default: return expr(depth);
        }
    }
    std::string control(int depth) {
        switch (next(16)) {
        case 0: return "either " + expr(depth) + " " + block(depth) + " " + block(depth);
        case 1: return "if " + expr(depth) + " " + block(depth);
        case 2: return "unless " + expr(depth) + " " + block(depth);
        case 3: return "n: 0 while [all [n < 4 " + expr(depth) + "]] [n: n + 1 " + statement(depth) + "]";
        case 4: return "loop " + std::to_string(next(4)) + " " + block(depth);
        case 5: return "repeat i " + std::to_string(next(4)) + " [a: a + i " + statement(depth) + "]";
        case 6: return "any " + block(depth);
        case 7: return "all " + block(depth);
        case 8: return "either " + expr(depth) + " blk " + block(depth);
        case 9: return "if " + expr(depth) + " " + block(depth) + " " + op() + " " + term(depth);
        case 10: return "either " + expr(depth) + " " + block(depth) + " " + block(depth) + " " + op() + " 1";
        case 11: return "loop 3 [if " + expr(depth) + " [break/return " + term(depth) + "]]";
        case 12: return "h " + expr(depth);
        case 13: return "if/else " + expr(depth) + " " + block(depth) + " " + block(depth);
        case 14: return "either " + expr(depth) + " " + block(depth);
        default: return "catch [either " + expr(depth) + " [throw " + term(depth) + "] " + block(depth) + "]";
        }
    }
    std::string program() {
        std::string p = "a: " + integer() + " b: " + integer() + " c: " + (next(2) ? "true" : "none") +
                        " k: 'word blk: [a + 1]"
                        " f: func [x] [either x < 3 [x + a] [x - b]]"
                        " g: func [x y] [if x > y [return y] x * 2]"
                        " h: func [x] [unless x [exit] either x [a] [b]]"
                        " o: make object! [n: 1 m: func [x] [n: n + x] plus: :+ two: :g"
                        " p: make object! [q: 2 one: :f]]"
                        " bk: copy [1 2 3] nb: next bk hk: make hash! [a 1 b 2] pk: to paren! [4 5]"
                        " fb: reduce [:f 7] ";
        for (int n = 1 + (int)next(4); n > 0; n--) p += statement(3) + " ";
        return p;
    }
};

struct EvalDirectForms : DirectFormsTest {
    Outcome run(const std::string& program, bool direct, bool traced) {
        return run_with("", false, program, direct, traced);
    }
};
}

TEST_F(EvalDirectForms, GeneratedProgramsAnswerAsTheGeneralCalls) {
    expect_generated_as_general<Generator>("EVAL_SEEDS", 1500, 25, "", false);   // EVAL_SEEDS=N runs more by hand
}

TEST_F(EvalDirectForms, HandWrittenShapesAnswerAsTheGeneralCalls) {
    const char* programs[] = {
        "either 1 < 2 [1] [2]",
        "either true [1] [2] + 1",              // the operator takes the second block
        "if 1 [2] + 3",
        "either none [1]",                     // a block missing at the end
        "either () [1] [2]",                   // a condition with no value
        "if make error! \"x\" [1]",
        "f: func [] [either return 5 [1] [2]] f",
        "f: func [] [if true [return 3] 4] f",
        "loop 2 [if true [break/return 9]]",
        "x: 2147483647 x + 1",                 // overflow: the handler's error
        "x: 5 x * 3 - 1 < 20",
        "b: [1 2] either b [b] [0]",
        "either: func [c t f] ['mine] either true [1] [2]",
        "if: 5 if",
        "e2: :either e2 false [1] [2]",
        "c: 0 while [c < 3] [c: c + 1] c",
        // a set-word of a word, an operator and a scalar, in one step where its checks pass
        "f: func [/local x] [x: 1 protect 'x x: x + 1] f",   // a fresh word each run
        "x: 2147483647 x: x + 1",
        "x: 1 x: x + 1 * 3 x",
        "x: 1 x: x + zz",
        "x: 1 x: x + \"a\"",
        "x: 1 y: 'w x: x + y",
        "c: #\"a\" reduce [c: c < #\"b\" c: #\"a\" c: c + 1]",
        "do reduce [to set-word! \"qq\" 1 '+ 2]",
        "x: 5 +: :- x: x + 1 x",
        "x: 5 y: x: 7 - x y",
        "s: stats/evals x: 1 x: x + 2 x: 3 < x t: stats/evals reduce [x t/1 - s/1 t/2 - s/2 t/3 - s/3]",
        "repeat n 3 [n]",
        "s: stats/evals unless false [t: stats/evals reduce [t/1 - s/1 t/2 - s/2 t/3 - s/3]]",
        "either (either: :if true) [1] [2]",
        "s: 0 loop 3 [s: s + 1 if s = 2 [s: s * 10]] s",
        "x: 1 x + true",
        "x: 1 x < 'w",
        "x: 3 x // 2",
        "o: make object! [n: 1 m: func [x] [n: n + x]] o/m 2 o/m 3 o/n",
        "o: make object! [s: :-] o/s 5",         // an operator in a field: a prefix call
        "o: make object! [m: func [x /r] [either r [x * 2] [x]]] reduce [o/m 3 o/m/r 3]",
        "o: make object! [m: func [x] [x]] o/m/q 1",
        "o: make object! [m: func [x [integer!]] [x]] o/m \"s\"",
        "o: make object! [p: make object! [q: 7]] o/p/q + o/p/r",
        "o: make object! [m: func [] [o: none 3]] o/m",
        "o: make object! [m: :print] o/m 5",
        "o: make object! [e: :either] o/e 1 < 2 [1] [2]",   // a control native at a path's end
        "o: make object! [t: integer! u: 2] reduce [o/t o/u]",   // a datatype in a field
        "o: make object! [u: 2] o/u: 3 o/u",
        "x: 5 x/1",                            // a word and an integer, not of a series
        "s: \"abc\" reduce [s/2 s/2: #\"z\" s]",
        "unset 'zz zz/1",
        "b: [1 2] b/1: (b: none 7)",           // the value drops the container's word
        "b: reduce [:print] b/1 5",
        "o: make object! [i: :if] o/i true [3] + 1",
        "o: make object! [d: integer! b: [1 2] p: make object! [b: [3]]] reduce [o/d/x o/b/2 o/p/b/1]",
        "o: make object! [p: make object! [f: func [x] [x + 1]]] o/p/f/g 1",
        "o: make object! [n: 1] o/n/x",
        "f: func [x [integer!]] [x * 2] reduce [f 4 :f]",
        "f: func [x x] [x]",
        "f: func [[catch] x [nosuch!]] [x]",
        "throw-on-error [f: func [x] [x]] f 3",  // throw-on-error's frame is in use
        "f: func [x] [x] g: func [y] [f y] g func [] [1]",
        "s: stats/evals func [a] [a] t: stats/evals reduce [t/1 - s/1 t/2 - s/2 t/3 - s/3]",
        "b: [x] f: func b [x + 1] append b 'y f 1",
        "f: func [x /local y] [y: x] f 2",
        // plain specs: a missing value, an error, the end, refinements left none, a recursion
        "f: func [x y] [x] f 1 ()",
        "f: func [x] [x] f make error! \"x\"",
        "f: func [x y] [reduce [x y]] f 1",
        "f: func [x /r y /local z] [reduce [x r y z]] reduce [f 1 f/r 2 3]",
        "f: func [n] [either n < 2 [n] [(f n - 1) + (f n - 2)]] f 10",
        "f: func [x] [unset 'x x] f 1",
        "f: func [a b c] [a + b + c] g: func [x] [f x x + 1 f x 1 2] g 3",
        // set/any leaves the made function in throw-on-error's frame
        "w: to word! pick second :throw-on-error 4 f: func [x] [x] same? :f get/any w",
    };
    run("e0: :either i0: :if", true, false);
    for (const char* text : programs) {
        std::string p = std::string("either: :e0 if: :i0 ") + text;   // some redefine them
        for (bool traced : {false, true}) {
            if (traced && p.find("stats") != std::string::npos) continue;   // the trace shows the totals
            Outcome general = run(p, false, traced);
            Outcome direct = run(p, true, traced);
            expect_same_outcome(direct, general, p);
        }
    }
}

// The steps of either, if and unless over literal blocks are counted in one go when no check
// can fall due on them: from every state of the countdowns, the direct forms must run the
// stack guard and the polls on the same steps as the general calls.
namespace {
struct Countdowns {
    int polls, countdown, to_next_poll;
    std::string answer;
    bool operator==(const Countdowns&) const = default;
};
Countdowns countdowns_of(const char* program, uint32_t start, bool direct) {
    using namespace countdown_support;
    start_after(start);
    Polls = 0;
    eval_set_direct(direct);
    Countdowns c{0, 0, 0, eval_molded(program)};
    eval_set_direct(true);
    c.polls = Polls;
    c.countdown = EvalCountdown;
    c.to_next_poll = steps_to_next_poll();
    return c;
}
}

TEST_F(EvalDirectForms, LiteralBlocksLeaveTheCountdownsAsTheGeneralCalls) {
    countdown_support::add_poll();
    const char* program =
        "a: 0 loop 7 [either a < 3 [a: a + 1] [a: a - 1] if a = 1 [a: a + 2] unless a = 1 [a: a - 1]"
        " either false [a] [a: a + 1] if false [0]] a";
    for (uint32_t start = 0; start < 1100; start++) {
        Countdowns general = countdowns_of(program, start, false);
        Countdowns direct = countdowns_of(program, start, true);
        ASSERT_EQ(direct, general) << "from " << start << " ticks: polls " << direct.polls << " / " << general.polls
                                   << ", countdown " << direct.countdown << " / " << general.countdown;
    }
}

// A poll that raises an error stops a step at its check: the direct forms, which take several
// steps' counts at once, must have counted exactly the steps before it, and raise with the same
// near, from every state of the countdowns.
namespace {
bool RaisingPollArmed;
uint64_t RaisedValues, RaisedFunctions;
void raising_poll() {
    if (!RaisingPollArmed) return;
    RaisingPollArmed = false;
    RaisedValues = EvalValues;
    RaisedFunctions = EvalFunctions;
    err_raise(ERR_STACK_OVERFLOW);
}
struct Raised {
    uint64_t values, functions;
    std::string answer;
    bool operator==(const Raised&) const = default;
};
Raised raised_in(const char* program, uint32_t start, bool direct) {
    countdown_support::start_after(start);
    uint64_t v = EvalValues, f = EvalFunctions;
    RaisedValues = v;
    RaisedFunctions = f;
    RaisingPollArmed = true;
    eval_set_direct(direct);
    std::string answer = eval_molded(program);
    eval_set_direct(true);
    RaisingPollArmed = false;
    return {RaisedValues - v, RaisedFunctions - f, answer};
}
}

TEST_F(EvalDirectForms, ARaisingCheckFindsTheCountsOfTheGeneralCalls) {
    static bool added = false;
    if (!added) eval_add_poll(raising_poll);
    added = true;
    const char* program =
        "mold disarm try [a: 0 b: 5 loop 9 [a: a + 1 b: b - a c: a < b c: b * 2 if a = 3 [a: a + 0] d: c] reduce [a b c]]";
    int raised = 0;
    for (uint32_t start = 0; start < 1100; start++) {
        Raised general = raised_in(program, start, false);
        Raised direct = raised_in(program, start, true);
        ASSERT_EQ(direct, general) << "from " << start << " ticks: values " << direct.values << " / " << general.values
                                   << ", functions " << direct.functions << " / " << general.functions << "\n"
                                   << direct.answer << "\n" << general.answer;
        if (general.answer.find("stack-overflow") != std::string::npos) raised++;
    }
    EXPECT_GT(raised, 50);   // the poll fell on the loop's steps, not only around them
}

// An argument's step drops the value's new-line marker, whether the value is a copy (a literal,
// a word's value) or the answer of a call, a paren or an operator: the slot of the function's
// own list (which keeps the last call's values) shows it.
TEST_F(EvalDirectForms, ArgumentsDropTheNewLineMarker) {
    eval_molded("src: [a\n [1] 2] w: second src n: 3"
                " f: func [x] [x] g: func [x [block! integer!]] [x] pass: func [x] [x]");
    Cell* w = ctx_global_value(sym_intern("w", 0));
    Cell* n = ctx_global_value(sym_intern("n", 0));
    ASSERT_TRUE(w && n);
    const char* calls[] = {"f w", "g w", "f second src", "g second src", "f\n [1]", "f pass w", "f (w)", "f n + 1", "g n - 1", "g\n 4"};
    for (const char* call : calls) {
        w->markers |= MARK_NEWLINE;   // the marker a value from a block's line keeps
        n->markers |= MARK_NEWLINE;
        eval_molded(call);
        for (const char* name : {"f", "g"}) {
            Cell* fn = ctx_global_value(sym_intern(name, 0));
            ASSERT_TRUE(fn && fn->type == T_FUNCTION);
            EXPECT_FALSE(ser_cell(fn->p.fn.frame->values, 0)->markers & MARK_NEWLINE) << call << ": " << name;
        }
    }
}
