// time! and date!: nanosecond arithmetic, overflow, calendar carries and borrows, zones,
// comparison in universal time, fields, conversions, difference and the clock.
#include <cstdlib>
#include <ctime>
#include "number_support.h"
#include "interp/time.h"
#include "ports/clock.h"

namespace { struct Time : Lang {}; }

// A bare number counts as seconds, so 1:00 + 30 gives 1:00:30, while dividing a time by a time
// gives a plain ratio: 1:00 / 0:30 is 2. Equality with a number is simply false, but ordering
// against one is error 312. A field set past its range carries: minute 75 on 1:02:03 gives
// 2:15:03.
TEST_F(Time, TimeArithmetic) {
    // The overflow rows sit at the edge of a signed 32-bit count of seconds. 596522:00 is
    // 2147479200 seconds and 3800 more makes 2147483000, so adding or doubling that must end in
    // error 401. In the next row 4446 and one more second reach 2147483647, which is expected to
    // be refused as well.
    const Case cases[] = {
        {"1:00 / 0:30", "2"}, {"1:00 / 2", "0:30"}, {"1:00 // 0:40", "0:20"}, {"1:00 / 0:00", "error 400"},
        {"1:00 / 0", "error 400"}, {"0:00:01 - 0:00:00.5", "0:00:00.5"}, {"0:00:01 - 0:00:01.5", "-0:00:00.5"},
        {"1:00 + 30", "1:00:30"}, {"1:00 + 1.25", "1:00:01.25"}, {"1:00 * 2", "2:00"}, {"1:00 * 1.5", "1:30"},
        {"0:00:00.1 * 3", "0:00:00.3"}, {"t: 596522:00 + 3800 t + t", "error 401"}, {"t: 596522:00 + 3800 t * 2", "error 401"},
        {"(596522:00 + 4446) + 0:00:01", "error 401"}, {"1:00 > 0:59:59.999", "true"}, {"1:00 = 60", "false"},
        {"1:00 < 5", "error 312"}, {"minimum 1:00 0:30", "0:30"}, {"negate 1:30", "-1:30"},
        {"absolute -1:30", "1:30"}, {"odd? 0:00:03", "true"}, {"odd? 0:00:03.5", "false"},
        {"negative? -0:00:00.5", "true"}, {"zero? 0:00", "true"}, {"random 0:00", "0:00"},
        {"random/seed 5 t: random 1:00 all [t > 0:00 t <= 1:00]", "true"},
        {"t: 1:02:03.5 reduce [t/hour t/minute t/second first t third t]", "[1 2 3.5 1 3.5]"},
        {"pick 1:02:03 4", "none"}, {"t: 1:02:03 t/hour: 5 t", "5:02:03"}, {"t: 1:02:03 t/second: 7.25 t", "1:02:07.25"},
        {"t: 1:02:03 t/minute: 75 t", "2:15:03"}, {"t: 1:02:03 t/day: 1", "error 311"},
        {"poke 1:02:03 4 1", "error 314"}, {"t: 1:02:03 t/hour: 1.5", "error 305"},
        {"to time! 90", "0:01:30"}, {"to time! 1.5", "0:00:01.5"}, {"to time! [1 2 3.5]", "1:02:03.5"},
        {"to time! \"1:30\"", "1:30"}, {"to time! \"x\"", "none"}, {"to time! [1 a]", "error 305"},
        {"to time! none", "0:00"}, {"to time! 1e12", "error 401"},
    };
    CHECK_CASES(cases);
}

