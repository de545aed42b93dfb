// Small helpers over SQLite's statements shared by the SQLite store's writes and its reads for
// the web pages: a text parameter, a column's value where NULL is nullopt, and an archive record
// read from a row.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

#include "poll/archive_rows.h"

namespace vir05::poll::sqlite {

inline void BindText(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// A text column; NULL reads as "".
inline std::string ColumnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : std::string();
}

inline std::optional<double> ColumnReal(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(s, i);
}

inline std::optional<int> ColumnInt(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int(s, i);
}

// The columns of `archive_record` that ArchiveRowAt reads, in its order, for a statement's text.
inline constexpr const char* kArchiveRowColumns =
    "circuit, time, time_utc, t11, t2, tk, tn, real, base, klap, errors";

// The archive record in the current row of a statement that selects kArchiveRowColumns first.
inline ArchiveRow ArchiveRowAt(sqlite3_stmt* s) {
    ArchiveRow r;
    r.circuit = sqlite3_column_int(s, 0);
    r.time = ColumnText(s, 1);
    r.timeUtc = ColumnText(s, 2);
    r.t11 = ColumnReal(s, 3);
    r.t2 = ColumnReal(s, 4);
    r.tk = ColumnReal(s, 5);
    r.tn = ColumnReal(s, 6);
    r.real = ColumnReal(s, 7);
    r.base = ColumnReal(s, 8);
    r.klap = sqlite3_column_int(s, 9);
    r.errors = sqlite3_column_int(s, 10);
    return r;
}

}  // namespace vir05::poll::sqlite
