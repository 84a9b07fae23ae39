// Handlers of none!, logic!, char!, pair!, tuple! and bitset!.
// Relies on number.h for the random generator and index rules, compare.h for byte
// comparison of bitsets, load.h for pair and tuple tokens, ports/clock.h for seeding.
#include "scalar.h"
#include <cmath>
#include <cstring>
#include "compare.h"
#include "cstr.h"
#include "function.h"
#include "literal.h"
#include "host.h"

// Answers go into shared cells: the next integer result overwrites IntegerCell, so a caller that
// needs the value for longer must copy it.
static Cell* give_int(int32_t v) {
    val_init_integer(IntegerCell, v);
    return IntegerCell;
}
// Wraps to one byte instead of raising: 250 + 10 gives 260, which is stored as 4, and -1 is stored
// as 255.
static Cell* give_char(int64_t v) {
    val_init_char(CharCell, (int)(v & 0xFF));
    return CharCell;
}
static Cell* give_logic(bool b) { return b ? TrueCell : FalseCell; }
// The answer for operands of unrelated types: false for the equal forms, true for the not-equal
// forms. It holds for equality actions alone, so callers test is_equality first, and it needs both
// not-equal actions numbered after the equal ones.
static Cell* unlike_equality(int action) { return give_logic(action >= A_NOT_EQUAL); }
static bool is_equality(int action) { return action >= A_SAME && action <= A_STRICT_NOT_EQUAL; }
// These range tests depend on the numbering of the action enum; an action inserted between the
// bounds would be taken for one with a second operand.
static bool is_binary(int action) { return action >= A_ADD && action <= A_MAXIMUM; }

// Callers compute in 64 bits, so the true result arrives here: 2147483647 + 1 is seen as
// 2147483648 and raises an overflow instead of wrapping.
static int32_t checked32(int64_t v) {
    if (v > INT32_MAX || v < INT32_MIN) err_raise(ERR_OVERFLOW);
    return (int32_t)v;
}

// Bytes of a string-like value from its index (clipped to the tail).
static const uint8_t* bytes_from(const Cell* v, uint32_t* length) {
    Series* s = val_series(v);
    uint32_t i = val_index(v) > s->tail ? s->tail : val_index(v);
    *length = s->tail - i;
    return ser_at(s, i);
}

// Answers the sign c of an ordering or equality action.
static Cell* ordered(int action, int c, bool same_type) {
    // The sign c is read as negative, zero or positive, so a plain difference will do. Minimum and
    // maximum have no case here; type_tuple and type_bitset answer them before calling.
    switch (action) {
    case A_SAME: case A_EQUAL: return give_logic(c == 0);
    case A_STRICT_EQUAL: return give_logic(same_type && c == 0);
    case A_NOT_EQUAL: return give_logic(c != 0);
    case A_STRICT_NOT_EQUAL: return give_logic(!same_type || c != 0);
    case A_GREATER: return give_logic(c > 0);
    case A_LESSER: return give_logic(c < 0);
    case A_GREATER_OR_EQUAL: return give_logic(c >= 0);
    case A_LESSER_OR_EQUAL: return give_logic(c <= 0);
    }
    // Reached for an action that is neither an ordering nor an equality.
    return nullptr;
}

// ---- none! ----

Cell* type_none(Context* frame, int action) {
    switch (action) {
    case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: return give_logic(arg(frame, ACTION_SAME_ARG_VALUE2)->type == T_NONE);
    case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: return give_logic(arg(frame, ACTION_NOT_EQUAL_ARG_VALUE2)->type != T_NONE);
    // None is the result whatever the spec is, and removing from or clearing none is harmless and
    // gives none again.
    case A_MAKE: case A_TO: case A_REMOVE: case A_CLEAR: return NoneCell;
    }
    type_raise_cannot_use(T_NONE, action);
}

// ---- logic! ----

Cell* type_logic(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) {
        const Cell* spec = arg(frame, ACTION_MAKE_ARG_SPEC);
        switch (spec->type) {
        case T_NONE: return FalseCell;
        case T_LOGIC: return give_logic(val_logic(spec));
        case T_INTEGER: return give_logic(val_int(spec) != 0);
        case T_DECIMAL: return give_logic(val_decimal(spec) != 0.0);
        // Other types give true whatever they contain; zero is false for the two number types
        // alone.
        default: return TrueCell;
        }
    }
    bool a = val_logic(arg(frame, ACTIONS_ARG_SUBJECT));
    if (is_binary(action)) {
        const Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        if (b->type != T_LOGIC && b->type != T_NONE) {
            if (is_equality(action)) return unlike_equality(action);
            num_raise_expect_set(T_LOGIC, b->type);
        }
        // None stands for false as the second operand, so false and none compare as equal, in the
        // strict form too.
        bool y = b->type == T_LOGIC && val_logic(b);
        switch (action) {
        case A_AND: return give_logic(a && y);
        case A_OR: return give_logic(a || y);
        case A_XOR: case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: return give_logic(a != y);
        case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: return give_logic(a == y);
        }
        // Arithmetic and orderings, which fall in the same action range, end here.
        type_raise_cannot_use(T_LOGIC, action);
    }
    switch (action) {
    case A_COMPLEMENT: return give_logic(!a);
    case A_RANDOM:
        if (ref_on(frame, ACTION_RANDOM_REF_SEED)) {
            // True seeds from the clock, so runs differ; false seeds with the constant 1, which
            // gives a repeatable sequence.
            num_random_seed(a ? (uint32_t)Host.clock_seconds() : 1u);
            return UnsetCell;
        }
        return give_logic(num_random_next(ref_on(frame, ACTION_RANDOM_REF_SECURE)) & 1);
    }
    type_raise_cannot_use(T_LOGIC, action);
}

