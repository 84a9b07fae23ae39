// The parse dialect run through the evaluator: split mode, the rule dialect over strings and
// blocks, marks, copy and set, repetition, alternatives, break and the catch point, the nesting
// limit and tracing. Each case is source text and the molded value it gives (or the error code).
// The core alone has no base definitions (func): returns through parse are in the script tests.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "interp/host.h"
#include "interp/boot.h"
#include "interp/debug.h"
#include "interp/eval.h"
#include "interp/load.h"
#include "interp/mold.h"

namespace {

// Boots the core before each test, since GoogleTest builds a fresh fixture for every TEST_F.
// Nothing is booted again between the rows of one table, so rows that count in `n` set it back to
// 0 themselves.
class Parse : public ::testing::Test {
protected:
    void SetUp() override { boot_core_init(); }
};

// The molded result of evaluating text, or "error <code>".
std::string run(const std::string& text) {
    // Each cell is read on one path: `error` when err_try gives false, `result` when it gives
    // true.
    Cell error, result;
    bool ok = err_try([&] {
        Cell block = *load_source(text.data(), text.size());
        // The loaded block is held just by this local, so it is registered with the collector
        // before evaluation starts to allocate.
        gc_protect_value(&block);
        result = *eval_do_global(val_series(&block), 0);
        gc_unprotect(1);
    }, &error);
    // Turning a raised error into text lets a row expect a failure in the same way as a value:
    // `parse {ab} [1.5]` has to give "error 305".
    if (!ok) return "error " + std::to_string(err_code(&error));
    gc_protect_value(&result);
    // Molding can allocate, hence the protection of `result` around it. The bytes of `m` are
    // copied out by length right after, before more interpreter work could reclaim them.
    Series* m = mold_value(&result, nullptr, nullptr);
    gc_unprotect(1);
    return std::string((const char*)m->data, m->tail);
}

// `expected` is compared with the molded text character for character, so a string result carries
// its quotes: `"ab"`, not `ab`.
struct Case { const char* source; const char* expected; };

// Runs the rows in order. EXPECT_EQ lets the later rows run after a mismatch, and the streamed
// source tells which row failed.
void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(run(cases[i].source), cases[i].expected) << cases[i].source;
}
// A macro because the row count comes from sizeof, which needs the array itself; passed to
// `check`, the array has already decayed to a pointer.
#define CHECK_TABLE(t) check(t, sizeof t / sizeof t[0])

// At namespace scope because `capture` has no parameter that could carry a destination.
std::string captured;
// Appends by length, so the bytes need no terminator. Lines are cut apart later in `traced`, which
// makes it irrelevant how the output is divided among calls.
void capture(const char* bytes, uint64_t len) { captured.append(bytes, len); }

}  // namespace

// Without /all, whitespace cuts as well as commas and semicolons, and a comma with the space after
// it is one cut: `{a, b;c}` gives three fields, not four. With /all just the given delimiters cut,
// so `{ a , b }` keeps its spaces. Two commas in a row give an empty field, but one at the end
// adds none.
TEST_F(Parse, SplitModeCutsAtDelimitersQuotesAndWhitespace) {
    // A quoted field may hold delimiters, and a quote left open runs to the end of the input.
    // Splitting starts at the series position: `next {a,b}` begins on the comma, so its first
    // field is empty.
    const Case cases[] = {
        {"parse {a,b} none", R"(["a" "b"])"},
        {"parse {a b} none", R"(["a" "b"])"},
        {"parse {a, b;c} none", R"(["a" "b" "c"])"},
        {"parse {a,,b} none", R"(["a" "" "b"])"},
        {"parse/all {a,,b} {,}", R"(["a" "" "b"])"},
        {"parse {a,b,} none", R"(["a" "b"])"},
        {"parse/all {a b} {,}", R"(["a b"])"},
        {"parse/all { a , b } {,}", R"([" a " " b "])"},
        {"parse {x:y:z} {:}", R"(["x" "y" "z"])"},
        {"parse {\"a b\",c} none", R"(["a b" "c"])"},
        {"parse {\"a,b\" , \"c} none", R"(["a,b" "c"])"},
        {"parse {  } none", "[]"},
        {"parse {} none", "[]"},
        {"parse {a^/b} none", R"(["a" "b"])"},
        {"parse next {a,b} none", R"(["" "b"])"},
        {"parse [a b] none", "error 304"},
    };
    CHECK_TABLE(cases);
}

