#include "platform/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sorvane {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 25569;

// Howard Hinnant's civil calendar conversions, days relative to 1970-01-01.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::int64_t to_total_ms(TDateTime value) {
    return static_cast<std::int64_t>(std::llround(value * static_cast<double>(kMsPerDay)));
}

TDateTime from_total_ms(std::int64_t ms) { return static_cast<double>(ms) / static_cast<double>(kMsPerDay); }

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

DateTimeParts DecodeDateTime(TDateTime value) {
    const std::int64_t total = to_total_ms(value);
    const std::int64_t days = floor_div(total, kMsPerDay);
    std::int64_t ms = total - days * kMsPerDay;
    DateTimeParts p;
    civil_from_days(days - kUnixEpochDays, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3'600'000);
    ms %= 3'600'000;
    p.minute = static_cast<int>(ms / 60'000);
    ms %= 60'000;
    p.second = static_cast<int>(ms / 1000);
    p.msec = static_cast<int>(ms % 1000);
    return p;
}

TDateTime EncodeDateTime(const DateTimeParts& p) {
    const std::int64_t days = days_from_civil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)) +
                              kUnixEpochDays;
    const std::int64_t ms =
        ((static_cast<std::int64_t>(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 + p.msec;
    return from_total_ms(days * kMsPerDay + ms);
}

TDateTime LocalFromUnix(std::time_t seconds, long nanoseconds) {
    std::tm local{};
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
    const std::int64_t s = static_cast<std::int64_t>(seconds);
    return from_total_ms((s + kUnixEpochDays * 86400) * 1000);
}

TDateTime Now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    return LocalFromUnix(static_cast<std::time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000));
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
    tm.tm_isdst = -1;
    const std::time_t t = mktime(&tm);
    std::tm back{};
    localtime_r(&t, &back);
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
    std::snprintf(buf, sizeof buf, "%s%.02ld:%.02ld", offset > 0 ? "+" : "-", minutes / 60, minutes % 60);
    return text + buf;
}

}  // namespace sorvane
