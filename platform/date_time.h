#pragma once
// Date-time as days since 30 December 1899 00:00 (a double whose fraction is
// the time of day), in local time unless a function says otherwise.
#include <cstdint>
#include <ctime>
#include <string>

namespace sorvane {

using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

DateTimeParts DecodeDateTime(TDateTime value);
TDateTime EncodeDateTime(const DateTimeParts& parts);

// The current local time, to the millisecond.
TDateTime Now();
// A moment of the system clock (seconds and nanoseconds since the Unix epoch)
// as local date-time.
TDateTime LocalFromUnix(std::time_t seconds, long nanoseconds = 0);
// A UTC date-time expressed as days, unconverted; for values the database keeps in UTC.
TDateTime UtcFromUnix(std::time_t seconds);

std::string FormatDisplay(TDateTime value);   // "dd.mm.YYYY  hh:nn:ss"
std::string FormatLogTime(TDateTime value);   // "hh:nn:ss:zzz"
std::string FormatFileDate(TDateTime value);  // "yyyy-mm-dd"
// ISO 8601 local time with milliseconds and the zone's UTC offset at that
// moment ("Z" when the offset is zero).
std::string DateToISO8601(TDateTime value);

// Offset of local time from UTC, in seconds, at the given local moment.
long LocalUtcOffsetSeconds(const DateTimeParts& local);

}  // namespace sorvane
