/*
 * Checks the date and time helpers built on TDateTime, which counts days as a double from 30
 * December 1899 with the time of day as the fraction. ZoneGuard sets TZ for the zone-dependent
 * tests and restores it on exit. Calendar and ISO 8601 cases run as parameterised tables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/date_time.h"

namespace sorvane {
namespace {

// Sets TZ for one test and restores it afterwards.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        // Records whether TZ was set at all, so an unset TZ is unset again rather than left empty.
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        setenv("TZ", zone, 1);
        // tzset makes the C library re-read TZ; without it the change would not take effect.
        tzset();
    }
    ~ZoneGuard() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

TEST(DateTimeTest, ZeroIsThirtiethOfDecember1899) {
    const DateTimeParts p = DecodeDateTime(0);
    EXPECT_EQ(p.year, 1899);
    EXPECT_EQ(p.month, 12);
    EXPECT_EQ(p.day, 30);
    EXPECT_EQ(FormatDisplay(0), "30.12.1899  00:00:00");
}

TEST(DateTimeTest, EncodeDecodeRoundTripsToTheMillisecond) {
    const DateTimeParts in{2023, 10, 11, 14, 3, 7, 123};
    const TDateTime value = EncodeDateTime(in);
    // 2023-10-11 is day 45210, and 14:03:07.123 is 50587.123 of 86400 seconds, about 0.5855 of a
    // day.
    EXPECT_NEAR(value, 45210.5855, 0.0001);
    const DateTimeParts out = DecodeDateTime(value);
    EXPECT_EQ(out.year, 2023);
    EXPECT_EQ(out.month, 10);
    EXPECT_EQ(out.day, 11);
    EXPECT_EQ(out.hour, 14);
    EXPECT_EQ(out.minute, 3);
    EXPECT_EQ(out.second, 7);
    EXPECT_EQ(out.msec, 123);
}

TEST(DateTimeTest, FormatsOfDisplayLogAndFileNames) {
    const TDateTime value = EncodeDateTime({2023, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(FormatDisplay(value), "02.01.2023  03:04:05");
    // The log time puts milliseconds after a fourth colon, padded to three digits.
    EXPECT_EQ(FormatLogTime(value), "03:04:05:006");
    EXPECT_EQ(FormatFileDate(value), "2023-01-02");
}

// 999 ms before midnight must not round up into the next second or day.
TEST(DateTimeTest, LastMillisecondOfTheDayDoesNotRollOver) {
    const TDateTime value = EncodeDateTime({2023, 12, 31, 23, 59, 59, 999});
    EXPECT_EQ(FormatLogTime(value), "23:59:59:999");
    EXPECT_EQ(FormatFileDate(value), "2023-12-31");
}

struct CalendarCase {
    int year, month, day;
    // Negative for dates before 1899-12-30.
    int days;  // since 1899-12-30
};

class CalendarTest : public ::testing::TestWithParam<CalendarCase> {};

// Days across leap years, month ends and dates before day 0; the time of
// day must come back unchanged on either side of day 0.
TEST_P(CalendarTest, DayNumberAndTimeOfDayRoundTrip) {
    const CalendarCase& c = GetParam();
    // Midnight encodes to the whole day number exactly, so an exact double comparison is used.
    EXPECT_DOUBLE_EQ(EncodeDateTime({c.year, c.month, c.day, 0, 0, 0, 0}), c.days);
    const DateTimeParts in{c.year, c.month, c.day, 18, 30, 15, 250};
    const DateTimeParts out = DecodeDateTime(EncodeDateTime(in));
    EXPECT_EQ(out.year, c.year);
    EXPECT_EQ(out.month, c.month);
    EXPECT_EQ(out.day, c.day);
    EXPECT_EQ(out.hour, 18);
    EXPECT_EQ(out.minute, 30);
    EXPECT_EQ(out.second, 15);
    EXPECT_EQ(out.msec, 250);
}

INSTANTIATE_TEST_SUITE_P(Days, CalendarTest,
                         ::testing::Values(CalendarCase{1899, 12, 29, -1}, CalendarCase{1899, 1, 1, -363},
                                           CalendarCase{1600, 2, 29, -109512}, CalendarCase{1900, 2, 28, 60},
                                           CalendarCase{1900, 3, 1, 61}, CalendarCase{2000, 2, 29, 36585},
                                           CalendarCase{2000, 3, 1, 36586}, CalendarCase{2023, 2, 28, 44985},
                                           CalendarCase{2023, 3, 1, 44986}, CalendarCase{2024, 2, 29, 45351},
                                           CalendarCase{2023, 4, 30, 45046}, CalendarCase{2023, 5, 1, 45047},
                                           CalendarCase{2023, 12, 31, 45291}, CalendarCase{2024, 1, 1, 45292},
                                           CalendarCase{9999, 12, 31, 2958465}));

struct IsoCase {
    const char* zone;
    DateTimeParts local;
    const char* expected;
};

class Iso8601Test : public ::testing::TestWithParam<IsoCase> {};

// The offset is that of the zone at that local moment, so Berlin gives +02:00 in October and
// +01:00 in January. A zero offset is written Z.
TEST_P(Iso8601Test, CarriesTheOffsetOfThatMoment) {
    const IsoCase& c = GetParam();
    ZoneGuard zone(c.zone);
    EXPECT_EQ(DateToISO8601(EncodeDateTime(c.local)), c.expected);
}

// Etc zone names carry the reverse sign, so Etc/GMT-1 is UTC+1 and Etc/GMT+5 is UTC-5.
INSTANTIATE_TEST_SUITE_P(
    Zones, Iso8601Test,
    ::testing::Values(IsoCase{"UTC", {2023, 10, 11, 14, 3, 7, 123}, "2023-10-11T14:03:07.123Z"},
                      IsoCase{"Etc/GMT-1", {2023, 10, 11, 14, 3, 7, 123}, "2023-10-11T14:03:07.123+01:00"},
                      IsoCase{"Etc/GMT+5", {2023, 10, 11, 14, 3, 7, 123}, "2023-10-11T14:03:07.123-05:00"},
                      IsoCase{"Europe/Berlin", {2023, 10, 11, 14, 3, 7, 123}, "2023-10-11T14:03:07.123+02:00"},
                      IsoCase{"Europe/Berlin", {2023, 1, 11, 14, 3, 7, 123}, "2023-01-11T14:03:07.123+01:00"},
                      IsoCase{"Asia/Kolkata", {2023, 1, 11, 14, 3, 7, 0}, "2023-01-11T14:03:07.000+05:30"},
                      IsoCase{"UTC", {1899, 12, 30, 0, 0, 0, 0}, "1899-12-30T00:00:00.000Z"},
                      IsoCase{"Etc/GMT+5", {1899, 12, 30, 0, 0, 0, 0}, "1899-12-30T00:00:00.000-05:00"}));

TEST(DateTimeTest, LocalFromUnixFollowsTheZone) {
    ZoneGuard zone("Etc/GMT-1");
    // The second argument is nanoseconds: 5,000,000 of them come back as 5 ms, one hour east of
    // Unix time 0.
    const TDateTime value = LocalFromUnix(0, 5'000'000);
    EXPECT_EQ(FormatDisplay(value), "01.01.1970  01:00:00");
    EXPECT_EQ(DecodeDateTime(value).msec, 5);
}

TEST(DateTimeTest, NowIsCloseToTheSystemClock) {
    ZoneGuard zone("UTC");
    const TDateTime now = Now();
    const TDateTime clock = LocalFromUnix(std::time(nullptr));
    // Now and std::time are read a moment apart, so they are compared within five seconds
    // expressed as a fraction of a day.
    EXPECT_NEAR(now, clock, 5.0 / 86400.0);
}

}  // namespace
}  // namespace sorvane
