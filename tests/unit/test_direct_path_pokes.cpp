// Pokes and picks of an integer through a path (`w/i: v/j + k`), taken in one step where every
// check of the general path holds, against the general path: generated programs run both ways
// must give the same answers, the same series after (a hash!'s index still finding every key),
// the same errors (near and where), counts of stats/evals, countdown steps and trace lines.
#include "countdown_support.h"
#include "direct_forms_support.h"

namespace {

// Containers of every kind a path may meet: a block, one seen from an offset, a hash! whose
// integers are keys as well as values, a paren, a block at the integer limits, a string, an
// object, an integer, a block holding a function, an unset word.
const char* const Prelude =
    "f: func [x] [x] a: 3 c: #\"b\" n: 2"
    " bk: copy [1 2 #\"a\" 4.0 x] nb: next bk hk: make hash! [1 10 2 20 #\"a\" 30 \"k\" 40] pk: to paren! [4 5]"
    " big: copy [2147483647 -2147483648] st: copy \"abc\" o: make object! [n: 1] fb: reduce [:f 7] unset 'zz ";

struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 29) {}
    std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + next((uint32_t)items.size())); }
    std::string container() {
        // mostly the series the direct form takes
        return next(6) ? pick({"bk", "nb", "hk", "hk", "pk", "big"}) : pick({"st", "o", "n", "fb", "zz", "bk", "hk"});
    }
    std::string index() {
        switch (next(8)) {
        case 0: return pick({"3", "4", "5", "6", "7", "8"});
        case 1: return pick({"0", "-1", "-2", "9", "n", ":n", "(1 + 1)", "(2.0)"});
        default: return pick({"1", "2"});
        }
    }
    std::string path() { return container() + "/" + index(); }
    std::string operand() {
        if (next(3)) return pick({"1", "-1", "2", "a", "n"});
        return pick({"2147483647", "c", "#\"a\"", "\"s\"", "none", "1.5", "zz"});
    }
    std::string op() { return next(3) ? "+" : pick({"-", "*", "<", "=", "<>", "//", "and"}); }
    std::string value() {
        std::string v;
        switch (next(8)) {
        case 0: v = operand(); break;
        case 1: v = path(); break;
        case 2: v = operand() + " " + op() + " " + operand(); break;
        default: v = path() + " " + op() + " " + operand(); break;
        }
        if (next(6) == 0) v += " " + op() + " " + (next(2) ? operand() : path());   // an operator after
        return v;
    }
    std::string poke() { return path() + ": " + value(); }
    std::string statement() {
        switch (next(10)) {
        case 0: return "x: " + poke();
        case 1: return "x: reduce [" + poke() + " " + poke() + "]";
        case 2: return "g: func [] [" + poke() + "] g g";   // a body, compiled at its second call
        case 3: return "loop 3 [" + poke() + "]";
        case 4: return "either x [" + poke() + "] [" + poke() + "]";
        case 5: return "x: " + path();
        default: return poke();
        }
    }
    std::string program() {
        std::string p = "x: none ";
        for (int k = 1 + (int)next(4); k > 0; k--) p += statement() + " ";
        // What the pokes left, and a hash! whose index must still find each key where it is.
        return p + "reduce [x bk nb hk pk big st"
                   " select hk 1 select hk 2 select hk 11 select hk 21 select hk #\"a\" select hk \"k\""
                   " index? any [find hk 10 hk] index? any [find hk 20 hk] index? any [find hk 3 hk]]";
    }
};

struct DirectPathPokes : DirectFormsTest {
    Outcome run(const std::string& program, bool direct, bool traced) {
        return run_with(Prelude, true, program, direct, traced);
    }
};
}

TEST_F(DirectPathPokes, GeneratedPokesAnswerAsTheGeneralPath) {
    expect_generated_as_general<Generator>("POKE_SEEDS", 3000, 40, Prelude, true);   // POKE_SEEDS=N runs more by hand
}

TEST_F(DirectPathPokes, HandWrittenPokesAnswerAsTheGeneralPath) {
    const char* programs[] = {
        "bk/1: bk/1 + 1 bk/2: bk/2 * 5 reduce [bk bk/1: bk/2 - 3]",
        "nb/1: nb/1 + 1 nb/-1: nb/1 - 1 bk",                         // from an offset, both ways
        "hk/2: hk/2 + 1 hk/1: hk/1 + 10 reduce [hk select hk 11 select hk 1 find hk 11]",   // a key changed
        "hk/3: hk/3 + 1 select hk 3",                               // the key's bucket moves
        "big/1: big/1 + 1",                                         // overflow: the handler's error
        "big/2: big/2 - 1",
        "big/1: big/1 * 1 big/2: big/2 * -1",
        "bk/9: bk/1 + 1",                                           // out of range after the value
        "bk/0: bk/1 + 1",
        "bk/1: bk/9 + 1",                                           // none picked
        "bk/1: bk/3 + 1",                                           // a char plus an integer
        "bk/3: bk/3 < c bk",                                        // chars compared
        "bk/1: bk/1 + 1 * 3 bk",                                    // an operator after
        "bk/1: bk/1 + zz",
        "st/1: st/1 + 1",
        "o/n: o/n + 1 o",
        "n/1: n/1 + 1",
        "zz/1: zz/1 + 1",
        "fb/2: fb/2 + 1 fb/2",
        "+: :- bk/1: bk/1 + 1 bk",                                  // the operator redefined
        "bk/1: bk/1 + a bk/1: bk/1 + n bk",                         // operands held by words
        "s: stats/evals bk/1: bk/1 + 1 t: stats/evals reduce [t/1 - s/1 t/2 - s/2 t/3 - s/3]",
        "p: func [/local b] [b: [1 2] b/2: b/2 + 1 b] p p p",       // a body poking its own literal
        "x: 0 loop 30 [bk/1: bk/1 + 1 x: x + 1] bk",
        "bk/1: pk/2 + 1 pk/1: bk/1 - 1 reduce [bk pk]",
        "h2: make hash! [] loop 40 [append h2 length? h2 append h2 0] loop 40 [h2/2: h2/2 + 1 h2/4: h2/4 - 1]"
        " reduce [select h2 0 select h2 2 select h2 40 index? find h2 40]",
    };
    for (const char* text : programs)
        for (bool traced : {false, true}) {
            if (traced && std::string(text).find("stats") != std::string::npos) continue;   // the trace shows the totals
            Outcome general = run(text, false, traced);
            Outcome direct = run(text, true, traced);
            expect_same_outcome(direct, general, text);
        }
}

// The poke takes its steps' counts in one when no check can fall due on them.
TEST_F(DirectPathPokes, PokesLeaveTheCountdownsAsTheGeneralPath) {
    countdown_support::expect_same_countdowns(
        "mold disarm try [b: copy [0 0] h: make hash! [k 0 j 0] loop 9 [b/1: b/1 + 1 h/2: h/2 + b/1 b/2: b/2 - 1"
        " h/4: h/4 + 2] reduce [b h select h 'k]]",
        eval_set_direct);
}
