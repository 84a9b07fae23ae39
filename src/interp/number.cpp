// integer!, decimal! and money! handlers, approximate decimal equality, the random
// generator and the math natives. Relies on types.h for dispatch, load.h for number
// tokens in text, and ports/entropy.h for secure random bytes.
#include "number.h"
#include <cmath>
#include <cstring>
#include "function.h"
#include "literal.h"
#include "money.h"
#include "host.h"
#include "scalar.h"
#include "time.h"
#include "interp/boot_slots_core.h"

// Carries out actions on integer, decimal and money values, and the math natives. Each handler
// reads its operands from fixed frame slots and picks the work by action number, so the range
// tests depend on the order of the action constants. Mixed operands pass from handler to handler,
// either by converting a cell in place or by swapping the arguments in exchange. amounts_binary
// and amount_unary serve decimal and money alike. RandomState is shared by all random numbers that
// are not secure. The math natives work on doubles and answer in their own argument slot.
static uint32_t RandomState = 0x2545F491u;   // fixed start: unseeded runs repeat

// ---- shared helpers ----

bool num_decimal_near_equal(double a, double b) {
    if (a == b) return true;                  // also equal infinities
    if (std::isnan(a) || std::isnan(b)) return false;
    // Takes a sixteenth of the difference and asks whether it disappears when added to one value
    // and taken from the other, which tolerates a few units in the last place. So 0.1 + 0.2 equals
    // 0.3. The wider type keeps the small difference from being lost too early.
    long double d = (long double)a * 0.0625L - (long double)b * 0.0625L;
    return (double)(b + d) == b && (double)(a - d) == a;
}

// Truncates toward zero. The limits lie one past the integer range and are excluded, so
// 2147483647.9 still gives 2147483647. Writing the test as a negation makes NaN raise as well.
int32_t num_double_to_int(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) err_raise(ERR_OVERFLOW);
    return (int32_t)d;
}

// The variant that never raises: values out of range stop at the nearest limit and NaN gives 0. It
// serves indexes, exponents and random limits, where num_double_to_int would raise overflow.
int32_t num_double_clamp(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return 2147483647;
    if (d <= -2147483648.0) return -2147483647 - 1;
    return (int32_t)d;
}

// Logic picks from a pair of choices: true is 1 and false is 2. When the answer is false, *out has
// not been set and the caller must raise its own error.
bool num_pick_index(const Cell* c, int32_t* out) {
    switch (c->type) {
    case T_INTEGER: *out = val_int(c); return true;
    case T_DECIMAL: *out = num_double_clamp(val_decimal(c)); return true;
    case T_LOGIC: *out = val_logic(c) ? 1 : 2; return true;
    default: return false;
    }
}

// The expected type may be a class rather than a datatype, as when type_money passes T_NUMBER.
void num_raise_expect_set(int expected, int given) {
    Cell a, b;
    val_init_word(&a, type_word_symbol(expected));
    val_init_word(&b, type_word_symbol(given));
    err_raise_arg2(ERR_EXPECT_SET, &a, &b);
}

// Answers in the shared IntegerCell, so the next integer result overwrites this one.
static Cell* give_int(int32_t v) {
    val_init_integer(IntegerCell, v);
    return IntegerCell;
}
static Cell* give_logic(bool b) { return b ? TrueCell : FalseCell; }

// Equality actions against a value of another datatype answer without error.
static Cell* unlike_equality(int action) { return give_logic(action >= A_NOT_EQUAL); }

// Swaps the two arguments and hands the action to the second one's datatype.
static Cell* exchange(Context* frame, int action) {
    // Fit only for actions where order does not matter; the handlers here use it for add and
    // multiply, so 3 + $2 is worked out as $2 + 3. The frame itself is changed, and the handler is
    // looked up after the swap, from the new subject.
    Cell t = *arg(frame, ACTIONS_ARG_SUBJECT);
    *arg(frame, ACTIONS_ARG_SUBJECT) = *arg(frame, ACTION_ADD_ARG_VALUE2);
    *arg(frame, ACTION_ADD_ARG_VALUE2) = t;
    return TypeHandlerTable[arg(frame, ACTIONS_ARG_SUBJECT)->type](frame, action);
}

// ---- random generator ----

uint32_t num_random_seed(uint32_t seed) {
    // Handing back the old state lets a caller restore the earlier sequence.
    uint32_t old = RandomState;
    RandomState = seed;
    return old;
}

