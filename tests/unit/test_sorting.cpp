// The value order, text and block comparison, searches, minimum-of, and the sort engine
// with its refinements and comparator forms.
#include "number_support.h"
#include "interp/compare.h"
#include "interp/function.h"
#include "interp/sort.h"
#include "interp/money.h"
#include "interp/types.h"

namespace {
// Drives the sort engine without a script call of sort: the helper fills the sort action's frame
// by slot number, calls sort_series and returns the molded series or the raised error's code. The
// compare functions are called directly as well, while minimum-of and maximum-of run as script.
struct Sorting : Lang {
    // Sorts the block or string made by text with the sort action's frame; molds the result.
    std::string sort(const char* text, const char* refinements = "", int skip = 0, const char* comparator = nullptr) {
        Cell series, cmp, e;
        std::string opts = refinements;
        bool ok = err_try([&] {
            series = *eval_do_cstring(text);
            // Protected before the comparator is evaluated, since that evaluation may allocate and
            // set off a collection.
            gc_protect_value(&series);
            if (comparator) cmp = *eval_do_cstring(comparator);
            gc_protect_value(&cmp);
            Cell* action = ctx_word_get_quiet(&(*[] { static Cell w; val_init_word(&w, sym_intern("sort", 0)); ctx_bind_word(GlobalContext, &w, false); return &w; }()));
            Context* frame = action->p.fn.frame;
            // The frame belongs to the action and is filled again on each call, so its slots are
            // set to none first; otherwise a refinement of an earlier sort would still be on.
            for (uint32_t k = 0; k < 10; k++) val_init_none(ser_cell(frame->values, k));
            ser_set_tail(frame->values, 10);
            *ser_cell(frame->values, 0) = series;
            // Refinements are looked up as substrings, so one string such as "case reverse" can
            // turn on several.
            auto flag = [&](int slot, const char* name) {
                if (opts.find(name) != std::string::npos) val_init_logic(ser_cell(frame->values, slot), true);
            };
            flag(1, "case");
            flag(8, "all");
            flag(9, "reverse");
            if (skip) {
                val_init_logic(ser_cell(frame->values, 2), true);
                val_init_integer(ser_cell(frame->values, 3), skip);
            }
            if (comparator) {
                val_init_logic(ser_cell(frame->values, 4), true);
                *ser_cell(frame->values, 5) = cmp;
            }
            Series* s = val_series(&series);
            uint32_t n = s->tail - val_index(&series);
            // Counting starts at the series' current position; with fewer than two elements there
            // is nothing to order and the engine is not entered.
            if (n >= 2) sort_series(frame, &series, val_index(&series), n);
            gc_unprotect(2);
        }, &e);
        if (!ok) return "error " + std::to_string(err_code(&e));
        mold_reset();
        Series* m = mold_value(&series, nullptr, nullptr);
        return std::string((const char*)m->data, m->tail);
    }
};
}

TEST_F(Sorting, PlainOrders) {
    EXPECT_EQ(sort("[3 1 2]"), "[1 2 3]");
    // The two extremes differ by more than 32 bits can hold, so ordering them by a 32-bit
    // subtraction would give the wrong sign.
    EXPECT_EQ(sort("[2147483647 -2147483648 0]"), "[-2147483648 0 2147483647]");
    EXPECT_EQ(sort("[b 2 \"a\" 1.5 1 #\"c\" a]"), "[a b 1 1.5 2 #\"c\" \"a\"]") << "grouped by datatype";
    // Letters compare as upper case: b counts as 66 and comes before the underscore, 95. Under
    // case the bytes decide, which puts the underscore between B and a (97). Strings that differ
    // only in case keep their input order here.
    EXPECT_EQ(sort("[\"b\" \"A\" \"a\" \"_\" \"B\"]"), "[\"A\" \"a\" \"b\" \"B\" \"_\"]");
    EXPECT_EQ(sort("[\"b\" \"A\" \"a\" \"_\" \"B\"]", "case"), "[\"A\" \"B\" \"_\" \"a\" \"b\"]");
    EXPECT_EQ(sort("[\"b\" \"A\" \"a\"]", "reverse"), "[\"b\" \"A\" \"a\"]") << "stable under /reverse";
    EXPECT_EQ(sort("[1 1.0 2 1]", "reverse"), "[2 1 1.0 1]");
    EXPECT_EQ(sort("\"dcBa\""), "\"aBcd\"");
    EXPECT_EQ(sort("[3x1 1x2 2x1]"), "[2x1 3x1 1x2]") << "pairs by y, then x";
    EXPECT_EQ(sort("[1-Jan-2001 1-Jan-2000/10:00 1-Jan-2000/9:00]"), "[1-Jan-2000/9:00 1-Jan-2000/10:00 1-Jan-2001]");
    EXPECT_EQ(sort("[[2 1] [1 3] [1 2 0] [1 2]]"), "[[1 2] [1 2 0] [1 3] [2 1]]");
}