// The result is true when the rules match and also use up the input, which is why `{ab}` against
// `[{a}]` gives false. Text and char rules ignore case unless /case is used.
TEST_F(Parse, StringRulesMatchLiteralsAndSkipSpacesUnlessAll) {
    // A binary rule compares bytes: 41 and 42 match `AB`, not the text `#{4142}`. `integer!` reads
    // digits, taking 12 from `{12ab}`, while `string!` simply fails to match. Rules with no
    // meaning on text, such as `set`, `into`, a url or a decimal, raise 305 instead of failing.
    const Case cases[] = {
        {"parse {a b} [{a} {b}]", "true"},
        {"parse/all {a b} [{a} {b}]", "false"},
        {"parse {a^/b} [{a} {b}]", "false"},   // line breaks are not skipped
        {"parse {abc} [{ABC}]", "true"},
        {"parse/case {abc} [{ABC}]", "false"},
        {"parse {abc} [#\"A\" #\"b\" #\"C\"]", "true"},
        {"parse/case {abc} [#\"A\" #\"b\" #\"c\"]", "false"},
        {"parse {ab} [{a}]", "false"},
        {"parse {abc} [{a} {} {bc}]", "true"},
        {"parse {<b>x} [<b> {x}]", "true"},
        {"parse {a@b.c} [a@b.c]", "true"},
        {"parse {#{4142}} [#{4142}]", "false"},
        {"parse {AB} [#{4142}]", "true"},
        {"parse {abc} [skip skip skip]", "true"},
        {"parse {ab} [skip skip skip]", "false"},
        {"parse {ab} [skip skip end]", "true"},
        {"parse {} [end]", "true"},
        {"parse {12ab} [integer! {ab}]", "true"},
        {"parse {ab} [integer! {ab}]", "false"},
        {"parse {ab} [string! {ab}]", "false"},
        {"parse {ab} [none {ab} none]", "true"},
        {"parse {ab} [http://x]", "error 305"},
        {"parse {ab} [set x skip]", "error 305"},
        {"parse {ab} [into [skip]]", "error 305"},
        {"parse {ab} [1.5]", "error 305"},
        {"parse next {xab} [{ab}]", "true"},
    };
    CHECK_TABLE(cases);
}

// `to` stops in front of what it finds and `thru` goes past it. At the end there is nothing to go
// past, so `to end` matches and `thru end` does not.
TEST_F(Parse, ToAndThruFindCharsTextPositionsAndTheEnd) {
    // An integer is a position counted from 1: in `{abcd}`, `to 3` leaves `cd` and `thru 3` leaves
    // `d`. A position beyond the end stops at the end and still matches, as `to 99` does.
    const Case cases[] = {
        {"parse {abc} [{a} to {c} {c}]", "true"},
        {"parse {abc} [thru {b} {c}]", "true"},
        {"parse {abc} [thru end]", "false"},
        {"parse {abc} [to end]", "true"},
        {"parse {abc} [to {x}]", "false"},
        {"parse {abC} [to #\"c\" skip]", "true"},
        {"parse/case {abC} [to #\"c\" skip]", "false"},
        {"parse {aBCd} [thru {bc} {d}]", "true"},
        {"parse/case {aBCd} [thru {bc} {d}]", "false"},
        {"parse {a<b>c} [thru <b> {c}]", "true"},
        {"parse {abcd} [to 3 {cd}]", "true"},
        {"parse {abcd} [thru 3 {d}]", "true"},
        {"parse {abcd} [to 99]", "true"},
        {"parse {abcd} [to 1.5]", "error 305"},
        {"parse {abc} [copy x to {c} skip] x", R"("ab")"},
        {"parse {abc} [copy x thru {b} skip] x", R"("ab")"},
        {"parse {abc} [thru {} {abc}]", "true"},
    };
    CHECK_TABLE(cases);
}

// One count is exact and two are a range. `2 {a}` on `{aaa}` leaves one `a` over, so parse gives
// false, while `2 3 {a}` takes all three. A word may stand for the count or for the rule.
TEST_F(Parse, RepetitionCountsRangesAndAlternatives) {
    // The stop on a match that does not move applies to `any` and `some`: `any [(n: n + 1)]` runs
    // its paren once, whereas the fixed count in `3 [(n: n + 1)]` is carried out in full. In `some
    // [to {b}] skip` the second pass stays on `b`, which ends the loop and leaves `b` for `skip`.
    const Case cases[] = {
        {"parse {aaa} [some {a}]", "true"},
        {"parse {aaa} [3 {a}]", "true"},
        {"parse {aaa} [2 {a}]", "false"},
        {"parse {aaa} [1 2 {a}]", "false"},
        {"parse {aaa} [2 3 {a}]", "true"},
        {"parse {aaa} [4 {a}]", "false"},
        {"parse {aaa} [0 0 {x} 3 {a}]", "true"},
        {"parse {} [some {a}]", "false"},
        {"parse {} [any {a}]", "true"},
        {"parse {b} [opt {a} {b}]", "true"},
        {"parse {ab} [opt {a} {b}]", "true"},
        {"parse {ab} [{x} | {a} {b}]", "true"},
        {"parse {ab} [{a} {x} | {a} {b}]", "true"},   // back to the block's start
        {"parse {ab} [{x} | {y}]", "false"},
        {"parse {abab} [some [{a} {b}]]", "true"},
        {"parse {aab} [some [{a} | {b}]]", "true"},
        {"n: 2 parse {aa} [n {a}]", "true"},
        {"r: [{a} {b}] parse {abab} [2 r]", "true"},
        {"parse {a  a a} [some {a}]", "true"},
        // a rule that matches without moving ends its repetition
        {"parse {ab} [any none {ab}]", "true"},
        {"parse {ab} [some [to {b}] skip]", "true"},
        {"n: 0 parse {} [any [(n: n + 1)]] n", "1"},
        {"n: 0 parse {} [3 [(n: n + 1)]] n", "3"},
        {"parse {aa} [some]", "error 305"},
    };
    CHECK_TABLE(cases);
}

