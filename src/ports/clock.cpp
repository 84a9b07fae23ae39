// Clock and calendar calls of the C library: monotonic milliseconds, local time through
// TZ, and epoch conversions. Relies on interp/date.h for packing dates.
#include "ports/clock.h"
#include "interp/time.h"
#include <ctime>
#include <sys/time.h>

uint32_t clock_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

int64_t clock_seconds() { return (int64_t)std::time(nullptr); }

// Days from 1-Jan-1970 to a proleptic Gregorian date.
static int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool clock_date_to_time_t(int64_t* out, const Cell* date) {
    uint32_t packed = date_packed(date);
    if (date_has_time(date)) {
        // the date carries its own zone: the instant needs no local rules
        int64_t days = days_from_civil(date_packed_year(packed), date_packed_month(packed), date_packed_day(packed));
        *out = days * SECONDS_PER_DAY + time_seconds(date) - (int64_t)date_packed_zone(packed) * 1800;
        return true;
    }
    std::tm tm{};
    tm.tm_mday = date_packed_day(packed);
    tm.tm_mon = date_packed_month(packed) - 1;
    tm.tm_year = date_packed_year(packed) - 1900;
    tm.tm_isdst = -1;   // the rules of that day, not of today
    tm.tm_wday = -1;    // set by a successful conversion
    std::time_t t = std::mktime(&tm);
    if (tm.tm_wday < 0) return false;
    *out = (int64_t)t;
    return true;
}

void clock_time_t_to_date(const int64_t* seconds, Cell* out) {
    if (!seconds) { val_init_none(out); return; }
    std::time_t t = (std::time_t)*seconds;
    std::tm local;
    if (!localtime_r(&t, &local)) { val_init_none(out); return; }
    int zone = (int)(local.tm_gmtoff / 1800);   // toward zero: +5:45 is kept as +5:30
    std::tm wall;
    std::time_t shifted = t + (std::time_t)zone * 1800;
    if (!gmtime_r(&shifted, &wall)) { val_init_none(out); return; }
    int year = wall.tm_year + 1900;
    if (year < 0 || year > YEAR_TEXT_MAX) { val_init_none(out); return; }
    int32_t day_seconds = wall.tm_hour * 3600 + wall.tm_min * 60 + wall.tm_sec;
    val_init_date(out, date_pack(wall.tm_mday - 1, wall.tm_mon, year, zone), day_seconds, 0);
}

void clock_now(Cell* out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t s = (int64_t)ts.tv_sec;
    clock_time_t_to_date(&s, out);
    if (out->type == T_DATE) out->p.time.nanos = (int32_t)(ts.tv_nsec / 1000 * 1000);
}