// ---- char! ----

static Cell* char_make(const Cell* spec) {
    switch (spec->type) {
    case T_INTEGER: case T_DECIMAL: {
        int32_t n = spec->type == T_INTEGER ? val_int(spec) : num_double_to_int(val_decimal(spec));
        // Making a char checks the range where char arithmetic wraps: 256 raises here, while 255 +
        // 1 gives 0.
        if (n < 0 || n > 255) err_raise(ERR_OVERFLOW);
        return give_char(n);
    }
    case T_CHAR: return give_char(val_int(spec));
    case T_STRING: {
        uint32_t len;
        const uint8_t* p = bytes_from(spec, &len);
        // The length counts from the value's index, so a longer string positioned at its last byte
        // is accepted.
        if (len != 1) err_raise_invalid_arg(spec);
        return give_char(p[0]);
    }
    default: err_raise_invalid_arg(spec);
    }
}

Cell* type_char(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) return char_make(arg(frame, ACTION_MAKE_ARG_SPEC));
    int64_t a = val_int(arg(frame, ACTIONS_ARG_SUBJECT));
    if (is_binary(action)) {
        const Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        // The second operand becomes an integer before the action is looked at, so a decimal takes
        // part in comparisons by its converted value, not its exact one.
        int64_t y;
        if (b->type == T_INTEGER || b->type == T_CHAR) y = val_int(b);
        else if (b->type == T_DECIMAL) y = num_double_to_int(val_decimal(b));
        else {
            if (is_equality(action)) return unlike_equality(action);
            num_raise_expect_set(T_CHAR, b->type);
        }
        bool b_char = b->type == T_CHAR;
        switch (action) {
        case A_ADD: return give_char(a + y);
        case A_MULTIPLY: return give_char(a * y);
        case A_SUBTRACT:
            // The distance between two chars is an integer, still wrapped to a byte: 97 - 98 gives
            // 255. Subtracting a number from a char gives a char.
            if (b_char) return give_int((int32_t)((a - y) & 0xFF));
            return give_char(a - y);
        case A_DIVIDE:
            if (y == 0) err_raise(ERR_ZERO_DIVIDE);
            return give_char(a / y);
        case A_REMAINDER:
            if (y == 0) err_raise(ERR_ZERO_DIVIDE);
            return give_char(a % y);
        case A_AND: return give_char(a & (y & 0xFF));
        case A_OR: return give_char(a | (y & 0xFF));
        case A_XOR: return give_char(a ^ (y & 0xFF));
        // Same and strict equality also want a char on the right; plain equality accepts the
        // integer 97 for the char with code 97.
        case A_SAME: case A_STRICT_EQUAL: return give_logic(b_char && a == y);
        case A_EQUAL: return give_logic(a == y);
        case A_NOT_EQUAL: return give_logic(a != y);
        case A_STRICT_NOT_EQUAL: return give_logic(!b_char || a != y);
        case A_GREATER: return give_logic(a > y);
        case A_LESSER: return give_logic(a < y);
        case A_GREATER_OR_EQUAL: return give_logic(a >= y);
        case A_LESSER_OR_EQUAL: return give_logic(a <= y);
        case A_MINIMUM: return give_char(a < y ? a : y);
        case A_MAXIMUM: return give_char(a > y ? a : y);
        }
        type_raise_cannot_use(T_CHAR, action);
    }
    switch (action) {
    // Both results are negative before give_char masks them: for code 97, negate gives 159 and
    // complement gives 158.
    case A_NEGATE: return give_char(-a);
    case A_COMPLEMENT: return give_char(~a);
    case A_RANDOM:
        if (ref_on(frame, ACTION_RANDOM_REF_SEED)) {
            num_random_seed((uint32_t)a);
            return UnsetCell;
        }
        // Zero is answered first because it would be the divisor of the remainder below. Otherwise
        // the result lies from 1 to a, both included.
        if (a == 0) return give_char(0);
        return give_char(1 + num_random_next(ref_on(frame, ACTION_RANDOM_REF_SECURE)) % (uint32_t)a);
    case A_ODD: return give_logic(a & 1);
    case A_EVEN: return give_logic(!(a & 1));
    // Codes run from 0 to 255, so neither answer needs the value; zero counts as positive here.
    case A_NEGATIVE: return FalseCell;
    case A_POSITIVE: return TrueCell;
    case A_ZERO: return give_logic(a == 0);
    }
    type_raise_cannot_use(T_CHAR, action);
}

