// The clock: a monotonic millisecond counter for waits, and time_t to date! and back with the
// zone of the instant itself (so dates of the other daylight-saving season keep their offset).
// Relies on POSIX clock_gettime, localtime_r and mktime.
#include "clock.h"

uint32_t clock_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

void clock_time_to_date(Cell* out, std::time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    long offset = tm.tm_gmtoff;                 // seconds east of UTC at that instant
    int zone = (int)(offset / 1800);
    if (!zone_fits(zone)) zone = 0;
    // A zone that is not a whole half hour: move the time of day so zone and time still
    // name the same instant.
    int64_t seconds = (int64_t)tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec - (offset - zone * 1800);
    int day0 = tm.tm_mday - 1;
    if (seconds < 0) {
        seconds += SECONDS_PER_DAY;
        day0--;
    } else if (seconds >= SECONDS_PER_DAY) {
        seconds -= SECONDS_PER_DAY;
        day0++;
    }
    val_init_date(out, pack_date(day0, tm.tm_mon, tm.tm_year + 1900, zone), (int32_t)seconds, 0);
}

std::time_t clock_date_to_time(const Cell* date) {
    if (!date_has_time(date)) {
        struct tm tm = {};
        tm.tm_mday = date_day(date);
        tm.tm_mon = date_month(date) - 1;
        tm.tm_year = date_year(date) - 1900;
        tm.tm_isdst = -1;                       // local midnight of that day, whatever its season
        return mktime(&tm);
    }
    uint32_t utc = date_to_utc(date);
    int64_t days = days_between(utc, pack_date(0, 0, 1970, 0));
    int64_t seconds = time_utc_of_day(time_seconds(date), date_zone(date));
    return (std::time_t)(days * SECONDS_PER_DAY + seconds);
}