uint32_t num_random_next(bool secure) {
    // Secure numbers neither read nor advance RandomState, so seeding has no effect on them.
    if (secure) {
        uint32_t r;
        Host.entropy_fill(&r, sizeof r);
        return r;
    }
    // Takes two generator steps and joins their upper halves. The low bits of such a generator
    // repeat after very short periods, the lowest one simply alternating, and num_random_range
    // takes a remainder that would expose them.
    uint32_t s1 = RandomState * 1103515245u + 12345u;
    uint32_t s2 = s1 * 1103515245u + 12345u;
    RandomState = s2;
    return (s1 & 0xFFFF0000u) | (s2 >> 16);
}

// Gives 1 to n for a positive n and -1 down to n for a negative one: 6 gives 1 to 6, and -6 gives
// -6 to -1. Zero answers 0 without using up a random number.
int32_t num_random_range(int32_t n, bool secure) {
    if (n == 0) return 0;
    uint32_t r = num_random_next(secure);
    if (n > 0) return (int32_t)(1 + r % (uint32_t)n);
    uint32_t m = (uint32_t)(-(int64_t)n);   // unsigned: n may be the most negative integer
    return (int32_t)(-1 - (int64_t)(r % m));
}

// ---- integer! ----

// A number token in text (integer first, then decimal truncated).
static bool text_to_number(const Cell* s, Cell* out) {
    Series* ser = val_series(s);
    uint32_t i = val_index(s);
    if (i > ser->tail) i = ser->tail;
    const uint8_t* text = ser_at(ser, i);
    uint64_t len = ser->tail - i;
    // Integer is tried first so that whole numbers keep full integer form. Callers must look at
    // the type left in `out`, since it can be either.
    return lit_integer(text, len, out) || lit_decimal(text, len, out);
}

// Each result goes through give_int, whatever the source. Decimals and decimal text are truncated
// and raise overflow outside 32 bits, while a time gives its whole seconds.
static Cell* integer_make(const Cell* spec) {
    switch (spec->type) {
    case T_NONE: return give_int(0);
    case T_LOGIC: return give_int(val_logic(spec) ? 1 : 0);
    case T_INTEGER: return give_int(val_int(spec));
    case T_CHAR: return give_int(val_int(spec));
    case T_DECIMAL: return give_int(num_double_to_int(val_decimal(spec)));
    case T_TIME: return give_int(spec->p.time.seconds);
    case T_ISSUE: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        uint32_t n = 0;
        // Reads up to eight hex digits from the index and ignores what follows. #FF gives 255,
        // #FFFFFFFF fills all 32 bits and gives -1, and an issue with nothing left gives 0.
        for (uint32_t k = 0; k < 8 && i + k < s->tail; k++) {
            int h = lex_hex_value(s->data[i + k]);
            if (h < 0) err_raise_invalid_arg(spec);
            n = (n << 4) | (uint32_t)h;
        }
        return give_int((int32_t)n);
    }
    case T_BINARY: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        uint32_t n = 0;
        // Up to four bytes, most significant first: #{0102} gives 1 * 256 + 2 = 258. Fewer bytes
        // are not padded on the right, and none at all gives 0.
        for (uint32_t k = 0; k < 4 && i + k < s->tail; k++) n = (n << 8) | s->data[i + k];
        return give_int((int32_t)n);
    }
    case T_STRING: case T_FILE: case T_EMAIL: case T_URL: case T_TAG: {
        Cell v;
        if (!text_to_number(spec, &v)) err_raise_invalid_arg(spec);
        return give_int(v.type == T_INTEGER ? val_int(&v) : num_double_to_int(val_decimal(&v)));
    }
    default: err_raise_invalid_arg(spec);
    }
}

