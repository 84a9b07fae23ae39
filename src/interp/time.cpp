// time! and date! handlers, date comparison and difference in universal time, and the
// natives now and difference. Relies on date.h for cell layouts and the calendar,
// number.h for random and index rules, load.h for time and date tokens, ports/clock.h.
#include "compare.h"
#include "time.h"
#include <cmath>
#include <cstring>
#include "cstr.h"
#include "function.h"
#include "literal.h"
#include "host.h"
#include "setops.h"
#include "interp/boot_slots_core.h"

// Carries out the actions on time! and date! values, with type_time and type_date choosing the
// work by action code. Times are computed as signed 64-bit nanoseconds and split into seconds and
// nanoseconds again when stored. Dates go through day numbers: pack_checked carries surplus days
// and months through the calendar and refuses years outside the text range. A date keeps its local
// time and zone, and date_utc converts it for comparing and subtracting. Results are mostly built
// in the shared ResultCell or IntegerCell, so a later result overwrites an earlier one.
static const int64_t NS = NANOS_PER_SECOND;
static const int64_t DAY_NS = SECONDS_PER_DAY * NANOS_PER_SECOND;
static const int64_t TIME_LIMIT = TIME_NONE;   // |seconds| stays below the missing-time marker

static Cell* give_int(int32_t v) {
    val_init_integer(IntegerCell, v);
    return IntegerCell;
}
static Cell* give_logic(bool b) { return b ? TrueCell : FalseCell; }
// Depends on the equality actions having consecutive codes. Callers also rely on the unequal forms
// coming last, so that action >= A_NOT_EQUAL is the answer for operands of different types.
static bool is_equality(int action) { return action >= A_SAME && action <= A_STRICT_NOT_EQUAL; }

// Rounds down where C++ division rounds towards zero: -1 by 12 gives -1, not 0. Borrowing from an
// earlier year or day depends on this.
static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// ---- calendar by day numbers (days from 1-Jan-1970) ----

int64_t time_day_number(int64_t year, int month, int day) {
    // Years are counted from March, so a leap day falls at the end of its year. 1-Jan-1970 becomes
    // year 1969 with era 4, yoe 369 and doy 306; doe is 135080, and 4 * 146097 + 135080 - 719468
    // is 0.
    year -= month <= 2;
    int64_t era = floor_div(year, 400);
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

static void civil_from_days(int64_t z, int64_t* year, int* month, int* day) {
    z += 719468;
    int64_t era = floor_div(z, 146097);
    int64_t doe = z - era * 146097;
    // The leap days are taken out before dividing by 365, or the last days of a cycle would count
    // as one year too many.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. For day number 0, doy is 306 and mp is 10, which gives day
    // 1 of month 1 and moves the year from 1969 to 1970.
    int64_t mp = (5 * doy + 2) / 153;
    *day = (int)(doy - (153 * mp + 2) / 5 + 1);
    *month = (int)(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

static int64_t packed_day_number(uint32_t packed) {
    return time_day_number(date_packed_year(packed), date_packed_month(packed), date_packed_day(packed));
}

// Packs day0 / month0 (0-based, any size) of year: carries and borrows through the
// calendar. Every date is packed here: false when the year leaves what date text holds.
static bool pack_checked(int64_t day0, int64_t month0, int64_t year, int zone, uint32_t* out) {
    // These bounds keep the sums and products below from overflowing 64 bits.
    if (month0 > (int64_t)1 << 40 || month0 < -((int64_t)1 << 40) || day0 > (int64_t)1 << 40 ||
        day0 < -((int64_t)1 << 40) || year > (int64_t)1 << 40 || year < -((int64_t)1 << 40))
        return false;
    // Month -1 of 2000 becomes month 11 of 1999, which is December counted from 0.
    year += floor_div(month0, 12);
    month0 -= floor_div(month0, 12) * 12;
    // One year past the limit is let through here because a negative day0 can bring it back: day0
    // -1 from its first of January is the last day of YEAR_TEXT_MAX.
    if (year < 0 || year > YEAR_TEXT_MAX + 1) return false;
    // Counting from the first of the month lets any day number carry over: day0 30 in February
    // 2023 comes out as 3 March.
    int64_t n = time_day_number(year, (int)month0 + 1, 1) + day0;
    int64_t y;
    int m, d;
    civil_from_days(n, &y, &m, &d);
    // Checked again because the days may have moved the date into another year. The output is
    // written only when this passes.
    if (y < 0 || y > YEAR_TEXT_MAX) return false;
    *out = ((uint32_t)y << 16) | (((uint32_t)zone & 0x7F) << 9) | ((uint32_t)m << 5) | (uint32_t)d;
    return true;
}

// For date arithmetic, where a bad year is an overflow; code that must blame a particular argument
// calls pack_checked itself.
static uint32_t pack_or_overflow(int64_t day0, int64_t month0, int64_t year, int zone) {
    uint32_t p;
    if (!pack_checked(day0, month0, year, zone, &p)) err_raise(ERR_OVERFLOW);
    return p;
}

static uint32_t packed_add_days(uint32_t packed, int64_t days) {
    return pack_or_overflow(date_packed_day(packed) - 1 + days, date_packed_month(packed) - 1, date_packed_year(packed),
                            date_packed_zone(packed));
}

// ---- time! ----

static int64_t time_ns(const Cell* t) { return (int64_t)t->p.time.seconds * NS + t->p.time.nanos; }

// Every time is made here: overflow past the hours that time text holds.
static Cell* give_time_ns(int64_t ns) {
    int64_t s = ns / NS;   // truncation keeps both parts of one sign
    if (!time_fits_text(s)) err_raise(ERR_OVERFLOW);
    val_init_time(ResultCell, (int32_t)s, (int32_t)(ns % NS));
    return ResultCell;
}

static Cell* give_time_double(double ns) {
    // Written as a negated test so that NaN, which fails every comparison, is refused as well. It
    // must precede the cast, which is undefined for values outside the integer range.
    if (!(std::fabs(ns) < (double)TIME_LIMIT * (double)NS)) err_raise(ERR_OVERFLOW);
    return give_time_ns((int64_t)ns);
}

static int64_t checked_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) err_raise(ERR_OVERFLOW);
    return r;
}

static int64_t checked_mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) err_raise(ERR_OVERFLOW);
    return r;
}

