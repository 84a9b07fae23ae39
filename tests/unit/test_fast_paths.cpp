// The C paths of append, repend, join and rejoin against the bodies they stand for: generated
// calls run once with the C paths and once with the bodies word by word must give the same
// answers, the same changed series, the same errors (with near and where), the same counts of
// stats/evals and countdown steps, and the same trace lines.
#include <cstring>
#include "interp/boot.h"
#include "interp/fast.h"
#include "outcome_support.h"

namespace {
const char* const Redefined =
    "head form series? reduce first copy insert either tail next make try error? get if return throw-on-error function!";
const char* const RedefinedValues =
    ":head :form :series? :reduce :first :copy :insert :either :tail :next :make :try :error? :get :if :return"
    " :throw-on-error :function!";

// Calls over targets of every series kind (fresh, at an offset, literal), values of many
// datatypes, blocks to reduce (quiet ones, ones that call functions, ones with errors), the
// refinements, and the wrappers called through words, paths and one another.
struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 7) {}
    std::string pick(std::initializer_list<const char*> items) {
        uint32_t k = next((uint32_t)items.size());
        return *(items.begin() + k);
    }
    std::string target() {
        return pick({"copy \"ab\"", "copy []", "copy [1 [2]]", "make hash! [a 1]", "make list! [x]", "copy #{01}",
                     "copy %f.txt", "copy http://h/p", "copy <t>", "copy u@h", "tail copy \"xy\"", "next copy [1 2]",
                     "to paren! [1]", "copy 'a/b", "\"lit\"", "s", "b", "1", "none", "make bitset! \"a\"",
                     "to lit-path! [p q]", "copy {}"});
    }
    std::string value(int depth) {
        switch (next(depth > 0 ? 26 : 22)) {
        case 0: return "1";
        case 1: return "2.5";
        case 2: return "#\"c\"";
        case 3: return "\"str\"";
        case 4: return "[1 2]";
        case 5: return "[a b]";
        case 6: return "to paren! [3]";
        case 7: return "none";
        case 8: return "'w";
        case 9: return "'p/q";
        case 10: return "1.2.3";
        case 11: return "3x4";
        case 12: return "$5";
        case 13: return "1-Jan-2000";
        case 14: return "s";
        case 15: return "b";
        case 16: return "[]";
        case 17: return "#{FF}";
        case 18: return "make hash! [k v]";
        case 19: return "[f 1]";          // reduce calls a function
        case 20: return "[nosuch]";       // reduce raises no-value
        case 21: return "%g";
        case 22: return "[(" + value(depth - 1) + ")]";
        case 23: return "reduce [" + value(depth - 1) + " " + value(depth - 1) + "]";
        case 24: return "join " + value(depth - 1) + " " + value(depth - 1);
        default: return "[" + value(depth - 1) + " " + value(depth - 1) + "]";
        }
    }
    std::string call(int depth) {
        switch (next(12)) {
        case 0: return "append " + target() + " " + value(depth);
        case 1: return "append/only " + target() + " " + value(depth);
        case 2: return "repend " + target() + " " + value(depth);
        case 3: return "repend/only " + target() + " " + value(depth);
        case 4: return "join " + value(depth) + " " + value(depth);
        case 5: return "join " + target() + " " + value(depth);
        case 6: return "rejoin [" + value(depth) + " " + value(depth) + " " + value(depth) + "]";
        case 7: return "rejoin []";
        case 8: return "rejoin " + value(depth);
        case 9: return "app " + target() + " " + value(depth);   // through another word
        case 10: return "o/j " + value(depth) + " " + value(depth);   // through a path
        default: return "append " + target() + " " + call(depth - 1 > 0 ? depth - 1 : 0);
        }
    }
    std::string program() {
        std::string p = "s: copy \"q\" b: copy [z] a: 10 f: func [x] [x * 2] app: :append"
                        " o: make object! [j: :join] ";
        // Now and then a word a body reads holds something else (either swaps its branches): the C
        // path must see it.
        if (next(8) == 0)
            p += pick({"head: :tail ", "form: :mold ", "series?: :block? ", "reduce: :compose ", "first: :last ",
                       "copy: :form ", "insert: func [s v /part r /only /dup c] [s] ", "either: func [c a b] [if c [return do b] do a] ",
                       "tail: func [s] [s] ", "next: :back "});
        for (int n = 1 + (int)next(3); n > 0; n--) p += "r: " + call(2) + " ";
        return p + "reduce [:r s b]";
    }
};

