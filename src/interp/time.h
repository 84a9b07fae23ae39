// time! and date! handlers and the time! cell readers: arithmetic, comparison in universal
// time, fields, conversions, and the natives now and difference. Relies on date.h for the
// calendar and ports/clock.h.
#pragma once
#include "date.h"
#include "number.h"

inline int32_t time_seconds(const Cell* c) { return c->p.time.seconds; }
inline int32_t time_nanos(const Cell* c) { return c->p.time.nanos; }
inline bool time_fits_text(int64_t seconds) {
    const int64_t limit = ((int64_t)HOURS_TEXT_MAX + 1) * 3600;
    return seconds < limit && seconds > -limit;
}

Cell* type_time(Context* frame, int action);
Cell* type_date(Context* frame, int action);

int time_compare(const Cell* a, const Cell* b);   // a missing time equals any time
int time_compare_dates(const Cell* a, const Cell* b);   // same instant in UTC; no time: by day only
// a - b as a time!: overflow (401) when the seconds do not fit.
void time_date_difference(Cell* out, const Cell* a, const Cell* b);
// Nanosecond arithmetic without loss; overflow (401) past the time range, zero-divide (400).
void time_multiply(Cell* out, const Cell* time, const Cell* factor);                  // integer or decimal
void time_divide(Cell* out, const Cell* time, const Cell* divisor, bool remainder);  // time, integer or decimal
// Days from 1-Jan-1970 of a proleptic Gregorian date (month 1-12).
int64_t time_day_number(int64_t year, int month, int day);

Cell* native_now(Context* frame, Position* pos);
Cell* native_difference(Context* frame, Position* pos);

void time_init_handlers();