// Nanoseconds named by a number added to a time: whole seconds and the fraction.
static int64_t number_ns(const Cell* b) {
    if (b->type == T_INTEGER) return (int64_t)val_int(b) * NS;
    double d = val_decimal(b);
    if (!(std::fabs(d) < (double)TIME_LIMIT)) err_raise(ERR_OVERFLOW);
    // The whole part is multiplied as an integer, so only the fraction goes through floating
    // point. 1.5 gives 1 second and 500000000 ns, and -1.5 gives both parts negative.
    double whole = std::trunc(d);
    return (int64_t)whole * NS + (int64_t)((d - whole) * 1e9);
}

int time_compare(const Cell* a, const Cell* b) {
    // A missing time compares equal to every time.
    if (a->p.time.seconds == TIME_NONE || b->p.time.seconds == TIME_NONE) return 0;
    if (a->p.time.seconds != b->p.time.seconds) return a->p.time.seconds < b->p.time.seconds ? -1 : 1;
    if (a->p.time.nanos != b->p.time.nanos) return a->p.time.nanos < b->p.time.nanos ? -1 : 1;
    return 0;
}

// The operands are read before the result is stored, so out may be the same cell as either of
// them.
void time_multiply(Cell* out, const Cell* time, const Cell* factor) {
    int64_t ns = time_ns(time);
    if (factor->type == T_INTEGER) {
        int64_t r;
        if (__builtin_mul_overflow(ns, (int64_t)val_int(factor), &r)) err_raise(ERR_OVERFLOW);
        give_time_ns(r);
    } else {
        give_time_double((double)ns * val_decimal(factor));
    }
    if (out != ResultCell) *out = *ResultCell;
}

void time_divide(Cell* out, const Cell* time, const Cell* divisor, bool remainder) {
    int64_t ns = time_ns(time);
    // A time divided by a time is a plain count: 1:00 by 0:25 gives the integer 2, and the
    // remainder is the time 0:10.
    if (divisor->type == T_TIME) {
        int64_t d = time_ns(divisor);
        if (d == 0) err_raise(ERR_ZERO_DIVIDE);
        if (remainder) {
            give_time_ns(ns % d);
        } else {
            int64_t q = ns / d;
            // The quotient of two times can exceed an integer cell, for instance when the divisor
            // is a few nanoseconds.
            if (q > INT32_MAX || q < INT32_MIN) err_raise(ERR_OVERFLOW);
            val_init_integer(ResultCell, (int32_t)q);
        }
    } else if (divisor->type == T_INTEGER) {
        int64_t d = val_int(divisor);
        if (d == 0) err_raise(ERR_ZERO_DIVIDE);
        // An integer divisor keeps the whole calculation in integers, so the result is exact to
        // the nanosecond, rounded towards zero.
        give_time_ns(remainder ? ns % d : ns / d);
    } else {
        double d = val_decimal(divisor);
        if (d == 0.0) err_raise(ERR_ZERO_DIVIDE);
        give_time_double(remainder ? std::fmod((double)ns, d) : (double)ns / d);
    }
    if (out != ResultCell) *out = *ResultCell;
}