Cell* type_integer(Context* frame, int action) {
    // For make and to, the value to convert is in the spec slot, so this must come before the
    // subject is read as an integer.
    if (action == A_MAKE || action == A_TO) return integer_make(arg(frame, ACTION_MAKE_ARG_SPEC));
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    int32_t x = val_int(a);
    if (action >= A_ADD && action <= A_MAXIMUM) {
        Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        // A char counts as an integer operand: val_int reads both, and the result is an integer.
        if (b->type != T_INTEGER && b->type != T_CHAR) {
            if (action == A_ADD || action == A_MULTIPLY) return exchange(frame, action);
            if (action == A_SUBTRACT && b->type == T_MONEY) {
                // Subtraction cannot be swapped, so the integer becomes money in place. It borrows
                // the other operand's denomination, which lets the check in type_money pass.
                val_init_money(a, (double)x, money_denom(b), money_denom_length(b));
                return type_money(frame, action);
            }
            if (b->type == T_DECIMAL) {
                // The strict comparisons are settled before the conversion, which would make both
                // operands decimals and hide the difference in datatype.
                if (action == A_STRICT_EQUAL) return FalseCell;
                if (action == A_STRICT_NOT_EQUAL) return TrueCell;
                val_init_decimal(a, (double)x);
                return type_decimal(frame, action);
            }
            if (action >= A_SAME && action <= A_STRICT_NOT_EQUAL) return unlike_equality(action);
            num_raise_expect_set(T_INTEGER, b->type);
        }
        int32_t y = val_int(b);
        int32_t r;
        switch (action) {
        case A_ADD: if (__builtin_add_overflow(x, y, &r)) err_raise(ERR_OVERFLOW); return give_int(r);
        case A_SUBTRACT: if (__builtin_sub_overflow(x, y, &r)) err_raise(ERR_OVERFLOW); return give_int(r);
        case A_MULTIPLY: if (__builtin_mul_overflow(x, y, &r)) err_raise(ERR_OVERFLOW); return give_int(r);
        case A_DIVIDE:
            if (y == 0) err_raise(ERR_ZERO_DIVIDE);
            // The one quotient that does not fit: 2147483648 is past the largest integer. It has
            // to be caught before the remainder below, which is undefined for the same operands.
            if (x == INT32_MIN && y == -1) err_raise(ERR_OVERFLOW);
            // An exact quotient stays an integer and any other becomes a decimal: 6 / 3 gives 2,
            // while 7 / 2 gives 3.5.
            if (x % y == 0) return give_int(x / y);
            val_init_decimal(a, (double)x);
            val_init_decimal(b, (double)y);
            return type_decimal(frame, action);
        case A_REMAINDER:
            if (y == 0) err_raise(ERR_ZERO_DIVIDE);
            // The remainder by -1 is 0 for every x. Answering it here keeps the most negative
            // integer away from an undefined operation.
            if (y == -1) return give_int(0);
            return give_int(x % y);
        case A_POWER:
            // Powers are worked out as decimals, so 2 to the 3 answers 8.0, not an integer.
            val_init_decimal(a, (double)x);
            val_init_decimal(b, (double)y);
            return type_decimal(frame, action);
        case A_AND: return give_int(x & y);
        case A_OR: return give_int(x | y);
        case A_XOR: return give_int(x ^ y);
        case A_SAME: case A_EQUAL: return give_logic(x == y);
        case A_STRICT_EQUAL: return give_logic(b->type == T_INTEGER && x == y);
        case A_NOT_EQUAL: return give_logic(x != y);
        // A char operand is always strictly different, even when its code equals x.
        case A_STRICT_NOT_EQUAL: return give_logic(b->type == T_CHAR || x != y);
        case A_GREATER: return give_logic(x > y);
        case A_LESSER: return give_logic(x < y);
        case A_GREATER_OR_EQUAL: return give_logic(x >= y);
        case A_LESSER_OR_EQUAL: return give_logic(x <= y);
        case A_MINIMUM: return give_int(x < y ? x : y);
        case A_MAXIMUM: return give_int(x > y ? x : y);
        }
    }
    switch (action) {
    case A_NEGATE:
    case A_ABSOLUTE:
        // The most negative integer has no positive counterpart in 32 bits, so both negate and
        // absolute raise.
        if (x == INT32_MIN) err_raise(ERR_OVERFLOW);
        return give_int(action == A_NEGATE || x < 0 ? -x : x);
    case A_COMPLEMENT: return give_int(~x);
    case A_RANDOM:
        // With /seed the number sets the generator and nothing is drawn, so the answer is unset.
        if (ref_on(frame, ACTION_RANDOM_REF_SEED)) {
            num_random_seed((uint32_t)x);
            return UnsetCell;
        }
        return give_int(num_random_range(x, ref_on(frame, ACTION_RANDOM_REF_SECURE)));
    // Testing the lowest bit also works for negatives, where x % 2 would give -1.
    case A_ODD: return give_logic(x & 1);
    case A_EVEN: return give_logic(!(x & 1));
    case A_NEGATIVE: return give_logic(x < 0);
    case A_POSITIVE: return give_logic(x > 0);
    case A_ZERO: return give_logic(x == 0);
    }
    type_raise_cannot_use(T_INTEGER, action);
}

// ---- decimal! (and the amount of money!) ----