// ---- pair! ----

static Cell* give_pair(int64_t x, int64_t y) {
    // The arguments are numbers already read, so clearing ResultCell cannot disturb them even if
    // an operand is held there.
    Cell* r = ResultCell;
    val_clear(r, T_PAIR);
    r->p.pair.x = checked32(x);
    r->p.pair.y = checked32(y);
    return r;
}

// Orders by y first and by x on a tie, so 9x1 comes before 1x2. The actions of type_pair do not
// use it: they offer equality, and a minimum and maximum taken field by field.
int scalar_compare_pair(const Cell* a, const Cell* b) {
    if (a->p.pair.y != b->p.pair.y) return a->p.pair.y < b->p.pair.y ? -1 : 1;
    if (a->p.pair.x != b->p.pair.x) return a->p.pair.x < b->p.pair.x ? -1 : 1;
    return 0;
}

static int64_t pair_divide(int64_t a, int64_t b, bool remainder) {
    // Division cuts toward zero and the remainder takes the sign of a: -7 by 3 gives -2 and -1.
    if (b == 0) err_raise(ERR_ZERO_DIVIDE);
    return remainder ? a % b : a / b;   // 64 bits: the most negative x / -1 is caught by give_pair
}

// A lone number fills both fields, so 5 makes 5x5, while a block of one number leaves y at zero,
// so [5] makes 5x0.
static Cell* pair_make(const Cell* spec) {
    switch (spec->type) {
    case T_NONE: return give_pair(0, 0);
    case T_INTEGER: return give_pair(val_int(spec), val_int(spec));
    case T_DECIMAL: {
        int32_t n = num_double_to_int(val_decimal(spec));
        return give_pair(n, n);
    }
    case T_PAIR: *ResultCell = *spec; return ResultCell;
    case T_STRING: {
        uint32_t len;
        const uint8_t* p = bytes_from(spec, &len);
        Cell v;
        // The token is read into a local cell, so ResultCell is not written when the text is no
        // pair.
        if (!lit_pair(p, len, &v)) err_raise_invalid_arg(spec);
        *ResultCell = v;
        return ResultCell;
    }
    case T_BLOCK: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        uint32_t n = s->tail - i;
        // Counted from the block's index: one or two numbers are accepted, and an empty rest
        // raises.
        if (n < 1 || n > 2) err_raise_invalid_arg(spec);
        int32_t xy[2] = {0, 0};
        for (uint32_t k = 0; k < n; k++) {
            const Cell* c = ser_cell(s, i + k);
            if (c->type == T_INTEGER) xy[k] = val_int(c);
            else if (c->type == T_DECIMAL) xy[k] = num_double_to_int(val_decimal(c));
            else err_raise_invalid_arg(c);
        }
        return give_pair(xy[0], xy[1]);
    }
    default: err_raise_invalid_arg(spec);
    }
}

// Serves reads and writes alike: the field number n is settled first, from the action itself, from
// a word or from a numeric index, and then the frame decides whether a value is being set.
static Cell* pair_field(Context* frame, int action, const Cell* a) {
    const Cell* index = action == A_FIRST || action == A_SECOND ? nullptr : arg(frame, ACTION_PICK_ARG_INDEX);   // first and second have none
    int32_t n = 0;
    if (action == A_FIRST) n = 1;
    else if (action == A_SECOND) n = 2;
    else if (type_is_any_word(index->type) && action != A_PICK) {
        // Path and poke accept the field names x and y in either case; pick takes no words and
        // goes to the numeric rule.
        const char* name = sym_name(val_word_sym(index));
        if (!cstr_compare_nocase(name, "x")) n = 1;
        else if (!cstr_compare_nocase(name, "y")) n = 2;
        else err_raise_arg1(ERR_INVALID_PATH, index);
    } else if (!num_pick_index(index, &n)) {
        if (action == A_PATH) err_raise_arg1(ERR_INVALID_PATH, index);
        err_raise_invalid_arg(index);
    }
    // A path whose setting is unset is a read, while poke is a write in every case. The setting is
    // tested under poke's argument name and fetched below under path's, so the two names must
    // denote the same frame slot.
    bool setting = action == A_POKE || (action == A_PATH && arg(frame, ACTION_POKE_ARG_DATA)->type != T_UNSET);
    if (!setting) {
        if (n == 1) return give_int(a->p.pair.x);
        if (n == 2) return give_int(a->p.pair.y);
        // Reading a field other than 1 or 2 gives none, whereas writing to one raises.
        return NoneCell;
    }
    // Index is not null here: it is null for first and second alone, and those have returned as
    // reads.
    if (n != 1 && n != 2) err_raise_arg1(ERR_OUT_OF_RANGE, index);
    const Cell* data = arg(frame, ACTION_PATH_ARG_SETTING);
    int32_t v;
    if (data->type == T_INTEGER) v = val_int(data);
    else if (data->type == T_DECIMAL) v = num_double_to_int(val_decimal(data));
    else err_raise_invalid_arg(data);
    // The changed pair is a new value in ResultCell; the subject's own cell is not written.
    return n == 1 ? give_pair(v, a->p.pair.y) : give_pair(a->p.pair.x, v);
}

