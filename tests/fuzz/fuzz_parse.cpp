// parse with generated rules over generated strings and blocks: any rule either matches,
// fails or raises, in bounded time (a repetition of a rule that consumes nothing meets its
// count at once). Rules that move the position back (to 2, :mark) are left out: with them a
// repetition may cycle for ever, as the program asked; code in rules counts its runs and
// stops the parse after a few thousand. Relies on fuzz_support.h.
#include "fuzz_support.h"

namespace {

const char* const string_rules[] = {
    "skip", "end", "\"a\"", "\"ab\"", "\"\"", "#\"a\"", "#\"b\"", "none", "[]", "#", "fz-digit",
    "to \"b\"", "thru \"b\"", "to #\"a\"", "thru #\"1\"", "to end", "thru end", "to 2147483647",
    "thru 2147483647", "integer!", "copy fz-x", "fz-mark:", "break",
    "(fz-step)", "(fz-step clear fz-input)", "(fz-step remove fz-input)", "some", "any", "opt", "0", "1",
    "2", "-1", "2147483647", "1 2147483647", "2147483647 2147483647", "|", "<a>", "%a", "set fz-x",
    "into", "(fz-step fz-mark: none)",
};

const char* const block_rules[] = {
    "skip", "end", "'a", "'b", "1", "\"x\"", "none", "[]", "word!", "integer!", "block!", "string!",
    "any-type!", "series!", "number!", "to 'b", "thru 'a", "to 2147483647", "to end", "thru end",
    "to integer!", "into", "copy fz-x", "set fz-x", "fz-mark:", "break", "(fz-step)",
    "(fz-step clear fz-input)", "some", "any", "opt", "0", "2", "-1", "2147483647", "1 2147483647", "|",
    "'a/b", "a/b",
};

const char* const string_inputs[] = {"a", "b", "1", " ", "\n", "ab", "A"};
const char* const block_inputs[] = {"a", "b", "1", "\"x\"", "[a 1]", "(b)", "a/b", "'a", "[]", "none"};

template <size_t N> std::string rules(FuzzInput& in, const char* const (&table)[N], int depth) {
    std::string r = "[";
    for (int n = 0; in.more() && n < 12; n++) {
        uint8_t b = in.byte();
        if (b >= 250 && depth < 6) r += rules(in, table, depth + 1) + " ";
        else if (b >= 240) break;
        else r += std::string(table[b % N]) + " ";
    }
    return r + "]";
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_boot();
    static bool ready = false;
    if (!ready) {
        // code in rules runs as often as the counts ask: a bounded number of steps, then an error
        fuzz_eval("fz-digit: charset \"0123456789\" fz-x: fz-n: fz-mark: fz-input: none "
                  "fz-step: does [fz-n: fz-n + 1 if fz-n > 2000 [make error! \"enough\"]]");
        ready = true;
    }
    FuzzInput in(data, size);
    uint8_t mode = in.byte();
    bool blocks = mode & 1;
    std::string input = blocks ? "[" : "\"";
    for (int n = in.byte() % 12; n > 0; n--) {
        input += blocks ? in.pick(block_inputs) : in.pick(string_inputs);
        if (blocks) input += " ";
    }
    input += blocks ? "]" : "\"";
    std::string rule = blocks ? rules(in, block_rules, 0) : rules(in, string_rules, 0);
    static const char* const refinements[] = {"parse", "parse/all", "parse/case", "parse/all/case"};
    std::string text = "fz-n: 0 fz-mark: none fz-input: copy " + input + " " + refinements[(mode >> 1) % 4] +
                       " fz-input " + rule;
    if (std::getenv("FUZZ_SHOW")) std::fprintf(stderr, "%s\n", text.c_str());
    fuzz_eval(text);
    if (!blocks && (mode & 8)) fuzz_eval("parse fz-input none parse/all fz-input \",b\"");
    return 0;
}