static Cell* decimal_make(const Cell* spec) {
    Cell* r = ResultCell;
    switch (spec->type) {
    case T_LOGIC: val_init_decimal(r, val_logic(spec) ? 1.0 : 0.0); return r;
    case T_INTEGER: case T_CHAR: val_init_decimal(r, (double)val_int(spec)); return r;
    case T_DECIMAL: val_init_decimal(r, val_decimal(spec)); return r;
    case T_TIME:
        val_init_decimal(r, (double)spec->p.time.seconds + (double)spec->p.time.nanos / 1e9);
        return r;
    case T_STRING: {
        Cell v;
        if (!text_to_number(spec, &v)) err_raise_invalid_arg(spec);
        val_init_decimal(r, v.type == T_INTEGER ? (double)val_int(&v) : val_decimal(&v));
        return r;
    }
    case T_BLOCK: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec);
        // Exactly two values must remain: a number and a power of ten, so [1.5 3] gives 1500. The
        // first test keeps the unsigned subtraction from wrapping when the index is past the tail.
        if (i > s->tail || s->tail - i != 2) err_raise_invalid_arg(spec);
        const Cell* m = ser_cell(s, i);
        const Cell* e = ser_cell(s, i + 1);
        if (!type_is_number(m->type)) err_raise_invalid_arg(m);
        if (!type_is_number(e->type)) err_raise_invalid_arg(e);
        double v = m->type == T_INTEGER ? (double)val_int(m) : val_decimal(m);
        int64_t ex = e->type == T_INTEGER ? val_int(e) : num_double_clamp(val_decimal(e));
        // one step per unit of e, stopping once the value is 0
        for (; ex > 0 && v != 0.0; ex--) {
            v *= 10.0;
            if (!std::isfinite(v)) err_raise(ERR_OVERFLOW);
        }
        // Going down, a value too small to represent simply becomes 0; only growth past the
        // largest decimal raises.
        for (; ex < 0 && v != 0.0; ex++) v /= 10.0;
        val_init_decimal(r, v);
        return r;
    }
    default: err_raise_invalid_arg(spec);
    }
}

// Turns an infinite or NaN result into an overflow error, so arithmetic on amounts does not hand
// such values on.
static double checked(double v) {
    if (!std::isfinite(v)) err_raise(ERR_OVERFLOW);
    return v;
}

static double decimal_power(double x, double y) {
    // The zero base is decided first, so 0 to the power 0 is 0 here, while any other base to the
    // power 0 is 1.
    if (x == 0.0) {
        if (y < 0.0) err_raise(ERR_OVERFLOW);   // an infinite result
        return 0.0;
    }
    if (y == 0.0) return 1.0;
    // A negative base with a fractional exponent has no real result: -8 to the 2 gives 64, but -8
    // to the 0.5 raises.
    if (x < 0.0 && std::trunc(y) != y) err_raise(ERR_POSITIVE);
    return checked(std::pow(x, y));
}

// Result of a numeric action on two amounts: a decimal, or money of the given denomination.
static Cell* amount_result(double v, int type, const Cell* denom_from) {
    // denom_from is read only for money, which is why type_decimal may pass null when the result
    // is a decimal.
    if (type == T_MONEY)
        val_init_money(ResultCell, v, money_denom(denom_from), money_denom_length(denom_from));
    else
        val_init_decimal(ResultCell, v);
    return ResultCell;
}

// Actions 1-20 on amounts x (of datatype a_type) and y (b_type); results of result_type.
static Cell* amounts_binary(int action, double x, double y, int a_type, int b_type, int result_type,
                            const Cell* denom_from, int owner) {
    // Every comparison below works from c, so they agree with each other: when two amounts are
    // nearly equal, c is exactly 0 and neither greater nor lesser holds.
    double c = num_decimal_near_equal(x, y) ? 0.0 : x - y;
    bool unequal = c != 0.0 || std::isnan(c);
    switch (action) {
    case A_ADD: return amount_result(checked(x + y), result_type, denom_from);
    case A_SUBTRACT: return amount_result(checked(x - y), result_type, denom_from);
    case A_MULTIPLY: return amount_result(checked(x * y), result_type, denom_from);
    case A_DIVIDE:
        // Tested before dividing, so the script gets a zero-divide error instead of the overflow
        // that `checked` would raise.
        if (y == 0.0) err_raise(ERR_ZERO_DIVIDE);
        return amount_result(checked(x / y), result_type, denom_from);
    case A_REMAINDER:
        if (y == 0.0) err_raise(ERR_ZERO_DIVIDE);
        return amount_result(checked(std::fmod(x, y)), result_type, denom_from);
    case A_POWER: return amount_result(decimal_power(x, y), result_type, denom_from);
    case A_SAME: case A_EQUAL: return give_logic(!unequal);
    case A_STRICT_EQUAL: return give_logic(a_type == b_type && !unequal);
    case A_NOT_EQUAL: return give_logic(unequal);
    case A_STRICT_NOT_EQUAL: return give_logic(a_type != b_type || unequal);
    case A_GREATER: return give_logic(c > 0);
    case A_LESSER: return give_logic(c < 0);
    case A_GREATER_OR_EQUAL: return give_logic(c >= 0);
    case A_LESSER_OR_EQUAL: return give_logic(c <= 0);
    // Nearly equal amounts give c = 0, so both minimum and maximum then answer the first operand.
    case A_MINIMUM: return amount_result(c > 0 ? y : x, result_type, denom_from);
    case A_MAXIMUM: return amount_result(c < 0 ? y : x, result_type, denom_from);
    }
    // And, or and xor lie inside the action range but have no meaning for amounts, so they end
    // here. `owner` is the datatype named in the error.
    type_raise_cannot_use(owner, action);
}