// Setting a field keeps the others and then normalizes: month 2 on 31-Jan-2001 means day 31 of a
// 28-day month, hence 3-Mar, and 2-Mar in leap year 2000. Day 0 is the last day of the month
// before. Years run from 0 to 16383, and stepping outside is error 401. A time can be added only
// to a date that has a time.
TEST_F(Time, DateCarriesAndBorrows) {
    const Case cases[] = {
        {"1-Mar-2000 - 1", "29-Feb-2000"}, {"1-Mar-1900 - 1", "28-Feb-1900"}, {"31-Dec-1999 + 1", "1-Jan-2000"},
        {"1-Jan-2000 - 1-Jan-1999", "365"}, {"1-Jan-1999 - 1-Jan-2001", "-731"},
        {"d: 31-Jan-2001 d/month: 2 d", "3-Mar-2001"}, {"d: 31-Jan-2000 d/month: 2 d", "2-Mar-2000"},
        {"d: 1-Jan-2000 d/month: 13 d", "1-Jan-2001"}, {"d: 1-Jan-2000 d/day: 32 d", "1-Feb-2000"},
        {"d: 1-Mar-2000 d/day: 0 d", "29-Feb-2000"}, {"d: 15-Jan-2000 d/month: -1 d", "15-Nov-1999"},
        {"1-Jan-2000/12:00 + 24:00", "2-Jan-2000/12:00"}, {"1-Jan-2000/1:00 - 2:00", "31-Dec-1999/23:00"},
        {"1-Jan-2000 + 1:00", "error 312"}, {"1:00 + 1-Jan-2000/1:00", "1-Jan-2000/2:00"},
        {"5 + 1-Jan-2000", "6-Jan-2000"}, {"31-Dec-16383 + 1", "error 401"}, {"1-Jan-0000 - 1", "error 401"},
        {"1-Jan-2000 + 2000000000", "error 401"}, {"1-Jan-2000 * 2", "error 312"},
        {"odd? 3-Jan-2000", "true"},
    };
    CHECK_CASES(cases);
}

// Zones are taken off before comparing: 2-Jan-2000/1:00+3:00 is 22:00 on 1 January in universal
// time, so it comes before 1-Jan-2000/23:00. A date without a time equals the same day at 13:45.
TEST_F(Time, DatesCompareInUniversalTime) {
    const Case cases[] = {
        {"1-Jan-2000/23:00 < 2-Jan-2000/1:00+3:00", "false"}, {"2-Jan-2000/1:00+3:00 < 1-Jan-2000/23:00", "true"},
        {"1-Jan-2000 = 1-Jan-2000/13:45", "true"}, {"1-Jan-2000/10:00 = 1-Jan-2000/11:00+1:00", "true"},
        {"1-Jan-2000/10:00 = 1-Jan-2000/11:00", "false"}, {"1-Jan-2000 < 2-Jan-2000", "true"},
        {"1-Jan-2000 = 1", "false"}, {"1-Jan-2000 < 1", "error 312"},
        {"maximum 1-Jan-2000 3-Jan-2000", "3-Jan-2000"}, {"minimum 1-Jan-2000 1-Jan-2000/5:00", "1-Jan-2000"},
        {"1-Jan-2000/0:00+12:00 < 1-Jan-2000/0:00-12:00", "true"},
    };
    CHECK_CASES(cases);
}

// Weekdays count from Monday as 1, so Saturday 3-Feb-2001 gives 6, and its day of the year is 31 +
// 3 = 34. Setting the zone leaves the clock time as it was, and setting the time to none drops the
// zone too. A block may start with the year or the day. A zone of 0:15 is refused.
TEST_F(Time, DateFieldsAndConversions) {
    const Case cases[] = {
        {"d: 3-Feb-2001/4:05:06+5:30 reduce [d/year d/month d/day d/time d/zone d/julian d/weekday]",
         "[2001 2 3 4:05:06 5:30 34 6]"},
        {"d: 1-Jan-2000 d/weekday", "6"}, {"d: 1-Jan-2000/10:00+2:00 d/date", "1-Jan-2000"},
        {"d: 1-Jan-2000 d/time", "none"}, {"pick 1-Jan-2000 6", "none"}, {"pick 1-Jan-2000 true", "2000"},
        {"fourth 1-Jan-2000/3:00", "3:00"}, {"d: 1-Jan-2000 d/time: 25:00 d", "2-Jan-2000/1:00"},
        {"d: 1-Jan-2000/10:00+2:00 d/time: none d", "1-Jan-2000"}, {"d: 1-Jan-2000/10:00 d/zone: 1:30 d", "1-Jan-2000/10:00+1:30"},
        {"d: 1-Jan-2000 d/date: 5-May-2005 d", "5-May-2005"}, {"d: 1-Jan-2000 d/date: 5", "error 305"},
        {"d: 1-Jan-2000 d/weekday: 3", "error 311"}, {"d: 1-Jan-2000 d/hour", "error 311"},
        {"d: 1-Jan-2000 d/year: \"x\"", "error 305"}, {"poke 1-Jan-2000 9 1", "error 314"},
        {"to date! [2000 1 31]", "31-Jan-2000"}, {"to date! [31 1 2000]", "31-Jan-2000"},
        {"to date! [2000 2 30]", "1-Mar-2000"}, {"to date! [2000 1 1 10:00 2:00]", "1-Jan-2000/10:00+2:00"},
        {"to date! [2000 1 1 10:00 0:15]", "error 305"}, {"to date! [2000 1 1 10:00 2:00 1]", "error 305"},
        {"to date! [2000 1]", "error 305"}, {"to date! [2000 x 1]", "error 305"}, {"to date! [70000 1 1]", "error 305"},
        {"to date! \"1-Jan-2000\"", "1-Jan-2000"}, {"to date! 5", "error 305"},
        {"random/seed 2 d: random 31-Dec-2000/0:00 all [d/year >= 1 d/year <= 2000 d/time = 0:00]", "true"},
        {"random/seed 2 d: random 5-Jan-2000 none? d/time", "true"},
    };
    CHECK_CASES(cases);
}

