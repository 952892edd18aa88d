/*
 * Converts TDateTime to and from SQLite's date-time text. Writing decodes the value into parts and
 * prints them with snprintf. Reading walks the text with a Reader that throws EDatabaseError at
 * the first unexpected character, then checks the field ranges and hands the parts to
 * EncodeDateTime.
 */
#include "platform/data_access/sqlite_date_time.h"

#include <cctype>
#include <cstdio>

#include "platform/data_access/database_error.h"

namespace sorvane {
namespace {

// Holds a reference to the text, so the text must outlive the reader, as it does in
// ParseSQLiteDateTime.
class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Exactly `digits` decimal digits.
    int number(int digits) {
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            // A short or non-digit field throws, so '2024-1-05' fails at the month.
            if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) bad();
            value = value * 10 + (text_[pos_++] - '0');
        }
        return value;
    }
    // Milliseconds from one or more fraction digits.
    int fraction_msec() {
        int value = 0, digits = 0;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            // Digits after the third are consumed but ignored, which truncates rather than rounds:
            // '.12345' gives 123.
            if (digits < 3) value = value * 10 + (text_[pos_] - '0');
            ++digits;
            ++pos_;
        }
        if (digits == 0) bad();
        // Fewer than three digits are scaled up: '.5' gives 500 ms and '.12' gives 120.
        for (; digits < 3; ++digits) value *= 10;
        return value;
    }
    [[noreturn]] void bad() const { throw EDatabaseError("'" + text_ + "' is not a valid date and time"); }

private:
    const std::string& text_;
    std::size_t pos_ = 0;
};

bool in_range(const DateTimeParts& p) {
    // The day is checked only against 31, not against the month's length, so 2023-02-30 passes and
    // EncodeDateTime carries it into March.
    return p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= 31 && p.hour <= 23 && p.minute <= 59 &&
           p.second <= 59;
}

}  // namespace

std::string SQLiteDateTimeText(TDateTime value) {
    const DateTimeParts p = DecodeDateTime(value);
    char text[32];
    // A value exactly at midnight is written as the date alone, which ParseSQLiteDateTime reads
    // back with a time of zero.
    if (p.hour == 0 && p.minute == 0 && p.second == 0 && p.msec == 0) {
        std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d", p.year, p.month, p.day);
    } else {
        std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", p.year, p.month, p.day, p.hour, p.minute,
                      p.second, p.msec);
    }
    return text;
}

TDateTime ParseSQLiteDateTime(const std::string& text) {
    Reader in(text);
    DateTimeParts p;
    p.year = in.number(4);
    if (!in.take('-')) in.bad();
    p.month = in.number(2);
    if (!in.take('-')) in.bad();
    p.day = in.number(2);
    if (in.take(' ') || in.take('T')) {
        p.hour = in.number(2);
        if (!in.take(':')) in.bad();
        p.minute = in.number(2);
        if (in.take(':')) {
            p.second = in.number(2);
            // The fields nest: a fraction needs seconds and seconds need minutes, so '10:30.5'
            // fails at the end check.
            if (in.take('.')) p.msec = in.fraction_msec();
        }
    }
    // Anything left over, such as a zone suffix, is rejected here.
    if (!in.at_end() || !in_range(p)) in.bad();
    return EncodeDateTime(p);
}

}  // namespace sorvane
