// A closure whose body makes a function (func spec body) has that step run straight into func's C
// path; against the general step of the same body: generated closures with every kind of spec
// (sound and not), func redefined, copied, given a parameter that no longer takes blocks, its
// helpers redefined, func's frame in use by an outer call, must give the same answers, errors
// (near and where), output, counts and the values func's frame keeps; and from every state of the
// countdowns the stack guard and the polls must run on the same steps, a raising poll stopping
// the run with the same counts.
#include "countdown_support.h"
#include "interp/boot.h"
#include "interp/fast.h"
#include "interp/function.h"
#include "outcome_support.h"

namespace {
struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 23) {}
    std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + next((uint32_t)items.size())); }
    std::string value() { return pick({"1", "2.5", "\"s\"", "[1 2]", "none", "'w", "$3", "#\"c\"", "make error! \"e\"", "7"}); }
    std::string spec() {
        return pick({"[x]", "[x y]", "[]", "[x [integer!]]", "[x [no-such!]]", "[x: 1]", "[x x]", "[/local z]", "[\"doc\" x]",
                     "[[catch] x]", "[[1] x]", "[x [integer! decimal!] /r]", "[:x 'y]"});
    }
    std::string body() {
        return pick({"[x + k]", "[k]", "[reduce [x k]]", "[x / 0]", "[return k]", "[x]", "[[x k]]", "[make error! \"in\"]"});
    }
    std::string call(const char* closure) {
        std::string c = closure;
        switch (next(7)) {
        case 0: return "k [f: " + c + " " + value() + " " + value() + " f " + value() + "] ";
        case 1: return "k [" + c + " " + value() + " " + value() + "] ";
        case 2: return "k [g: func first reduce [[y] " + c + " " + value() + " 1] [y] g 3] ";   // func's frame in use
        case 3: return "k [fs: copy [] loop 3 [append/only fs " + c + " " + value() + " 2] reduce [fs/1 1 fs/3 2 fs/2 3]] ";
        case 5: return "k [g: func [y] first reduce [[y] " + c + " " + value() + " 1] g 3] ";   // in use, past its spec
        case 4: return "k [do " + c + " " + value() + " 1 " + value() + "] ";
        default: return "k [f: " + c + " 5 6 reduce [f 1 f 2]] ";
        }
    }
    std::string program() {
        std::string p = "rs: copy [] k: func [b /local v] [append rs either error? set/any 'v try b [mold disarm :v] "
                        "[either value? 'v [mold/all :v] [\"unset\"]]] f2: :func "
                        "c1: closure [k] [func " + spec() + " " + body() + "] "
                        "c2: closure [k j] [f2 " + spec() + " " + body() + "] "
                        "c3: closure [k] " + pick({"[func [x] [x + k] 1]", "[func [x] [x + k] + 1]", "[func [x]]", "[(func [x] [x])]",
                                                   "[func [x] (reduce [k])]", "[fn [x] [x]]"}) + " ";
        for (int n = 3 + (int)next(6); n > 0; n--) {
            switch (next(16)) {
            case 0: p += pick({"func: func [s b] [reduce [s b]] ", "func: :does ", "func: 1 ", "unset 'func "}); break;
            case 1: p += "func: :f2 "; break;
            case 2: p += "change fourth third :f2 " + pick({"integer!", "block!", "[block! integer!]"}) + " "; break;
            case 3: p += pick({"throw-on-error: func [b] [do b] ", "make: :reduce ", "function!: integer! "}); break;
            case 4: p += "fn: :f2 "; break;
            case 5: p += "insert second :c1 [1] "; break;
            case 6: p += "c1: closure [k] [f2 [x] [x * k]] "; break;
            default: p += call(pick({"c1", "c1", "c2", "c3"}).c_str()); break;
            }
        }
        // What func's own frame holds after its last call.
        return p + "reduce [rs attempt [reduce [get third second second :f2 get fourth second second :f2]]]";
    }
};

struct ClosureFuncSteps : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();
        eval_do_cstring("saved: reduce [:func :throw-on-error :make :function! :does]");
    }
    void TearDown() override { func_made_func_steps(true); }
    Outcome run(const std::string& program, bool direct, bool traced) {
        eval_set_trace_values(false);
        eval_set_trace_calls(false);
        TraceDepth = 0;
        func_made_func_steps(direct);
        Outcome o = outcome_of("set [func throw-on-error make function! does] saved clear change fourth third :func block! "
                               "rs: k: f: g: fs: f2: fn: c1: c2: c3: none ",
                               program, traced, true);
        func_made_func_steps(true);
        return o;
    }
};
}  // namespace

TEST_F(ClosureFuncSteps, GeneratedClosuresMakingFunctionsAnswerAsTheGeneralStep) {
    uint64_t seeds = outcome_seeds("CLOSURE_SEEDS", 2000) / 2;
    int errors = 0;
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        std::string program = gen.program();
        bool traced = seed % 40 == 0;
        Outcome general = run(program, false, traced);
        expect_same_outcome(run(program, true, traced), general, program);
        if (general.text.find("near:") != std::string::npos) errors++;
        if (HasFailure()) return;
    }
    EXPECT_GT(errors, (int)(seeds / 4));   // errors of every kind were compared, near and where too
}

TEST_F(ClosureFuncSteps, FuncStepsLeaveTheCountdownsAsTheGeneralStep) {
    countdown_support::expect_same_countdowns(
        "mold disarm try [adder: closure [k] [func [x] [x + k]] t: 0 repeat i 12 [f: adder i t: t + f 1] t]",
        func_made_func_steps);
}
