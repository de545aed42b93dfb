// The SQLite store's reads for the web pages. Each runs a statement of its own on the store's
// connection; in WAL mode it reads while another connection writes.
#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "poll/sqlite_util.h"
#include "poll/store_sqlite.h"

namespace vir05::poll {

namespace {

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
    sqlite::BindText(raw, 1, controller);
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return error = Error("cannot read a controller"), false;
    StoredController c;
    if (sqlite3_column_type(raw, 0) != SQLITE_NULL) c.serial = sqlite3_column_int64(raw, 0);
    c.softVer = sqlite::ColumnReal(raw, 1);
    c.circuits = sqlite::ColumnInt(raw, 2);
    c.lastOk = sqlite::ColumnText(raw, 3);
    c.lastError = sqlite::ColumnText(raw, 4);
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
    sqlite::BindText(raw, 1, controller);
    sqlite3_bind_int(raw, 2, std::max(limit, 0));
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        ReadingSummary r;
        r.started = sqlite::ColumnText(raw, 0);
        r.finished = sqlite::ColumnText(raw, 1);
        r.ok = sqlite3_column_int(raw, 2) != 0;
        r.status = sqlite3_column_int(raw, 3);
        r.error = sqlite::ColumnText(raw, 4);
        r.archiveBlocks = sqlite3_column_int(raw, 5);
        r.lineBytes = static_cast<std::uint64_t>(sqlite3_column_int64(raw, 6));
        if (r.ok) {
            r.recordsNew = sqlite::ColumnInt(raw, 7);
            r.eventsNew = sqlite::ColumnInt(raw, 8);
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
    sqlite::BindText(raw, 1, controller);
    if (sqlite3_step(raw) != SQLITE_ROW) return error = Error("cannot read the archive"), false;
    time = sqlite::ColumnText(raw, 0);
    return true;
}

bool SqliteStore::ArchiveRecords(const std::string& controller, const std::string& from,
                                 const std::string& to, int limit, std::vector<ArchiveRow>& rows,
                                 bool& truncated, std::string& error) {
    rows.clear();
    truncated = false;
    if (!db_) return error = path_ + ": not open", false;
    const std::string sql = std::string("SELECT ") + sqlite::kArchiveRowColumns +
                            " FROM archive_record WHERE serial = " + kSerialOf +
                            " AND circuit IN (1, 2) AND time BETWEEN ?2 AND ?3"
                            " ORDER BY time DESC, circuit DESC LIMIT ?4";
    Statement s;
    if (!Prepare(s, sql.c_str(), error)) return false;
    sqlite3_stmt* raw = s.get();
    sqlite::BindText(raw, 1, controller);
    sqlite::BindText(raw, 2, from);
    sqlite::BindText(raw, 3, to);
    limit = std::max(limit, 0);
    sqlite3_bind_int64(raw, 4, static_cast<sqlite3_int64>(limit) + 1);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        if (static_cast<int>(rows.size()) == limit) {
            truncated = true;
            continue;
        }
        rows.push_back(sqlite::ArchiveRowAt(raw));
    }
    if (rc != SQLITE_DONE) return rows.clear(), error = Error("cannot read the archive"), false;
    std::reverse(rows.begin(), rows.end());
    return true;
}

}  // namespace vir05::poll
