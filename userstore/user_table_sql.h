/*
 * Holds the user table's statements as fixed texts with named parameters (:USERNAME, :ID and the
 * like), which the store binds by name on a statement before running it; the store runs these
 * texts unchanged.
 */
#pragma once
// The SQL of the user table, exactly as the store runs it.
namespace sorvane::user_table_sql {

inline constexpr char kTableName[] = "user";

// Two statements in one text: the table, then a unique index on USERNAME, so inserting a second
// row with the same name fails.
inline constexpr char kCreateScript[] =
    "CREATE TABLE user ( ID INTEGER PRIMARY KEY AUTOINCREMENT, USERNAME TEXT, PASSWORD TEXT, CREATE_DATE DATETIME "
    "DEFAULT CURRENT_TIMESTAMP, LAST_LOGIN DATETIME, MASTER_ADMIN BOOL DEFAULT FALSE, REHASH BOOL DEFAULT FALSE, "
    "AKTIV BOOL DEFAULT TRUE ); CREATE UNIQUE INDEX IX_UN_USERNAME ON [user](USERNAME);";

// Unlike kInsertUser it sets ID itself, so the first administrator gets a chosen ID rather than
// the next AUTOINCREMENT value.
inline constexpr char kInsertAdmin[] =
    "INSERT INTO user\n"
    " ([ID], [USERNAME], [PASSWORD], [MASTER_ADMIN])\n"
    " VALUES (:ID, :USERNAME, :PASSWORD, :MASTER_ADMIN)";

// Both sides go through LOWER, so "Admin" and "admin" find the same row.
inline constexpr char kSelectPassword[] = "SELECT * FROM [user] WHERE LOWER(USERNAME)=LOWER(:USERNAME)";

inline constexpr char kInsertUser[] =
    "INSERT INTO user\n"
    " ([USERNAME], [PASSWORD], [MASTER_ADMIN])\n"
    " VALUES (:USERNAME, :PASSWORD, :MASTER_ADMIN)";

inline constexpr char kDeleteUser[] =
    "DELETE FROM user\n"
    " WHERE ID=:ID";

inline constexpr char kUpdatePassword[] =
    "UPDATE [user] SET PASSWORD=:PASSWORD\n"
    " WHERE ID=:ID";

inline constexpr char kStampLastLogin[] = "UPDATE [user] SET LAST_LOGIN=:LAST_LOGIN WHERE USERNAME=:USERNAME";

inline constexpr char kSelectUsers[] = "SELECT * FROM [user] ORDER BY USERNAME";

}  // namespace sorvane::user_table_sql