struct FastPaths : ::testing::Test {
    Series* bodies[FAST_MAX];
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();
        std::memcpy(bodies, FastBodies, sizeof bodies);
        eval_do_cstring((std::string("saved: reduce [") + RedefinedValues + "]").c_str());
        ASSERT_TRUE(FastBodies[FAST_APPEND] && FastBodies[FAST_REPEND] && FastBodies[FAST_JOIN] && FastBodies[FAST_REJOIN]);
    }
    // With the C paths or with the bodies word by word (no body has a C path then).
    void use_paths(bool on) {
        if (on) std::memcpy(FastBodies, bodies, sizeof bodies);
        else for (auto& body : FastBodies) body = nullptr;
    }
    void TearDown() override { use_paths(true); }

    // Each run starts with the words a program may redefine as they were.
    Outcome run(const std::string& program, bool paths, bool traced) {
        use_paths(paths);
        Outcome o = outcome_of(std::string("set [") + Redefined + "] saved ", program, traced, true);
        use_paths(true);
        return o;
    }

    // The body's outcome, after comparing the C path's with it.
    Outcome expect_same(const std::string& program, bool traced) {
        Outcome body = run(program, false, traced);
        expect_same_outcome(run(program, true, traced), body, program);
        return body;
    }
};
}

TEST_F(FastPaths, GeneratedCallsAnswerAsTheBodies) {
    int errors = 0;
    // FAST_SEEDS=N runs more of them by hand.
    uint64_t seeds = outcome_seeds("FAST_SEEDS", 3000);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        std::string program = gen.program();
        bool traced = seed % 20 == 0;
        Outcome body = expect_same(program, traced);
        if (body.text.find("make object!") != std::string::npos) errors++;
        if (HasFailure()) return;   // the first difference is the one to read
    }
    // The calls must reach both answers and errors often.
    EXPECT_GT(errors, (int)(seeds / 12));
    EXPECT_LT(errors, (int)(seeds * 11 / 12));
}

// func's C path makes the function in one walk over the spec that also decides whether the spec
// is sound; generated specs with every kind of mistake (a set-word, a word twice or in another
// case, an attribute block holding a non-word, a type block naming no datatype or a non-type,
// too many keys for the walk), sound ones of every kind of key, at an offset or not, with a word
// of func's body or of throw-on-error's redefined now and then, must make
// the same function, or raise the same error with the same near and where, as the body run
// word by word; the functions made are called and reflected.
namespace {
struct SpecGenerator : Choices {
    explicit SpecGenerator(uint64_t seed) : Choices(seed, 11) {}
    std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + next((uint32_t)items.size())); }
    std::string key(const std::string& suffix) {
        std::string name = pick({"a", "b", "x", "A", "X", "yy", "b"}) + suffix;
        switch (next(9)) {
        case 0: return ":" + name;
        case 1: return "'" + name;
        case 2: return "/" + name;
        case 3: return next(4) == 0 ? name + ":" : name;   // a set-word now and then
        default: return name;
        }
    }
    std::string types() {
        return pick({"[integer!]", "[integer! string!]", "[any-type!]", "[number!]", "[nosuch!]", "[none]",
                     "[1]", "[]", "[block! word!]", "[string!]"});
    }
    std::string spec() {
        std::string s = "[";
        switch (next(8)) {
        case 0: s += "\"doc\" "; break;
        case 1: s += pick({"[catch] ", "[throw catch] ", "[catch 1] ", "[\"x\"] ", "[] "}); break;
        case 2: s += "[catch] \"doc\" "; break;
        default: break;
        }
        int keys = next(12) == 0 ? 15 + (int)next(4) : (int)next(5);
        for (int k = 0; k < keys; k++) {
            // many keys: all distinct but for the mistakes
            s += key(keys > 8 && next(12) ? std::to_string(k) : "") + " ";
            if (next(3) == 0) s += types() + " ";
            if (next(6) == 0) s += "\"arg doc\" ";
        }
        return s + "]";
    }
    std::string program() {
        std::string spec_text = spec();
        std::string spec_value;
        switch (next(6)) {
        case 0: spec_value = "next [junk " + spec_text.substr(1); break;
        case 1: spec_value = pick({"'x", "\"s\"", "none"}); break;
        default: spec_value = spec_text; break;
        }
        std::string body = next(8) == 0 ? "'b" : pick({"[reduce [a b x]]", "[1]", "[]", "[x + 1]", "[[nested [x]] a]"});
        // Now and then a word that func's body or throw-on-error's reads holds something else:
        // the C path must see it (the fixture puts them back before each run).
        std::string redefined;
        if (next(6) == 0)
            redefined = pick({"try: func [b] [1] ", "error?: func [v] [true] ", "make: func [t s] [reduce [t s]] ",
                              "get: func [w /any] [w] ", "if: func [c b] [none] ", "return: func [v] [v] ",
                              "throw-on-error: func [b] [do b] ", "function!: block! "});
        // Each call's error is caught and disarmed where the call stands.
        return "t: func [b] [either error? set/any 'e try b [mold disarm :e] [mold/all get/any 'e]] " + redefined +
               "f: func " + spec_value + " " + body +
               " r: reduce [mold third :f mold second :f t [f 1 \"two\" 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19]"
               " t [f/a 1 2] t [f/b]]";
    }
};
}

