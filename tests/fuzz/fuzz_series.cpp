// Series actions with extreme and negative counts and positions on every series kind, also at
// positions left past the tail by a clear and on list positions whose node was removed; each
// either gives a value that molds or raises. (replace/all with the target itself as the new
// value grows it for ever, as asked: the replacement is never the target.) Relies on
// fuzz_support.h.
#include "fuzz_support.h"

namespace {

const char* const kinds[] = {
    "copy \"abcdef\"", "copy #{0102030405}", "copy [a b c d e]", "to paren! [1 2 3]", "to path! [a b c]",
    "make hash! [a 1 b 2 c 3]", "make list! [1 2 3 4]", "copy %a/b/c", "copy http://a.b/c", "copy a@b.c",
    "copy <tag x>", "copy #issue", "make image! 3x2", "make bitset! \"abc\"", "copy \"\"", "copy []",
    "make list! []", "to set-path! [a b]", "to lit-path! [a b]", "make hash! []",
};

const char* const counts[] = {"0", "1", "-1", "2", "-2", "3", "7", "2147483647", "-2147483648",
                              "2147483646", "-2147483647", "1.5", "1E+10", "-1E+10", "fz-s"};

const char* const items[] = {"#\"a\"", "\"xy\"", "[1 2]", "1", "#{FF}", "'a", "none", "fz-s", "[]", "\"\""};

// N a count, V an item; each line one action.
const char* const actions[] = {
    "copy/part fz-s N", "skip fz-s N", "at fz-s N", "pick fz-s N", "poke fz-s N V", "insert/part fz-s V N",
    "insert/dup fz-s V N", "append fz-s V", "change/part fz-s V N", "change/dup fz-s V N", "remove/part fz-s N",
    "clear fz-s", "find/part fz-s V N", "find/skip fz-s V N", "find/last fz-s V", "select/skip fz-s V N",
    "reverse/part fz-s N", "sort/skip fz-s N", "sort/part fz-s N", "sort/reverse fz-s", "head fz-s",
    "tail fz-s", "back fz-s", "next fz-s", "first fz-s", "last fz-s", "length? fz-s", "index? fz-s",
    "tail? fz-s", "trim fz-s", "replace/all fz-s V \"xy\"", "replace fz-s V [1 2]", "mold fz-s", "mold/all fz-s", "form fz-s",
    "copy/deep fz-s", "to block! fz-s", "fz-s/(N)", "unique fz-s", "union fz-s fz-s", "exclude fz-s V",
    "intersect fz-s fz-s", "difference fz-s copy fz-s", "foreach x fz-s [x]", "fz-s = copy fz-s",
    "minimum-of fz-s", "maximum-of/skip fz-s N", "random/only fz-s", "fz-s: skip fz-s N",
    "fz-s: at fz-s N", "fz-s: next fz-s", "fz-s: tail fz-s", "fz-s: head fz-s", "clear head fz-s",
    "remove head fz-s", "remove/part head fz-s N", "insert/dup fz-s \"xy\" 2147483647",
    "insert/dup fz-s [1 2] 1073741824", "insert/dup fz-s #\"a\" 100",
    "change/part fz-s V 2147483647", "copy/part fz-s 2147483647", "remove/part fz-s 2147483647",
    "offset? fz-s head fz-s", "skip head fz-s N", "fz-s/1: V", "swap fz-s next fz-s", "take fz-s",
};

std::string fill(const char* action, FuzzInput& in) {
    std::string s;
    for (const char* p = action; *p; p++) {
        if (*p == 'N' && (p[1] == ' ' || p[1] == ')' || !p[1])) s += in.pick(counts);
        else if (*p == 'V' && (p[1] == ' ' || !p[1])) s += in.pick(items);
        else s += *p;
    }
    return s;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_boot();
    FuzzInput in(data, size);
    std::string start = std::string("fz-s: ") + in.pick(kinds);
    uint8_t place = in.byte();
    if (place & 1) start += " fz-s: skip fz-s 2";
    if (place & 2) start += " clear head fz-s";   // the position is left past the tail
    fuzz_eval(start);
    for (int n = 0; in.more() && n < 16; n++) {
        // a series appended to itself doubles: stop before it grows past what a run can mold
        // (and removing from a hash of many equal values takes time growing with the square)
        Cell big;
        if (fuzz_eval("attempt [10000 < length? head fz-s]", &big) && val_is(&big, T_LOGIC) && val_logic(&big)) break;
        std::string text = fill(in.pick(actions), in);
        Cell r;
        if (std::getenv("FUZZ_SHOW")) std::fprintf(stderr, "%s\n", text.c_str());
        if (!fuzz_eval(text, &r)) continue;
        std::string out;
        fuzz_mold(&r, false, &out);
        fuzz_mold(&r, true, &out);
        fuzz_mold(&r, false, &out, nullptr, true);
    }
    return 0;
}
