// Compiled loop blocks against the general evaluator: generated loops at the top level (while,
// until, loop, repeat, foreach), whose bodies change their own cells at every position, rebind
// their words, redefine an operator, a called function, an object's method or the object word,
// break, and call methods through paths. Both ways must give the same answers, errors (near and
// where), output, counts of stats/evals and countdown steps; the compiled runs are in verify mode
// (a step whose cells changed unseen stops the test), then unchecked.
#include "interp/boot.h"
#include "interp/compiled.h"
#include "interp/context.h"
#include "interp/fast.h"
#include "outcome_support.h"

namespace {

struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 11) {}
    std::string integer() {
        static const char* values[] = {"0", "1", "2", "3", "-1", "7", "2147483647"};
        return values[next(next(10) ? 6 : 7)];
    }
    std::string word() {
        static const char* words[] = {"a", "b", "s", "a", "s"};
        return words[next(5)];
    }
    std::string term() {
        switch (next(6)) {
        case 0: case 1: return integer();
        case 2: return "(h " + word() + ")";
        default: return word();
        }
    }
    // A value poked into the body: of another shape than the cell it replaces, mostly.
    std::string poked() {
        static const char* values[] = {"1000", "'a", "'-", "\"x\"", "[a: a + 1]", "to set-word! 's", "'h", "'o/m",
                                       "to paren! [s + 1]", "'*"};
        return values[next(10)];
    }
    // Cells from the sixth on: n's step (the first four) takes no operator put after it.
    std::string change(uint32_t length, bool until) {
        std::string at = std::to_string(6 + next(length > 6 ? length - 5 : 1));
        switch (next(13)) {
        case 0: return "set '* :+";
        case 1: return next(2) ? "o: p" : "o: [m 1 n 2]";
        case 2: return "o/m: get in o 'm2";
        case 3: return "set 'h func [q r] [q]";
        case 4: return "a: \"x\"";
        case 5: return "bind body ctx";
        // until's last step is its condition: only a cell before it goes.
        case 6: return until ? "remove skip body " + at : "clear skip body " + std::to_string(4 + next(length > 4 ? length - 3 : 1));
        case 7: return "append body [s: s + 100]";
        case 8: return "break";
        case 9: return "set 'h func [q] [poke body " + at + " " + poked() + " q]";
        case 10: return "set 'w func [] [poke body " + at + " " + poked() + " 0]";
        default: return "poke body " + at + " " + poked();
        }
    }
    std::string statement() {
        switch (next(11)) {
        case 0: return "s: s + " + term();
        case 1: return "a: a * 2 - " + term();
        case 2: return "b: b + 1";
        case 3: return "if s > 10 [b: b - 1]";
        case 4: return "either a < 5 [a: a + 1] [a: a - 2]";
        case 5: return "h " + term();
        case 6: return "o/m " + term();
        case 7: return "o/m 1";
        case 8: return "s: " + term() + " + " + term();
        case 9: return next(2) ? "w" : word();
        default: return word();
        }
    }
    // The cells of a statement in its block: a block or paren is one.
    static uint32_t cells(const std::string& st) {
        uint32_t count = 0;
        int depth = 0;
        bool in_cell = false;
        for (char c : st) {
            if (c == '[' || c == '(') {
                if (depth++ == 0) count++;
                in_cell = false;
            } else if (c == ']' || c == ')') {
                depth--;
            } else if (depth == 0) {
                if (c == ' ') in_cell = false;
                else if (!in_cell) in_cell = true, count++;
            }
        }
        return count;
    }
    // Every body counts its turns in n first: nothing generated changes n or its step, so each
    // loop ends.
    std::string body(bool until) {
        std::string b = "n: n + 1";
        uint32_t length = 4;
        for (uint32_t k = 1 + next(4); k > 0; k--) {
            std::string st = statement();
            b += " " + st;
            length += cells(st);
        }
        b += " if n = " + std::to_string(2 + next(5)) + " [" + change(length, until) + "]";
        for (uint32_t k = next(3); k > 0; k--) b += " " + statement();
        return b;
    }
    std::string program() {
        uint32_t kind = next(5);
        std::string b = body(kind == 4);
        std::string turns = std::to_string(6 + next(5));
        std::string loop;
        switch (kind) {
        case 0: loop = "while [n < " + turns + "] body"; break;
        case 1: loop = "loop " + turns + " body"; break;
        case 2: loop = "repeat j " + turns + " body"; break;
        case 3: loop = "foreach j [1 2 3 4 5 6 7 8 9] body"; break;
        default: loop = "until body"; b += " n >= " + turns; break;
        }
        return "body: [" + b + "] r: " + loop + " reduce [n s a b o/n :r]";
    }
};