// A time made from fields: overflow beyond the cell, out-of-range for more hours than time
// text holds.
static Cell* give_made_time(int64_t ns, const Cell* spec) {
    int64_t s = ns / NS;
    // Only values that the cell could hold but the text could not are reported against the
    // argument; larger ones fall through to the overflow in give_time_ns.
    if (s < TIME_LIMIT && s > -TIME_LIMIT && !time_fits_text(s)) err_raise_arg1(ERR_OUT_OF_RANGE, spec);
    return give_time_ns(ns);
}

static Cell* time_make(const Cell* spec) {
    switch (spec->type) {
    case T_NONE: return give_time_ns(0);
    case T_TIME: *ResultCell = *spec; return ResultCell;
    case T_INTEGER: case T_DECIMAL: return give_made_time(number_ns(spec), spec);
    case T_STRING: {
        Series* s = val_series(spec);
        // An index beyond the tail is pulled back to it, since the unsigned length s->tail - i
        // would otherwise wrap to a huge number.
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        Cell v;
        // Text that is not a time yields none, whereas date_make raises an error for text that is
        // not a date.
        if (!lit_time(ser_at(s, i), s->tail - i, &v)) return NoneCell;
        *ResultCell = v;
        return ResultCell;
    }
    case T_BLOCK: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        uint32_t n = s->tail - i;
        if (n < 1 || n > 3) err_raise_invalid_arg(spec);
        int64_t ns = 0;
        static const int64_t unit[3] = {3600, 60, 1};
        // The fields are hours, minutes and seconds, and later ones may be left out. [1 30 15]
        // gives 3600 + 1800 + 15 = 5415 seconds. Fields may exceed their usual range or be
        // negative, so [1 -30] is half an hour.
        for (uint32_t k = 0; k < n; k++) {
            const Cell* c = ser_cell(s, i + k);
            if (c->type == T_INTEGER) ns = checked_add(ns, checked_mul(val_int(c), unit[k] * NS));
            else if (c->type == T_DECIMAL && k == 2) ns = checked_add(ns, number_ns(c));
            else err_raise_invalid_arg(c);
        }
        return give_made_time(ns, spec);
    }
    default: err_raise_invalid_arg(spec);
    }
}

static int time_field_of(const Cell* index, int action) {
    // Field names work in paths only; pick and poke need a numeric index.
    if (type_is_any_word(index->type) && action != A_PICK && action != A_POKE) {
        const char* name = sym_name(val_word_sym(index));
        if (!cstr_compare_nocase(name, "hour")) return 1;
        if (!cstr_compare_nocase(name, "minute")) return 2;
        if (!cstr_compare_nocase(name, "second")) return 3;
        err_raise_arg1(ERR_INVALID_PATH, index);
    }
    int32_t n;
    if (!num_pick_index(index, &n)) {
        if (action == A_PATH) err_raise_arg1(ERR_INVALID_PATH, index);
        err_raise_invalid_arg(index);
    }
    // The number may lie outside 1 to 3. time_field then answers none for a read and raises an
    // error for a change.
    return n;
}

static Cell* time_field(Context* frame, int action, const Cell* a) {
    // The ordinal actions have consecutive codes and carry no index argument, so the field number
    // comes from the code itself.
    int n = action >= A_FIRST && action <= A_THIRD ? action - A_FIRST + 1 : time_field_of(arg(frame, ACTION_PICK_ARG_INDEX), action);
    int64_t s = a->p.time.seconds;
    // A path action both reads and writes; an unset data argument marks the read.
    bool setting = action == A_POKE || (action == A_PATH && arg(frame, ACTION_POKE_ARG_DATA)->type != T_UNSET);
    if (!setting) {
        switch (n) {
        // Division towards zero gives each field the sign of the time: -1:30 is -5400 seconds,
        // with hour -1 and minute -30.
        case 1: return give_int((int32_t)(s / 3600));
        case 2: return give_int((int32_t)(s % 3600 / 60));
        case 3:
            val_init_decimal(ResultCell, (double)(s % 60) + (double)a->p.time.nanos / 1e9);
            return ResultCell;
        }
        return NoneCell;
    }
    if (n < 1 || n > 3) err_raise_arg1(ERR_OUT_OF_RANGE, arg(frame, ACTION_PICK_ARG_INDEX));
    const Cell* data = arg(frame, ACTION_PATH_ARG_SETTING);
    int64_t ns = a->p.time.nanos;
    if (n < 3 && data->type != T_INTEGER) err_raise_invalid_arg(data);
    switch (n) {
    case 1: s = (int64_t)val_int(data) * 3600 + s % 3600; break;
    // Only the minute part is replaced, and a large value runs on into the hours: setting 90 in
    // 1:30 gives 3600 + 5400 seconds, which is 2:30.
    case 2: s = s / 3600 * 3600 + (int64_t)val_int(data) * 60 + s % 60; break;
    case 3:
        if (data->type == T_INTEGER) {
            s = s / 60 * 60 + val_int(data);
            // A whole number of seconds drops the old fraction, while setting the hour or minute
            // keeps it.
            ns = 0;
        } else if (data->type == T_DECIMAL) {
            int64_t whole_ns = number_ns(data);
            s = s / 60 * 60 + whole_ns / NS;
            ns = whole_ns % NS;
        } else {
            err_raise_invalid_arg(data);
        }
        break;
    }
    // Must come before the multiplication below: an hour field near the integer limit gives about
    // 7.7e12 seconds, whose nanoseconds do not fit in 64 bits.
    if (s >= TIME_LIMIT || s <= -TIME_LIMIT) err_raise(ERR_OVERFLOW);
    return give_made_time(s * NS + ns, data);
}

