// integer!, decimal! and money!: their action handlers, approximate decimal equality, the
// math natives and the random generator every `random` draws from.
// Relies on types.h for dispatch and error.h for the math errors.
#pragma once
#include "types.h"

// a and b are equal when each lies within a sixteenth-scaled step of the other.
bool num_decimal_near_equal(double a, double b);

// The 32-bit linear generator of plain `random`: seed returns the previous state.
uint32_t num_random_seed(uint32_t seed);
// secure: bytes from the operating system's secure generator; the linear state is untouched.
uint32_t num_random_next(bool secure);
// 0 for n = 0, 1 .. n for n > 0, n .. -1 for n < 0.
int32_t num_random_range(int32_t n, bool secure);

// Conversions that raise overflow (401) instead of leaving the 32-bit range.
int32_t num_double_to_int(double d);
// Truncation toward zero clamped to the 32-bit range (positions and counts).
int32_t num_double_clamp(double d);
// A pick or poke index: integer, decimal truncated, logic (true 1, false 2). False otherwise.
bool num_pick_index(const Cell* c, int32_t* out);
// expect-set (304) naming the expected datatype and the one given.
[[noreturn]] void num_raise_expect_set(int expected, int given);

Cell* type_integer(Context* frame, int action);
Cell* type_decimal(Context* frame, int action);
Cell* type_money(Context* frame, int action);

// The math natives are declared with the native table (natives.h).

// Registers every handler of this module and of scalar and time: integer!, decimal!,
// money!, none!, logic!, char!, pair!, tuple!, bitset!, time!, date!.
void num_init_handlers();

Cell* native_exp(Context* frame, Position* pos);
Cell* native_log_10(Context* frame, Position* pos);
Cell* native_log_2(Context* frame, Position* pos);
Cell* native_log_e(Context* frame, Position* pos);
Cell* native_square_root(Context* frame, Position* pos);
Cell* native_cosine(Context* frame, Position* pos);
Cell* native_sine(Context* frame, Position* pos);
Cell* native_tangent(Context* frame, Position* pos);
Cell* native_arccosine(Context* frame, Position* pos);
Cell* native_arcsine(Context* frame, Position* pos);
Cell* native_arctangent(Context* frame, Position* pos);
