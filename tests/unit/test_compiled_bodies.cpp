// Compiled function bodies against the general evaluator: generated functions, called often
// enough to be compiled, with a redefinition at every point a compiled step relies on (an
// operator, either and if, the callee, a callee's arity, a word's datatype, the body's own cells)
// between the calls and inside the bodies. Both ways must give the same answers, errors (near and
// where), output, counts of stats/evals and countdown steps; the compiled runs are in verify mode,
// so a step whose cells changed without its body being tainted stops the test; then unchecked.
#include "interp/boot.h"
#include "interp/compiled.h"
#include "interp/context.h"
#include "interp/fast.h"
#include "countdown_support.h"
#include "outcome_support.h"

namespace {

struct Generator : Choices {
    explicit Generator(uint64_t seed) : Choices(seed, 7) {}
    std::string integer() {
        static const char* values[] = {"0", "1", "2", "3", "-1", "7", "100", "2147483647"};
        return values[next(next(8) ? 7 : 8)];
    }
    std::string op() {
        static const char* ops[] = {"+", "-", "*"};
        return ops[next(3)];
    }
    std::string comparison() {
        static const char* ops[] = {"<", ">", "=", "<>"};
        return ops[next(4)];
    }
    // Words the bodies read: arguments, globals that the redefinitions change, a call of h, the
    // control natives with literal blocks, and rarely a word or block that no operator takes.
    std::string term(int depth) {
        switch (depth > 0 ? next(16) : next(7)) {
        case 0: case 1: return integer();
        case 2: case 3: return "x";
        case 4: return "a";
        case 5: return "b";
        case 6: return next(8) ? "b" : "k";
        case 7: case 8: return "(" + expr(depth - 1) + ")";
        case 9: case 10: return "(h " + term(depth - 1) + ")";
        case 11: case 12: return "(" + control(depth - 1) + ")";
        case 13: return "(h " + term(depth - 1) + ")";
        case 14: return "(g " + term(depth - 1) + " " + term(depth - 1) + ")";
        default: return next(4) ? "a" : "blk";
        }
    }
    std::string expr(int depth) {
        std::string e = term(depth);
        for (uint32_t n = next(3); n > 0; n--) e += " " + op() + " " + term(depth);
        return e;
    }
    std::string condition(int depth) { return expr(depth) + " " + comparison() + " " + term(depth); }
    std::string block(int depth) {
        std::string b = "[";
        for (uint32_t n = 1 + next(2); n > 0; n--) b += statement(depth) + " ";
        return b + "]";
    }
    // A redefinition at a guard point; inside a body it happens while compiled steps run.
    std::string redefinition() {
        switch (next(20)) {
        case 0: return "set '+ :-";
        case 1: return "set '+ :plus";
        case 2: return "set 'either func [c t f] [saved-either c :t :f]";
        case 3: return "set 'either :saved-either";
        case 4: return "set 'if func [c t] [saved-if c :t]";
        case 5: return "set 'if :saved-if";
        case 6: return "set 'h func [p q] [p]";
        case 7: return "set 'h func [p] [p + 1]";
        case 8: return "set 'a func [] [5]";
        case 9: return "set 'a 3";
        case 10: return "set 'k 1.5";
        case 11: return "change second :f [a]";
        case 14: return "change second :f [(a)]";
        case 15: return "change at second :f 2 [(b)]";
        case 16: return "change at second :f 3 [k]";
        case 12: return "set 'g func [x y] [x - y]";
        case 17: return "set 't func [p] [p - 1]";
        case 18: return "set 'unless func [c b] [either c [none] b]";
        case 19: return "set 'b 2";
        default: return "set 'k 4";
        }
    }
    std::string control(int depth) {
        return "either " + condition(depth) + " " + block(depth) + " " + block(depth);
    }
    // Calls and control natives stand as whole steps here, or in parens inside expressions; t
    // has a typed spec (a call the compiled plain call does not take), b: sets a word the bodies
    // read as an operand.
    std::string statement(int depth) {
        switch (next(13)) {
        case 0: return redefinition();
        case 1: return "a: " + expr(depth);
        case 2: return control(depth);
        case 3: return "if " + condition(depth) + " " + block(depth);
        case 4: return "h " + expr(depth);
        case 5: return "g " + term(depth) + " " + term(depth);
        case 10: return "unless " + condition(depth) + " " + block(depth);
        case 11: return "t " + term(depth);
        case 12: return "b: " + term(depth) + " " + op() + " " + term(0);
        default: return expr(depth);
        }
    }
    std::string body(int depth) {
        std::string b = "[";
        for (uint32_t n = 1 + next(3); n > 0; n--) b += statement(depth) + " ";
        return b + "]";
    }
    // g's body calls no g, so that no program recurses without end.
    std::string leaf(int depth) {
        std::string b = body(depth);
        for (size_t at = b.find("g "); at != std::string::npos; at = b.find("g ", at)) b.replace(at, 1, "h");
        return b;
    }
    std::string program() {
        std::string p = "plus: :+ saved-either: :either saved-if: :if saved-unless: :unless a: 1 b: 2 k: 4 blk: [a + 1]"
                        " h: func [p] [p + 1] t: func [p [integer! decimal!]] [p * 2]"
                        " f: func [x] " + body(2) +
                        " g: func [x y] " + leaf(2) +
                        " r: copy [] loop 4 [append/only r reduce [f " + integer() + " g " + integer() + " " +
                        integer() + "] " + redefinition() + "] r";
        return p;
    }
};

// What the generated redefinitions change, put back after each program.
const char* Restore = "set '+ :plus set 'either :saved-either set 'if :saved-if set 'unless :saved-unless";

struct CompiledBodies : ::testing::Test {
    int stage = 0;
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();
        // As once start-up code runs: bodies are noted and compiled from then on.
        stage = BootStage;
        BootStage = 3;
    }
    void TearDown() override {
        cmp_set_mode(CMP_ON);
        BootStage = stage;
    }

