/*
 * Converts between TDateTime, broken-down parts, the system clock and several text forms. All
 * arithmetic goes through whole milliseconds since day 0 using std::chrono calendar types, so each
 * value is rounded to the nearest millisecond before it is split into date and time. Conversions
 * from the system clock use the C library's local-time functions, and the ISO form asks the same
 * library for the zone offset at that moment.
 */
#include "platform/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sorvane {
namespace {

namespace chr = std::chrono;
using Milliseconds = chr::duration<std::int64_t, std::milli>;

// Day 0 of a TDateTime.
constexpr chr::sys_days kEpoch = chr::sys_days{chr::year{1899} / chr::December / 30};
// A day is 86,400,000 milliseconds.
constexpr std::int64_t kMsPerDay = Milliseconds{chr::days{1}}.count();

Milliseconds to_ms_since_epoch(TDateTime value) {
    // Rounds to the nearest millisecond, so 0.5 becomes 43,200,000 ms, which is noon of day 0.
    return Milliseconds{std::llround(value * static_cast<double>(kMsPerDay))};
}

TDateTime from_ms_since_epoch(Milliseconds ms) {
    return static_cast<double>(ms.count()) / static_cast<double>(kMsPerDay);
}

}  // namespace

DateTimeParts DecodeDateTime(TDateTime value) {
    const chr::sys_time<Milliseconds> moment = kEpoch + to_ms_since_epoch(value);
    // Floor rather than truncation keeps the time of day non-negative for negative values: -0.25
    // is 29 December 1899 at 18:00.
    const chr::sys_days day = chr::floor<chr::days>(moment);
    const chr::year_month_day date{day};
    const chr::hh_mm_ss<Milliseconds> time{moment - day};
    DateTimeParts p;
    p.year = static_cast<int>(date.year());
    p.month = static_cast<int>(static_cast<unsigned>(date.month()));
    p.day = static_cast<int>(static_cast<unsigned>(date.day()));
    p.hour = static_cast<int>(time.hours().count());
    p.minute = static_cast<int>(time.minutes().count());
    p.second = static_cast<int>(time.seconds().count());
    p.msec = static_cast<int>(time.subseconds().count());
    return p;
}

TDateTime EncodeDateTime(const DateTimeParts& p) {
    // A day past the end of its month counts on into the next one (30 February
    // is 2 March), as the conversion of year_month_day to sys_days defines it.
    const chr::sys_days day{chr::year{p.year} / p.month / p.day};
    // Hours, minutes and seconds are summed as milliseconds, so an out-of-range value carries into
    // the next unit the way days do; hour 25 lands at 01:00 of the following day.
    const Milliseconds time = chr::hours{p.hour} + chr::minutes{p.minute} + chr::seconds{p.second} +
                              Milliseconds{p.msec};
    return from_ms_since_epoch(day - kEpoch + time);
}

TDateTime LocalFromUnix(std::time_t seconds, long nanoseconds) {
    std::tm local{};
    // The time_t is turned into local calendar fields before encoding, so the result is local
    // wall-clock time; nanoseconds are truncated to whole milliseconds below.
    localtime_r(&seconds, &local);
    DateTimeParts p;
    p.year = local.tm_year + 1900;
    p.month = local.tm_mon + 1;
    p.day = local.tm_mday;
    p.hour = local.tm_hour;
    p.minute = local.tm_min;
    p.second = local.tm_sec;
    p.msec = static_cast<int>(nanoseconds / 1'000'000);
    return EncodeDateTime(p);
}

TDateTime UtcFromUnix(std::time_t seconds) {
    // No zone conversion is applied, so seconds 0 gives 25569.0, the day number of 1 January 1970.
    return from_ms_since_epoch(chr::sys_seconds{chr::seconds{seconds}} - kEpoch);
}

TDateTime Now() {
    const auto now = chr::system_clock::now();
    // The clock is split into whole seconds and a remainder because to_time_t keeps only whole
    // seconds.
    const auto seconds = chr::floor<chr::seconds>(now);
    return LocalFromUnix(chr::system_clock::to_time_t(seconds),
                         static_cast<long>(chr::duration_cast<chr::nanoseconds>(now - seconds).count()));
}

std::string FormatDisplay(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d  %02d:%02d:%02d", p.day, p.month, p.year, p.hour, p.minute,
                  p.second);
    return buf;
}

std::string FormatLogTime(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", p.hour, p.minute, p.second, p.msec);
    return buf;
}

std::string FormatFileDate(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

long LocalUtcOffsetSeconds(const DateTimeParts& local) {
    std::tm tm{};
    tm.tm_year = local.year - 1900;
    tm.tm_mon = local.month - 1;
    tm.tm_mday = local.day;
    tm.tm_hour = local.hour;
    tm.tm_min = local.minute;
    tm.tm_sec = local.second;
    // A value of -1 lets mktime decide whether daylight saving applies at that local moment.
    tm.tm_isdst = -1;
    const std::time_t t = mktime(&tm);
    std::tm back{};
    localtime_r(&t, &back);
    // tm_gmtoff of the round-tripped time is the offset in seconds east of UTC, for example 3600
    // for one hour ahead.
    return back.tm_gmtoff;
}

std::string DateToISO8601(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.msec);
    std::string text = buf;
    const long offset = LocalUtcOffsetSeconds(p);
    if (offset == 0) return text + "Z";
    const long minutes = std::labs(offset) / 60;
    // An offset of 19800 s is 330 minutes and is written '+05:30'; an offset of -18000 s becomes
    // '-05:00'.
    std::snprintf(buf, sizeof buf, "%s%.02ld:%.02ld", offset > 0 ? "+" : "-", minutes / 60, minutes % 60);
    return text + buf;
}

}  // namespace sorvane