// A loop whose body is one path call `q/m term`: the method, at one of its calls, changes what
// a loop of one call holds (itself, its object, the object word, the path in place, a cell of
// the body or its length), or raises, breaks or throws.
struct CallGenerator : Generator {
    explicit CallGenerator(uint64_t seed) : Generator(seed * 7 + 3) {}
    std::string change() {
        std::string at = std::to_string(1 + next(3));
        switch (next(14)) {
        case 0: return "m: func [k] [n: n + 100 n >= 40]";
        case 1: return "m: func [k j] [n: n + k + j n >= 40]";
        case 2: return "m: 5";
        case 3: return next(2) ? "set 'q p" : "set 'q odd";
        case 4: return "set 'q [m 7]";
        case 5: return "poke first body 2 'm2";
        case 6: return "poke first body 1 'p";
        case 7: return "append body [* 2]";
        case 8: return "append body [s: s + 1]";
        case 9: return next(2) ? "clear body" : "remove next body";
        case 10: return next(2) ? "1 / 0" : "n: \"x\"";
        case 11: return next(2) ? "break" : "throw 'out";
        case 12: return "set '* func [x y] [poke body " + at + " " + poked() + " x]";
        default: return "poke body " + at + " " + poked();
        }
    }
    std::string program() {
        std::string turns = std::to_string(4 + next(8));
        std::string loop;
        switch (next(5)) {
        case 0: loop = "loop " + turns + " body"; break;
        case 1: loop = "repeat j " + turns + " body"; break;
        case 2: loop = "foreach j [1 2 3 4 5 6 7 8 9 10 11] body"; break;
        case 3: loop = "until body"; break;
        default: loop = "w: 0 while [w: w + 1 w <= " + turns + "] body"; break;
        }
        std::string method = "func [k] [n: n + 1 if n = " + std::to_string(2 + next(6)) + " [" + change() + "] n >= " + turns + "]";
        return "q: make object! [n: 0 m: " + method + " m2: func [k] [n: n - k + 2]] first-q: q"
               " odd: make object! [n: 0 q2: get in q 'm m: 0]"
               " body: [q/m " + term() + "] r: catch [" + loop + "] reduce [n s first-q/n q :r]";
    }
};

// A while loop whose condition and body run no code: word-operator-value steps, set-words of
// them, words and literals, over words that may hold a decimal, none or a string (their steps go
// the general way), near an overflow, or protected.
struct PureGenerator : Choices {
    explicit PureGenerator(uint64_t seed) : Choices(seed, 29) {}
    std::string word() {
        static const char* words[] = {"a", "b", "s", "d", "u"};
        return words[next(5)];
    }
    std::string operand() {
        static const char* values[] = {"1", "3", "-2", "0", "2147483647", "a", "b", "s"};
        return values[next(8)];
    }
    std::string step() {
        static const char* ops[] = {"+", "-", "*", "<", "=", ">=", "+", "+"};
        switch (next(7)) {
        case 0: return word();
        case 1: return next(2) ? "7" : "\"t\"";
        case 2: return word() + ": " + word();
        default: return word() + ": " + word() + " " + ops[next(8)] + " " + operand();
        }
    }
    // An operator the steps use (not the condition's + and <=) made another op, a function or a
    // value, or a word unset, of another type or protected.
    std::string change() {
        static const char* changes[] = {"set '* :-", "set '- :*", "set '= :<", "set '= :>", "set '* func [x y] [x]",
                                        "set '- 5", "protect 'b", "unset 'a", "a: 1.5", "s: \"x\"", "set '- :minus"};
        return changes[next(11)];
    }
    std::string program() {
        std::string turns = std::to_string(3 + next(12));
        std::string body = "n: n + 1";
        for (uint32_t k = 1 + next(4); k > 0; k--) body += " " + step();
        std::string cond;
        switch (next(3)) {
        case 0: cond = "n < " + turns; break;
        case 1: cond = "c: n + 1 " + step() + " c <= " + turns; break;
        // The condition's call changes what the body's steps read besides their values.
        default: cond = "k: k + 1 if k = " + std::to_string(1 + next(8)) + " [" + change() + "] k <= " + turns; break;
        }
        std::string setup = "unprotect 'b k: 0 n: 0 a: " + std::string(next(3) ? "1" : "1.5") + " b: 2 s: 0 d: " +
                            (next(4) ? "2147483640" : "none") + " u: " + (next(3) ? "4" : "\"x\"");
        if (!next(6)) setup += " protect 'b";
        // The word is unprotected whatever the loop does: the next run's prelude sets it.
        return setup + " failed: error? set/any 'r try [while [" + cond + "] [" + body + "]] unprotect 'b"
                       " set '- :minus set '= :equal"
                       " reduce [n a b s d u either failed [disarm :r] [:r]]";
    }
};