Cell* type_pair(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) return pair_make(arg(frame, ACTION_MAKE_ARG_SPEC));
    const Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    // Widened to 64 bits so that sums and products of two 32-bit numbers are exact until give_pair
    // checks them.
    int64_t x = a->p.pair.x, y = a->p.pair.y;
    if (is_binary(action)) {
        const Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        if (b->type == T_PAIR) {
            int64_t bx = b->p.pair.x, by = b->p.pair.y;
            switch (action) {
            case A_ADD: return give_pair(x + bx, y + by);
            case A_SUBTRACT: return give_pair(x - bx, y - by);
            case A_MULTIPLY: return give_pair(x * bx, y * by);
            case A_DIVIDE: case A_REMAINDER: {
                bool rem = action == A_REMAINDER;
                // One zero field is enough to raise, even if the other field could be divided.
                if (bx == 0 || by == 0) err_raise(ERR_ZERO_DIVIDE);
                return give_pair(pair_divide(x, bx, rem), pair_divide(y, by, rem));
            }
            case A_SAME: case A_EQUAL: case A_STRICT_EQUAL: return give_logic(x == bx && y == by);
            case A_NOT_EQUAL: case A_STRICT_NOT_EQUAL: return give_logic(x != bx || y != by);
            // Each field is chosen on its own, so the minimum of 1x9 and 5x2 is 1x2, which is
            // neither operand.
            case A_MINIMUM: return give_pair(x < bx ? x : bx, y < by ? y : by);
            case A_MAXIMUM: return give_pair(x > bx ? x : bx, y > by ? y : by);
            }
            // Pairs have no greater or lesser: the orderings land here, as do the other actions
            // without a case above.
            num_raise_expect_set(T_PAIR, b->type);
        }
        if (is_equality(action)) return unlike_equality(action);
        if ((b->type == T_INTEGER || b->type == T_DECIMAL) && action <= A_REMAINDER) {
            bool dec = b->type == T_DECIMAL;
            double d = dec ? val_decimal(b) : 0.0;
            // Add, subtract and remainder use the converted integer n. Multiply and divide by a
            // decimal use d itself, so that its fraction counts.
            int64_t n = dec ? num_double_to_int(d) : val_int(b);
            switch (action) {
            case A_ADD: return give_pair(x + n, y + n);
            case A_SUBTRACT: return give_pair(x - n, y - n);
            case A_MULTIPLY:
                // The product is converted, not the factor: 10x20 times 0.5 gives 5x10.
                if (dec) return give_pair(num_double_to_int((double)x * d), num_double_to_int((double)y * d));
                return give_pair(x * n, y * n);
            case A_DIVIDE:
                if (dec) {
                    if (d == 0.0) err_raise(ERR_ZERO_DIVIDE);
                    return give_pair(num_double_to_int((double)x / d), num_double_to_int((double)y / d));
                }
                return give_pair(pair_divide(x, n, false), pair_divide(y, n, false));
            case A_REMAINDER: return give_pair(pair_divide(x, n, true), pair_divide(y, n, true));
            }
        }
        num_raise_expect_set(T_PAIR, b->type);
    }
    switch (action) {
    // Negating -2147483648 in 64 bits gives 2147483648, which give_pair reports as an overflow;
    // the same holds for absolute below.
    case A_NEGATE: return give_pair(-x, -y);
    case A_ABSOLUTE: return give_pair(x < 0 ? -x : x, y < 0 ? -y : y);
    case A_RANDOM: {
        if (ref_on(frame, ACTION_RANDOM_REF_SEED)) type_raise_cannot_use(T_PAIR, action);
        bool secure = ref_on(frame, ACTION_RANDOM_REF_SECURE);
        // x is drawn in a statement of its own because C++ leaves the order of argument evaluation
        // open, and with a given seed x must get the first number and y the second.
        int32_t rx = num_random_range((int32_t)x, secure);
        return give_pair(rx, num_random_range((int32_t)y, secure));
    }
    // These tests want both fields to agree, so 1x2 is neither odd nor even and -1x1 is neither
    // negative nor positive. Zero counts as positive.
    case A_ODD: return give_logic((x & 1) && (y & 1));
    case A_EVEN: return give_logic(!(x & 1) && !(y & 1));
    case A_NEGATIVE: return give_logic(x < 0 && y < 0);
    case A_POSITIVE: return give_logic(x >= 0 && y >= 0);
    case A_ZERO: return give_logic(x == 0 && y == 0);
    case A_PICK: case A_FIRST: case A_SECOND: case A_PATH: case A_POKE: return pair_field(frame, action, a);
    }
    type_raise_cannot_use(T_PAIR, action);
}

// ---- tuple! ----