// `m:` stores the current input position and `:m` moves back to it; a word that holds no position
// in the parsed series raises 305.
TEST_F(Parse, MarksCopyAndSet) {
    // `copy` gives a series of the input's own type, and none when the rule matched without taking
    // anything. Spaces skipped before the match are left out: `{a  bc}` yields "b". `set` takes
    // the single value instead of a block around it.
    const Case cases[] = {
        {"parse {abc} [skip m: to end] m", R"("bc")"},
        {"parse {abc} [skip m: skip :m {bc}]", "true"},
        {"s: {abc} parse s [m: skip :m {abc}]", "true"},
        {"parse {abc} [:s]", "error 305"},
        {"parse {abc} [copy x 2 skip {c}] x", R"("ab")"},
        {"parse {abc} [copy x opt {z} {abc}] x", "none"},
        {"parse {abc} [copy x [{a} | {b}] to end] x", R"("a")"},
        {"parse {a  bc} [{a} copy x {b} {c}] x", R"("b")"},
        {"parse #{414243} [copy x 2 skip skip] x", "#{4142}"},
        {"parse [a 1 b] [skip copy x 2 skip] x", "[1 b]"},
        {"parse [a 1 b] [skip set x integer! skip] x", "1"},
        {"parse [a 1 b] [set x opt string! to end] x", "none"},
        {"parse {abc} [copy 5 skip]", "error 305"},
        {"y: 1 protect 'y parse {abc} [copy y skip]", "error 325"},
    };
    CHECK_TABLE(cases);
}

// A plain word is looked up and its value used as the rule, so an unset one raises 300; matching
// the word itself needs `'a`. `into` enters a block, paren or path, and its rule must use up that
// inner series: `[[1 2]]` fails against one `integer!`.
TEST_F(Parse, BlockRulesMatchDatatypesWordsAndNestedBlocks) {
    const Case cases[] = {
        {"parse [a 1 {x}] [word! integer! string!]", "true"},
        {"parse [a b] ['a 'b]", "true"},
        {"parse [a b] ['a 'c]", "false"},
        {"unset [p q] parse [a b] [p q]", "error 300"},
        {"parse [[1]] [into [integer!]]", "true"},
        {"parse [1] [into [integer!]]", "false"},
        {"parse [[1 2]] [into [integer!]]", "false"},
        {"parse [(1) a/b] [into [integer!] into [word! word!]]", "true"},
        {"parse [1] [into integer!]", "error 305"},
        {"parse [1 2.5 a] [some number! word!]", "true"},
        {"parse [1 2 3] [skip to end]", "true"},
        {"parse [1 2 3] [thru 2 skip]", "true"},
        {"parse [1 2 3] [to 3 skip]", "true"},
        {"parse [a b c] [to 'c skip]", "true"},
        {"parse [a b c] [thru 'b 'c]", "true"},
        {"parse [a 1 b] [to integer! integer! 'b]", "true"},
        {"parse [] [end]", "true"},
        {"parse [a] [none 'a none]", "true"},
        {"parse [a b] ['b | 'a 'b]", "true"},
        {"parse [a b] [skip | 'a 'b]", "false"},   // the first alternative matched: no other is tried
    };
    CHECK_TABLE(cases);
}

// Values must agree in datatype as well as content: the string `{y}` does not find the word `y`. A
// path written `'a/b` matches as one value.
TEST_F(Parse, BlockRulesCompareValues) {
    const Case cases[] = {
        {"parse [1 {x} #\"a\"] [1 {X} #\"A\"]", "false"},   // 1 here is a count
        {"parse [{x} #\"a\"] [{X} #\"A\"]", "true"},
        {"parse/case [{x}] [{X}]", "false"},
        {"parse [a/b c] ['a/b 'c]", "true"},
        {"parse [x y] [to {y} skip]", "false"},
        {"parse [{x} {y}] [thru {Y}]", "true"},
    };
    CHECK_TABLE(cases);
}