TEST_F(FastPaths, GeneratedFuncSpecsMakeAsTheBody) {
    int errors = 0;
    uint64_t seeds = outcome_seeds("FAST_SEEDS", 3000);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        SpecGenerator gen(seed);
        std::string program = gen.program();
        Outcome body = expect_same(program, seed % 25 == 0);
        if (body.text.find("make object!") < 3) errors++;   // func raised its error
        if (HasFailure()) return;
    }
    // Sound specs and mistakes both come often.
    EXPECT_GT(errors, (int)(seeds / 10));
    EXPECT_LT(errors, (int)(seeds * 9 / 10));
}

// append and repend into a hash! take the series handler's path without its frames: the index
// must find every value where the bodies' inserts put it, through growths and /only, at the
// tail and from an offset.
namespace {
struct HashGenerator : Choices {
    explicit HashGenerator(uint64_t seed) : Choices(seed, 17) {}
    std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + next((uint32_t)items.size())); }
    std::string value() {
        return pick({"1", "k", "'w", "\"s\"", "\"S\"", "[1 2]", "[a 3]", "reduce [\"t\" 4]", "[w 1]", "[x]", "none",
                     "2.5", "make hash! [x 9]", "[]", "next [7 8]"});
    }
    std::string call() {
        switch (next(9)) {
        case 0: return "append h " + value();
        case 1: return "append/only h " + value();
        case 2: return "repend/only h " + value();
        case 3: return "app h " + value();
        case 4: return "repend h " + value();
        case 5: return "repeat i " + pick({"20", "300"}) + " [repend h [join \"k\" i i]]";   // grows the index
        case 6: return "h: next h";
        case 7: return next(2) ? "repend h [w length? h]" : "h: repend h [w 2]";   // its answer at its head
        default: return "repend h [w 1]";
        }
    }
    std::string program() {
        std::string p = "w: \"key\" x: 5 k: 'kw app: :append h: make hash! " + pick({"[]", "[a 1 \"S\" 2]", "2000"}) + " ";
        for (int n = 1 + (int)next(8); n > 0; n--) p += call() + " ";
        return p + "reduce [index? h head h collect [foreach v reduce [1 'kw 'w \"s\" \"key\" [1 2] 'a \"t\" 2.5 \"k7\" \"k250\" 7 3"
                   " none] [keep index? any [find h v h] keep index? any [find/last head h v h] keep select h v]]]";
    }
};
}

TEST_F(FastPaths, AppendsToHashesFindAsTheBodies) {
    uint64_t seeds = outcome_seeds("FAST_SEEDS", 600);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        HashGenerator gen(seed);
        expect_same(gen.program(), seed % 50 == 0);
        if (HasFailure()) return;
    }
}
