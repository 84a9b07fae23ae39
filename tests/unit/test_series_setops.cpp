// union, intersect, exclude, unique (and the set part of difference) on blocks, text,
// binaries, hash!, list! and bitsets, with /case and /skip.
#include "interp/setops.h"
#include "test_series_support.h"

namespace {
// Set operations are tested along two paths: script cases evaluate the natives by name through
// run, while the cases for difference and bitsets hand their operands to set_operation and mold
// what it returns.
struct SeriesSetops : SeriesScript {};
}

TEST_F(SeriesSetops, SeriesSets) {
    // The left operand's order leads and the first spelling met is kept, so "Abc" intersected with
    // "aB" gives "Ab". With /skip 2 a record is known by its first value: a 3 repeats a 1 and is
    // dropped whole.
    ScriptCase cases[] = {
        {"union [a b c] [b d]", "[a b c d]"},
        {"union [a a b] [b c c]", "[a b c]"},
        {"intersect [a b c] [c b z]", "[b c]"},
        {"exclude [a b c] [b]", "[a c]"},
        {"unique [a b a c b]", "[a b c]"},
        {"unique [\"A\" \"a\"]", "[\"A\"]"},
        {"unique/case [\"A\" \"a\"]", "[\"A\" \"a\"]"},
        {"union %ab %bc", "\"abc\""},
        {"union #{0102} #{0203}", "#{010203}"},
        {"intersect \"Abc\" \"aB\"", "\"Ab\""},
        {"intersect/case \"Abc\" \"aB\"", "\"\""},
        {"unique/skip [a 1 b 2 a 3] 2", "[a 1 b 2]"},
        {"union/skip [a 1] [a 2 b 3] 2", "[a 1 b 3]"},
        {"exclude next [a b c] [c]", "[b]"},
        {"union make hash! [a] make hash! [b]", "make hash! [a b]"},
        {"h: union make hash! [a] make hash! [b] find h 'b", "make hash! [b]"},
        {"union make list! [a b] make list! [b c]", "make list! [a b c]"},
        {"union (first [(a)]) (first [(b a)])", "(a b)"},
        {"union [a] \"a\"", "error 304"},
    };
    EXPECT_SCRIPTS(cases);
}

TEST_F(SeriesSetops, DifferenceAndBitsets) {
    // Bitsets combine byte by byte, and a byte the shorter one lacks counts as zero: 01 united
    // with 0202 gives 03, then 02. An intersection keeps the longer length, hence 0200.
    ScriptCase cases[] = {
        {"set-difference [a b c] [b d]", "[a c d]"},
        {"set-difference \"abc\" \"bcd\"", "\"ad\""},
        {"union to-bitset #{01} to-bitset #{0202}", "bits #{0302}"},
        {"intersect to-bitset #{03} to-bitset #{0602}", "bits #{0200}"},
        {"exclude to-bitset #{FF} to-bitset #{FF}", "bits #{00}"},
        {"set-difference to-bitset #{0F} to-bitset #{FF}", "bits #{F0}"},
    };
    // Helpers reach the set engine directly: these do not depend on the natives' bindings.
    auto run_set = [&](const char* text) -> std::string {
        std::string t = text;
        bool bits = false;
        // Without the to-bitset words the operands load as plain binaries; the flag remembers to
        // retag them.
        for (std::string from : {"to-bitset "}) {
            size_t p;
            while ((p = t.find(from)) != std::string::npos) {
                t.replace(p, from.size(), "");
                bits = true;
            }
        }
        size_t p = t.find(' ');
        std::string op = t.substr(0, p);
        std::string rest = t.substr(p + 1);
        Cell args = *eval_do_cstring(("reduce [" + rest + "]").c_str());
        // Both operands live in this block, so protecting it keeps them alive should set_operation
        // allocate and collect.
        gc_protect_value(&args);
        Cell a = *ser_cell(val_series(&args), 0), b = *ser_cell(val_series(&args), 1);
        // Only the type tag changes: the binary's bytes serve as the bitset's bits.
        if (bits) { a.type = T_BITSET; b.type = T_BITSET; }
        // Whatever is not one of the three names falls through to difference, which is how
        // set-difference gets here.
        int code = op == "union" ? SET_UNION : op == "intersect" ? SET_INTERSECT : op == "exclude" ? SET_EXCLUDE : SET_DIFFERENCE;
        Cell r = *set_operation(&a, &b, code, false, 1);
        gc_unprotect(1);
        if (r.type == T_BITSET) {
            r.type = T_BINARY;
            mold_reset();
            Series* s = mold_value(&r, nullptr, nullptr);
            return "bits " + std::string((const char*)s->data, s->tail);
        }
        mold_reset();
        Series* s = mold_value(&r, nullptr, nullptr);
        return std::string((const char*)s->data, s->tail);
    };
    for (auto& c : cases) EXPECT_EQ(run_set(c.text), c.result) << c.text;
}