TEST_F(Sorting, RecordsWithSkipAllAndFields) {
    EXPECT_EQ(sort("[2 a 1 b 2 c 1 d]", "", 2), "[1 b 1 d 2 a 2 c]");
    // Six values do not divide into records of four.
    EXPECT_EQ(sort("[2 a 1 b 2 c]", "", 4), "error 305");
    EXPECT_EQ(sort("[1 b 1 a 0 z]", "all", 2), "[0 z 1 a 1 b]");
    // A number as comparator names the field to sort by, counted from 1: a comes before b, so the
    // record 2 a leads. Field 3 of a two-value record is refused.
    EXPECT_EQ(sort("[1 b 2 a]", "", 2, "2"), "[2 a 1 b]");
    EXPECT_EQ(sort("[1 b 2 a]", "", 2, "3"), "error 305");
    EXPECT_EQ(sort("[[1 b] [2 a]]", "", 0, "2"), "[[2 a] [1 b]]");
    EXPECT_EQ(sort("[[1 b] [2]]", "", 0, "2"), "error 315");
    EXPECT_EQ(sort("[[1 b] 2]", "", 0, "1"), "error 305");
    // The word reverse applies to the field after it: field 2 rises, 1 before 3, and the tie
    // between [1 3] and [0 3] is settled by field 1 falling.
    EXPECT_EQ(sort("[[1 3] [2 1] [0 3]]", "", 0, "[2 reverse 1]"), "[[2 1] [1 3] [0 3]]");
    EXPECT_EQ(sort("[[1 3] [2 1] [0 3]]", "", 0, "[2 1]"), "[[2 1] [0 3] [1 3]]");
    EXPECT_EQ(sort("[[\"a\" 1] [\"A\" 0]]", "", 0, "[case 1]"), "[[\"A\" 0] [\"a\" 1]]");
    EXPECT_EQ(sort("[[1 2 3] [1 2 0]]", "", 0, "[1 to 3]"), "[[1 2 0] [1 2 3]]");
    EXPECT_EQ(sort("[1 a 2 b]", "", 2, "[3]"), "error 315");
    EXPECT_EQ(sort("[[1] [2]]", "", 0, "[foo]"), "error 305");
    EXPECT_EQ(sort("[1 2]", "", 0, "\"x\""), "error 305");
}

TEST_F(Sorting, ComparatorFunctions) {
    // A true result puts the first argument first; a numeric result is read by its sign, negative
    // meaning the same.
    EXPECT_EQ(sort("[1 3 2]", "", 0, "func [a b] [a > b]"), "[3 2 1]");
    EXPECT_EQ(sort("[1 3 2]", "", 0, "func [a b] [either a < b [-1] [either a > b [1] [0]]]"), "[1 2 3]");
    EXPECT_EQ(sort("\"cab\"", "", 0, "func [a b] [a < b]"), "\"abc\"");
    EXPECT_EQ(sort("[1 3 2]", "", 0, "func [a] [true]"), "error 305");
    EXPECT_EQ(sort("[1 3 2]", "", 0, "func [a b] [\"x\"]"), "error 305");
    // With /all the comparator is handed whole records as blocks; it answers 0 for them, so
    // nothing moves.
    EXPECT_EQ(sort("[1 z 0 y]", "all", 2, "func [a b] [either all [block? a block? b] [0] [1]]"), "[1 z 0 y]");
    // comparators that change the block being sorted: the sort works on its own copy
    EXPECT_EQ(sort("b: [3 1 2 5 4 9 8 7 6 0 11 12 13 14 15 16 17 18 19 20]", "", 0, "func [x y] [clear b x < y]"),
              "error 315");
    // Three calls append three nines; the sorted copy goes back over the first three places and
    // the nines stay behind it.
    EXPECT_EQ(sort("b: [5 3 1]", "", 0, "func [x y] [append b 9 x < y]"), "[1 3 5 9 9 9]");
}

TEST_F(Sorting, LargeSortsAreStable) {
    // many equal keys: the first elements of the records keep their order
    std::string text = "[";
    // Each record is a key from 0 to 6 and its own number, so among equal keys the second value
    // keeps rising only if the sort is stable.
    for (int i = 0; i < 3000; i++) text += std::to_string(i % 7) + " " + std::to_string(i) + " ";
    text += "]";
    std::string sorted = sort(text.c_str(), "", 2);
    Cell b = *eval_do_cstring(sorted.c_str());
    Series* s = val_series(&b);
    for (uint32_t i = 2; i + 1 < s->tail; i += 2) {
        int k0 = val_int(ser_cell(s, i - 2)), k1 = val_int(ser_cell(s, i));
        ASSERT_LE(k0, k1);
        if (k0 == k1) { ASSERT_LT(val_int(ser_cell(s, i - 1)), val_int(ser_cell(s, i + 1))); }
    }
}

