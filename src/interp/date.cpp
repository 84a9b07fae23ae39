// Calendar helpers for time! and date! cells: packing with carries, day counts, UTC moves.
// Relies on date.h; the local year comes from the C library clock.
#include "date.h"
#include "time.h"
#include "host.h"

// Converts calendar fields to and from the packed 32-bit date and counts days between such dates.
// Packing settles the month first and then walks days across real month lengths, so callers may
// pass values out of range. The UTC move uses that by shifting the day by one and packing again.
// Months are 0-based as parameters but 1-based inside a packed date.
const char* const date_month_names[12] = {
    "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December",
};

static const int month_lengths[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };

bool date_is_leap(int year) {
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

int date_days_in_month(int month0, int year) {
    if (month0 == 1 && date_is_leap(year)) return 29;
    return month_lengths[month0];
}

uint32_t date_pack(int day0, int month0, int year, int zone) {
    // months first, so the day carry below walks real month lengths
    if (month0 < 0) {
        // Rounds up to whole years: month -1 borrows 1 and becomes 11, -12 borrows 1 and becomes
        // 0, -13 borrows 2 and becomes 11.
        int borrow = (-month0 + 11) / 12;
        year -= borrow;
        month0 += borrow * 12;
    } else if (month0 >= 12) {
        year += month0 / 12;
        month0 %= 12;
    }
    while (day0 >= date_days_in_month(month0, year)) {
        day0 -= date_days_in_month(month0, year);
        if (++month0 == 12) { month0 = 0; year++; }
    }
    // Steps back a month before adding its length: day -1 of March 2024 becomes 28 in February,
    // the 29th.
    while (day0 < 0) {
        if (--month0 < 0) { month0 = 11; year--; }
        day0 += date_days_in_month(month0, year);
    }
    return ((uint32_t)(year & 0xFFFF) << 16) | (((uint32_t)zone & 0x7F) << 9)
         | ((uint32_t)(month0 + 1) << 5) | (uint32_t)(day0 + 1);
}

int date_day_of_year(uint32_t packed) {
    int year = date_packed_year(packed);
    int month0 = date_packed_month(packed) - 1;
    int days = date_packed_day(packed);
    for (int m = 0; m < month0 && m < 12; m++) days += date_days_in_month(m, year);
    return days;
}

static int days_in_year(int year) { return date_is_leap(year) ? 366 : 365; }

int64_t date_days_between(uint32_t a, uint32_t b) {
    int ya = date_packed_year(a), yb = date_packed_year(b);
    if (ya == yb) return date_day_of_year(a) - date_day_of_year(b);
    bool negative = ya < yb;
    uint32_t later = negative ? b : a, earlier = negative ? a : b;
    int yl = date_packed_year(later), ye = date_packed_year(earlier);
    // The rest of the earlier year, then the whole years between, then the later date's day of
    // year: 31 December 2023 to 1 January 2024 gives 0 + 0 + 1.
    int64_t days = days_in_year(ye) - date_day_of_year(earlier);
    for (int y = ye + 1; y < yl; y++) days += days_in_year(y);
    days += date_day_of_year(later);
    return negative ? -days : days;
}

uint32_t date_to_utc(const Cell* date) {
    uint32_t packed = date_packed(date);
    if (!date_has_time(date)) return packed;
    // The zone counts half hours ahead of UTC: 01:00 at zone 4 is 3600 - 7200 = -3600, so the UTC
    // date is the day before.
    int64_t seconds = (int64_t)time_seconds(date) - (int64_t)date_packed_zone(packed) * 1800;
    int shift = seconds < 0 ? -1 : (seconds >= SECONDS_PER_DAY ? 1 : 0);
    return date_pack(date_packed_day(packed) - 1 + shift, date_packed_month(packed) - 1, date_packed_year(packed), 0);
}

void date_normalize_time(int32_t* seconds, int32_t* nanos, int64_t* days) {
    if (*seconds == TIME_NONE) return;
    int64_t s = *seconds;
    int64_t n = *nanos;
    s += n / NANOS_PER_SECOND;
    n %= NANOS_PER_SECOND;
    if (s > 0 && n < 0) { s--; n += NANOS_PER_SECOND; }
    else if (s < 0 && n > 0) { s++; n -= NANOS_PER_SECOND; }
    if (days) {
        // A clock time may not be negative, so 0 s and -1 ns become -1 s and 999999999 ns, then
        // 86399 s with one day taken off.
        if (n < 0) { s--; n += NANOS_PER_SECOND; }
        int64_t d = s / SECONDS_PER_DAY;
        s %= SECONDS_PER_DAY;
        if (s < 0) { s += SECONDS_PER_DAY; d--; }
        *days += d;
    }
    *seconds = (int32_t)s;
    *nanos = (int32_t)n;
}

int date_current_year() { return Host.current_year(); }
