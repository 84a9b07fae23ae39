// Two shortcuts of the general evaluator against the ways they stand for, on generated programs:
// form and mold called with their arguments in cells of the call's (no frame of their own)
// against the call with a frame, and a block's values formed straight onto a string's tail by
// append, repend, join and rejoin against forming them apart first. Both ways must give the same
// answers, errors (near and where), output, counts of stats/evals and countdown steps.
#include "interp/boot.h"
#include "interp/fast.h"
#include "interp/function.h"
#include "interp/series_actions.h"
#include "outcome_support.h"

namespace {
struct Generator : Choices {
    explicit Generator(uint64_t seed, uint64_t salt) : Choices(seed, salt) {}
    std::string pick(std::initializer_list<const char*> items) { return *(items.begin() + next((uint32_t)items.size())); }
    // Values of every kind form and mold meet, and arguments that are errors, throws, unset,
    // missing or that redefine the native's word while they are evaluated.
    std::string value(int depth) {
        switch (depth > 0 ? next(14) : next(9)) {
        case 0: return pick({"1", "-7", "2.5", "$3", "#\"c\"", "1.2.3", "10:00", "1-Jan-2000", "3x4", "true", "none"});
        case 1: return pick({"\"abc\"", "\"\"", "s", "next s", "tail s", "%file", "<tag>", "#{0102}", "http://x.y"});
        case 2: return pick({"[1 \"a\" b]", "[]", "blk", "next blk", "[[1] [2 [3]]]", "'w", "first [x:]", "/ref"});
        case 3: return pick({"o", "make object! [a: 1]", "integer!", ":f", ":form", "make hash! [1 2]"});
        case 4: return pick({"make error! \"e\"", "(throw 't)", "print \"p\"", "()", "(form: :mold 1)", "(mold: :form 2)"});
        case 5: return "form " + value(depth - 1);
        case 6: return "mold " + value(depth - 1);
        case 7: return "f " + value(depth - 1);
        case 8: return pick({"k", "(s: copy \"zz\" s)", "(clear blk 4)", "(1 + 2)"});
        case 9: return "reduce [" + value(depth - 1) + " " + value(depth - 1) + "]";
        case 10: return "(" + value(depth - 1) + ")";
        case 11: return "g " + value(depth - 1);
        case 12: return pick({"mold/only ", "mold/all ", "form/none ", "mold/flat "}) + value(depth - 1);
        default: return "either k [" + value(depth - 1) + "] [" + value(depth - 1) + "]";
        }
    }
    std::string program() {
        std::string p = "s: copy \"str\" blk: copy [1 2 3] o: make object! [n: 1 t: \"x\"] k: 0 "
                        "f: func [v [any-type!]] [form get/any 'v] g: func [v] [mold :v] rs: copy [] "
                        "keep: func [v [any-type!]] [append/only rs either value? 'v [:v] ['unset]] ";
        switch (next(8)) {
        case 0: p += "form: :mold "; break;
        case 1: p += "form: func [v] [v] "; break;
        case 2: p += "k: true "; break;
        default: break;
        }
        for (int n = 1 + (int)next(4); n > 0; n--) {
            switch (next(6)) {
            case 0: p += "keep catch [" + value(2) + "] "; break;
            case 1: p += "keep attempt [" + value(2) + "] "; break;
            case 2: p += "keep " + pick({"form", "mold"}) + " "; break;   // its argument missing
            default: p += "keep " + value(2) + " "; break;
            }
        }
        return p + "reduce [rs s blk]";
    }
    // Strings grown at their tail by a block of values: scalars, other strings, the string
    // itself, nested blocks, objects and values that raise while they are reduced.
    std::string item() {
        return pick({"1", "-2", "2.5", "$1.5", "#\"q\"", "1.2.3", "3x4", "none", "true", "\"ab\"", "\"\"", "t",
                     "next t", "s", "tail s", "<b>", "%f", "#{41}", "[1 [2]]", "o", "'w", "integer!", "1:02",
                     "(copy \"cc\")", "(make error! \"e\")", "(s)", "(append s \"!\")", "(throw 'x)", "k", "b", "h",
                     "(append b 1)", "(make error! \"f\")", "print \"p\"", "unset 'k"});
    }
    std::string block() {
        std::string b = "[";
        for (int n = (int)next(5); n > 0; n--) b += item() + " ";
        return b + "]";
    }
    std::string target() {
        return pick({"s", "t", "copy \"\"", "tail s", "next s", "%p", "<t>", "#{00}", "next t", "b", "next b", "tail b",
                     "h", "copy []", "[]", "b2", "blk"});
    }
    std::string growth() {
        switch (next(9)) {
        case 0: return "append " + target() + " " + block();
        case 1: return "append " + target() + " " + item();
        case 2: {
            std::string t = target();
            return "append/only " + t + " " + (next(2) ? pick({"b", "blk", "h", "s", "[1 [2]]"}) : item());
        }
        case 3: return "repend " + target() + " " + block();
        case 4: return "join " + target() + " " + block();
        case 5: case 6: return "rejoin " + block();
        case 7: return "append " + target() + " reduce " + block();
        default: return "insert tail " + target() + " " + block();
        }
    }
    std::string growths() {
        std::string p = "s: copy \"abc\" t: copy \"xyz\" b: copy [] k: 7 o: make object! [a: 1] rs: copy [] "
                        "h: make hash! [1 2] b2: make block! 1 blk: [x y] ";
        if (next(10) == 0) p += "append: func [a b] [b] ";
        for (int n = 1 + (int)next(4); n > 0; n--) p += "append/only rs " + pick({"do ", "attempt ", "catch "}) + "[" + growth() + "] ";
        return p + "reduce [rs s t b h b2 blk select h 1 find h k]";
    }
};

struct FuncLightNatives : ::testing::Test {
    void SetUp() override {
        boot_core_init();
        boot_base_init();
        fast_init();
        eval_do_cstring("saved: reduce [:form :mold :append]");
    }
    void TearDown() override {
        func_light_natives(true);
        series_tail_direct(true);
    }
    Outcome run(const std::string& program, bool light, bool onto, bool traced) {
        eval_set_trace_values(false);
        eval_set_trace_calls(false);
        TraceDepth = 0;
        func_light_natives(light);
        series_tail_direct(onto);
        Outcome o = outcome_of("set [form mold append] saved rs: keep: s: t: b: b2: h: blk: o: k: f: g: none ", program, traced, true);
        func_light_natives(true);
        series_tail_direct(true);
        return o;
    }
};
}  // namespace