Cell* type_time(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) return time_make(arg(frame, ACTION_MAKE_ARG_SPEC));
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    if (action >= A_ADD && action <= A_MAXIMUM) {
        Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        bool number = b->type == T_INTEGER || b->type == T_DECIMAL;
        switch (action) {
        case A_ADD: case A_SUBTRACT:
            if (b->type == T_DATE && action == A_ADD) {
                // Adding works in either order, so the operands are swapped in the frame and the
                // date handler does the work. The time is copied first because its cell is
                // overwritten. Subtracting a date from a time has no such meaning and ends in the
                // error below.
                Cell time = *a;
                *arg(frame, ACTIONS_ARG_SUBJECT) = *b;
                *arg(frame, ACTION_ADD_ARG_VALUE2) = time;
                return type_date(frame, action);
            }
            if (b->type == T_TIME || number) {
                int64_t d = b->type == T_TIME ? time_ns(b) : number_ns(b);
                return give_time_ns(checked_add(time_ns(a), action == A_ADD ? d : -d));
            }
            break;
        case A_MULTIPLY:
            if (number) { time_multiply(ResultCell, a, b); return ResultCell; }
            break;
        case A_DIVIDE: case A_REMAINDER:
            if (b->type == T_TIME || number) {
                time_divide(ResultCell, a, b, action == A_REMAINDER);
                return ResultCell;
            }
            break;
        default:
            if (action >= A_SAME) {
                if (b->type != T_TIME) {
                    // A value of another type is simply not equal. The remaining comparisons, such
                    // as greater or maximum, have no answer and leave the switch for the error.
                    if (is_equality(action)) return give_logic(action >= A_NOT_EQUAL);
                    break;
                }
                int c = time_compare(a, b);
                if (action <= A_MAXIMUM) return compare_result(action, c, a, b);
            }
        }
        type_raise_cannot_use(T_TIME, action);
    }
    int32_t s = a->p.time.seconds, n = a->p.time.nanos;
    switch (action) {
    // Both parts change sign together, keeping the rule that they never disagree.
    case A_NEGATE: val_init_time(ResultCell, -s, -n); return ResultCell;
    case A_ABSOLUTE: val_init_time(ResultCell, s < 0 ? -s : s, n < 0 ? -n : n); return ResultCell;
    case A_RANDOM:
        if (ref_on(frame, ACTION_RANDOM_REF_SEED)) {
            num_random_seed((uint32_t)s);
            return UnsetCell;
        }
        val_init_time(ResultCell, num_random_range(s, ref_on(frame, ACTION_RANDOM_REF_SECURE)), n);   // 0:00 stays 0:00
        return ResultCell;
    // A time with a fraction of a second is neither odd nor even.
    case A_ODD: return give_logic(n == 0 && (s & 1));
    case A_EVEN: return give_logic(n == 0 && !(s & 1));
    // Within one second of zero the sign is visible only in the nanoseconds.
    case A_NEGATIVE: return give_logic(s < 0 || (s == 0 && n < 0));
    case A_POSITIVE: return give_logic(s > 0 || (s == 0 && n > 0));
    case A_ZERO: return give_logic(s == 0 && n == 0);
    case A_PICK: case A_FIRST: case A_SECOND: case A_THIRD: case A_PATH: case A_POKE:
        return time_field(frame, action, a);
    }
    type_raise_cannot_use(T_TIME, action);
}

// ---- date! ----