    Outcome run(const std::string& program, uint8_t mode) {
        cmp_set_mode(mode);
        Outcome o = outcome_of("", program, false, true);
        eval_molded(Restore);
        cmp_set_mode(CMP_ON);
        return o;
    }
};

}

TEST_F(CompiledBodies, GeneratedBodiesAnswerAsTheGeneralEvaluator) {
    int errors = 0;
    uint64_t seeds = outcome_seeds("COMPILED_SEEDS", 1200);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed);
        std::string program = gen.program();
        Outcome general = run(program, CMP_OFF);
        Outcome compiled = run(program, CMP_VERIFY);
        if (general.text.find("make object!") != std::string::npos) errors++;
        expect_same_outcome(compiled, general, program);
        // Unchecked, the runners take their shortest paths (a block of one step, counts taken
        // as ticks), which verify mode leaves to the block loop.
        expect_same_outcome(run(program, CMP_ON), general, program);
        if (HasFailure()) return;
    }
    EXPECT_GT(errors, (int)(seeds / 10));
    EXPECT_LT(errors, (int)(seeds * 9 / 10));
}

// A body that its second call compiles keeps its records while it holds, and loses them for good
// once reflection hands it out.
TEST_F(CompiledBodies, ReflectionTaintsTheBodyForGood) {
    cmp_set_mode(CMP_ON);
    EXPECT_EQ(eval_molded("ff: func [x] [x + 1] ff 1 ff 5"), "6");
    Cell* fn = ctx_global_value(sym_intern("ff", 0));
    ASSERT_TRUE(fn && fn->type == T_FUNCTION);
    Series* body = fn->p.fn.body;
    EXPECT_TRUE(cmp_body_compiled(body));
    EXPECT_TRUE(cmp_body_valid(body));
    EXPECT_EQ(eval_molded("change next second :ff [-] ff 5"), "4");
    EXPECT_FALSE(cmp_body_valid(body));
    EXPECT_EQ(eval_molded("change next second :ff [*] ff 6"), "6");
}

// Off, no body gets records.
TEST_F(CompiledBodies, TheSwitchTurnsThemOff) {
    cmp_set_mode(CMP_OFF);
    EXPECT_EQ(eval_molded("fo: func [x] [x * 2] fo 1 fo 2 fo 3"), "6");
    Cell* fn = ctx_global_value(sym_intern("fo", 0));
    ASSERT_TRUE(fn && fn->type == T_FUNCTION);
    EXPECT_FALSE(cmp_body_compiled(fn->p.fn.body));
}