TEST_F(Sorting, ThreeWayCompareAndSearches) {
    Cell a, b;
    val_init_integer(&a, 1);
    val_init_decimal(&b, 1.0);
    EXPECT_EQ(compare_values(&a, &b, false), 0);
    EXPECT_TRUE(compare_equal(&a, &b, false));
    EXPECT_FALSE(compare_equal(&a, &b, true));
    val_init_money(&b, 1.0, nullptr, 0);
    EXPECT_LT(compare_values(&a, &b, false), 0) << "money orders after numbers by datatype";
    Cell s1 = *eval_do_cstring("\"abcABC\"");
    gc_protect_value(&s1);
    // A miss returns the end, here 6. The first flag respects case, which moves the match for AB
    // from 0 to 3; the second takes the last match.
    EXPECT_EQ(compare_find_text(&s1, 6, (const uint8_t*)"AB", 2, false, false, 1), 0u);
    EXPECT_EQ(compare_find_text(&s1, 6, (const uint8_t*)"AB", 2, true, false, 1), 3u);
    EXPECT_EQ(compare_find_text(&s1, 6, (const uint8_t*)"ab", 2, false, true, 1), 3u);
    EXPECT_EQ(compare_find_text(&s1, 6, (const uint8_t*)"bc", 2, true, false, 2), 6u) << "never off the skip grid";
    EXPECT_EQ(compare_find_text(&s1, 6, (const uint8_t*)"", 0, false, false, 1), 6u);
    Cell s2 = *eval_do_cstring("\"xaxbxbz\"");
    gc_protect_value(&s2);
    uint32_t len = 0;
    // From the a at 1 the star reaches the b at 5, a run of 5, while the question mark stands for
    // one character and the run ends at 3. A miss is -1 here, not the end.
    EXPECT_EQ(compare_wildcard_find(&s2, 7, (const uint8_t*)"a*b", 3, &len, false, false, 1), 1);
    EXPECT_EQ(len, 5u) << "the run reaches the later b";
    EXPECT_EQ(compare_wildcard_find(&s2, 7, (const uint8_t*)"a?b", 3, &len, false, false, 1), 1);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(compare_wildcard_find(&s2, 7, (const uint8_t*)"b*", 2, &len, false, false, 1), 3);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(compare_wildcard_find(&s2, 7, (const uint8_t*)"a*q", 3, &len, false, false, 1), -1);
    Cell blk = *eval_do_cstring("[1 x 2.0 \"s\" 2 integer!]");
    gc_protect_value(&blk);
    Cell v[2];
    val_init_integer(&v[0], 2);
    EXPECT_EQ(compare_find_value(&blk, 0, 6, v, 1, false, false, 1), 4u) << "the first value's datatype screens";
    val_init_datatype(&v[0], T_DECIMAL);
    EXPECT_EQ(compare_find_value(&blk, 0, 6, v, 1, false, false, 1), 2u);
    val_init_datatype(&v[0], T_INTEGER);
    EXPECT_EQ(compare_find_value(&blk, 0, 6, v, 1, false, true, 1), 4u) << "a word integer! is no datatype";
    val_init_datatype(&v[0], T_NUMBER);
    val_init_integer(&v[1], 2);
    // The 2 at index 4 follows a string, not a number, so the pair is not found and the end comes
    // back.
    EXPECT_EQ(compare_find_value(&blk, 0, 6, v, 2, false, false, 1), 6u);
    gc_unprotect(3);
}

TEST_F(Sorting, MinimumAndMaximumOf) {
    // The result is the series at the first extreme: [3 1 2 1] gives [1 2 1], not the last 1. With
    // case, B (66) is the smallest byte of "aBc".
    const Case cases[] = {
        {"minimum-of [3 1 2 1]", "[1 2 1]"}, {"maximum-of [3 1 3]", "[3 1 3]"}, {"maximum-of []", "none"},
        {"minimum-of/skip [3 a 1 b 2 c] 2", "[1 b 2 c]"}, {"maximum-of \"abCd\"", "\"d\""},
        {"maximum-of \"aBc\"", "\"c\""}, {"maximum-of/case \"aBc\"", "\"c\""}, {"minimum-of/case \"aBc\"", "\"Bc\""},
    };
    CHECK_CASES(cases);
}