// The instant of a date in universal time: day number and nanoseconds of that day.
// A date without a time counts as 00:00 of its own day.
static void date_utc(const Cell* d, int64_t* day, int64_t* ns) {
    uint32_t p = date_packed(d);
    int64_t local = date_has_time(d) ? (int64_t)time_seconds(d) * NS + time_nanos(d) : 0;
    // The zone counts half hours. 1:00 at zone 4, which is +2:00, becomes -1:00; the shift is then
    // -1 and the instant is 23:00 of the day before.
    if (date_has_time(d)) local -= (int64_t)date_packed_zone(p) * 1800 * NS;
    int64_t shift = floor_div(local, DAY_NS);
    *day = packed_day_number(p) + shift;
    *ns = local - shift * DAY_NS;
}

// Days are compared after conversion, so 0:30 at +2:00 on 2 January counts as 22:30 on 1 January.
int time_compare_dates(const Cell* a, const Cell* b) {
    int64_t da, na, db, nb;
    date_utc(a, &da, &na);
    date_utc(b, &db, &nb);
    if (da != db) return da < db ? -1 : 1;
    if (!date_has_time(a) || !date_has_time(b)) return 0;   // a day without time matches any time
    if (na != nb) return na < nb ? -1 : 1;
    return 0;
}

void time_date_difference(Cell* out, const Cell* a, const Cell* b) {
    int64_t da, na, db, nb;
    date_utc(a, &da, &na);
    date_utc(b, &db, &nb);
    int64_t d = da - db;
    // 24855 days are 2147472000 seconds, the last whole day count that fits a 32-bit seconds
    // field. The time of day added next is checked by give_time_ns.
    if (d > 24855 || d < -24855) err_raise(ERR_OVERFLOW);
    give_time_ns(d * DAY_NS + na - nb);
    if (out != ResultCell) *out = *ResultCell;
}

// A date from day, month, year and zone fields and a local time of day (carried into days).
static Cell* give_date(int64_t day0, int64_t month0, int64_t year, int zone, bool has_time, int64_t ns) {
    int64_t carry = 0;
    if (has_time) {
        // 25:00 carries one day and leaves 1:00, and -1:00 borrows one and leaves 23:00.
        // Afterwards ns is never negative, so the plain divisions below are correct.
        carry = floor_div(ns, DAY_NS);
        ns -= carry * DAY_NS;
    }
    uint32_t p = pack_or_overflow(day0 + carry, month0, year, zone);
    if (has_time) val_init_date(ResultCell, p, (int32_t)(ns / NS), (int32_t)(ns % NS));
    else val_init_date(ResultCell, p, TIME_NONE, 0);
    return ResultCell;
}

// Changes the calendar part only; the time fields are passed on as they are, including the marker
// for a missing time.
static Cell* redate(const Cell* a, uint32_t packed) {
    val_init_date(ResultCell, packed, a->p.time.seconds, a->p.time.nanos);
    return ResultCell;
}

static int32_t weekday_of(uint32_t p) {
    // Counting from the start of year 0 keeps the number from going negative, so % is enough.
    // 1-Jan-1970 is day 719528; (719528 + 5) % 7 + 1 is 4, a Thursday, so Monday is 1.
    int64_t days = packed_day_number(p) - time_day_number(0, 1, 1);
    return (int32_t)((days + 5) % 7 + 1);
}

static int64_t number_whole(const Cell* c) {
    if (c->type == T_INTEGER) return val_int(c);
    return num_double_to_int(val_decimal(c));
}