// The result is elapsed time between instants: 12:00+2:00 is 10:00 universal, two hours before
// 12:00. From 2000 to 2068 there are 24837 days, or 596088 hours, which still fits; the later
// dates pass the range of a time and give error 401.
TEST_F(Time, DifferenceOfDates) {
    const Case cases[] = {
        {"difference 2-Jan-2000 1-Jan-2000", "24:00"},
        {"difference 1-Jan-2000/12:00+2:00 1-Jan-2000/12:00", "-2:00"},
        {"difference 1-Jan-2000/0:00:01.5 1-Jan-2000/0:00:02", "-0:00:00.5"},
        {"difference 1-Jan-2068 1-Jan-2000", "596088:00"}, {"difference 1-Feb-2068 1-Jan-2000", "error 401"},
        {"difference 19-Jan-2068/23:00 1-Jan-2000", "error 401"},
        {"difference 1-Jan-2000 [1]", "error 305"},
    };
    CHECK_CASES(cases);
}

// Two field refinements together are error 326, though precise may join one. Without precise the
// seconds are whole.
TEST_F(Time, NowAndItsRefinements) {
    const Case cases[] = {
        {"date? now", "true"}, {"d: now/date d/year = now/year", "true"}, {"time? now/time", "true"},
        {"now/year/month", "error 326"}, {"now/precise/year = now/year", "true"},
        {"t: now/time s: t/second s = to integer! s", "true"},
        {"integer? now/weekday", "true"}, {"d: now d/yearday = now/yearday", "true"}, {"d: now/date none? d/time", "true"},
    };
    CHECK_CASES(cases);
}

TEST(TimeClock, ZonesFollowTheCLibrary) {
    const char* old = std::getenv("TZ");
    // Copied because a later setenv may invalidate the pointer from getenv.
    std::string saved = old ? old : "";
    // a zone with daylight saving in force all year: standard +1:00, summer +2:00
    setenv("TZ", "XST-1XDT,J1/0,J365/25", 1);
    // The C library rereads TZ here; without this call the conversions could keep using the
    // previous zone.
    tzset();
    Cell now;
    clock_now(&now);
    EXPECT_EQ(now.type, T_DATE);
    // Zones are stored in half hours, so 4 is +2:00; standard time alone would give 2.
    EXPECT_EQ(date_zone(&now), 4);
    // Kathmandu is 5:45 ahead: the stored zone is 5:30 and the time of day keeps the instant
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
    int64_t t = 946684800;   // 1-Jan-2000/0:00 UTC
    Cell d;
    clock_time_t_to_date(&t, &d);
    EXPECT_EQ(date_zone(&d), 11);
    // Local time is 5:45, but with a stored zone of 5:30 that would be 15 minutes off, so the time
    // of day becomes 5:30 as well.
    EXPECT_EQ(time_seconds(&d), 5 * 3600 + 30 * 60);
    int64_t back = 0;
    EXPECT_TRUE(clock_date_to_time_t(&back, &d));
    EXPECT_EQ(back, t);
    // a date without time is local midnight
    setenv("TZ", "UTC", 1);
    tzset();
    Cell midnight;
    // Day and month are packed from zero, so this is 1-Jan-2000.
    val_init_date(&midnight, date_pack(0, 0, 2000, 0), TIME_NONE, 0);
    EXPECT_TRUE(clock_date_to_time_t(&back, &midnight));
    EXPECT_EQ(back, 946684800);
    clock_time_t_to_date(nullptr, &d);
    EXPECT_EQ(d.type, T_NONE);
    // An unset TZ differs from an empty one, so it must be removed again.
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    uint32_t a = clock_ms(), b = clock_ms();
    // Unsigned subtraction stays right even if the millisecond counter wraps between the two
    // calls.
    EXPECT_LT((uint32_t)(b - a), 1000u);
}
