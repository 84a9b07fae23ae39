// Calendar helpers behind time! and date!: packing with carries, day counts, UTC moves.
// Relies on date.cpp only.
#include <gtest/gtest.h>
#include "interp/date.h"

namespace {

// Checks the calendar arithmetic on packed dates and on seconds with nanoseconds. Packing takes a
// day and a month that count from 0, while the text built here shows them counting from 1, so a
// table row and its expected text differ by one. Zones are counted in half hours. The last test
// moves dates with a time to UTC and brings out-of-range times back into range.
std::string unpack(uint32_t d) {
    return std::to_string(date_packed_day(d)) + "-" + std::to_string(date_packed_month(d)) + "-" +
           std::to_string(date_packed_year(d)) + " z" + std::to_string(date_packed_zone(d));
}

TEST(ScanDate, MonthLengthsAndLeapYears) {
    // The month counts from 0, so 1 is February and 10 is November.
    EXPECT_EQ(date_days_in_month(1, 2000), 29);
    EXPECT_EQ(date_days_in_month(1, 1900), 28);
    EXPECT_EQ(date_days_in_month(1, 2004), 29);
    EXPECT_EQ(date_days_in_month(1, 2003), 28);
    EXPECT_EQ(date_days_in_month(0, 2003), 31);
    EXPECT_EQ(date_days_in_month(10, 2003), 30);
}

TEST(ScanDate, PackingCarriesDaysAndMonths) {
    // Month -25 from January 2000 goes back 24 months to January 1998 and one more to December
    // 1997. Zones -64 and 63 are the ends of the range tried here.
    struct { int day0, month0, year, zone; const char* packed; } cases[] = {
        { 0, 0, 2000, 0, "1-1-2000 z0" }, { 31, 0, 2000, 0, "1-2-2000 z0" },      // day 32 of January
        { 0, 12, 2000, 0, "1-1-2001 z0" }, { 0, -1, 2000, 0, "1-12-1999 z0" },    // month carries and borrows
        { -1, 2, 2000, 0, "29-2-2000 z0" }, { -1, 2, 1900, 0, "28-2-1900 z0" },   // 1 March minus one day
        { 365, 0, 2000, 0, "31-12-2000 z0" }, { 366, 0, 2000, 0, "1-1-2001 z0" },
        { 0, -25, 2000, 0, "1-12-1997 z0" }, { 0, 0, 2000, 11, "1-1-2000 z11" }, { 0, 0, 2000, -16, "1-1-2000 z-16" },
        { 0, 0, 2000, -64, "1-1-2000 z-64" }, { 0, 0, 2000, 63, "1-1-2000 z63" },
    };
    for (auto& c : cases) EXPECT_EQ(unpack(date_pack(c.day0, c.month0, c.year, c.zone)), c.packed) << c.packed;
}

TEST(ScanDate, DayCounts) {
    EXPECT_EQ(date_day_of_year(date_pack(0, 0, 2000, 0)), 1);
    EXPECT_EQ(date_day_of_year(date_pack(30, 11, 2000, 0)), 366);
    // 1 March 1900 is day 31 + 28 + 1 = 60, as 1900 has no leap day.
    EXPECT_EQ(date_day_of_year(date_pack(0, 2, 1900, 0)), 60);
    EXPECT_EQ(date_days_between(date_pack(0, 2, 2000, 0), date_pack(28, 1, 2000, 0)), 1);
    EXPECT_EQ(date_days_between(date_pack(0, 0, 2001, 0), date_pack(0, 0, 2000, 0)), 366);
    EXPECT_EQ(date_days_between(date_pack(0, 0, 2000, 0), date_pack(0, 0, 2001, 0)), -366);
    EXPECT_EQ(date_days_between(date_pack(0, 0, 2000, 5), date_pack(0, 0, 2000, -3)), 0);   // zones ignored
    // weekday of 1-Jan-2000 is 6 (Saturday)
    EXPECT_EQ((date_days_between(date_pack(0, 0, 2000, 0), date_pack(0, 0, 0, 0)) + 5) % 7 + 1, 6);
}

TEST(ScanDate, UtcMovesAndNormalising) {
    Cell d;
    val_init_date(&d, date_pack(0, 0, 2000, 6), 3600, 0);    // 1-Jan-2000/1:00+3:00
    EXPECT_EQ(unpack(date_to_utc(&d)), "31-12-1999 z0");
    val_init_date(&d, date_pack(30, 11, 1999, -4), 23 * 3600, 0);   // 23:00-2:00
    EXPECT_EQ(unpack(date_to_utc(&d)), "1-1-2000 z0");
    val_init_date(&d, date_pack(0, 0, 2000, 6), TIME_NONE, 0);
    EXPECT_EQ(unpack(date_to_utc(&d)), "1-1-2000 z6");   // no time: unchanged

    // Without a day counter the time may stay negative, but seconds and nanoseconds must end with
    // the same sign: 1 s less 0.5 s gives 0 and 500000000.
    int32_t s = 1, n = -500000000;
    date_normalize_time(&s, &n, nullptr);
    EXPECT_EQ(s, 0); EXPECT_EQ(n, 500000000);
    s = 0; n = -1500000000;
    date_normalize_time(&s, &n, nullptr);
    EXPECT_EQ(s, -1); EXPECT_EQ(n, -500000000);
    // With a day counter the time is brought into 0 to 86399 and whole days go to the counter: -1
    // s becomes 86399 s of the day before.
    s = -1; n = 0;
    int64_t days = 0;
    date_normalize_time(&s, &n, &days);
    EXPECT_EQ(s, 86399); EXPECT_EQ(days, -1);
    s = 86400 + 43200; n = 0; days = 0;
    date_normalize_time(&s, &n, &days);
    EXPECT_EQ(s, 43200); EXPECT_EQ(days, 1);
    s = TIME_NONE; n = 5;
    date_normalize_time(&s, &n, &days);
    EXPECT_EQ(s, TIME_NONE);
}

}  // namespace