// Unary actions on the amount in cell a, keeping its datatype (and denomination).
static Cell* amount_unary(Context* frame, int action, const Cell* a, int owner) {
    double x = val_decimal(a);
    Cell* r = ResultCell;
    switch (action) {
    // Copying the whole cell first keeps the datatype and denomination. The amount is then written
    // through p.money for decimals too, since both datatypes keep it in the same place.
    case A_NEGATE: *r = *a; r->p.money.value = -x; return r;
    case A_ABSOLUTE: *r = *a; r->p.money.value = std::fabs(x); return r;
    case A_RANDOM: {
        // The amount is truncated to choose the range, so 10.7 draws a whole number from 1 to 10.
        // One that truncates to 0 is answered unchanged.
        int32_t n = num_double_clamp(x);
        if (ref_on(frame, ACTION_RANDOM_REF_SEED)) {
            num_random_seed((uint32_t)n);
            return UnsetCell;
        }
        *r = *a;
        if (n != 0) r->p.money.value = (double)num_random_range(n, ref_on(frame, ACTION_RANDOM_REF_SECURE));
        return r;
    }
    case A_ODD: case A_EVEN: {
        // Judges the whole part only, so 3.7 is odd. Infinite and NaN values count as even.
        bool odd = std::isfinite(x) && std::fmod(std::trunc(x), 2.0) != 0.0;
        return give_logic(action == A_ODD ? odd : !odd);
    }
    case A_NEGATIVE: return give_logic(x < 0);
    case A_POSITIVE: return give_logic(x > 0);
    case A_ZERO: return give_logic(x == 0.0);
    }
    type_raise_cannot_use(owner, action);
}

Cell* type_decimal(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) return decimal_make(arg(frame, ACTION_MAKE_ARG_SPEC));
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    double x = val_decimal(a);
    if (action >= A_ADD && action <= A_MAXIMUM) {
        Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        // These datatypes carry more than a plain number, so their own handler does the work and
        // the result takes their datatype.
        if ((b->type == T_MONEY || b->type == T_TIME || b->type == T_PAIR) &&
            (action == A_ADD || action == A_MULTIPLY))
            return exchange(frame, action);
        if (b->type == T_INTEGER || b->type == T_DECIMAL) {
            double y = b->type == T_INTEGER ? (double)val_int(b) : val_decimal(b);
            return amounts_binary(action, x, y, T_DECIMAL, b->type, T_DECIMAL, nullptr, T_DECIMAL);
        }
        // Order matters here, so the money handler cannot take over by a swap. Passing both types
        // as money makes the result money in the denomination of b: 10.0 - $4 gives $6.
        if (b->type == T_MONEY && action == A_SUBTRACT)
            return amounts_binary(action, x, val_decimal(b), T_MONEY, T_MONEY, T_MONEY, b, T_DECIMAL);
        if (action >= A_SAME && action <= A_STRICT_NOT_EQUAL) return unlike_equality(action);
        type_raise_cannot_use(T_DECIMAL, action);
    }
    // Works on the truncated integer: 5.9 becomes 5 and answers -6. Outside the integer range it
    // raises overflow.
    if (action == A_COMPLEMENT) return give_int(~num_double_to_int(x));
    return amount_unary(frame, action, a, T_DECIMAL);
}

// ---- money! ----

static bool denom_accepts(const Cell* a, const Cell* b) {
    // The first denomination must match the start of the second, ignoring case, so an empty one
    // accepts any. The test is not symmetric: with "USD" first and none second it fails, because
    // na is greater than nb.
    uint32_t na = money_denom_length(a), nb = money_denom_length(b);
    if (na > nb) return false;
    for (uint32_t i = 0; i < na; i++)
        if (fold_table[(uint8_t)a->p.money.denom[i]] != fold_table[(uint8_t)b->p.money.denom[i]]) return false;
    return true;
}