enum { TUPLE_MAX = 10 };

// The shorter tuple is read as if padded with zeros, so 1.2 and 1.2.0 compare as equal. The result
// is a byte difference; its sign alone carries the order.
int scalar_tuple_compare(const Cell* a, const Cell* b) {
    int n = a->p.tuple.length > b->p.tuple.length ? a->p.tuple.length : b->p.tuple.length;
    for (int i = 0; i < n; i++) {
        int x = i < a->p.tuple.length ? a->p.tuple.bytes[i] : 0;
        int y = i < b->p.tuple.length ? b->p.tuple.bytes[i] : 0;
        if (x != y) return x - y;
    }
    return 0;
}

// Tuple arithmetic saturates where char arithmetic wraps: 300 becomes 255 and -5 becomes 0.
static uint8_t clamp_byte(int64_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

static Cell* tuple_combine(int action, const Cell* a, const Cell* b) {
    Cell* r = ResultCell;
    *r = *a;
    int n = a->p.tuple.length;
    if (b->type == T_TUPLE && b->p.tuple.length > n) n = b->p.tuple.length;
    // A decimal factor or divisor is applied in floating point; with the other actions a decimal
    // is first converted to a whole number.
    bool exact = b->type == T_DECIMAL && (action == A_MULTIPLY || action == A_DIVIDE);
    double d = b->type == T_DECIMAL ? val_decimal(b) : 0.0;
    int64_t whole = b->type == T_INTEGER ? val_int(b) : b->type == T_DECIMAL && !exact ? num_double_to_int(d) : 0;
    for (int i = 0; i < n; i++) {
        int64_t x = i < a->p.tuple.length ? a->p.tuple.bytes[i] : 0;
        // One number serves for every byte, while a tuple supplies its own byte at each position.
        int64_t y = b->type == T_TUPLE ? (i < b->p.tuple.length ? b->p.tuple.bytes[i] : 0) : whole;
        int64_t v;
        if (exact) {
            if (action == A_DIVIDE && d == 0.0) err_raise(ERR_ZERO_DIVIDE);
            double q = action == A_MULTIPLY ? (double)x * d : (double)x / d;
            // Bounded before the cast, because converting a double too large for int64_t is
            // undefined. The fraction is cut: 3 times 0.5 is 1.5 and gives 1.
            v = q >= 255.0 ? 255 : q <= 0.0 ? 0 : (int64_t)q;
        } else {
            switch (action) {
            case A_ADD: v = x + y; break;
            case A_SUBTRACT: v = x - y; break;
            case A_MULTIPLY: v = x * y; break;
            case A_DIVIDE: if (y == 0) err_raise(ERR_ZERO_DIVIDE); v = x / y; break;
            case A_REMAINDER: if (y == 0) err_raise(ERR_ZERO_DIVIDE); v = x % y; break;
            case A_AND: v = x & y; break;
            case A_OR: v = x | y; break;
            case A_XOR: v = x ^ y; break;
            default: type_raise_cannot_use(T_TUPLE, action);
            }
        }
        r->p.tuple.bytes[i] = clamp_byte(v);
    }
    r->p.tuple.length = (uint8_t)n;
    return r;
}

static Cell* tuple_make(const Cell* spec) {
    Cell* r = ResultCell;
    switch (spec->type) {
    case T_TUPLE: *r = *spec; return r;
    case T_STRING: {
        uint32_t len;
        const uint8_t* p = bytes_from(spec, &len);
        Cell v;
        if (!lit_tuple(p, len, &v)) err_raise_invalid_arg(spec);
        *r = v;
        return r;
    }
    case T_ISSUE: case T_BINARY: {
        uint32_t len;
        const uint8_t* p = bytes_from(spec, &len);
        // Raw bytes beyond the tenth are dropped without an error, whereas a block with an
        // eleventh item raises.
        if (len > TUPLE_MAX) len = TUPLE_MAX;
        val_clear(r, T_TUPLE);
        std::memcpy(r->p.tuple.bytes, p, len);
        r->p.tuple.length = (uint8_t)len;
        return r;
    }
    case T_BLOCK: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        // Built in a local cell, so ResultCell is written once all the items have been accepted.
        Cell t;
        val_clear(&t, T_TUPLE);
        for (uint32_t k = 0; i + k < s->tail; k++) {
            const Cell* c = ser_cell(s, i + k);
            if (c->type != T_INTEGER) err_raise_invalid_arg(c);
            // Tested before the store: k is 10 at the eleventh item, one past the last byte a
            // tuple may have.
            if (k == TUPLE_MAX) err_raise_arg1(ERR_OUT_OF_RANGE, c);
            // Items keep their low byte, so 300 is stored as 44; poke and arithmetic clamp
            // instead.
            t.p.tuple.bytes[k] = (uint8_t)(val_int(c) & 0xFF);
            // The length follows the items stored, so an empty block gives a tuple of length zero.
            t.p.tuple.length = (uint8_t)(k + 1);
        }
        *r = t;
        return r;
    }
    default: err_raise_invalid_arg(spec);
    }
}

