// The PostgreSQL store's reads for the web pages. Each query runs under a statement timeout of
// its own, so that a page never waits on the server without a bound.
#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

#include "poll/pg_util.h"
#include "poll/store_pg.h"

namespace vir05::poll {

namespace {

using pg::ColumnInt;
using pg::ColumnReal;
using pg::ColumnText;
using pg::Ok;
using pg::Result;
using pg::Run;

constexpr const char* kTimeout = "SET statement_timeout = 10000";
constexpr const char* kSerialOf = "(SELECT serial FROM controller WHERE name = $1)";

}  // namespace

bool PgStore::ControllerRecord(const std::string& controller, std::optional<StoredController>& row,
                               std::string& error) {
    row.reset();
    if (!Connected(error) || !Exec(kTimeout, error)) return false;
    const std::string sql = "SELECT serial, soft_ver, circuits, " + pg::UtcTextOf("last_ok") +
                            ", last_error FROM controller WHERE name = $1";
    const Result r = Run(conn_.get(), sql.c_str(), {controller});
    if (!Ok(r)) return error = Error(shown_ + ": cannot read a controller"), false;
    if (PQntuples(r.get()) == 0) return true;
    StoredController c;
    if (!PQgetisnull(r.get(), 0, 0)) c.serial = std::atoll(PQgetvalue(r.get(), 0, 0));
    c.softVer = ColumnReal(r, 0, 1);
    c.circuits = ColumnInt(r, 0, 2);
    c.lastOk = ColumnText(r, 0, 3);
    c.lastError = ColumnText(r, 0, 4);
    row = std::move(c);
    return true;
}

bool PgStore::RecentReadings(const std::string& controller, int limit,
                             std::vector<ReadingSummary>& rows, std::string& error) {
    rows.clear();
    if (!Connected(error) || !Exec(kTimeout, error)) return false;
    const std::string sql = "SELECT " + pg::UtcTextOf("started") + ", " +
                            pg::UtcTextOf("finished") +
                            ", ok::int, status, error, archive_blocks, line_bytes, records_new,"
                            " events_new FROM reading WHERE controller = $1"
                            " ORDER BY started DESC, id DESC LIMIT $2";
    const Result r =
        Run(conn_.get(), sql.c_str(), {controller, std::to_string(std::max(limit, 0))});
    if (!Ok(r)) return error = Error(shown_ + ": cannot read the readings"), false;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        ReadingSummary s;
        s.started = ColumnText(r, i, 0);
        s.finished = ColumnText(r, i, 1);
        s.ok = std::atoi(PQgetvalue(r.get(), i, 2)) != 0;
        s.status = std::atoi(PQgetvalue(r.get(), i, 3));
        s.error = ColumnText(r, i, 4);
        s.archiveBlocks = std::atoi(PQgetvalue(r.get(), i, 5));
        s.lineBytes = std::strtoull(PQgetvalue(r.get(), i, 6), nullptr, 10);
        if (s.ok) {
            s.recordsNew = ColumnInt(r, i, 7);
            s.eventsNew = ColumnInt(r, i, 8);
        }
        rows.push_back(std::move(s));
    }
    return true;
}

bool PgStore::NewestRecordTime(const std::string& controller, std::string& time,
                               std::string& error) {
    time.clear();
    if (!Connected(error) || !Exec(kTimeout, error)) return false;
    const std::string sql = "SELECT " + pg::ClockTextOf("max(time)") +
                            " FROM archive_record WHERE serial = " + kSerialOf +
                            " AND circuit IN (1, 2)";
    const Result r = Run(conn_.get(), sql.c_str(), {controller});
    if (!Ok(r)) return error = Error(shown_ + ": cannot read the archive"), false;
    time = ColumnText(r, 0, 0);
    return true;
}

bool PgStore::ArchiveRecords(const std::string& controller, const std::string& from,
                             const std::string& to, int limit, std::vector<ArchiveRow>& rows,
                             bool& truncated, std::string& error) {
    rows.clear();
    truncated = false;
    if (!Connected(error) || !Exec(kTimeout, error)) return false;
    limit = std::max(limit, 0);
    const std::string sql = "SELECT " + pg::ArchiveRowColumns() +
                            " FROM archive_record WHERE serial = " + kSerialOf +
                            " AND circuit IN (1, 2) AND time BETWEEN $2 AND $3"
                            " ORDER BY time DESC, circuit DESC LIMIT $4";
    const Result r = Run(conn_.get(), sql.c_str(),
                         {controller, from, to, std::to_string(limit + std::int64_t{1})});
    if (!Ok(r)) return error = Error(shown_ + ": cannot read the archive"), false;
    const int n = PQntuples(r.get());
    truncated = n > limit;
    for (int i = std::min(n, limit) - 1; i >= 0; --i)
        rows.push_back(pg::ArchiveRowAt(r, i));
    return true;
}

}  // namespace vir05::poll
