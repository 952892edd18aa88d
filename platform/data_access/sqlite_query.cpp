/*
 * Wraps one prepared SQLite statement. The constructor prepares it and refuses text that holds a
 * second statement. The Set methods bind named parameters, and Open, Next and ExecSQL step the
 * statement while eof_ tracks whether a current row exists. FieldByName returns a TSQLiteField
 * that reads its column straight from the statement, so a field is valid only while its query
 * lives and only until the next step.
 */
#include "platform/data_access/sqlite_query.h"

#include <sqlite3.h>

#include "platform/ascii_text.h"
#include "platform/data_access/database_error.h"
#include "platform/data_access/sqlite_connection.h"
#include "platform/data_access/sqlite_date_time.h"

namespace sorvane {
namespace {

bool only_blanks(const char* text) {
    // A null tail counts as blank, and any byte at or below the space character, control
    // characters included, is treated as blank.
    for (; text && *text; ++text) {
        if (static_cast<unsigned char>(*text) > ' ') return false;
    }
    return true;
}

}  // namespace

bool TSQLiteField::IsNull() const { return sqlite3_column_type(stmt_, column_) == SQLITE_NULL; }

std::string TSQLiteField::AsString() const {
    // The text is fetched before its length, and the byte count is used so that embedded zero
    // bytes are kept.
    const auto* text = sqlite3_column_text(stmt_, column_);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column_)));
}

std::int64_t TSQLiteField::AsInteger() const { return sqlite3_column_int64(stmt_, column_); }

bool TSQLiteField::AsBoolean() const {
    switch (sqlite3_column_type(stmt_, column_)) {
        case SQLITE_NULL: return false;
        case SQLITE_INTEGER:
        // Numbers are compared as doubles, so 0.0 is false and 0.5 is true.
        case SQLITE_FLOAT: return sqlite3_column_double(stmt_, column_) != 0.0;
        default: {
            const std::string text = AsString();
            // For text, only empty, '0' and 'false' in any letter case are false; text such as
            // '0.0' or 'no' counts as true.
            return !(text.empty() || text == "0" || EqualsIgnoringCase(text, "false"));
        }
    }
}

TDateTime TSQLiteField::AsDateTime() const {
    if (IsNull()) return 0;
    return ParseSQLiteDateTime(AsString());
}

TSQLiteQuery::TSQLiteQuery(TSQLiteConnection& connection, const std::string& sql) : db_(connection.Handle()) {
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail) != SQLITE_OK) fail();
    // Preparing succeeds without a statement when the text holds only blanks or comments.
    if (!stmt_) throw EDatabaseError("empty statement");
    if (!only_blanks(tail)) {
        // The destructor does not run when a constructor throws, so the statement is finalised
        // here.
        sqlite3_finalize(stmt_);
        throw EDatabaseError("a query holds one statement; run scripts through the connection");
    }
}

TSQLiteQuery::~TSQLiteQuery() { sqlite3_finalize(stmt_); }

void TSQLiteQuery::fail() const { throw EDatabaseError(sqlite3_errmsg(db_)); }

int TSQLiteQuery::index_of(const std::string& name) const {
    // The name is looked up with a leading colon, so 'ID' finds ':ID'; SQLite returns 0 when
    // nothing matches.
    const int index = sqlite3_bind_parameter_index(stmt_, (":" + name).c_str());
    if (index == 0) throw EDatabaseError("parameter '" + name + "' not found");
    return index;
}

void TSQLiteQuery::SetString(const std::string& name, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may be destroyed after the call.
    if (sqlite3_bind_text(stmt_, index_of(name), value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        fail();
}

void TSQLiteQuery::SetInteger(const std::string& name, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index_of(name), value) != SQLITE_OK) fail();
}

void TSQLiteQuery::SetBoolean(const std::string& name, bool value) { SetInteger(name, value ? 1 : 0); }

void TSQLiteQuery::SetDateTime(const std::string& name, TDateTime value) { SetString(name, SQLiteDateTimeText(value)); }

void TSQLiteQuery::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        eof_ = false;
    } else if (rc == SQLITE_DONE) {
        eof_ = true;
    } else {
        // eof_ is set before throwing, so a failed step leaves no current row for FieldByName or
        // Next.
        eof_ = true;
        fail();
    }
}

void TSQLiteQuery::ExecSQL() {
    // Rows the statement produces are stepped past and discarded.
    do step();
    while (!eof_);
}

void TSQLiteQuery::Open() {
    // Reset rewinds a statement that already ran, so Open can run it again; bindings survive the
    // reset and need not be set again.
    sqlite3_reset(stmt_);
    step();
}

void TSQLiteQuery::Next() {
    if (!eof_) step();
}

TSQLiteField TSQLiteQuery::FieldByName(const std::string& name) const {
    if (eof_) throw EDatabaseError("no current row");
    const int count = sqlite3_column_count(stmt_);
    for (int column = 0; column < count; ++column) {
        const char* column_name = sqlite3_column_name(stmt_, column);
        // Every call scans the columns in order; when two columns share a name, the first one
        // wins.
        if (column_name && EqualsIgnoringCase(column_name, name)) return TSQLiteField(stmt_, column);
    }
    throw EDatabaseError("field '" + name + "' not found");
}

}  // namespace sorvane
