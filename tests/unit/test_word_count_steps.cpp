// The steps of a word count (`either p: find h w [p/2: p/2 + 1] [repend h [w 1]]`) taken the short
// way: a set-word of a call's answer, either over literal blocks, find and select on a hash!.
// Generated programs run with the direct forms on and off must give the same answers, the same
// series after (a hash!'s index still finding its keys), errors with the same near and where, the
// same counts of stats/evals, countdown steps and trace lines.
#include "countdown_support.h"
#include "direct_forms_support.h"

namespace {

// A hash! of text, word, integer and char keys (some equal but for case), a block of the same,
// functions of one argument and of none, a protected word, an unset word, a block held by a word for either's blocks.
const char* const Prelude =
    "f: func [v] [v] z: func [] [2] h: make hash! [\"a\" 1 \"b\" 2 \"B\" 3 4 5 c 6 #\"a\" 7 \"abcdefghij\" 8 \"\" 9]"
    " b: copy [\"a\" 1 \"b\" 2 c 3] unprotect 'pw pw: 0 protect 'pw unset 'zz k: \"b\" x: y: p: none tb: [x: 1]"
    " hs: next next h ";

struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 53) {}
    std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + next((uint32_t)items.size())); }
    std::string key() {
        if (next(3)) return pick({"\"a\"", "\"b\"", "k", "\"abcdefghij\"", "\"new\""});
        return pick({"\"A\"", "\"abcdefghiJ\"", "\"\"", "'c", "4", "5", "#\"a\"", "#\"A\"", "none", "[1]", "zz",
                     "to file! \"a\"", "next \"xb\"", "1.0", "(k: \"new\" k)"});
    }
    std::string series() { return next(4) ? "h" : pick({"b", "hs", "zz", "x", "p", "(h: copy h)"}); }
    std::string call() {
        switch (next(20)) {
        case 0: case 1: case 2: case 3: return "find " + series() + " " + key();
        case 4: case 5: return "select " + series() + " " + key();
        case 6: return pick({"find/case ", "find/last ", "select/case ", "find/skip "}) + series() + " " + key() +
                       (next(2) ? " 2" : "");
        case 7: return "f " + key();
        case 8: return "length? " + series();
        case 9: return "index? find " + series() + " " + key();
        case 10: return "either " + cond() + " [" + simple() + "] [" + simple() + "]";
        case 11: return "if " + cond() + " [" + simple() + "]";
        case 12: return pick({"print 1", "f (f: :first b)", "find h (h: copy b \"b\")", "length? b + 1",
                              "find h \"a\" + 1", "zz 1", "f", "find", "find h", "first b", "z + 1",
                              "z * 2 < 5", "z"});
        case 13: return "either " + cond() + " tb [" + simple() + "]";
        case 14: return "either " + cond() + " [" + simple() + "] [" + simple() + "] + 1";
        case 15: return "either " + cond() + " [" + simple() + "]";
        default: return "find h " + key();
        }
    }
    std::string cond() {
        return next(2) ? pick({"x", "p", "y"}) : pick({"none", "true", "false", "0", "find h k", "zz", "f none", "x: 1"});
    }
    std::string target() { return next(8) ? pick({"x", "y", "p"}) : pick({"pw", "zz"}); }
    std::string simple() { return next(3) ? target() + ": " + call() : call(); }
    std::string count() {
        std::string s = series();
        return "either p: find " + s + " " + key() + " [p/2: p/2 + 1] [repend " + s + " [" + key() + " 1]]";
    }
    std::string statement(int depth) {
        switch (next(depth ? 10 : 8)) {
        case 0: case 1: case 2: return count();
        case 3: case 4: return simple();
        case 5: return "loop 2 [" + simple() + " " + (next(2) ? "x: break" : simple()) + "]";
        case 6: return "g: func [] [" + simple() + " x: return 5 6] y: g";
        case 7: return "foreach k [\"a\" \"q\" \"b\" \"q\"] [" + count() + "]";
        default: return "either " + cond() + " [" + statement(depth - 1) + "] [" + statement(depth - 1) + "]";
        }
    }
    std::string program() {
        std::string p;
        for (int n = 1 + (int)next(5); n > 0; n--) p += statement(2) + " ";
        return p + "reduce [x y p h b select h \"a\" select h \"b\" select h \"new\" select h 'c"
                   " index? any [find h 5 h] index? any [find h \"B\" h] index? any [find/case h \"B\" h]]";
    }
};

