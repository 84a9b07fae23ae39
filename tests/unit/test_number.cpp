// integer!, decimal! and money!: arithmetic, overflow and the math errors, approximate
// equality, denominations, conversions, the random generator and the math natives.
#include "number_support.h"
#include <cmath>
#include "interp/number.h"

namespace { struct Number : Lang {}; }

// The limits are tested on both sides. 46340 squared is 2147395600 and fits, while 46341 squared
// is 2147488281, 4634 past the largest value, and raises 401. -2147483648 / -1 overflows too, yet
// the remainder by -1 must give 0. An inexact quotient turns into a decimal, and in a sum with a
// char the left operand decides the result's type. With a string, ordering raises an error,
// whereas equality just answers false.
TEST_F(Number, IntegerArithmeticStaysInThirtyTwoBitsOrRaises) {
    const Case cases[] = {
        {"1 + 2", "3"}, {"7 / 2", "3.5"}, {"6 / 2", "3"}, {"-6 / 3", "-2"},
        {"7 // 2", "1"}, {"-7 // 2", "-1"}, {"7 // -1", "0"}, {"-2147483648 // -1", "0"},
        {"2147483647 + 1", "error 401"}, {"-2147483648 - 1", "error 401"},
        {"65536 * 65536", "error 401"}, {"46341 * 46341", "error 401"}, {"46340 * 46340", "2147395600"},
        {"negate -2147483648", "error 401"}, {"absolute -2147483648", "error 401"},
        {"absolute -5", "5"}, {"negate 5", "-5"}, {"-2147483648 / -1", "error 401"},
        {"1 / 0", "error 400"}, {"1 // 0", "error 400"},
        {"5 and 3", "1"}, {"5 or 3", "7"}, {"5 xor 3", "6"}, {"complement 0", "-1"},
        {"2 ** 10", "1024.0"}, {"1 + #\"a\"", "98"}, {"#\"a\" + 1", "#\"b\""},
        {"minimum 3 -4", "-4"}, {"maximum 3 -4", "3"}, {"minimum 1 0.5", "0.5"},
        {"odd? 3", "true"}, {"even? -4", "true"}, {"negative? -1", "true"}, {"positive? 0", "false"},
        {"zero? 0", "true"},
        {"1 + \"a\"", "error 312"}, {"1 - \"a\"", "error 304"}, {"1 < \"a\"", "error 304"},
        {"1 = \"a\"", "false"}, {"1 <> \"a\"", "true"},
    };
    CHECK_CASES(cases);
}

// 0.1 + 0.2 is stored slightly above 0.3, so the tolerance has to reach the ordering operators as
// well: < answers false and <= true. == adds a type check but stays tolerant between two decimals.
TEST_F(Number, IntegersMeetDecimalsByApproximateEquality) {
    const Case cases[] = {
        {"1 = 1.0", "true"}, {"1 == 1.0", "false"}, {"1 !== 1.0", "true"}, {"1.0 == 1.0", "true"},
        {"0.1 + 0.2 = 0.3", "true"}, {"0.1 + 0.2 == 0.3", "true"}, {"0.3 < (0.1 + 0.2)", "false"},
        {"0.3 <= (0.1 + 0.2)", "true"}, {"1.0 = 1.0000001", "false"}, {"2 > 1.5", "true"},
        {"1 == #\"^A\"", "false"}, {"1 = #\"^A\"", "true"}, {"1 !== #\"^A\"", "true"},
        {"same? 1 1.0", "true"}, {"1.5 = 1", "false"},
    };
    CHECK_CASES(cases);
}

// A negative base needs a whole exponent: -2.0 ** -1 is -0.5, but an exponent of 1.5 raises 402.
// Results that would be infinite raise 401 and are not returned. Complement and odd? drop the
// fraction first: 1.9 becomes 1, whose complement is -2, and 3.7 counts as 3.
TEST_F(Number, DecimalPowerAndNonFiniteResults) {
    const Case cases[] = {
        {"0.0 ** 0", "0.0"}, {"0.0 ** 2", "0.0"}, {"0.0 ** -1", "error 401"}, {"2.0 ** 0", "1.0"},
        {"-8.0 ** (1 / 3)", "error 402"}, {"-2.0 ** -1", "-0.5"}, {"-2.0 ** -2", "0.25"},
        {"-8.0 ** 1.5", "error 402"}, {"-2.0 ** 3", "-8.0"}, {"10.0 ** 400", "error 401"},
        {"1e308 * 10", "error 401"}, {"1.0 / 0", "error 400"}, {"1.0 // 0.0", "error 400"},
        {"7.5 // 2", "1.5"}, {"complement 1.9", "-2"}, {"complement 1e20", "error 401"},
        {"odd? 3.7", "true"}, {"even? 1e300", "true"}, {"1.5 + $1", "$2.50"}, {"1.5 - $1", "$0.50"},
        {"1.5 + 1:00", "1:00:01.5"}, {"1.5 and 1", "error 312"}, {"1.5 + \"x\"", "error 312"},
        {"1.5 = \"x\"", "false"},
    };
    CHECK_CASES(cases);
}