// A method whose body is one set-word of an operator step runs straight from its records when no
// tick falls due in it: from every state of the countdowns, the calls must leave them (and the
// polls run) as the general steps do.
TEST_F(CompiledBodies, AMethodOfOneSetWordLeavesTheCountdownsAsTheGeneralSteps) {
    using namespace countdown_support;
    add_poll();
    struct Seen {
        int polls, countdown, to_next_poll;
        std::string answer;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen[2];
    const uint8_t modes[2] = {CMP_OFF, CMP_ON};
    for (int m = 0; m < 2; m++) {
        cmp_set_mode(modes[m]);
        eval_molded("o: make object! [c: 0 step: func [k] [c: c + k]] o/step 1 o/step 1");
        for (uint32_t start = 0; start < 1100; start++) {
            start_after(start);
            Polls = 0;
            Seen s{0, 0, 0, eval_molded("loop 3 [o/step 1] o/c")};
            s.polls = Polls;
            s.countdown = EvalCountdown;
            s.to_next_poll = steps_to_next_poll();
            seen[m].push_back(s);
        }
    }
    Cell* o = ctx_global_value(sym_intern("o", 0));
    ASSERT_TRUE(o && o->type == T_OBJECT);
    for (uint32_t start = 0; start < 1100; start++)
        ASSERT_EQ(seen[1][start], seen[0][start]) << "from " << start << " ticks: countdown " << seen[1][start].countdown
                                                  << " / " << seen[0][start].countdown;
}

// Value tracing, call tracing or the direct forms switched from inside a compiled body, at each
// of its steps and blocks, in the recursion that keeps its arguments on the C stack: from that
// step on the compiled runs must show the trace lines, answers, errors and counts of the general
// run. The script reaches the direct forms through get-env, which this test's host answers by
// switching them.
namespace {
const char* switched_env(const char* name) {
    if (std::strcmp(name, "direct-off") == 0) eval_set_direct(false);
    else if (std::strcmp(name, "direct-on") == 0) eval_set_direct(true);
    return nullptr;
}
}

TEST_F(CompiledBodies, SwitchesTurnedInsideABodyTakeEffectAtTheSameStep) {
    // Where the switch stands: a step of the body, of either chosen block, inside a paren of a
    // call, and as a call's argument.
    const char* bodies[] = {
        "[if n = 3 [SW] either n < 2 [n] [(f n - 1) + (f n - 2)]]",
        "[either n < 2 [if n = 1 [SW] n] [(f n - 1) + (f n - 2)]]",
        "[either n < 2 [n] [if n = 4 [SW] (f n - 1) + (f n - 2)]]",
        "[either n < 2 [n] [(f n - 1) + (if n = 3 [SW] f n - 2)]]",
        "[either n < 2 [n] [(f n - 1) + (f (if n = 2 [SW] n) - 2)]]",
    };
    struct Switch {
        const char* on;
        const char* before;   // the state the run starts in
        const char* after;    // put back when it ends
    } switches[] = {
        {"trace on", "", " trace off"},
        {"trace/function on", "", " trace/function off"},
        {"get-env {direct-off}", "", " get-env {direct-on}"},
        {"get-env {direct-on}", "get-env {direct-off} ", " get-env {direct-on}"},
    };
    auto env = Host.env_get;
    Host.env_get = switched_env;
    for (const char* body : bodies)
        for (const Switch& sw : switches) {
            std::string text = body;
            text.replace(text.find("SW"), 2, sw.on);
            // Twice before, so that the run under test is of compiled records.
            std::string program = std::string("f: func [n] ") + text + " f 2 f 2 " + sw.before +
                                  "r: reduce [f 6 f 5]" + sw.after + " r";
            Outcome general = run(program, CMP_OFF);
            
            ASSERT_TRUE(EvalPlain) << program;
            expect_same_outcome(run(program, CMP_VERIFY), general, program);
            expect_same_outcome(run(program, CMP_ON), general, program);
            EXPECT_NE(general.text.find("["), std::string::npos) << program;
            if (HasFailure()) break;
        }
    Host.env_get = env;
}

// A call of one literal whose callee's body is one set-word takes its steps' counts in one when no
// tick falls due in it, and tick by tick when one does: from every state of the countdowns, in a
// loop of one method call, in bodies calling a method and a function, the calls must run the stack
// guard and the polls on the same steps as the general call, and a poll that raises must stop them
// with the same counts and the same error (its near and where).
namespace {
bool QuickRaiseArmed;
uint64_t QuickRaisedValues, QuickRaisedFunctions;
void quick_raise_once() {
    if (!QuickRaiseArmed) return;
    QuickRaiseArmed = false;
    QuickRaisedValues = EvalValues;
    QuickRaisedFunctions = EvalFunctions;
    err_raise(ERR_STACK_OVERFLOW);
}
}

// From every state of the countdowns, with a counting poll and with a poll that raises once,
// each program must leave what the general run leaves: polls, countdowns, counts, the answer or
// the error (near and where). The setup and warm-up run first, so the programs run compiled.
namespace {
struct TickSeen {
    int polls, countdown, to_next_poll;
    uint64_t values, functions, blocks;
    std::string answer;
    bool operator==(const TickSeen&) const = default;
};
int expect_ticks_as_general(const char* setup, const char* warm, const std::vector<const char*>& programs) {
    using namespace countdown_support;
    add_poll();
    static bool added = false;
    if (!added) eval_add_poll(quick_raise_once);
    added = true;
    int raised = 0;
    for (const char* program : programs)
        for (bool raising : {false, true}) {
            std::vector<TickSeen> seen[2];
            const uint8_t modes[2] = {CMP_OFF, CMP_ON};
            for (int m = 0; m < 2; m++) {
                cmp_set_mode(modes[m]);
                eval_molded(setup);
                eval_molded(warm);
                for (uint32_t start = 0; start < 1100; start++) {
                    start_after(start);
                    Polls = 0;
                    uint64_t v = EvalValues, f = EvalFunctions, b = EvalBlocks;
                    QuickRaisedValues = v;
                    QuickRaisedFunctions = f;
                    QuickRaiseArmed = raising;
                    std::string answer = eval_molded((std::string("mold disarm try [") + program + "]").c_str());
                    QuickRaiseArmed = false;
                    TickSeen s{Polls, EvalCountdown, 0, QuickRaisedValues - v, QuickRaisedFunctions - f, EvalBlocks - b, answer};
                    s.to_next_poll = steps_to_next_poll();
                    seen[m].push_back(s);
                    if (m == 1 && answer.find("stack-overflow") != std::string::npos) raised++;
                }
            }
            for (uint32_t start = 0; start < 1100; start++) {
                EXPECT_EQ(seen[1][start], seen[0][start])
                    << program << " from " << start << " ticks" << (raising ? ", raising" : "") << ": countdown "
                    << seen[1][start].countdown << " / " << seen[0][start].countdown << ", values "
                    << seen[1][start].values << " / " << seen[0][start].values << "\n"
                    << seen[1][start].answer << "\n" << seen[0][start].answer;
                if (seen[1][start] != seen[0][start]) return raised;
            }
        }
    return raised;
}
}

TEST_F(CompiledBodies, CallsOfOneLiteralIntoASetWordBodyTickAsTheGeneralCall) {
    const char* setup =
        "o: make object! [c: 0 step: func [k] [c: c + k] own: func [k] [k: k * 2]] t: 0 dec: func [k] [t: t - k]"
        " m: func [] [o/step 1 o/own 3 dec 2] n: func [x] [dec 1 o/step 2.5 x] ";
    int raised = expect_ticks_as_general(setup, "m m n 1 n 1 loop 2 [o/step 1]",
                                         {"loop 6 [o/step 1] o/c", "loop 4 [m] reduce [o/c t]", "loop 4 [n 1] reduce [o/c t]"});
    EXPECT_GT(raised, 100);   // the poll fell inside the calls, not only around them
}

// A body of one either, if or unless node takes its block's tick and the node's counts in one
// where none falls due, and the node's ticks one by one where one does.
TEST_F(CompiledBodies, BodiesOfOneChoiceTickAsTheGeneralCall) {
    const char* setup =
        "fib: func [n] [either n < 2 [n] [(fib n - 1) + (fib n - 2)]] down: func [n] [if n > 0 [down n - 1]]"
        " up: func [n] [unless n = 0 [1 + up n - 1]] pick-of: func [n] [either n > 2 [n] [n * 10]] ";
    int raised = expect_ticks_as_general(setup, "fib 3 fib 3 down 2 down 2 up 2 up 2 pick-of 1 pick-of 1",
                                         {"fib 7", "reduce [down 9 up 9]", "reduce [pick-of 1 pick-of 5 pick-of 2]"});
    EXPECT_GT(raised, 100);
}