static Cell* tuple_field(Context* frame, int action, const Cell* a) {
    int n = a->p.tuple.length;
    // Needs the actions from first to last numbered without gaps and in order, since the position
    // is computed from the action: second is A_FIRST + 1 and gives 2.
    if (action >= A_FIRST && action <= A_LAST) {
        int pos = action == A_LAST ? n : action - A_FIRST + 1;
        // For an empty tuple, last gives position 0 and raises here as well.
        if (pos < 1 || pos > n) {
            // These actions have no index argument to show in the error, so a cell is made for the
            // position.
            Cell p;
            val_init_integer(&p, pos);
            err_raise_arg1(ERR_OUT_OF_RANGE, &p);
        }
        return give_int(a->p.tuple.bytes[pos - 1]);
    }
    const Cell* index = arg(frame, ACTION_PICK_ARG_INDEX);
    int32_t i;
    if (!num_pick_index(index, &i)) err_raise_invalid_arg(index);
    bool setting = action == A_POKE || (action == A_PATH && arg(frame, ACTION_POKE_ARG_DATA)->type != T_UNSET);
    if (!setting) {
        // Picking outside the tuple gives none; setting outside it raises, so a poke cannot
        // lengthen a tuple.
        if (i < 1 || i > n) return NoneCell;
        return give_int(a->p.tuple.bytes[i - 1]);
    }
    if (i < 1 || i > n) err_raise_arg1(ERR_OUT_OF_RANGE, index);
    const Cell* data = arg(frame, ACTION_PATH_ARG_SETTING);
    Cell* r = ResultCell;
    *r = *a;
    if (data->type == T_INTEGER) {
        r->p.tuple.bytes[i - 1] = clamp_byte(val_int(data));
    } else if (data->type == T_NONE) {
        for (int k = i - 1; k < TUPLE_MAX; k++) r->p.tuple.bytes[k] = 0;
        r->p.tuple.length = (uint8_t)(i - 1);
    } else {
        err_raise_invalid_arg(data);
    }
    return r;
}

Cell* type_tuple(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) return tuple_make(arg(frame, ACTION_MAKE_ARG_SPEC));
    const Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    // Arithmetic and bit actions raise on a wrong operand type; equality lies outside this range
    // and gets a plain answer for it below.
    if (action >= A_ADD && action <= A_XOR) {
        const Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        if (b->type != T_INTEGER && b->type != T_DECIMAL && b->type != T_TUPLE) err_raise_invalid_arg(b);
        // Power falls inside the numeric range but has no case in tuple_combine, so it is turned
        // away first.
        if (action == A_POWER) type_raise_cannot_use(T_TUPLE, action);
        return tuple_combine(action, a, b);
    }
    if (is_binary(action)) {
        const Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        if (b->type != T_TUPLE) {
            if (is_equality(action)) return unlike_equality(action);
            err_raise_invalid_arg(b);
        }
        int c = scalar_tuple_compare(a, b);
        if (action == A_MINIMUM || action == A_MAXIMUM) {
            // A whole operand is chosen, unlike the field by field choice of pairs. On a tie the
            // first one stays, which shows when 1.2 meets 1.2.0.
            bool take_b = action == A_MINIMUM ? c > 0 : c < 0;
            *ResultCell = take_b ? *b : *a;
            return ResultCell;
        }
        // The types are known to match here. Since the comparison ignores trailing zeros, so do
        // the strict forms.
        return ordered(action, c, true);
    }
    int n = a->p.tuple.length;
    switch (action) {
    case A_COMPLEMENT: {
        Cell* r = ResultCell;
        *r = *a;
        // The bytes in use are inverted and the length is kept: 1.2.3 gives 254.253.252.
        for (int i = 0; i < n && i < (int)sizeof r->p.tuple.bytes; i++) r->p.tuple.bytes[i] = (uint8_t)~a->p.tuple.bytes[i];
        return r;
    }
    case A_RANDOM: {
        if (ref_on(frame, ACTION_RANDOM_REF_SEED)) type_raise_cannot_use(T_TUPLE, action);
        bool secure = ref_on(frame, ACTION_RANDOM_REF_SECURE);
        Cell* r = ResultCell;
        *r = *a;
        for (int i = 0; i < n; i++) {
            uint8_t b = a->p.tuple.bytes[i];
            // Each byte b is replaced by a number from 0 to b - 1. A zero byte is left alone, as
            // it cannot be a divisor.
            if (b) r->p.tuple.bytes[i] = (uint8_t)(num_random_next(secure) % b);
        }
        return r;
    }
    case A_ZERO:
        for (int i = 0; i < n; i++)
            if (a->p.tuple.bytes[i]) return FalseCell;
        return TrueCell;
    case A_LENGTH: return give_int(n);
    case A_PICK: case A_PATH: case A_POKE: return tuple_field(frame, action, a);
    }
    if (action >= A_FIRST && action <= A_LAST) return tuple_field(frame, action, a);
    type_raise_cannot_use(T_TUPLE, action);
}