// The rule for denominations is not symmetric: a left side without one accepts USD and the sum
// stays bare, while USD plus a bare amount raises 319. Case is ignored, and the left spelling is
// kept. Dividing money by money gives a plain decimal. In the block form the cents follow the sign
// of the units, so [-10 50] is -10.50, not -9.50.
TEST_F(Number, MoneyKeepsItsDenomination) {
    const Case cases[] = {
        {"$1 + USD$1", "$2.00"}, {"USD$1 + $1", "error 319"}, {"USD$1 + usd$2", "USD$3.00"},
        {"$2 * $3", "error 304"}, {"$6 / $3", "2.0"}, {"$6 / 4", "$1.50"}, {"EUR$2 * 3", "EUR$6.00"},
        {"3 * EUR$2", "EUR$6.00"}, {"1 - EUR$2", "-EUR$1.00"}, {"$1 < 2", "error 304"},
        {"$1 = 1", "false"}, {"$1 < $2", "true"}, {"$1 = $1.000000000000001", "true"},
        {"maximum EUR$1 EUR$2", "EUR$2.00"}, {"$5 // $3", "$2.00"}, {"$1 / $0", "error 400"},
        {"negate USD$5", "-USD$5.00"}, {"absolute -$5", "$5.00"}, {"zero? $0", "true"},
        {"first USD$5", "\"USD\""}, {"second USD$5", "5.0"}, {"pick USD$5 3", "none"},
        {"poke USD$5 1 \"EUR\"", "EUR$5.00"}, {"poke $5 2 7", "$7.00"}, {"poke $5 3 7", "error 314"},
        {"poke $5 1 \"EURO\"", "error 305"},
        {"make money! [EUR 10 50]", "EUR$10.50"}, {"make money! [-10 50]", "-$10.50"},
        {"make money! []", "error 305"}, {"make money! [EURO 1]", "error 305"},
        {"to money! \"USD$3.25\"", "USD$3.25"}, {"to money! \"2.5\"", "$2.50"}, {"to money! 3", "$3.00"},
    };
    CHECK_CASES(cases);
}

// Fractions are cut toward zero. Eight hex digits are taken as a 32-bit pattern, hence -1 for
// #FFFFFFFF. Binaries are read high byte first, 1 * 256 + 2 = 258, and a fifth byte is ignored. In
// the [mantissa exponent] form, a zero mantissa must give 0.0 even with a huge exponent, where
// multiplying by an infinite power would give NaN.
TEST_F(Number, Conversions) {
    const Case cases[] = {
        {"to integer! 3.99", "3"}, {"to integer! -3.99", "-3"}, {"to integer! 3e9", "error 401"},
        {"to integer! \"42\"", "42"}, {"to integer! \"4.7\"", "4"}, {"to integer! \"9e12\"", "error 401"},
        {"to integer! \"x\"", "error 305"}, {"to integer! #\"A\"", "65"}, {"to integer! true", "1"},
        {"to integer! none", "0"}, {"to integer! 1:00:05", "3605"}, {"to integer! #FF", "255"},
        {"to integer! #FFFFFFFF", "-1"}, {"to integer! #GG", "error 305"},
        {"to integer! #{0102}", "258"}, {"to integer! #{01020304FF}", "16909060"},
        {"to decimal! 3", "3.0"}, {"to decimal! 1:30", "5400.0"}, {"to decimal! \"2.5\"", "2.5"},
        {"make decimal! [15 -1]", "1.5"}, {"make decimal! [1 2]", "100.0"},
        {"make decimal! [1 400]", "error 401"}, {"make decimal! [1 -2000000000]", "0.0"},
        {"make decimal! [0 2000000000]", "0.0"}, {"make decimal! [1 2 3]", "error 305"},
    };
    CHECK_CASES(cases);
}

