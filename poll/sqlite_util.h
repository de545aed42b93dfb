// Small helpers over SQLite's statements shared by the SQLite store's writes and its reads for
// the web pages: a text parameter, and a column's value where NULL is nullopt.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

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

}  // namespace vir05::poll::sqlite
