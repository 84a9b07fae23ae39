// none!, logic!, char!, pair!, tuple! and bitset!: their arithmetic, orders, fields,
// conversions and errors.
#include "number_support.h"

namespace { struct Scalar : Lang {}; }

// Arithmetic wraps modulo 256, so FF + 1 is 0 and `#"^A" - 2` is FF, but conversion does not: `to
// char! 256` raises 401. The difference of two chars is an integer, and that wraps too: 97 - 98
// gives 255.
TEST_F(Scalar, CharsWrapAtEightBits) {
    // `=` compares a char with an integer by code, while `==` also wants the same datatype. The
    // results follow from the codes: `1` is 49 and doubled gives 98, `b`; `d` is 100 and halved
    // gives 50, `2`.
    const Case cases[] = {
        {"#\"^(FF)\" + 1", "#\"^@\""}, {"#\"a\" - #\"b\"", "255"}, {"#\"b\" - #\"a\"", "1"},
        {"#\"a\" - 1", "#\"`\""}, {"#\"1\" * 2", "#\"b\""}, {"#\"d\" / 2", "#\"2\""}, {"#\"d\" / 0", "error 400"},
        {"#\"d\" // 7", "#\"^B\""}, {"#\"a\" = #\"a\"", "true"}, {"#\"a\" = #\"A\"", "false"},
        {"#\"a\" = 97", "true"}, {"#\"a\" == 97", "false"}, {"#\"a\" !== 97", "true"}, {"#\"a\" < #\"b\"", "true"},
        {"#\"a\" < \"b\"", "error 304"}, {"#\"a\" = \"a\"", "false"}, {"#\"^A\" - 2", "#\"\xFF\""},
        {"complement #\"^@\"", "#\"\xFF\""}, {"maximum #\"a\" #\"b\"", "#\"b\""}, {"zero? #\"^@\"", "true"},
        {"negative? #\"a\"", "false"}, {"positive? #\"a\"", "true"}, {"to char! 65", "#\"A\""},
        {"to char! 256", "error 401"}, {"to char! -1", "error 401"}, {"to char! \"x\"", "#\"x\""},
        {"to char! \"xy\"", "error 305"}, {"random #\"^@\"", "#\"^@\""}, {"#\"a\" ** 2", "error 312"},
    };
    CHECK_CASES(cases);
}

// A single number is applied to both halves, and fractions are cut off after the operation: 1x2 +
// 1.9 makes 2.9 and 3.9, hence 2x3.
TEST_F(Scalar, PairsWorkComponentwiseAndHaveNoOrder) {
    // A result beyond 32 bits raises 401, which includes the smallest integer divided by -1, as
    // 2147483648 does not fit. The remainder of that same division is 0 and does fit. In `pick`,
    // false selects the second half.
    const Case cases[] = {
        {"1x2 + 3x4", "4x6"}, {"1x2 * 3", "3x6"}, {"10x20 / 3x4", "3x5"}, {"10x20 // 3x4", "1x0"},
        {"10x20 / 0x1", "error 400"}, {"10x20 / 2.5", "4x8"}, {"1x2 * 1.5", "1x3"}, {"1x2 + 1.9", "2x3"},
        {"1x2 < 3x4", "error 304"}, {"1x2 = 1x2", "true"}, {"1x2 = 1", "false"}, {"1x2 + \"a\"", "error 304"},
        {"minimum 1x5 3x2", "1x2"}, {"maximum 1x5 3x2", "3x5"}, {"negate 1x-2", "-1x2"},
        {"2147483647x0 + 1x0", "error 401"}, {"-2147483648x1 / -1x1", "error 401"},
        {"-2147483648x1 // -1x1", "0x0"}, {"absolute -2147483648x0", "error 401"},
        {"first 3x4", "3"}, {"second 3x4", "4"}, {"pick 3x4 3", "none"}, {"pick 3x4 false", "4"},
        {"p: 3x4 p/y: 9 p", "3x9"}, {"p: 3x4 p/z: 9", "error 311"}, {"p: 3x4 p/x: \"a\"", "error 305"},
        {"to pair! 5", "5x5"}, {"to pair! [7]", "7x0"}, {"to pair! [1 2 3]", "error 305"},
        {"to pair! \"3x4\"", "3x4"}, {"to pair! none", "0x0"}, {"zero? 0x0", "true"},
        {"random 0x0", "0x0"}, {"1 + 2x3", "3x4"},
    };
    CHECK_CASES(cases);
}