// A loop whose block is one `if`, `either` or `unless` on a word-operator-integer condition: its
// blocks count, change the loop's own block at every position, rebind the chooser or the
// condition's words, raise, break or throw.
struct ChooseGenerator : Generator {
    explicit ChooseGenerator(uint64_t seed) : Generator(seed * 13 + 5) {}
    std::string change() {
        std::string at = std::to_string(1 + next(5));
        switch (next(12)) {
        case 0: return "set 'if :either";
        case 1: return "set 'either func [c t f] [n: n + 50]";
        case 2: return "set 'unless :if";
        case 3: return "set to word! {>} :<";
        case 4: return "a: \"x\"";
        case 5: return next(2) ? "append body [s: s + 1]" : "append body [* 2]";
        case 6: return next(2) ? "clear next body" : "remove body";
        case 7: return next(2) ? "s: s / 0" : "s: s + 2147483647";
        case 8: return next(2) ? "break" : "throw 'out";
        case 9: return "poke pick body 5 1 'b";
        case 10: return "set 'h func [q] [poke body " + at + " " + poked() + " q]";
        default: return "poke body " + at + " " + poked();
        }
    }
    std::string block(bool changes) {
        std::string b = "n: n + 1";
        if (next(2)) b += " " + statement();
        if (changes) b += " if n = " + std::to_string(2 + next(5)) + " [" + change() + "]";
        else if (next(3)) b += " s: s + " + integer();
        return "[" + b + "]";
    }
    std::string program() {
        static const char* ops[] = {">", "<", "=", "<>", ">=", "+"};
        std::string cond = std::string(next(4) ? "a" : "s") + " " + ops[next(6)] + " " + integer();
        bool first = next(2);
        std::string step;
        switch (next(3)) {
        case 0: step = "if " + cond + " " + block(true); break;
        case 1: step = "unless " + cond + " " + block(true); break;
        default: step = "either " + cond + " " + block(first) + " " + block(!first); break;
        }
        std::string turns = std::to_string(5 + next(6));
        std::string loop;
        switch (next(5)) {
        case 0: loop = "loop " + turns + " body"; break;
        case 1: loop = "repeat j " + turns + " body"; break;
        case 2: loop = "foreach j [1 2 3 4 5 6 7 8 9 10] body"; break;
        case 3: loop = "until [w: w + 1 do body w >= " + turns + "]"; break;
        default: loop = "while [w: w + 1 w <= " + turns + "] body"; break;
        }
        return "body: [" + step + "] r: catch [" + loop + "] reduce [n s a b :r]";
    }
};

const char* Prelude =
    "chooser-if: :if chooser-either: :either chooser-unless: :unless more: get to word! \">\""
    " times: :* minus: :- equal: get '= a: 1 b: 2 s: 0 n: 0 w: 0 h: func [q] [q + 1] ctx: context [s: 100 a: 3]"
    " o: make object! [n: 0 m: func [k] [n: n + k] m2: func [k] [n: n - k]]"
    " p: make object! [n: 50 m: func [k] [n: n + 2]] ";

struct CompiledLoops : ::testing::Test {
    int stage = 0;
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();
        stage = BootStage;
        BootStage = 3;
    }
    void TearDown() override {
        cmp_set_mode(CMP_ON);
        BootStage = stage;
    }
    // The choosers as boot left them, whatever a program made of them.
    void restore_choosers() { eval_molded("set 'if :chooser-if set 'either :chooser-either set 'unless :chooser-unless set to word! \">\" :more"); }

    Outcome run(const std::string& program, uint8_t mode) {
        cmp_set_mode(mode);
        Outcome o = outcome_of(Prelude, program, false, true);
        eval_molded("set '* :times");
        cmp_set_mode(CMP_ON);
        return o;
    }
};

}