// `break` as a rule leaves the enclosing repetition, but inside a paren it is ordinary code and
// leaves the surrounding `loop`. Throws and errors from parens pass out through parse as well. A
// paren may even clear the input: the position, by then beyond the tail, counts as the end.
TEST_F(Parse, BreakReturnAndParensReachTheirTakers) {
    const Case cases[] = {
        {"parse {aaab} [any [{a} | break] {b}]", "true"},
        {"parse {ab} [{a} break {x}]", "false"},   // ends the block where it stands
        {"n: 0 parse {aaa} [some [{a} (n: n + 1) break] to end] n", "1"},
        {"loop 3 [parse {ab} [(break)]] 5", "5"},
        {"catch [parse {ab} [(throw 9)]]", "9"},
        {"parse {ab} [(1 / 0)]", "error 400"},
        {"s: {abc} parse s [skip skip (clear s) end]", "true"},
        {"parse {ab} [x: (x: 1) to end]", "true"},
    };
    CHECK_TABLE(cases);
}

TEST_F(Parse, RuleBlocksNestedBeyondTheLimitRaiseLimitHit) {
    // Builds a rule wrapped in the given number of blocks; two give `parse {a} [[{a}]]`.
    auto nested = [](int blocks) {
        std::string rule;
        for (int i = 0; i < blocks; i++) rule += "[";
        rule += "{a}";
        for (int i = 0; i < blocks; i++) rule += "]";
        return "parse {a} " + rule;
    };
    EXPECT_EQ(run(nested(512)), "true");
    // One block more than the deepest nesting accepted.
    EXPECT_EQ(run(nested(513)), "error 330");
    // a rule that refers to itself nests too
    EXPECT_EQ(run("r: [{a} r | end] parse {" + std::string(100, 'a') + "} r"), "true");
    // Each `a` enters `r` once more from inside `r`, so 600 of them pass the limit of 512, while
    // the 100 above stay below it.
    EXPECT_EQ(run("r: [{a} r | end] parse {" + std::string(600, 'a') + "} r"), "error 330");
}

TEST_F(Parse, TracingShowsMatchInputAndRecover) {
    // Evaluates source with tracing on and returns parse's trace lines, each closed by `|`.
    auto traced = [](const std::string& source) {
        captured.clear();
        // Host is global, so the writer is saved here and put back below; otherwise later output
        // would keep going to `captured`.
        auto saved = Host.write_output;
        Host.write_output = capture;
        eval_set_trace_values(true);
        Cell error;
        Cell block = *load_source(source.data(), source.size());
        // Protected outside err_try, so that the matching gc_unprotect is reached whether or not
        // the evaluation raises.
        gc_protect_value(&block);
        err_try([&] {
            eval_set_trace_values(true);
            eval_do_global(val_series(&block), 0);
        }, &error);
        // Tracing goes off before the real writer returns, so no trace line reaches it.
        eval_set_trace_values(false);
        gc_unprotect(1);
        Host.write_output = saved;
        std::string lines;
        size_t at = 0;
        // A last line without a newline counts too: `end` becomes the size, and `at` then passes
        // it and ends the loop.
        while (at < captured.size()) {   // keep parse's own lines
            size_t end = captured.find('\n', at);
            if (end == std::string::npos) end = captured.size();
            std::string line = captured.substr(at, end - at);
            // rfind from position 0 can match at the start alone, so a zero result means that the
            // line begins with the prefix.
            if (!line.rfind("Match:", 0) || !line.rfind("Input:", 0) || !line.rfind("Recover:", 0)) lines += line + "|";
            at = end + 1;
        }
        return lines;
    };
    // `{x}` fails at `ab`, Recover shows the alternative that is tried next, and the input is back
    // at `ab` for it. `skip` adds no line of its own.
    EXPECT_EQ(traced("parse {ab} [{x} | {a} skip]"), "Match: \"x\"|Input: ab|Recover: [\"a\" skip]|Match: \"a\"|Input: ab|");
    EXPECT_EQ(traced("parse [1 two] [integer! word!]"),
              "Match: integer!|Input: 1 two|Match: word!|Input: two|");
    std::string long_text(100, 'x');
    std::string shown = traced("parse {" + long_text + "} [{y}]");
    // The input shown is cut to 60 characters, here from 100.
    EXPECT_EQ(shown, "Match: \"y\"|Input: " + std::string(60, 'x') + "|");
}