struct WordCountSteps : DirectFormsTest {
    Outcome run(const std::string& program, bool direct, bool traced) {
        return run_with(Prelude, true, program, direct, traced);
    }
};
}

TEST_F(WordCountSteps, GeneratedProgramsAnswerAsTheGeneralPath) {
    expect_generated_as_general<Generator>("COUNT_SEEDS", 2500, 40, Prelude, true);   // COUNT_SEEDS=N runs more by hand
}

TEST_F(WordCountSteps, HandWrittenShapesAnswerAsTheGeneralPath) {
    const char* programs[] = {
        "foreach w [\"a\" \"x\" \"a\" \"A\" \"y\" \"x\"] [either p: find h w [p/2: p/2 + 1] [repend h [w 1]]] h",
        "x: find h \"b\" y: select h \"b\" reduce [x y index? x]",
        "x: find h \"zz\" y: select h \"abcdefghij\" reduce [x y]",
        "x: find hs \"a\" y: find hs 4 reduce [x y]",                 // from an offset
        "pw: find h \"a\"",                                          // a protected target
        "zz: find h \"a\" zz",
        "x: print 1",                                                // no value to set
        "x: find h zz",                                              // an argument with no value
        "x: f (f: none 1) reduce [x :f]",                            // the callee redefined by its argument
        "x: find h (clear h \"a\") reduce [x h]",
        "x: length? h + 1 x",                                        // an operator after the call
        "x: length? h * 2 + 1 x",
        "x: z + 1 y: z * 3 - 1 reduce [x y]",                        // an operator after a call of no arguments
        "x: do [trace on 5] trace off x",                            // tracing switched on inside the call
        "loop 3 [x: break] x",                                       // a throw-class answer
        "g: func [] [x: return 7 8] reduce [g x]",
        "g: func [] [x: exit 8] g x",
        "s: stats/evals x: find h \"a\" t: stats/evals reduce [t/1 - s/1 t/2 - s/2 t/3 - s/3]",
        "x: either true [1] [2] y: either none [1] [2] reduce [x y]",
        "x: either true tb [2] y: either false [1] tb reduce [x y]",  // a block held by a word
        "x: either true [1] [2] + 1",                                // an operator after the blocks
        "x: either true [1]",                                        // a block missing
        "x: either zz [1] [2]",
        "bl: [either x [x: x + 1 append bl 0] [x: 1]] loop 3 [do bl] reduce [x bl]",   // blocks grown while they run
        "ch: [x: 5 clear ch x + 1] y: either true ch [0] reduce [y ch]",
        "x: 0 loop 5 [either x < 3 [x: x + 1] [break]] x",
        "catch [either true [throw 4] [5]]",
        "g: func [] [either true [return 3] [4] 5] g",
        "either true [1 + none] [2]",                                // an error near its own step
        "either false [1] [find/skip h \"a\" none]",
        "find: :append x: find h \"a\" h",                            // the action redefined
        "x: 0 f: func [v] [x: x + 1 v] y: f f 2 reduce [x y]",
        // The same spelling and slot in two contexts: two paths, two elements.
        "o1: make object! [q: copy [1 2]] o2: make object! [q: copy [10 20]]"
        " do reduce [to set-path! reduce [in o1 'q 1] to path! reduce [in o2 'q 1] '+ 1] reduce [o1/q o2/q]",
        "x: find h \"b\" x/2: x/2 + 1 x/2: x/3 + 1 x/-1: x/-1 - 1 reduce [h select h \"b\" find h 3]",
    };
    for (const char* text : programs)
        for (bool traced : {false, true}) {
            if (traced && std::string(text).find("stats") != std::string::npos) continue;   // the trace shows the totals
            Outcome general = run(text, false, traced);
            Outcome direct = run(text, true, traced);
            expect_same_outcome(direct, general, text);
        }
}

// The short steps take their counts from the countdown as the general path does.
TEST_F(WordCountSteps, CountsLeaveTheCountdownsAsTheGeneralPath) {
    countdown_support::expect_same_countdowns(
        "mold disarm try [h: make hash! [] n: 0 foreach w [\"a\" \"b\" \"a\" \"c\" \"b\" \"a\" \"d\" \"a\"] ["
        "either p: find h w [p/2: p/2 + 1] [repend h [w 1]] x: select h w n: either x > 1 [n + 1] [n]] reduce [h n]]",
        eval_set_direct);
}