static Cell* date_make(const Cell* spec) {
    switch (spec->type) {
    case T_DATE: *ResultCell = *spec; return ResultCell;
    case T_STRING: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        Cell v;
        if (!lit_date(ser_at(s, i), s->tail - i, &v)) err_raise_invalid_arg(spec);
        *ResultCell = v;
        return ResultCell;
    }
    case T_BLOCK: {
        Series* s = val_series(spec);
        uint32_t i = val_index(spec) > s->tail ? s->tail : val_index(spec);
        uint32_t n = s->tail - i;
        if (n < 3) err_raise_invalid_arg(spec);
        const Cell* c = ser_cell(s, i);
        int64_t v[3];
        for (int k = 0; k < 3; k++) {
            if (!type_is_number(c[k].type)) err_raise_invalid_arg(&c[k]);
            v[k] = number_whole(&c[k]);
        }
        // A first number of 100 or more is taken as the year, so [2024 3 15] and [15 3 2024] name
        // the same date. A year below 100 has to come last.
        int64_t year = v[0] >= 100 ? v[0] : v[2], day = v[0] >= 100 ? v[2] : v[0];
        const Cell* year_cell = v[0] >= 100 ? &c[0] : &c[2];
        bool has_time = false;
        int64_t ns = 0;
        int zone = 0;
        uint32_t k = 3;
        if (k < n) {
            if (c[k].type != T_TIME) err_raise_invalid_arg(&c[k]);
            has_time = true;
            ns = time_ns(&c[k]);
            k++;
        }
        if (k < n) {
            const Cell* z = &c[k];
            // A zone has to be a whole number of half hours: 5:30 is 19800 seconds and is stored
            // as 11, while 5:45 leaves 900 over and is refused.
            if (z->type != T_TIME || z->p.time.nanos != 0 || z->p.time.seconds % 1800 != 0 ||
                !date_zone_fits(z->p.time.seconds / 1800))
                err_raise_invalid_arg(z);
            zone = z->p.time.seconds / 1800;
            k++;
        }
        // After the optional time and zone the block must be at its end.
        if (k < n) err_raise_invalid_arg(&c[k]);
        int64_t carry = 0;
        if (has_time) {
            carry = floor_div(ns, DAY_NS);
            ns -= carry * DAY_NS;
        }
        uint32_t p;
        // Day and month may run over and are carried, so only the year can make this fail, and the
        // error therefore names the year cell.
        if (!pack_checked(day - 1 + carry, v[1] - 1, year, zone, &p)) {
            // a year the cell can hold is out of range; any other is no year
            if (year < 0 || year > YEAR_MAX) err_raise_invalid_arg(year_cell);
            err_raise_arg1(ERR_OUT_OF_RANGE, year_cell);
        }
        if (has_time) val_init_date(ResultCell, p, (int32_t)(ns / NS), (int32_t)(ns % NS));
        else val_init_date(ResultCell, p, TIME_NONE, 0);
        return ResultCell;
    }
    default: err_raise_invalid_arg(spec);
    }
}

// The first five values equal the index numbers used by pick, poke and the ordinal actions; the
// others can be reached by name only.
enum { DF_YEAR = 1, DF_MONTH, DF_DAY, DF_TIME, DF_ZONE, DF_JULIAN, DF_WEEKDAY, DF_DATE };

static int date_field_of(const Cell* index, int action) {
    if (type_is_any_word(index->type) && action != A_PICK && action != A_POKE) {
        static const struct { const char* name; int field; } words[] = {
            {"year", DF_YEAR}, {"month", DF_MONTH}, {"day", DF_DAY}, {"time", DF_TIME}, {"zone", DF_ZONE},
            {"julian", DF_JULIAN}, {"yearday", DF_JULIAN}, {"weekday", DF_WEEKDAY}, {"date", DF_DATE}};
        const char* name = sym_name(val_word_sym(index));
        for (auto& w : words)
            if (!cstr_compare_nocase(name, w.name)) return w.field;
        err_raise_arg1(ERR_INVALID_PATH, index);
    }
    int32_t n;
    if (!num_pick_index(index, &n)) {
        if (action == A_PATH) err_raise_arg1(ERR_INVALID_PATH, index);
        err_raise_invalid_arg(index);
    }
    // 0 stands for an index without a field: date_field answers none when reading and raises out
    // of range when setting.
    return n >= 1 && n <= 5 ? n : 0;
}