TEST_F(CompiledLoops, GeneratedLoopsAnswerAsTheGeneralEvaluator) {
    int errors = 0;
    uint64_t seeds = outcome_seeds("COMPILED_LOOP_SEEDS", 4000);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        std::string program = gen.program();
        Outcome general = run(program, CMP_OFF);
        if (general.text.find("make object!") != std::string::npos) errors++;
        expect_same_outcome(run(program, CMP_VERIFY), general, "verify, seed " + std::to_string(seed) + ": " + program);
        expect_same_outcome(run(program, CMP_ON), general, "unchecked, seed " + std::to_string(seed) + ": " + program);
        if (HasFailure()) return;
    }
    // Both kinds of outcome are generated often.
    EXPECT_GT(errors, (int)(seeds / 10));
    EXPECT_LT(errors, (int)(seeds * 9 / 10));
}

// The same loop with records and without: a while step that runs from them (the counts are the
// general evaluator's whichever the countdown's phase), and a method called through a path.
TEST_F(CompiledLoops, LoopsOfEveryLengthCountAsTheGeneralEvaluator) {
    for (int turns = 1; turns <= 23; turns++) {
        std::string program = "i: 0 s: 0 while [i < " + std::to_string(turns) + "] [s: s + 3 i: i + 1] "
                              "o/n: 0 j: 0 loop " + std::to_string(turns) + " [j: j + 1 o/m 2] reduce [s o/n j]";
        Outcome general = run(program, CMP_OFF);
        expect_same_outcome(run(program, CMP_VERIFY), general, program);
        expect_same_outcome(run(program, CMP_ON), general, program);
        if (HasFailure()) return;
    }
}

TEST_F(CompiledLoops, GeneratedLoopsOfOnePathCallAnswerAsTheGeneralEvaluator) {
    uint64_t seeds = outcome_seeds("COMPILED_LOOP_SEEDS", 4000) / 2;
    int errors = 0;
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        CallGenerator gen(seed);
        std::string program = gen.program();
        Outcome general = run(program, CMP_OFF);
        if (general.text.find("make object!") == std::string::npos) errors++;
        expect_same_outcome(run(program, CMP_VERIFY), general, "verify, seed " + std::to_string(seed) + ": " + program);
        expect_same_outcome(run(program, CMP_ON), general, "unchecked, seed " + std::to_string(seed) + ": " + program);
        if (HasFailure()) return;
    }
    EXPECT_GT(errors, (int)(seeds / 10));
    EXPECT_LT(errors, (int)(seeds * 9 / 10));
}

TEST_F(CompiledLoops, GeneratedPureWhileLoopsAnswerAsTheGeneralEvaluator) {
    uint64_t seeds = outcome_seeds("COMPILED_LOOP_SEEDS", 4000) / 2;
    int errors = 0;
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        PureGenerator gen(seed);
        std::string program = gen.program();
        Outcome general = run(program, CMP_OFF);
        if (general.text.find("near:") != std::string::npos) errors++;
        expect_same_outcome(run(program, CMP_VERIFY), general, "verify, seed " + std::to_string(seed) + ": " + program);
        expect_same_outcome(run(program, CMP_ON), general, "unchecked, seed " + std::to_string(seed) + ": " + program);
        if (HasFailure()) return;
    }
    EXPECT_GT(errors, (int)(seeds / 20));
    EXPECT_LT(errors, (int)(seeds * 9 / 10));
}

TEST_F(CompiledLoops, GeneratedLoopsOfOneChooserAnswerAsTheGeneralEvaluator) {
    uint64_t seeds = outcome_seeds("COMPILED_LOOP_SEEDS", 4000) / 2;
    int errors = 0;
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        ChooseGenerator gen(seed);
        std::string program = gen.program();
        if (getenv("DBG")) fprintf(stderr, "%d %s\n", (int)seed, program.c_str());
        Outcome general = run(program, CMP_OFF);
        restore_choosers();
        if (general.text.find("near:") != std::string::npos) errors++;
        Outcome verified = run(program, CMP_VERIFY);
        restore_choosers();
        expect_same_outcome(verified, general, "verify, seed " + std::to_string(seed) + ": " + program);
        Outcome unchecked = run(program, CMP_ON);
        restore_choosers();
        expect_same_outcome(unchecked, general, "unchecked, seed " + std::to_string(seed) + ": " + program);
        if (HasFailure()) return;
    }
    EXPECT_GT(errors, (int)(seeds / 20));
    EXPECT_LT(errors, (int)(seeds * 9 / 10));
}