static Cell* money_make(const Cell* spec) {
    Cell* r = ResultCell;
    switch (spec->type) {
    case T_INTEGER: val_init_money(r, (double)val_int(spec), nullptr, 0); return r;
    case T_DECIMAL: val_init_money(r, val_decimal(spec), nullptr, 0); return r;
    case T_MONEY: *r = *spec; return r;
    case T_STRING: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        const uint8_t* text = ser_at(s, i);
        uint64_t len = s->tail - i;
        Cell v;
        // The money form is tried first, because only it carries a denomination; a plain number
        // gives an amount without one.
        if (lit_money(text, len, &v)) { *r = v; return r; }
        if (lit_decimal(text, len, &v) || lit_integer(text, len, &v)) {
            val_init_money(r, v.type == T_INTEGER ? (double)val_int(&v) : val_decimal(&v), nullptr, 0);
            return r;
        }
        err_raise_invalid_arg(spec);
    }
    case T_BLOCK: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        // The block's closing T_END cell stops the walk, so c can step forward without counting.
        // The layout is an optional word for the denomination, an amount, then optional cents.
        const Cell* c = ser_cell(s, i);
        if (c->type == T_END) err_raise_invalid_arg(spec);
        const char* denom = nullptr;
        uint32_t dlen = 0;
        if (c->type == T_WORD) {
            denom = sym_name(val_word_sym(c));
            dlen = (uint32_t)std::strlen(denom);
            if (dlen > MONEY_DENOM_MAX) err_raise_invalid_arg(c);
            c++;
        }
        double amount;
        if (c->type == T_INTEGER) amount = (double)val_int(c);
        else if (c->type == T_DECIMAL) amount = val_decimal(c);
        else err_raise_invalid_arg(c->type == T_END ? spec : c);
        c++;
        if (c->type == T_INTEGER) {
            // Cents move the amount away from zero: [12 50] gives 12.50, and [-12 50] gives -12.50
            // instead of -11.50.
            double cents = (double)val_int(c) / 100.0;
            amount = amount < 0 ? amount - cents : amount + cents;
            c++;
        }
        if (c->type != T_END) err_raise_invalid_arg(c);
        val_init_money(r, amount, denom, dlen);
        return r;
    }
    default: err_raise_invalid_arg(spec);
    }
}

static Cell* money_field(Context* frame, int action, const Cell* a) {
    Cell* index = action == A_FIRST || action == A_SECOND ? nullptr : arg(frame, ACTION_PICK_ARG_INDEX);   // first and second have none
    int32_t n;
    if (action == A_FIRST) n = 1;
    else if (action == A_SECOND) n = 2;
    else if (action == A_PATH) {
        // A path takes an integer only, while pick and poke also accept the decimals and logic
        // values that num_pick_index converts.
        if (index->type != T_INTEGER) err_raise_arg1(ERR_INVALID_PATH, index);
        n = val_int(index);
    } else if (!num_pick_index(index, &n)) err_raise_invalid_arg(index);
    // One path action both reads and sets; an unset data slot marks a read.
    bool setting = action == A_POKE || (action == A_PATH && arg(frame, ACTION_POKE_ARG_DATA)->type != T_UNSET);
    if (!setting) {
        if (n == 1) {
            val_init_string(ResultCell, money_denom(a), money_denom_length(a));
            return ResultCell;
        }
        if (n == 2) {
            val_init_decimal(ResultCell, val_decimal(a));
            return ResultCell;
        }
        // Reading a field other than 1 or 2 is an error in a path, but pick answers none.
        if (action == A_PATH) err_raise_arg1(ERR_INVALID_PATH, index);
        return NoneCell;
    }
    Cell* data = arg(frame, ACTION_POKE_ARG_DATA);
    // Setting changes a copy in ResultCell and leaves the money value in the argument slot as it
    // was.
    Cell* r = ResultCell;
    *r = *a;
    if (n == 1) {
        if (type_is_any_string(data->type)) {
            Series* s = val_series(data);
            uint32_t i = val_index(data) > s->tail ? s->tail : val_index(data);
            // Checked before the call because the denomination is stored inside the cell, with a
            // fixed limit. Text counts from its index.
            if (s->tail - i > MONEY_DENOM_MAX) err_raise_invalid_arg(data);
            money_set_denom(r, (const char*)ser_at(s, i), s->tail - i);
        } else if (type_is_any_word(data->type)) {
            const char* name = sym_name(val_word_sym(data));
            uint32_t len = (uint32_t)std::strlen(name);
            if (len > MONEY_DENOM_MAX) err_raise_invalid_arg(data);
            money_set_denom(r, name, len);
        } else {
            err_raise_invalid_arg(data);
        }
        return r;
    }
    if (n == 2) {
        if (data->type == T_INTEGER) r->p.money.value = (double)val_int(data);
        else if (data->type == T_DECIMAL) r->p.money.value = val_decimal(data);
        else err_raise_invalid_arg(data);
        return r;
    }
    // `index` is not null here: first and second, which have none, never set and have returned
    // above.
    err_raise_arg1(ERR_OUT_OF_RANGE, index);
}