static Cell* date_field(Context* frame, int action, const Cell* a) {
    int f = action >= A_FIRST && action <= A_FIFTH ? action - A_FIRST + 1 : date_field_of(arg(frame, ACTION_PICK_ARG_INDEX), action);
    uint32_t p = date_packed(a);
    bool setting = action == A_POKE || (action == A_PATH && arg(frame, ACTION_POKE_ARG_DATA)->type != T_UNSET);
    if (!setting) {
        switch (f) {
        case DF_YEAR: return give_int(date_packed_year(p));
        case DF_MONTH: return give_int(date_packed_month(p));
        case DF_DAY: return give_int(date_packed_day(p));
        case DF_TIME:
            if (!date_has_time(a)) return NoneCell;
            val_init_time(ResultCell, time_seconds(a), time_nanos(a));
            return ResultCell;
        case DF_ZONE: val_init_time(ResultCell, date_packed_zone(p) * 1800, 0); return ResultCell;
        case DF_JULIAN: return give_int(date_day_of_year(p));
        case DF_WEEKDAY: return give_int(weekday_of(p));
        // The zone is cleared along with the time, leaving just the calendar day.
        case DF_DATE: val_init_date(ResultCell, date_packed_set_zone(p, 0), TIME_NONE, 0); return ResultCell;
        }
        return NoneCell;
    }
    const Cell* index = arg(frame, ACTION_POKE_ARG_INDEX);
    const Cell* data = arg(frame, ACTION_POKE_ARG_DATA);
    if (f == 0) err_raise_arg1(ERR_OUT_OF_RANGE, index);
    // These two are computed from the date and cannot be set.
    if (f == DF_JULIAN || f == DF_WEEKDAY) err_raise_arg1(ERR_INVALID_PATH, index);
    int64_t day = date_packed_day(p), month = date_packed_month(p), year = date_packed_year(p);
    int zone = date_packed_zone(p);
    bool has_time = date_has_time(a);
    int64_t ns = has_time ? (int64_t)time_seconds(a) * NS + time_nanos(a) : 0;
    switch (f) {
    case DF_YEAR: case DF_MONTH: case DF_DAY: {
        if (data->type != T_INTEGER) err_raise_invalid_arg(data);
        // No range check is needed here because pack_checked carries the surplus: month 14 of 2023
        // becomes February 2024.
        int64_t v = val_int(data);
        if (f == DF_YEAR) year = v;
        else if (f == DF_MONTH) month = v;
        else day = v;
        break;
    }
    case DF_TIME:
        // Removing the time also removes the zone.
        if (data->type == T_NONE) { has_time = false; zone = 0; ns = 0; }
        else if (data->type == T_TIME) { has_time = true; ns = time_ns(data); }
        else err_raise_invalid_arg(data);
        break;
    case DF_ZONE:
        if (data->type == T_NONE) zone = 0;
        else if (data->type == T_TIME) {
            // Division drops what is left after whole half hours, so 5:45 is stored as 5:30.
            int32_t z = data->p.time.seconds / 1800;
            if (!date_zone_fits(z)) err_raise_arg1(ERR_OUT_OF_RANGE, data);
            zone = z;
        } else err_raise_invalid_arg(data);
        break;
    case DF_DATE: {
        if (data->type != T_DATE) err_raise_invalid_arg(data);
        uint32_t q = date_packed(data);
        // The zone comes from the new date too, but the time of day stays that of the old one.
        day = date_packed_day(q); month = date_packed_month(q); year = date_packed_year(q); zone = date_packed_zone(q);
        break;
    }
    }
    int64_t carry = 0;
    if (has_time) {
        // A time set to 25:00 moves the date on by a day and leaves 1:00.
        carry = floor_div(ns, DAY_NS);
        ns -= carry * DAY_NS;
    }
    uint32_t q;
    if (!pack_checked(day - 1 + carry, month - 1, year, zone, &q)) err_raise_arg1(ERR_OUT_OF_RANGE, data);
    if (has_time) val_init_date(ResultCell, q, (int32_t)(ns / NS), (int32_t)(ns % NS));
    else val_init_date(ResultCell, q, TIME_NONE, 0);
    return ResultCell;
}

Cell* type_date(Context* frame, int action) {
    if (action == A_MAKE || action == A_TO) return date_make(arg(frame, ACTION_MAKE_ARG_SPEC));
    Cell* a = arg(frame, ACTIONS_ARG_SUBJECT);
    uint32_t p = date_packed(a);
    if (action >= A_ADD && action <= A_MAXIMUM) {
        Cell* b = arg(frame, ACTION_ADD_ARG_VALUE2);
        if ((action == A_ADD || action == A_SUBTRACT) && b->type == T_INTEGER) {
            // Widened before the negation, since the smallest 32-bit integer has no positive
            // counterpart.
            int64_t days = action == A_ADD ? val_int(b) : -(int64_t)val_int(b);
            return redate(a, packed_add_days(p, days));
        }
        // A date without a time cannot take a time; it passes the tests below and ends in the
        // error.
        if ((action == A_ADD || action == A_SUBTRACT) && b->type == T_TIME && date_has_time(a)) {
            int64_t d = time_ns(b);
            int64_t ns = (int64_t)time_seconds(a) * NS + time_nanos(a) + (action == A_ADD ? d : -d);
            return give_date(date_packed_day(p) - 1, date_packed_month(p) - 1, date_packed_year(p), date_packed_zone(p), true, ns);
        }
        // Only the packed calendar parts are handed over, so the times of day do not enter the
        // count.
        if (action == A_SUBTRACT && b->type == T_DATE)
            return give_int((int32_t)date_days_between(p, date_packed(b)));
        if (action >= A_SAME) {
            if (b->type == T_DATE) {
                int c = time_compare_dates(a, b);
                if (action <= A_MAXIMUM) return compare_result(action, c, a, b);
            }
            if (is_equality(action)) return give_logic(action >= A_NOT_EQUAL);
        }
        type_raise_cannot_use(T_DATE, action);
    }
    switch (action) {
    case A_RANDOM: {
        if (ref_on(frame, ACTION_RANDOM_REF_SEED)) {
            uint32_t seconds = date_has_time(a) ? (uint32_t)time_seconds(a) : (uint32_t)TIME_NONE;
            num_random_seed((uint32_t)date_day_of_year(p) + seconds);
            return UnsetCell;
        }
        bool secure = ref_on(frame, ACTION_RANDOM_REF_SECURE);
        // Four numbers are drawn even for a date without a time, so each call takes the same count
        // from the generator.
        uint32_t r1 = num_random_next(secure), r2 = num_random_next(secure);
        uint32_t r3 = num_random_next(secure), r4 = num_random_next(secure);
        int year = date_packed_year(p);
        int64_t new_year = year == 0 ? 0 : 1 + r1 % (uint32_t)year;   // year 0 stays 0
        // The day runs from 0 to 30 whatever the month; in shorter months it spills over, so day0
        // 30 in a 30-day month gives the first of the next.
        int month0 = (int)(r2 % 12), day0 = (int)(r3 % 31);
        uint32_t q = pack_or_overflow(day0, month0, new_year, date_packed_zone(p));
        if (!date_has_time(a)) {
            val_init_date(ResultCell, q, TIME_NONE, 0);
        } else {
            int32_t s = time_seconds(a);
            val_init_date(ResultCell, q, s > 0 ? (int32_t)(1 + r4 % (uint32_t)s) : 0, 0);   // 0:00 stays 0:00
        }
        return ResultCell;
    }
    case A_ODD: return give_logic(date_packed_day(p) & 1);
    case A_EVEN: return give_logic(!(date_packed_day(p) & 1));
    case A_PICK: case A_FIRST: case A_SECOND: case A_THIRD: case A_FOURTH: case A_FIFTH: case A_PATH:
    case A_POKE:
        return date_field(frame, action, a);
    }
    type_raise_cannot_use(T_DATE, action);
}