// ---- bitset! ----

static Series* bitset_new(uint32_t bytes) {
    Series* s = ser_make_string(nullptr, bytes);
    // One byte more than the set holds is cleared, so the byte just past the tail is zero too.
    std::memset(s->data, 0, (size_t)bytes + 1);
    ser_set_tail(s, bytes);
    return s;
}

static Cell* give_bitset(Series* s) {
    val_init_series(ResultCell, T_BITSET, s, 0);
    return ResultCell;
}

// Bits from the value's index: count of bytes and the first of them.
static uint8_t* bitset_bytes(const Cell* v, uint32_t* bytes) {
    // The index counts bytes: at index 1, bit 0 of the value is bit 8 of the series. The pointer
    // leads into the series itself, so clear, insert and remove in type_bitset change the set in
    // place.
    Series* s = val_series(v);
    uint32_t i = val_index(v) > s->tail ? s->tail : val_index(v);
    *bytes = s->tail - i;
    return ser_at(s, i);
}

// Bit n lies in byte n / 8, lowest bit first: char code 65 is bit 1 of byte 8. A bit past the end
// reads as not set.
static bool bit_get(const uint8_t* bits, uint32_t bytes, uint64_t n) {
    return n < (uint64_t)bytes * 8 && (bits[n >> 3] & (1u << (n & 7)));
}

// Sets or clears the bits named by a char, an integer or the characters of a string.
static void bitset_apply(uint8_t* bits, uint32_t bytes, const Cell* v, bool set) {
    // Computed in 64 bits, since eight times a large byte count would not fit in 32.
    uint64_t limit = (uint64_t)bytes * 8;
    auto one = [&](uint64_t n, const Cell* culprit) {
        // A set does not grow: naming a bit beyond its size raises, for setting and for clearing.
        // The error shows the whole argument, even when a single character of a string is out of
        // range.
        if (n >= limit) err_raise_invalid_arg(culprit);
        if (set) bits[n >> 3] |= (uint8_t)(1u << (n & 7));
        else bits[n >> 3] &= (uint8_t)~(1u << (n & 7));
    };
    if (v->type == T_CHAR) {
        one((uint64_t)val_int(v), v);
    } else if (v->type == T_INTEGER) {
        if (val_int(v) < 0) err_raise_invalid_arg(v);
        one((uint64_t)val_int(v), v);
    } else if (type_is_any_string(v->type)) {
        uint32_t len;
        const uint8_t* p = bytes_from(v, &len);
        for (uint32_t k = 0; k < len; k++) one(p[k], v);
    } else {
        err_raise_invalid_arg(v);
    }
}

static Cell* bitset_make(const Cell* spec) {
    switch (spec->type) {
    case T_INTEGER: {
        int32_t n = val_int(spec);
        // The integer is a size in bits and must fill whole bytes: 24 makes 3 bytes and 0 an empty
        // set, while 20 raises.
        if (n < 0 || n % 8) err_raise_invalid_arg(spec);
        return give_bitset(bitset_new((uint32_t)n / 8));
    }
    case T_BINARY: {
        uint32_t len;
        const uint8_t* p = bytes_from(spec, &len);
        Series* s = bitset_new(len);
        // The bytes are taken as they are, so byte k supplies bits 8k to 8k + 7.
        std::memcpy(s->data, p, len);
        return give_bitset(s);
    }
    case T_CHAR: case T_STRING: {
        // 32 bytes give 256 bits, one for each byte value, so no character can be out of range in
        // bitset_apply.
        Series* s = bitset_new(32);
        bitset_apply(s->data, 32, spec, true);
        return give_bitset(s);
    }
    case T_BLOCK: {
        Series* s = bitset_new(32);
        Series* block = val_series(spec);
        uint32_t i = val_index(spec) > block->tail ? block->tail : val_index(spec);
        for (; i < block->tail; i++) {
            const Cell* c = ser_cell(block, i);
            if (c->type == T_CHAR) {
                const Cell* dash = ser_cell(block, i + 1);   // the end cell when c is last
                // A char followed by the word - opens a range; a char without it stands for
                // itself.
                if (dash->type == T_WORD && !std::strcmp(sym_name(val_word_sym(dash)), "-")) {
                    // The dash is an item of the block, so i + 2 is at most the tail, where the
                    // end cell stands; the test below rejects that case.
                    const Cell* last = ser_cell(block, i + 2);
                    if (i + 2 >= block->tail || last->type != T_CHAR) err_raise_invalid_arg(last);
                    // A range must not run backwards; with equal ends it names one char.
                    if (val_int(last) < val_int(c)) err_raise(ERR_PAST_END);
                    // The counter is an int so that the loop can end after 255, where a byte would
                    // wrap to 0. From 97 to 99 it sets bits 1 to 3 of byte 12.
                    for (int ch = val_int(c); ch <= val_int(last); ch++) s->data[ch >> 3] |= (uint8_t)(1u << (ch & 7));
                    // Skips the dash and the end char; the loop's own step passes the first char.
                    i += 2;
                    continue;
                }
                bitset_apply(s->data, 32, c, true);
            } else if (type_is_any_string(c->type)) {
                bitset_apply(s->data, 32, c, true);
            } else {
                err_raise_invalid_arg(c);
            }
        }
        return give_bitset(s);
    }
    default: err_raise_invalid_arg(spec);
    }
}

