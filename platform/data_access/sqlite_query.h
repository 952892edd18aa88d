#pragma once
// One SQL statement on a connection, with named parameters (":NAME") and a
// forward cursor over its rows. The statement is prepared in the constructor
// and finalised in the destructor, so nothing outlives the query.
#include <cstdint>
#include <string>

#include "platform/date_time.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sorvane {

class TSQLiteConnection;

// A column of the current row.
class TSQLiteField {
public:
    TSQLiteField(sqlite3_stmt* stmt, int column) : stmt_(stmt), column_(column) {}
    bool IsNull() const;
    std::string AsString() const;    // NULL gives ""
    std::int64_t AsInteger() const;  // NULL gives 0
    bool AsBoolean() const;          // NULL gives false; 0, "0" and "false" are false
    TDateTime AsDateTime() const;    // NULL gives 0; throws on text that is no date

private:
    sqlite3_stmt* stmt_;
    int column_;
};

class TSQLiteQuery {
public:
    // Prepares exactly one statement; throws EDatabaseError.
    TSQLiteQuery(TSQLiteConnection& connection, const std::string& sql);
    ~TSQLiteQuery();
    TSQLiteQuery(const TSQLiteQuery&) = delete;
    TSQLiteQuery& operator=(const TSQLiteQuery&) = delete;

    // Named parameters, given without their ":"; an unknown name throws.
    void SetString(const std::string& name, const std::string& value);
    void SetInteger(const std::string& name, std::int64_t value);
    void SetBoolean(const std::string& name, bool value);  // stored as 1 or 0
    void SetDateTime(const std::string& name, TDateTime value);

    // Runs the statement to its end.
    void ExecSQL();
    // Runs the statement up to its first row (or its end).
    void Open();
    bool Eof() const { return eof_; }
    void Next();
    // A column of the current row by name, letter case ignored.
    TSQLiteField FieldByName(const std::string& name) const;

private:
    int index_of(const std::string& name) const;
    void step();
    [[noreturn]] void fail() const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    bool eof_ = true;
};

}  // namespace sorvane