// ---- natives ----

Cell* native_now(Context* frame, Position*) {
    // the refinements that choose a part; /precise goes with any
    static const int parts[] = {NOW_REF_YEAR, NOW_REF_MONTH, NOW_REF_DAY, NOW_REF_TIME,
                                NOW_REF_ZONE, NOW_REF_DATE, NOW_REF_WEEKDAY, NOW_REF_YEARDAY};
    int chosen = -1;
    for (int k : parts) {
        if (!ref_on(frame, k)) continue;
        // Two parts cannot be asked for at once, so the second one found is an error.
        if (chosen >= 0) err_raise(ERR_TOO_MANY_REFINES);
        chosen = k;
    }
    Cell now;
    Host.clock_now(&now);
    // The clock signals that it has no date by leaving some other type in the cell.
    if (now.type != T_DATE) return NoneCell;
    // Done before a part is picked, so the time part also has whole seconds unless /precise is
    // given.
    if (!ref_on(frame, NOW_REF_PRECISE)) now.p.time.nanos = 0;
    uint32_t p = date_packed(&now);
    switch (chosen) {
    case NOW_REF_YEAR: return give_int(date_packed_year(p));
    case NOW_REF_MONTH: return give_int(date_packed_month(p));
    case NOW_REF_DAY: return give_int(date_packed_day(p));
    case NOW_REF_TIME: val_init_time(ResultCell, time_seconds(&now), time_nanos(&now)); return ResultCell;
    case NOW_REF_ZONE: val_init_time(ResultCell, date_packed_zone(p) * 1800, 0); return ResultCell;
    case NOW_REF_DATE: val_init_date(ResultCell, date_packed_set_zone(p, 0), TIME_NONE, 0); return ResultCell;
    case NOW_REF_WEEKDAY: return give_int(weekday_of(p));
    case NOW_REF_YEARDAY: return give_int(date_day_of_year(p));
    }
    *ResultCell = now;
    return ResultCell;
}

Cell* native_difference(Context* frame, Position*) {
    const Cell* a = arg(frame, DIFFERENCE_ARG_SET1);
    const Cell* b = arg(frame, DIFFERENCE_ARG_SET2);
    if (a->type == T_DATE && b->type == T_DATE) {
        time_date_difference(ResultCell, a, b);
        return ResultCell;
    }
    // A date can be paired only with another date; the error names the other argument.
    if (a->type == T_DATE) err_raise_invalid_arg(b);
    if (b->type == T_DATE) err_raise_invalid_arg(a);
    Cell x = *a, y = *b;
    // Without /skip the sets are compared in records of one value.
    int64_t size = ref_on(frame, DIFFERENCE_REF_SKIP) ? val_int(arg(frame, DIFFERENCE_ARG_SIZE)) : 1;
    return set_difference(&x, &y, ref_on(frame, DIFFERENCE_REF_CASE), size);
}

void time_init_handlers() {
    TypeHandlerTable[T_TIME] = type_time;
    TypeHandlerTable[T_DATE] = type_date;
}
