// The clock: monotonic milliseconds for timeouts and conversions between time_t and date!.
// Relies on interp/date.h for the date cell layout.
#pragma once
#include <cstdint>
#include <ctime>
#include "interp/date.h"

uint32_t clock_ms();                                  // monotonic; compare by uint32 subtraction
void clock_time_to_date(Cell* out, std::time_t t);    // local date and time, zone of that instant
std::time_t clock_date_to_time(const Cell* date);