static Cell* bitset_find(const Cell* a, const Cell* v) {
    uint32_t bytes;
    const uint8_t* bits = bitset_bytes(a, &bytes);
    // A char beyond a short set is simply not found, while an integer beyond it raises below.
    if (v->type == T_CHAR) return bit_get(bits, bytes, (uint64_t)val_int(v)) ? TrueCell : NoneCell;
    if (v->type == T_INTEGER) {
        if (val_int(v) < 0 || (uint64_t)val_int(v) >= (uint64_t)bytes * 8) err_raise_invalid_arg(v);
        return bit_get(bits, bytes, (uint64_t)val_int(v)) ? TrueCell : NoneCell;
    }
    if (type_is_any_string(v->type)) {
        if (bytes == 0) err_raise_arg1(ERR_OUT_OF_RANGE, a);
        uint32_t len;
        const uint8_t* p = bytes_from(v, &len);
        // All the characters must be in the set: the first one missing settles the answer as none.
        for (uint32_t k = 0; k < len; k++)
            if (!bit_get(bits, bytes, p[k])) return NoneCell;
        return TrueCell;
    }
    err_raise_invalid_arg(v);
}

Cell* type_bitset(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) return bitset_make(arg(frame, ACTION_MAKE_ARG_SPEC));
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    uint32_t bytes;
    uint8_t* bits = bitset_bytes(a, &bytes);
    if (is_binary(action)) {
        const Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        if (b->type != T_BITSET) {
            if (is_equality(action)) return unlike_equality(action);
            num_raise_expect_set(T_BITSET, b->type);
        }
        // Actions numbered before A_SAME, arithmetic among them, are refused for two bitsets.
        if (action < A_SAME) type_raise_cannot_use(T_BITSET, action);
        int c = compare_text(a, b, true);
        if (action == A_MINIMUM || action == A_MAXIMUM) {
            bool take_b = action == A_MINIMUM ? c > 0 : c < 0;
            *ResultCell = take_b ? *b : *a;
            return ResultCell;
        }
        // Same asks for identity: one series at one index. A copy with the same bits is equal but
        // not the same.
        if (action == A_SAME) return give_logic(val_series(a) == val_series(b) && val_index(a) == val_index(b));
        return ordered(action, c, true);
    }
    switch (action) {
    case A_NEGATE: case A_COMPLEMENT: {
        // The result is a new set of the same size; the subject keeps its bits, unlike with clear,
        // insert and remove.
        Series* s = bitset_new(bytes);
        for (uint32_t k = 0; k < bytes; k++) s->data[k] = (uint8_t)~bits[k];
        return give_bitset(s);
    }
    // Answers whether no bit is set from the index on; a set without bytes gives true.
    case A_TAIL_Q:
        for (uint32_t k = 0; k < bytes; k++)
            if (bits[k]) return FalseCell;
        return TrueCell;
    case A_LENGTH:
        // The length is the size in bits, not the number of bits set: 32 bytes give 256. The test
        // is made in 64 bits, before the product is narrowed.
        if ((uint64_t)bytes * 8 > INT32_MAX) err_raise(ERR_OVERFLOW);
        return give_int((int32_t)(bytes * 8));
    case A_FIND: return bitset_find(a, arg(frame, ACTION_FIND_ARG_VALUE));
    case A_COPY: {
        // Copies from the index on, so the new set starts at index 0 with the bits the value
        // showed.
        Series* s = bitset_new(bytes);
        std::memcpy(s->data, bits, bytes);
        return give_bitset(s);
    }
    case A_CLEAR:
        std::memset(bits, 0, bytes);
        return a;
    case A_INSERT:
        bitset_apply(bits, bytes, arg(frame, ACTION_INSERT_ARG_VALUE), true);
        return a;
    case A_REMOVE:
        // Remove needs its part refinement, because the range argument names the bits to clear.
        if (!ref_on(frame, ACTION_REMOVE_REF_PART)) err_raise_invalid_arg(a);
        bitset_apply(bits, bytes, arg(frame, ACTION_REMOVE_ARG_RANGE), false);
        return a;
    }
    type_raise_cannot_use(T_BITSET, action);
}

// Dispatch finds the handlers of these six types through the table, so this must run before the
// first action on a value of one of them.
void scalar_init_handlers() {
    TypeHandlerTable[T_NONE] = type_none;
    TypeHandlerTable[T_LOGIC] = type_logic;
    TypeHandlerTable[T_CHAR] = type_char;
    TypeHandlerTable[T_PAIR] = type_pair;
    TypeHandlerTable[T_TUPLE] = type_tuple;
    TypeHandlerTable[T_BITSET] = type_bitset;
}
