// The host's clock: a millisecond counter for timeouts, the local zone, and conversions
// between date! values and seconds since the epoch. Relies on interp/date.h for the layout.
#pragma once
#include <cstdint>
#include "interp/date.h"

// Milliseconds of a steady clock, wrapping at 32 bits: compare two readings by subtraction.
uint32_t clock_ms();
// Seconds since the epoch.
int64_t clock_seconds();
// The instant a date names. A date without a time is local midnight of its day.
bool clock_date_to_time_t(int64_t* out, const Cell* date);
// The local date and time of an instant (none for a null pointer or a year out of range).
// The zone is the one in force at that instant, in half hours; the time of day is moved
// with it when the offset is not a whole number of half hours, so the instant is kept.
void clock_time_t_to_date(const int64_t* seconds, Cell* out);
// Now, with nanoseconds of microsecond precision.
void clock_now(Cell* out);