Cell* type_money(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) return money_make(arg(frame, ACTION_MAKE_ARG_SPEC));
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    if (action >= A_ADD && action <= A_MAXIMUM) {
        Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        // Comparing money for equality with another datatype simply answers. This must come before
        // the raise further down, which the ordering comparisons reach.
        if (b->type != T_MONEY && action >= A_SAME && action <= A_STRICT_NOT_EQUAL) return unlike_equality(action);
        if (b->type == T_MONEY) {
            // The check comes before the action is looked at, so even an equality test between
            // unlike denominations raises.
            if (!denom_accepts(a, b)) err_raise_arg2(ERR_WRONG_DENOM, a, b);
            if (action == A_MULTIPLY || action == A_POWER || (action >= A_AND && action <= A_XOR))
                num_raise_expect_set(T_NUMBER, T_MONEY);
            // The ratio of two amounts is a plain number: $10 / $4 gives 2.5. The other results
            // stay money in the denomination of a.
            int result = action == A_DIVIDE ? T_DECIMAL : T_MONEY;
            return amounts_binary(action, val_decimal(a), val_decimal(b), T_MONEY, T_MONEY, result, a, T_MONEY);
        }
        // With a plain number, only the actions up to remainder make sense; the result stays
        // money, so $10 / 4 gives $2.50.
        if ((b->type == T_INTEGER || b->type == T_DECIMAL) && action <= A_REMAINDER) {
            double y = b->type == T_INTEGER ? (double)val_int(b) : val_decimal(b);
            return amounts_binary(action, val_decimal(a), y, T_MONEY, b->type, T_MONEY, a, T_MONEY);
        }
        num_raise_expect_set(T_NUMBER, b->type);
    }
    switch (action) {
    case A_PICK: case A_POKE: case A_PATH: case A_FIRST: case A_SECOND:
        return money_field(frame, action, a);
    }
    return amount_unary(frame, action, a, T_MONEY);
}

// ---- math natives ----

static double number_arg(Context* frame) {
    // Every math native finds its argument in this slot, which the assertions at the end of the
    // file hold them to.
    Cell* v = arg(frame, SINE_ARG_VALUE);
    return v->type == T_INTEGER ? (double)val_int(v) : val_decimal(v);
}

static Cell* give_decimal(Context* frame, double v) {
    // Reuses the argument's own cell for the answer, so callers must have read the argument before
    // this; they do, since v is worked out first.
    Cell* c = arg(frame, SINE_ARG_VALUE);
    val_init_decimal(c, v);
    return c;
}

static const double PI = 3.14159265358979323846;
static const double TINY = 2.220446049250313e-16;   // 2^-52

static double angle_arg(Context* frame) {
    double a = number_arg(frame);
    // Angles are in degrees unless /radians is given: 180 becomes 180 * 2 * PI / 360 = PI.
    return ref_on(frame, SINE_REF_RADIANS) ? a : a * (2.0 * PI / 360.0);
}

// Expects an angle of 0 or more and brings it into the range from -PI to PI, so 3/2 PI becomes
// -PI/2. Negative input would pass through unreduced, so each caller makes it positive first.
static double reduce_angle(double a) {
    if (a > 2.0 * PI) a = std::fmod(a, 2.0 * PI);
    if (a > PI) a -= 2.0 * PI;
    return a;
}

// Rounding leaves tiny leftovers where the true result is 0: the sine of 180 degrees comes out
// near 1.2e-16, which is below TINY and becomes 0.
static double tidy(double v) { return std::fabs(v) < TINY ? 0.0 : v; }

Cell* native_sine(Context* frame, Position*) {
    double a = angle_arg(frame);
    // sin(PI - a) equals sin(a), and the replacement is positive: -30 degrees becomes 210, which
    // reduce_angle turns into -150, whose sine is -0.5.
    if (a < 0) a = PI - a;
    return give_decimal(frame, tidy(std::sin(reduce_angle(checked(a)))));
}

Cell* native_cosine(Context* frame, Position*) {
    double a = angle_arg(frame);
    // Cosine is the same for a and -a, so dropping the sign is enough to satisfy reduce_angle.
    if (a < 0) a = -a;
    return give_decimal(frame, tidy(std::cos(reduce_angle(checked(a)))));
}

Cell* native_tangent(Context* frame, Position*) {
    double a = checked(angle_arg(frame));
    // Tangent changes sign with its angle, so the sign is set aside for the reduction and put back
    // after it.
    bool negative = a < 0;
    a = reduce_angle(std::fabs(a));
    if (negative) a = -a;
    // Where the tangent has no value the angle is only near PI / 2 after rounding, so an exact
    // test could miss it. 270 degrees is caught too, as it reduces to -PI / 2.
    if (num_decimal_near_equal(std::fabs(a), PI / 2.0)) err_raise(ERR_OVERFLOW);
    return give_decimal(frame, std::tan(a));
}