TEST_F(FuncLightNatives, FormAndMoldAnswerAsWithFrames) {
    int errors = 0, texts = 0;
    uint64_t seeds = outcome_seeds("LIGHT_SEEDS", 1500);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed, 41);
        std::string program = gen.program();
        bool traced = seed % 25 == 0;
        Outcome framed = run(program, false, true, traced);
        expect_same_outcome(run(program, true, true, traced), framed, program);
        if (framed.text.find("make object!") != std::string::npos) errors++;
        else texts++;
        if (HasFailure()) return;
    }
    // Both errors and answers are common among the programs.
    EXPECT_GT(errors, (int)(seeds / 12));
    EXPECT_GT(texts, (int)(seeds / 12));
}

TEST_F(FuncLightNatives, SeriesFormedOntoTailAsFormedApart) {
    int errors = 0, grown = 0;
    uint64_t seeds = outcome_seeds("LIGHT_SEEDS", 1500);
    for (uint64_t seed = 1; seed <= seeds; seed++) {
        Generator gen(seed, 43);
        std::string program = gen.growths();
        bool traced = seed % 25 == 0;
        Outcome apart = run(program, true, false, traced);
        expect_same_outcome(run(program, true, true, traced), apart, program);
        if (apart.text.find("make object!") != std::string::npos) errors++;
        else grown++;
        if (HasFailure()) return;
    }
    EXPECT_GT(errors, (int)(seeds / 20));
    EXPECT_GT(grown, (int)(seeds / 12));
}
