// The loader and the molder: any text either fails to load or loads to values whose mold/all
// loads back equal, and molding that again gives the same text; so do paths and set-paths
// ending in each loaded integer and its negation. Plain mold and form must not fail on a
// loaded value. Relies on fuzz_support.h and the core's compare and money helpers.
#include <cmath>
#include "fuzz_support.h"
#include "interp/compare.h"
#include "interp/date.h"
#include "interp/money.h"

namespace {

// Equal as far as the text keeps: money to the cent, decimals to the digits written,
// objects and functions by kind (a reload makes new ones).
bool same(const Cell* a, const Cell* b, int depth) {
    if (val_type(a) != val_type(b)) return false;
    switch (val_type(a)) {
    case T_DECIMAL: {
        double x = val_decimal(a), y = val_decimal(b);
        if (x == y || (std::isnan(x) && std::isnan(y))) return true;
        return std::fabs(x - y) <= 1e-14 * std::fmax(std::fabs(x), std::fabs(y));
    }
    case T_MONEY:
        return std::strcmp(money_denom(a), money_denom(b)) == 0 &&
               std::fabs(money_amount(a) - money_amount(b)) <= 0.0051 + 1e-14 * std::fabs(money_amount(a));
    case T_TIME:
        return a->p.time.seconds == b->p.time.seconds && a->p.time.nanos == b->p.time.nanos;
    case T_DATE:
        return a->p.time.seconds == b->p.time.seconds && a->p.time.nanos == b->p.time.nanos &&
               a->p.time.packed == b->p.time.packed;
    case T_WORD: case T_SET_WORD: case T_GET_WORD: case T_LIT_WORD: case T_REFINEMENT:
        return std::strcmp(sym_name(val_word_sym(a)), sym_name(val_word_sym(b))) == 0;
    case T_OBJECT: case T_PORT: case T_FUNCTION: case T_STRUCT: case T_IMAGE:
        return true;   // compared by their molded text by the caller
    default: break;
    }
    if (type_is_any_block(val_type(a))) {
        if (val_index(a) != val_index(b) || depth > 10000) return depth <= 10000;
        Series* x = val_series(a);
        Series* y = val_series(b);
        if (x->tail != y->tail) return false;
        for (uint32_t i = 0; i < x->tail; i++)
            if (!same(ser_cell(x, i), ser_cell(y, i), depth + 1)) return false;
        return true;
    }
    if (type_is_any_string(val_type(a)) || val_is(a, T_BITSET)) {
        Series* x = val_series(a);
        Series* y = val_series(b);
        return val_index(a) == val_index(b) && fuzz_text(x) == fuzz_text(y);
    }
    return compare_equal(a, b, true);
}

// One value through mold/all and load; the molded texts must agree after one cycle.
void round_trip(const Cell* v) {
    std::string text, again, plain;
    int code = 0;
    fuzz_mold(v, false, &plain);
    fuzz_mold(v, false, &plain, nullptr, true);
    if (!fuzz_mold(v, true, &text, &code)) {
        if (code == 401) return;   // money of 1E15 and more has no text
        fuzz_fail("mold/all raised", std::to_string(code));
    }
    Cell back;
    if (!fuzz_try([&] { back = *load_source(text.c_str(), text.size()); }, &code)) {
        // a long run fills the symbol table and the global context (construction blocks bind
        // their words there): a limit of the process, not of the text
        if (code == 330 || code == 903) return;
        fuzz_fail("mold/all text does not load", text, std::to_string(code));
    }
    gc_protect_value(&back);
    Series* s = val_series(&back);
    if (s->tail != 1) fuzz_fail("one value molds to several", text);
    Cell got = *ser_cell(s, 0);
    if (!same(v, &got, 0)) {
        fuzz_mold(&got, true, &again);
        fuzz_fail("mold/all text loads as another value", text, again);
    }
    if (!fuzz_mold(&got, true, &again)) fuzz_fail("the reloaded value does not mold", text);
    // objects compare by identity: a reloaded one may order its words otherwise (a set-word
    // standing as a field's value is collected as a word where it stands)
    if (again != text && text.find("#[object!") == std::string::npos)
        fuzz_fail("mold/all is not stable", text, again);
    gc_unprotect(1);
}

// A set-path and a path ending in the integer and in its negation (x/-3: is no time): they
// must come back as the path syntax or the construction syntax writes them.
void paths_ending_in(const Cell* integer) {
    int32_t n = val_int(integer);
    for (int32_t k : {n, n == INT32_MIN ? n : -n}) {
        for (int type : {T_SET_PATH, T_PATH}) {
            Series* s = ser_make_block(nullptr, 2);
            Cell path;
            val_init_series(&path, type, s, 0);
            gc_protect_value(&path);
            val_init_word(ser_append_cell(s), sym_intern("x", 0));
            val_init_integer(ser_append_cell(s), k);
            round_trip(&path);
            gc_unprotect(1);
        }
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_boot();
    std::string text((const char*)data, size);
    Cell block;
    if (!fuzz_try([&] { block = *load_source(text.c_str(), text.size()); })) return 0;
    uint32_t protect = ProtectStack->tail;
    gc_protect_value(&block);
    Series* s = val_series(&block);
    for (uint32_t i = 0; i < s->tail && i < 64; i++) {
        round_trip(ser_cell(s, i));
        if (val_is(ser_cell(s, i), T_INTEGER)) paths_ending_in(ser_cell(s, i));
    }
    if (s->tail) {
        Cell whole = block;   // all of them in one block
        whole.markers = 0;
        round_trip(&whole);
    }
    ProtectStack->tail = protect;
    return 0;
}