static Cell* arc_result(Context* frame, double r) {
    // The inverse functions produce radians; without /radians the answer is turned into degrees,
    // so PI / 2 gives 90.
    return give_decimal(frame, ref_on(frame, ARCSINE_REF_RADIANS) ? r : r * (360.0 / (2.0 * PI)));
}

Cell* native_arcsine(Context* frame, Position*) {
    double v = number_arg(frame);
    // Written as a negation so that NaN is refused together with values outside -1 to 1.
    if (!(v >= -1.0 && v <= 1.0)) err_raise(ERR_OVERFLOW);
    return arc_result(frame, std::asin(v));
}

Cell* native_arccosine(Context* frame, Position*) {
    double v = number_arg(frame);
    if (!(v >= -1.0 && v <= 1.0)) err_raise(ERR_OVERFLOW);
    return arc_result(frame, std::acos(v));
}

Cell* native_arctangent(Context* frame, Position*) { return arc_result(frame, std::atan(number_arg(frame))); }

Cell* native_square_root(Context* frame, Position*) {
    double v = number_arg(frame);
    // Zero is allowed here, unlike in positive_arg, because its root exists.
    if (v < 0) err_raise(ERR_POSITIVE);
    return give_decimal(frame, std::sqrt(v));
}

static double positive_arg(Context* frame) {
    double v = number_arg(frame);
    // Refuses 0 and NaN as well as negatives, since the logarithm of 0 is infinite.
    if (!(v > 0)) err_raise(ERR_POSITIVE);
    return v;
}

Cell* native_log_e(Context* frame, Position*) { return give_decimal(frame, std::log(positive_arg(frame))); }
Cell* native_log_10(Context* frame, Position*) { return give_decimal(frame, std::log10(positive_arg(frame))); }
Cell* native_log_2(Context* frame, Position*) {
    return give_decimal(frame, std::log(positive_arg(frame)) / std::log(2.0));
}

// The result outgrows a decimal for powers above roughly 709.78, and `checked` then raises
// overflow.
Cell* native_exp(Context* frame, Position*) { return give_decimal(frame, checked(std::exp(number_arg(frame)))); }

// ---- registration ----

void num_init_handlers() {
    // These entries must be in place before any mixed arithmetic, because exchange finds the other
    // operand's handler through this table.
    TypeHandlerTable[T_INTEGER] = type_integer;
    TypeHandlerTable[T_DECIMAL] = type_decimal;
    TypeHandlerTable[T_MONEY] = type_money;
    scalar_init_handlers();
    time_init_handlers();
}

// Functions serving several natives or actions read the slots of the first.
static_assert(ARCCOSINE_ARG_VALUE == SINE_ARG_VALUE, "arccosine is read through the slots of sine");
// arc_result reads the /radians slot of arcsine, while angle_arg reads that of sine. Nothing ties
// the two, so they may differ.
static_assert(ARCCOSINE_REF_RADIANS == ARCSINE_REF_RADIANS, "arccosine is read through the slots of arcsine");
static_assert(ARCSINE_ARG_VALUE == SINE_ARG_VALUE, "arcsine is read through the slots of sine");
static_assert(ARCTANGENT_ARG_VALUE == SINE_ARG_VALUE, "arctangent is read through the slots of sine");
static_assert(ARCTANGENT_REF_RADIANS == ARCSINE_REF_RADIANS, "arctangent is read through the slots of arcsine");
static_assert(COSINE_ARG_VALUE == SINE_ARG_VALUE, "cosine is read through the slots of sine");
static_assert(COSINE_REF_RADIANS == SINE_REF_RADIANS, "cosine is read through the slots of sine");
// The argument goes by another name here, but native_exp reads it through number_arg like the
// rest.
static_assert(EXP_ARG_POWER == SINE_ARG_VALUE, "exp is read through the slots of sine");
static_assert(LOG_10_ARG_VALUE == SINE_ARG_VALUE, "log-10 is read through the slots of sine");
static_assert(LOG_2_ARG_VALUE == SINE_ARG_VALUE, "log-2 is read through the slots of sine");
static_assert(LOG_E_ARG_VALUE == SINE_ARG_VALUE, "log-e is read through the slots of sine");
static_assert(SQUARE_ROOT_ARG_VALUE == SINE_ARG_VALUE, "square-root is read through the slots of sine");
static_assert(TANGENT_ARG_VALUE == SINE_ARG_VALUE, "tangent is read through the slots of sine");
static_assert(TANGENT_REF_RADIANS == SINE_REF_RADIANS, "tangent is read through the slots of sine");
