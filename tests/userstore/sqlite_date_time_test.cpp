// Date-time values to and from the text form SQLite keeps.
#include <gtest/gtest.h>

#include "platform/data_access/database_error.h"
#include "platform/data_access/sqlite_date_time.h"

namespace sorvane {
namespace {

// The cases show that the text always has three millisecond digits, padded with zeros (12 ms
// becomes ".012"). The time part is dropped only when hour, minute, second and millisecond are all
// zero, so one millisecond past midnight keeps it.
TEST(SQLiteDateTime, TextHasMillisecondsAndDropsAnExactMidnight) {
    EXPECT_EQ(SQLiteDateTimeText(EncodeDateTime({2024, 3, 5, 7, 8, 9, 12})), "2024-03-05 07:08:09.012");
    EXPECT_EQ(SQLiteDateTimeText(EncodeDateTime({2024, 3, 5, 23, 59, 59, 999})), "2024-03-05 23:59:59.999");
    EXPECT_EQ(SQLiteDateTimeText(EncodeDateTime({2024, 3, 5, 0, 0, 0, 0})), "2024-03-05");
    EXPECT_EQ(SQLiteDateTimeText(EncodeDateTime({2024, 3, 5, 0, 0, 0, 1})), "2024-03-05 00:00:00.001");
}

TEST(SQLiteDateTime, ReadsTheFormsSQLiteAndTheStoreWrite) {
    const struct {
        const char* text;
        DateTimeParts parts;
    } cases[] = {
        {"2023-10-11 08:09:10", {2023, 10, 11, 8, 9, 10, 0}},
        {"2023-10-11 08:09:10.5", {2023, 10, 11, 8, 9, 10, 500}},
        {"2023-10-11 08:09:10.123456", {2023, 10, 11, 8, 9, 10, 123}},
        {"2023-10-11T08:09", {2023, 10, 11, 8, 9, 0, 0}},
        {"2023-10-11", {2023, 10, 11, 0, 0, 0, 0}},
    };
    // Extra fraction digits are cut off, not rounded, so ".123456" gives 123 ms, and ".5" gives
    // 500 ms. A "T" separator and missing seconds are accepted, and a date on its own reads as
    // midnight.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ParseSQLiteDateTime(c.text), EncodeDateTime(c.parts)) << c.text;
}

TEST(SQLiteDateTime, RefusesTextThatIsNoDate) {
    // Each text must throw EDatabaseError: an empty text, words, month 13, hour 25, a dot with no
    // digits, a one-digit month or day, and a trailing space are all refused.
    for (const char* text : {"", "yesterday", "2023-13-01", "2023-10-11 25:00:00", "2023-10-11 08:09:10.", "2023-1-1",
                             "2023-10-11 08:09:10 "})
        EXPECT_THROW(ParseSQLiteDateTime(text), EDatabaseError) << text;
}

}  // namespace
}  // namespace sorvane
