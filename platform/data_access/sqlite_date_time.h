#pragma once
// Date-time values as SQLite keeps them: text "YYYY-MM-DD HH:MM:SS.SSS".
#include <string>

#include "platform/date_time.h"

namespace sorvane {

// "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", or the date alone at exactly midnight.
std::string SQLiteDateTimeText(TDateTime value);
// Reads "YYYY-MM-DD", optionally followed by " " or "T" and "HH:MM", ":SS"
// and ".fff" (more fraction digits are cut to milliseconds); throws
// EDatabaseError on anything else.
TDateTime ParseSQLiteDateTime(const std::string& text);

}  // namespace sorvane