TEST_F(Scalar, TuplesClampAndGrow) {
    // One zero part in a divisor is enough for error 400. Beyond the end `pick` gives none, but
    // `fourth` and `poke` raise 314. Poking none cuts the tuple at that place, leaving length 2.
    const Case cases[] = {
        {"1.2.3 + 255", "255.255.255"}, {"1.2.3 + 1.1.1.1", "2.3.4.1"}, {"1.2.3 - 5", "0.0.0"},
        {"10.20.30 * 1.5", "15.30.45"}, {"10.20.30 / 3", "3.6.10"}, {"10.20.30 / 0", "error 400"},
        {"10.20.30 // 1.0.7", "error 400"}, {"255.0.0 and 15", "15.0.0"}, {"1.2.3 + \"a\"", "error 305"},
        {"1.2.3 = 1.2.3.0", "true"}, {"1.2.3 < 1.2.4", "true"}, {"1.2.3 < 5", "error 305"},
        {"1.2.3 = 5", "false"}, {"maximum 1.2.3 1.3.0", "1.3.0"}, {"complement 0.255.1", "255.0.254"},
        {"zero? 0.0.0", "true"}, {"length? 1.2.3.4", "4"}, {"first 1.2.3", "1"}, {"fourth 1.2.3", "error 314"},
        {"last 1.2.3", "3"}, {"pick 1.2.3 4", "none"}, {"pick 1.2.3 true", "1"}, {"length? poke 1.2.3 3 none", "2"},
        {"poke 1.2.3 1 300", "255.2.3"}, {"poke 1.2.3 4 1", "error 314"}, {"to tuple! [1 2 3]", "1.2.3"},
        {"to tuple! [1 2 3 4 5 6 7 8 9 10 11]", "error 314"}, {"to tuple! [1 a]", "error 305"},
        {"to tuple! #{010203}", "1.2.3"}, {"to tuple! \"1.2.3\"", "1.2.3"},
        {"random/seed 1 t: random 10.20.30 all [t/1 < 10 t/2 < 20 t/3 < 30]", "true"},
    };
    CHECK_CASES(cases);
}

// none equals false, yet `and` takes no integer beside a logic value. Zero converts to false,
// while an empty string converts to true.
TEST_F(Scalar, LogicAndNone) {
    const Case cases[] = {
        {"true and false", "false"}, {"true or false", "true"}, {"true xor true", "false"},
        {"true = none", "false"}, {"false = none", "true"}, {"true and 1", "error 304"}, {"true = 1", "false"},
        {"complement true", "false"}, {"to logic! 0", "false"}, {"to logic! 0.0", "false"},
        {"to logic! \"\"", "true"}, {"to logic! none", "false"}, {"logic? random true", "true"},
        {"none = none", "true"}, {"none <> 1", "true"}, {"none = 1", "false"}, {"make none! 1", "none"},
        {"true < false", "error 312"},
    };
    CHECK_CASES(cases);
}

// Finding a string needs all of its chars in the set: `abd` fails on `d`, and an empty string is
// found because nothing is missing. Sizes that are not a multiple of 8 are refused, as with 12.
TEST_F(Scalar, Bitsets) {
    // Bits count from 0, so a set of 16 ends at bit 15 and inserting 16 raises 305. `tail?` is
    // true when no bit is set, whatever the size. A copy has its own bits: inserting into `c`
    // leaves `b` unchanged.
    const Case cases[] = {
        {"b: make bitset! [#\"a\" - #\"c\" #\"x\"] reduce [find b #\"b\" find b #\"d\" find b \"abx\" find b \"abd\"]",
         "[true none true none]"},
        {"find make bitset! \"ab\" \"\"", "true"}, {"length? make bitset! 16", "16"},
        {"make bitset! 12", "error 305"}, {"make bitset! [#\"c\" - #\"a\"]", "error 315"},
        {"make bitset! [1]", "error 305"}, {"find make bitset! 16 20", "error 305"},
        {"find make bitset! 0 \"a\"", "error 314"}, {"find make bitset! 8 #\"z\"", "none"},
        {"b: make bitset! 16 insert b 3 find b 3", "true"}, {"b: make bitset! 16 insert b 16", "error 305"},
        {"b: make bitset! \"abc\" remove/part b \"b\" reduce [find b #\"a\" find b #\"b\"]", "[true none]"},
        {"remove make bitset! 8", "error 305"}, {"tail? make bitset! 64", "true"},
        {"b: make bitset! \"a\" clear b tail? b", "true"}, {"c: complement make bitset! 8 find c 7", "true"},
        {"(make bitset! \"a\") = make bitset! \"a\"", "true"}, {"(make bitset! \"a\") = 1", "false"},
        {"(make bitset! \"a\") < 1", "error 304"},
        {"b: make bitset! \"a\" c: copy b insert c #\"b\" find b #\"b\"", "none"},
    };
    CHECK_CASES(cases);
}
