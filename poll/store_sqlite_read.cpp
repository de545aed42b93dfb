// The SQLite store's reads for the web pages. Each runs a statement of its own on the store's
// connection; in WAL mode it reads while another connection writes.
#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "poll/store_sqlite.h"

namespace vir05::poll {

namespace {

std::string Text(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : std::string();
}

std::optional<double> Real(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(s, i);
}

std::optional<int> Int(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int(s, i);
}

void Bind(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The serial number of the controller's row, as a subquery.
constexpr const char* kSerialOf = "(SELECT serial FROM controller WHERE name = ?1)";

}  // namespace

bool SqliteStore::ControllerRecord(const std::string& controller,
                                   std::optional<StoredController>& row, std::string& error) {
    row.reset();
    if (!db_) return error = path_ + ": not open", false;
    Statement s;
    if (!Prepare(s,
                 "SELECT serial, soft_ver, circuits, last_ok, last_error FROM controller"
                 " WHERE name = ?1",
                 error))
        return false;
    sqlite3_stmt* raw = s.get();
    Bind(raw, 1, controller);
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return error = Error("cannot read a controller"), false;
    StoredController c;
    if (sqlite3_column_type(raw, 0) != SQLITE_NULL) c.serial = sqlite3_column_int64(raw, 0);
    c.softVer = Real(raw, 1);
    c.circuits = Int(raw, 2);
    c.lastOk = Text(raw, 3);
    c.lastError = Text(raw, 4);
    row = std::move(c);
    return true;
}

bool SqliteStore::RecentReadings(const std::string& controller, int limit,
                                 std::vector<ReadingSummary>& rows, std::string& error) {
    rows.clear();
    if (!db_) return error = path_ + ": not open", false;
    Statement s;
    if (!Prepare(s,
                 "SELECT started, finished, ok, status, error, archive_blocks, line_bytes,"
                 " records_new, events_new FROM reading WHERE controller = ?1"
                 " ORDER BY started DESC, id DESC LIMIT ?2",
                 error))
        return false;
    sqlite3_stmt* raw = s.get();
    Bind(raw, 1, controller);
    sqlite3_bind_int(raw, 2, std::max(limit, 0));
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        ReadingSummary r;
        r.started = Text(raw, 0);
        r.finished = Text(raw, 1);
        r.ok = sqlite3_column_int(raw, 2) != 0;
        r.status = sqlite3_column_int(raw, 3);
        r.error = Text(raw, 4);
        r.archiveBlocks = sqlite3_column_int(raw, 5);
        r.lineBytes = static_cast<std::uint64_t>(sqlite3_column_int64(raw, 6));
        if (r.ok) {
            r.recordsNew = Int(raw, 7);
            r.eventsNew = Int(raw, 8);
        }
        rows.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return rows.clear(), error = Error("cannot read the readings"), false;
    return true;
}

bool SqliteStore::NewestRecordTime(const std::string& controller, std::string& time,
                                   std::string& error) {
    time.clear();
    if (!db_) return error = path_ + ": not open", false;
    // One look into the key per circuit instead of a walk over every record of the serial.
    const std::string sql = std::string("SELECT max(t) FROM (SELECT max(time) AS t FROM") +
                            " archive_record WHERE serial = " + kSerialOf +
                            " AND circuit = 1 UNION ALL SELECT max(time) FROM archive_record"
                            " WHERE serial = " +
                            kSerialOf + " AND circuit = 2)";
    Statement s;
    if (!Prepare(s, sql.c_str(), error)) return false;
    sqlite3_stmt* raw = s.get();
    Bind(raw, 1, controller);
    if (sqlite3_step(raw) != SQLITE_ROW) return error = Error("cannot read the archive"), false;
    time = Text(raw, 0);
    return true;
}

bool SqliteStore::ArchiveRecords(const std::string& controller, const std::string& from,
                                 const std::string& to, int limit, std::vector<ArchiveRow>& rows,
                                 bool& truncated, std::string& error) {
    rows.clear();
    truncated = false;
    if (!db_) return error = path_ + ": not open", false;
    const std::string sql =
        std::string("SELECT circuit, time, t11, t2, tk, tn, real, base, klap, errors") +
        " FROM archive_record WHERE serial = " + kSerialOf +
        " AND circuit IN (1, 2) AND time BETWEEN ?2 AND ?3"
        " ORDER BY time DESC, circuit DESC LIMIT ?4";
    Statement s;
    if (!Prepare(s, sql.c_str(), error)) return false;
    sqlite3_stmt* raw = s.get();
    Bind(raw, 1, controller);
    Bind(raw, 2, from);
    Bind(raw, 3, to);
    limit = std::max(limit, 0);
    sqlite3_bind_int64(raw, 4, static_cast<sqlite3_int64>(limit) + 1);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        if (static_cast<int>(rows.size()) == limit) {
            truncated = true;
            continue;
        }
        ArchiveRow r;
        r.circuit = sqlite3_column_int(raw, 0);
        r.time = Text(raw, 1);
        r.t11 = Real(raw, 2);
        r.t2 = Real(raw, 3);
        r.tk = Real(raw, 4);
        r.tn = Real(raw, 5);
        r.real = Real(raw, 6);
        r.base = Real(raw, 7);
        r.klap = sqlite3_column_int(raw, 8);
        r.errors = sqlite3_column_int(raw, 9);
        rows.push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return rows.clear(), error = Error("cannot read the archive"), false;
    std::reverse(rows.begin(), rows.end());
    return true;
}

}  // namespace vir05::poll
