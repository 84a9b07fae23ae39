// time! and date! cells: layouts, packing with month and year carries, zones, and the
// calendar helpers shared by the scanner, the molder, the date handlers and the clock.
// Relies on cell.h; money.h rides along for the other scalar layouts the molder reads.
#pragma once
#include "cell.h"
#include "money.h"

// time!: seconds (signed 32 bits) and nanoseconds of the same sign.
// date!: seconds of the day (or TIME_NONE), nanoseconds, packed date in word 3:
//   bits 0-4 day (1-31), 5-8 month (1-12), 9-15 zone (signed half hours), 16-31 year.
enum : int32_t { TIME_NONE = 0x7FFFFFFF };   // a missing time (date without time)
enum : int { ZONE_MIN = -64, ZONE_MAX = 63, YEAR_MAX = 65535 };
// The largest year and hours that date and time text can hold: no date or time is made
// beyond them, so that every value molds to text that loads.
enum : int { YEAR_TEXT_MAX = 16383, HOURS_TEXT_MAX = 596522 };
enum : int64_t { NANOS_PER_SECOND = 1000000000, SECONDS_PER_DAY = 86400 };

inline uint32_t date_packed(const Cell* c) { return c->p.time.packed; }
inline bool date_has_time(const Cell* c) { return c->p.time.seconds != TIME_NONE; }

inline int date_packed_day(uint32_t d) { return (int)(d & 0x1F); }            // 1-31
inline int date_packed_month(uint32_t d) { return (int)((d >> 5) & 0x0F); }   // 1-12
inline int date_packed_year(uint32_t d) { return (int)(d >> 16); }
inline int date_packed_zone(uint32_t d) {                                    // half hours, signed
    int z = (int)((d >> 9) & 0x7F);
    return z >= 64 ? z - 128 : z;
}
inline uint32_t date_packed_set_zone(uint32_t d, int zone) {
    return (d & ~(0x7Fu << 9)) | (((uint32_t)zone & 0x7F) << 9);
}
inline bool date_zone_fits(int half_hours) { return half_hours >= ZONE_MIN && half_hours <= ZONE_MAX; }

inline int date_day(const Cell* c) { return date_packed_day(c->p.time.packed); }
inline int date_month(const Cell* c) { return date_packed_month(c->p.time.packed); }
inline int date_year(const Cell* c) { return date_packed_year(c->p.time.packed); }
inline int date_zone(const Cell* c) { return date_packed_zone(c->p.time.packed); }

bool date_is_leap(int year);
int date_days_in_month(int month0, int year);              // month0 0-11
// day0 and month0 are 0-based and may lie out of range: they carry into months and years.
uint32_t date_pack(int day0, int month0, int year, int zone);
int date_day_of_year(uint32_t packed);                     // 1-based
int64_t date_days_between(uint32_t a, uint32_t b);         // calendar days a - b, zones ignored
uint32_t date_to_utc(const Cell* date);               // packed date of the same instant at zone 0
// Folds nanoseconds into seconds and gives both one sign; with days, the seconds are
// reduced to one day and whole days moved into *days. Leaves TIME_NONE alone.
void date_normalize_time(int32_t* seconds, int32_t* nanos, int64_t* days);
int date_current_year();                              // local calendar year, for two-digit years

// Month names for the scanner and the molder: "January" ... "December".
extern const char* const date_month_names[12];
