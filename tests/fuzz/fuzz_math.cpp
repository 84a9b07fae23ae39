// Arithmetic on the ends of the ranges: every operator and math native on integers, decimals,
// money, times, dates, pairs, tuples and chars at their limits either gives a value that molds
// or raises; a time or date it gives molds to text that loads back the same. Relies on
// fuzz_support.h (the sanitizers catch overflowing machine arithmetic) and interp/date.h.
#include "fuzz_support.h"
#include "interp/date.h"

namespace {

const char* const values[] = {
    "0", "1", "-1", "2", "31", "32", "2147483647", "-2147483648", "65536", "46341", "0.0", "-0.0",
    "1E+308", "-1.7976931348623157E+308", "4.94065645841247E-324", "0.5", "2147483648.0", "1E+10",
    "-9.3E+18", "$0.01", "$999999999999999", "-$1E14", "0:00", "596522:00", "-596522:00",
    "0:00:00.000000001", "1:00", "596522:59:59.999999999", "298261:30", "1-Jan-0000", "31-Dec-16383",
    "31-Dec-16383/23:59:59+15:30", "1-Jan-0000/0:00-16:00", "255.255.255", "0.0.0",
    "1.2.3.4.5.6.7.8.9.10", "2147483647x2147483647", "-2147483648x-2147483648", "0x0", "#\"^@\"",
    "#\"^(FF)\"", "true", "none",
};

const char* const infix[] = {"+", "-", "*", "/", "//", "**", "and", "or", "xor", "=", "<", ">=", "<>"};

const char* const prefix2[] = {"add", "subtract", "multiply", "divide", "remainder", "power", "min",
                               "max", "shift", "shift/left", "shift/logical", "round/to", "random/seed",
                               "difference", "log-e", "arctangent"};

const char* const prefix1[] = {"negate", "abs", "complement", "square-root", "log-10", "log-2", "exp",
                               "sine", "cosine", "tangent", "arcsine", "round", "round/floor",
                               "round/ceiling", "round/half-down", "even?", "odd?", "sign?", "zero?",
                               "to integer!", "to decimal!", "to money!", "to time!", "to char!", "1 + ",
                               "random"};

// A time or date result: its mold/all text loads back to the same cell.
void time_round_trip(const Cell* r, const std::string& code) {
    if (val_type(r) != T_TIME && val_type(r) != T_DATE) return;
    std::string text;
    if (!fuzz_mold(r, true, &text)) fuzz_fail("a time or date does not mold", code);
    Cell back;
    if (!fuzz_try([&] { back = *load_source(text.c_str(), text.size()); }))
        fuzz_fail("a time or date result does not load", code, text);
    Series* s = val_series(&back);
    const Cell* got = s->tail == 1 ? ser_cell(s, 0) : nullptr;
    if (!got || val_type(got) != val_type(r) || got->p.time.seconds != r->p.time.seconds ||
        got->p.time.nanos != r->p.time.nanos ||
        (val_type(r) == T_DATE && got->p.time.packed != r->p.time.packed))
        fuzz_fail("a time or date result loads as another value", code, text);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_boot();
    FuzzInput in(data, size);
    while (in.more()) {
        uint8_t form = in.byte() % 3;
        std::string text;
        if (form == 0) text = std::string(in.pick(values)) + " " + in.pick(infix) + " " + in.pick(values);
        else if (form == 1) text = std::string(in.pick(prefix2)) + " " + in.pick(values) + " " + in.pick(values);
        else text = std::string(in.pick(prefix1)) + " " + in.pick(values);
        Cell r;
        if (!fuzz_eval(text, &r)) continue;
        time_round_trip(&r, text);
        std::string out;
        fuzz_mold(&r, false, &out);
        fuzz_mold(&r, true, &out);
    }
    return 0;
}