// The loops set y only when a number falls outside the range, so an unset y at the end shows that
// all 200 draws were inside. A negative argument gives a range from itself up to -1.
TEST_F(Number, RandomIsReproducibleAndInRange) {
    const Case cases[] = {
        {"random 0", "0"}, {"random 0.0", "0.0"},
        {"random/seed 7 a: random 1000 random/seed 7 a = random 1000", "true"},
        {"random/seed 7 a: random 1000 b: random 1000 random/seed 7 random 1000 b = random 1000", "true"},
        {"random/seed 3 loop 200 [x: random 10 if any [x < 1 x > 10] [y: x]] value? 'y", "false"},
        {"random/seed 3 loop 200 [x: random -10 if any [x < -10 x > -1] [y: x]] value? 'y", "false"},
        {"x: random -2147483648 all [x < 0 x >= -2147483648]", "true"},
        {"random/secure 1", "1"}, {"x: random/secure 1000000 all [x >= 1 x <= 1000000]", "true"},
        {"decimal? random 10.0", "true"}, {"money? random $10", "true"},
    };
    CHECK_CASES(cases);
}

TEST(NumberRandomGenerator, FollowsTheLinearStepsAndRanges) {
    // The generator's state is global, so the seed must be set before the expected steps are
    // worked out.
    num_random_seed(1);
    // two steps of x * 1103515245 + 12345 per number
    uint32_t s1 = 1u * 1103515245u + 12345u, s2 = s1 * 1103515245u + 12345u;
    // The first step supplies the upper 16 bits and the second the lower 16. From seed 1 the
    // states are 1103527590 and 2524885223, with upper halves 16838 and 38526, which join to
    // 1103533694.
    EXPECT_EQ(num_random_next(false), (s1 & 0xFFFF0000u) | (s2 >> 16));
    // Seeding returns the state it replaces, which is how the test reads the state.
    EXPECT_EQ(num_random_seed(5), s2);
    EXPECT_EQ(num_random_range(0, false), 0);
    for (int i = 0; i < 1000; i++) {
        // The lowest integer has no positive counterpart in 32 bits, so a range that simply
        // negated its argument would fail here.
        int32_t r = num_random_range(-2147483647 - 1, false);
        EXPECT_TRUE(r < 0) << r;
        int32_t p = num_random_range(2147483647, false);
        EXPECT_TRUE(p >= 1) << p;
    }
    // Seeding with 9 is only a way to fetch the current state; the next line puts it back.
    uint32_t before = num_random_seed(9);
    num_random_seed(before);
    num_random_next(true);   // the secure form leaves the linear state alone
    EXPECT_EQ(num_random_seed(before), before);
}

TEST(NumberDecimalNearEquality, LastBitsAndSpecialValues) {
    double a = 0.1 + 0.2;
    EXPECT_TRUE(num_decimal_near_equal(a, 0.3));
    // The gap here is around 4e284, though only two units in the last place, so the tolerance must
    // scale with the operands.
    EXPECT_TRUE(num_decimal_near_equal(1e300, 1e300 * (1 + 4e-16)));
    EXPECT_FALSE(num_decimal_near_equal(1.0, 1.0 + 1e-12));
    EXPECT_FALSE(num_decimal_near_equal(NAN, NAN));
    // Infinity minus infinity is NaN, so a test on the difference alone would miss this equality.
    EXPECT_TRUE(num_decimal_near_equal(INFINITY, INFINITY));
    EXPECT_TRUE(num_decimal_near_equal(0.0, -0.0));
    // A scaled tolerance shrinks with the values, so even a tiny number stays distinct from zero.
    EXPECT_FALSE(num_decimal_near_equal(0.0, 1e-300));
}

// Angles are in degrees unless /radians is given. Quarter turns must come out exact: the C sine of
// pi is about 1.2e-16, not 0, and the tangent of 90 degrees would be a huge finite number instead
// of an error. Inverse functions outside -1 to 1 raise 401, like overflow, while roots and
// logarithms outside their domain raise 402.
TEST_F(Number, MathNatives) {
    const Case cases[] = {
        {"sine 180", "0.0"}, {"sine 90", "1.0"}, {"sine -90", "-1.0"}, {"cosine 90", "0.0"},
        {"cosine 0", "1.0"}, {"cosine -180", "-1.0"}, {"sine/radians 0", "0.0"},
        {"tangent 90", "error 401"}, {"tangent -270", "error 401"}, {"tangent 45", "1.0"},
        {"tangent 0", "0.0"}, {"arcsine 1", "90.0"}, {"arcsine 2", "error 401"}, {"arccosine -1.5", "error 401"},
        {"arccosine 1", "0.0"}, {"arctangent 1", "45.0"}, {"square-root 16", "4.0"},
        {"square-root -1", "error 402"}, {"log-10 1000", "3.0"}, {"log-2 8", "3.0"}, {"log-e 1", "0.0"},
        {"log-e 0", "error 402"}, {"log-10 -1", "error 402"}, {"exp 0", "1.0"}, {"exp 1000", "error 401"},
    };
    CHECK_CASES(cases);
}
