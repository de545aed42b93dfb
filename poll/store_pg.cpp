#include "poll/store_pg.h"

#include <libpq-fe.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "poll/pg_util.h"

namespace vir05::poll {

namespace {

// The schema as numbered steps: step N takes a database from version N - 1 to N in one
// transaction, and a new database takes them all. A released step is never changed; a change of
// the schema is a new step at the end.
constexpr const char* kSchemaSteps[] = {
    // 1: the SQLite store's tables in PostgreSQL's types, and the leases of the pollers.
    R"sql(
CREATE TABLE controller(
    name TEXT PRIMARY KEY,
    serial BIGINT,
    address INTEGER,
    soft_ver DOUBLE PRECISION,
    circuits INTEGER,
    last_ok TEXT,
    last_error TEXT,
    arch_serial BIGINT,
    arch_circuits INTEGER,
    arch_pos BIGINT,
    arch_anchor BIGINT,
    arch_clock TEXT
);
CREATE TABLE reading(
    id BIGSERIAL PRIMARY KEY,
    controller TEXT NOT NULL,
    started TEXT NOT NULL,
    finished TEXT NOT NULL,
    ok INTEGER NOT NULL,
    status INTEGER NOT NULL,
    error TEXT,
    archive_blocks INTEGER NOT NULL,
    line_bytes BIGINT NOT NULL,
    image BYTEA,
    serial BIGINT,
    records_new INTEGER,
    events_new INTEGER
);
CREATE INDEX reading_by_controller ON reading(controller, started);
CREATE TABLE current_value(
    reading BIGINT NOT NULL REFERENCES reading(id),
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY(reading, key)
);
CREATE TABLE archive_record(
    serial BIGINT NOT NULL,
    circuit INTEGER NOT NULL,
    time TEXT NOT NULL,
    t11 DOUBLE PRECISION, t2 DOUBLE PRECISION, tk DOUBLE PRECISION, tn DOUBLE PRECISION,
    real DOUBLE PRECISION, base DOUBLE PRECISION,
    klap INTEGER,
    errors INTEGER,
    reading BIGINT REFERENCES reading(id),
    PRIMARY KEY(serial, circuit, time)
);
CREATE TABLE event(
    serial BIGINT NOT NULL,
    time TEXT NOT NULL,
    param INTEGER NOT NULL,
    circuit INTEGER NOT NULL,
    name TEXT,
    new_value INTEGER NOT NULL,
    old_value INTEGER NOT NULL,
    reading BIGINT REFERENCES reading(id),
    UNIQUE(serial, time, param, circuit, new_value, old_value)
);
CREATE TABLE lease(
    slot BIGINT NOT NULL,
    controller TEXT NOT NULL,
    holder TEXT,
    taken TIMESTAMPTZ,
    expires TIMESTAMPTZ,
    done BOOLEAN NOT NULL DEFAULT false,
    reading BIGINT,
    PRIMARY KEY(slot, controller)
);
CREATE TABLE line_lease(
    line TEXT PRIMARY KEY,
    holder TEXT NOT NULL,
    expires TIMESTAMPTZ NOT NULL
);
)sql",
    // 2: the event log's digest with the archive state.
    "ALTER TABLE controller ADD COLUMN arch_events BIGINT;",
};
static_assert(std::size(kSchemaSteps) == kPgSchemaVersion,
              "kPgSchemaVersion is the number of the last schema step");

// Any fixed number: the key of the advisory lock the schema is created under.
constexpr long long kSchemaLock = 0x56495230355043LL;

using pg::Ok;
using pg::Result;
using pg::Run;

int Affected(const Result& r) {
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::atoi(n) : 0;
}

std::string Real(const std::optional<double>& v) {
    if (!v) return "NULL";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", *v);
    return buf;
}

// An element of a text array literal, quoted.
void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Builds the array literals of a column-wise bulk insert through unnest(): one statement per
// table and reading, however many rows.
class Columns {
  public:
    explicit Columns(std::size_t n) : cols_(n, "{") {}
    void Raw(std::size_t i, const std::string& v) { Add(i, v); }
    void Text(std::size_t i, const std::string& v) {
        Sep(i);
        AppendQuoted(cols_[i], v);
    }
    std::vector<std::string> Done() {
        for (auto& c : cols_)
            c += '}';
        return std::move(cols_);
    }

  private:
    void Sep(std::size_t i) {
        if (cols_[i].size() > 1) cols_[i] += ',';
    }
    void Add(std::size_t i, const std::string& v) {
        Sep(i);
        cols_[i] += v;
    }
    std::vector<std::string> cols_;
};

}  // namespace

namespace {

// The transaction of one schema step. It ends rolled back unless it was committed.
class SchemaStep {
  public:
    explicit SchemaStep(PGconn* conn) : conn_(conn) {}
    ~SchemaStep() {
        if (open_) Result(PQexec(conn_, "ROLLBACK"));  // the step leaves nothing behind
    }
    SchemaStep(const SchemaStep&) = delete;
    SchemaStep& operator=(const SchemaStep&) = delete;

    // Runs `sql`; false with `what` and the server's message in `error`.
    bool Exec(const char* sql, const std::string& what, std::string& error) {
        if (Ok(Result(PQexec(conn_, sql)))) return true;
        return Failed(what, error);
    }
    bool Begin(std::string& error) { return open_ = Exec("BEGIN", "cannot begin", error); }
    bool Commit(std::string& error) {
        if (!Exec("COMMIT", "cannot commit the schema", error)) return false;
        open_ = false;
        return true;
    }
    bool Failed(const std::string& what, std::string& error) const {
        error = what;
        if (const std::string m = pg::LastMessage(conn_); !m.empty()) error += ": " + m;
        return false;
    }
    // The result of a one-value query ("" for NULL); nullopt with `error` set when it fails.
    std::optional<std::string> Value(const char* sql, const std::string& what, std::string& error) {
        Result r(PQexec(conn_, sql));
        if (Ok(r) && PQntuples(r.get()) == 1) return std::string(PQgetvalue(r.get(), 0, 0));
        Failed(what, error);
        return std::nullopt;
    }

  private:
    PGconn* conn_;
    bool open_ = false;
};

// Under the schema lock: the version the database has, the table schema_version created when
// the database is new. False with `error` when it cannot be read or is not ours.
bool ReadSchemaVersion(SchemaStep& step, PGconn* conn, int& version, std::string& error) {
    version = 0;
    if (!Ok(Run(conn, "SELECT pg_advisory_xact_lock($1)", {std::to_string(kSchemaLock)})))
        return step.Failed("cannot lock the schema", error);
    const auto exists = step.Value("SELECT to_regclass('schema_version') IS NOT NULL",
                                   "cannot read the schema", error);
    if (!exists) return false;
    if (*exists == "t") {
        const auto v = step.Value("SELECT max(version) FROM schema_version",
                                  "cannot read the schema version", error);
        if (!v) return false;
        version = std::atoi(v->c_str());
        return true;
    }
    if (!step.Exec("CREATE TABLE schema_version(version INTEGER NOT NULL)",
                   "cannot create the table schema_version", error))
        return false;
    const auto other =
        step.Value("SELECT to_regclass('reading') IS NOT NULL", "cannot read the schema", error);
    if (!other) return false;
    if (*other == "t") {
        error =
            "the database holds a table reading but no schema version"
            " (is it another program's database?)";
        return false;
    }
    return true;
}

// Takes the database one step further, from `version` to `version` + 1, in the step's
// transaction; the version goes with it.
bool TakeStep(SchemaStep& step, PGconn* conn, int version, std::string& error) {
    const int next = version + 1;
    if (!step.Exec(kSchemaSteps[next - 1],
                   next == 1 ? "cannot create the tables"
                             : "cannot upgrade the tables to version " + std::to_string(next),
                   error))
        return false;
    const char* store = version == 0 ? "INSERT INTO schema_version VALUES ($1)"
                                     : "UPDATE schema_version SET version = $1";
    if (!Ok(Run(conn, store, {std::to_string(next)})))
        return step.Failed("cannot store the schema version", error);
    return true;
}

}  // namespace

bool EnsurePgSchema(PGconn* conn, std::string& error) {
    // One transaction a step: each takes the lock and reads the version afresh, so that pollers
    // starting together take every step once.
    for (;;) {
        SchemaStep step(conn);
        int version = 0;
        if (!step.Begin(error) || !ReadSchemaVersion(step, conn, version, error)) return false;
        if (version > kPgSchemaVersion) {
            error = "schema version " + std::to_string(version) + " is newer than " +
                    std::to_string(kPgSchemaVersion) + " (a newer poller wrote it)";
            return false;
        }
        const bool behind = version < kPgSchemaVersion;
        if (behind && !TakeStep(step, conn, version, error)) return false;
        if (!step.Commit(error)) return false;
        if (!behind || version + 1 == kPgSchemaVersion) return true;
    }
}

pg::Connection OpenPgDatabase(const std::string& url, std::string& error) {
    pg::Connection conn(PQconnectdb(url.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        const std::string why = pg::LastMessage(conn.get());
        error = url + ": cannot connect" + (why.empty() ? "" : ": " + why);
        return nullptr;
    }
    // Only a warning or worse is worth a line of the poller's output; a failure here changes
    // nothing else, so its result is not needed.
    Result(PQexec(conn.get(), "SET client_min_messages = warning"));
    if (!EnsurePgSchema(conn.get(), error)) {
        error = url + ": " + error;
        return nullptr;
    }
    return conn;
}

PgStore::PgStore(std::string url) : url_(std::move(url)) {}

PgStore::~PgStore() = default;

std::string PgStore::Error(const std::string& what) const {
    std::string e = what;
    if (const std::string m = pg::LastMessage(conn_.get()); !m.empty()) e += ": " + m;
    return e;
}

bool PgStore::Open(std::string& error) {
    conn_.reset();
    prepared_ = false;
    conn_ = OpenPgDatabase(url_, error);
    return conn_ != nullptr;
}

// A connection the server dropped (a restart) is opened again before the next reading; a
// transaction that was cut is never repeated, as its outcome is not known.
bool PgStore::Connected(std::string& error) {
    if (!conn_) return error = url_ + ": not open", false;
    if (PQstatus(conn_.get()) == CONNECTION_OK) return true;
    prepared_ = false;  // a new session has no prepared statements
    PQreset(conn_.get());
    if (PQstatus(conn_.get()) == CONNECTION_OK) return true;
    error = Error(url_ + ": connection lost");
    return false;
}

bool PgStore::Exec(const char* sql, std::string& error) {
    Result r(PQexec(conn_.get(), sql));
    if (Ok(r)) return true;
    error = Error(url_);
    return false;
}

void PgStore::SetFence(std::int64_t slot, std::string holder) {
    fenced_ = true;
    statesLoaded_ = false;  // a new round: read the states afresh
    slot_ = slot;
    holder_ = std::move(holder);
}

bool PgStore::Fence(const std::string& controller, std::int64_t readingId, bool done,
                    std::string& error) {
    if (!fenced_) return true;
    Result r = done ? Run(conn_.get(),
                          "UPDATE lease SET done = true, reading = $4, expires = NULL"
                          " WHERE slot = $1 AND controller = $2 AND holder = $3 AND NOT done",
                          {std::to_string(slot_), controller, holder_, std::to_string(readingId)})
                    : Run(conn_.get(),
                          "UPDATE lease SET holder = NULL, expires = NULL"
                          " WHERE slot = $1 AND controller = $2 AND holder = $3 AND NOT done",
                          {std::to_string(slot_), controller, holder_});
    if (!Ok(r)) {
        error = Error(url_ + ": cannot update the lease");
        return false;
    }
    if (Affected(r) != 1) return error = LostLease(controller), false;
    return true;
}

std::string PgStore::LostLease(const std::string& controller) const {
    return url_ + ": the lease of " + controller +
           " was taken over by another poller; this reading is not stored";
}

// The poller asks for every controller's state before a round: one query answers them all,
// and the answers hold until the next round (SetFence) or the controller's next reading.
bool PgStore::State(const std::string& controller, std::optional<StoredState>& state,
                    std::string& error) {
    state.reset();
    if (!statesLoaded_) {
        if (!Connected(error)) return false;
        Result r(PQexec(conn_.get(),
                        "SELECT name, arch_serial, arch_circuits, arch_pos, arch_anchor,"
                        " arch_clock, arch_events FROM controller WHERE arch_pos IS NOT NULL"));
        if (!Ok(r)) return error = Error(url_ + ": cannot read the controllers' states"), false;
        states_.clear();
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            StoredState s;
            s.serial = std::atoll(PQgetvalue(r.get(), i, 1));
            s.numSystems = std::atoi(PQgetvalue(r.get(), i, 2));
            s.archPos = static_cast<std::uint32_t>(std::atoll(PQgetvalue(r.get(), i, 3)));
            if (!PQgetisnull(r.get(), i, 4))
                s.anchorKey = static_cast<std::uint32_t>(std::atoll(PQgetvalue(r.get(), i, 4)));
            if (!PQgetisnull(r.get(), i, 5)) s.clock = PQgetvalue(r.get(), i, 5);
            if (!PQgetisnull(r.get(), i, 6))
                s.eventLog = static_cast<std::uint64_t>(std::atoll(PQgetvalue(r.get(), i, 6)));
            states_[PQgetvalue(r.get(), i, 0)] = s;
        }
        statesLoaded_ = true;
    }
    if (auto it = states_.find(controller); it != states_.end()) state = it->second;
    return true;
}

namespace {

// The reading, its values, records and events, the controller's row and, when fenced, the lease
// marked done go in as one prepared statement, a transaction of its own: a server round trip is
// what a busy database server makes expensive. When the lease is no longer this poller's, the
// statement stores nothing (every insert waits for the lease's row) and says so.
constexpr const char* kSaveReadingName = "vir05_save_reading";
constexpr const char* kSaveReading = R"sql(
WITH rid AS (SELECT nextval(pg_get_serial_sequence('reading', 'id')) AS id),
f AS (
    UPDATE lease SET done = true, reading = (SELECT id FROM rid), expires = NULL
    WHERE :fenced::boolean AND slot = :slot::bigint AND controller = :controller
          AND holder = :holder AND NOT done
    RETURNING 1),
go AS (SELECT 1 FROM f UNION ALL SELECT 1 WHERE NOT :fenced::boolean),
a AS (
    INSERT INTO archive_record(serial, circuit, time, t11, t2, tk, tn, real, base, klap, errors,
                               reading)
    SELECT :serial, c, t, t11, t2, tk, tn, re, ba, kl, er, (SELECT id FROM rid)
    FROM unnest(:r_circuit::int[], :r_time::text[], :r_t11::float8[], :r_t2::float8[],
                :r_tk::float8[], :r_tn::float8[], :r_real::float8[], :r_base::float8[],
                :r_klap::int[], :r_errors::int[])
         AS u(c, t, t11, t2, tk, tn, re, ba, kl, er)
    WHERE EXISTS (SELECT 1 FROM go)
    ON CONFLICT DO NOTHING RETURNING 1),
e AS (
    INSERT INTO event(serial, time, param, circuit, name, new_value, old_value, reading)
    SELECT :serial, t, p, c, n, nv, ov, (SELECT id FROM rid)
    FROM unnest(:e_time::text[], :e_param::int[], :e_circuit::int[], :e_name::text[],
                :e_new::int[], :e_old::int[])
         AS u(t, p, c, n, nv, ov)
    WHERE EXISTS (SELECT 1 FROM go)
    ON CONFLICT DO NOTHING RETURNING 1),
r AS (
    INSERT INTO reading(id, controller, started, finished, ok, status, error, archive_blocks,
                        line_bytes, image, serial, records_new, events_new)
    SELECT id, :controller, :started, :finished, 1, :status, NULLIF(:error, ''),
           :archive_blocks, :line_bytes, :image, :serial,
           (SELECT count(*) FROM a), (SELECT count(*) FROM e)
    FROM rid WHERE EXISTS (SELECT 1 FROM go) RETURNING id),
v AS (
    INSERT INTO current_value(reading, key, value)
    SELECT (SELECT id FROM rid), k, x FROM unnest(:v_key::text[], :v_value::text[]) AS u(k, x)
    WHERE EXISTS (SELECT 1 FROM go)),
c AS (
    INSERT INTO controller(name, serial, address, soft_ver, circuits, last_ok, last_error,
                           arch_serial, arch_circuits, arch_pos, arch_anchor, arch_clock,
                           arch_events)
    SELECT :controller, :serial, :address, :soft_ver, :circuits, :finished, NULL,
           :arch_serial, :arch_circuits, :arch_pos, :arch_anchor, :arch_clock, :arch_events
    WHERE EXISTS (SELECT 1 FROM go)
    ON CONFLICT(name) DO UPDATE SET serial = :serial, address = :address, soft_ver = :soft_ver,
        circuits = :circuits, last_ok = :finished, last_error = NULL,
        arch_serial = CASE WHEN :archive THEN :arch_serial ELSE controller.arch_serial END,
        arch_circuits = CASE WHEN :archive THEN :arch_circuits ELSE controller.arch_circuits END,
        arch_pos = CASE WHEN :archive THEN :arch_pos ELSE controller.arch_pos END,
        arch_anchor = CASE WHEN :archive THEN :arch_anchor ELSE controller.arch_anchor END,
        arch_clock = CASE WHEN :archive THEN :arch_clock ELSE controller.arch_clock END,
        arch_events = CASE WHEN :archive THEN :arch_events ELSE controller.arch_events END)
SELECT (SELECT id FROM r), (SELECT count(*) FROM a), (SELECT count(*) FROM e),
       EXISTS (SELECT 1 FROM go)
)sql";

void AddColumns(pg::Params& p, const std::vector<std::string>& names, Columns columns) {
    std::vector<std::string> texts = columns.Done();
    for (std::size_t i = 0; i < names.size(); ++i)
        p.Text(names[i], std::move(texts[i]));
}

// The state the next incremental read starts from; without an archive in this reading the
// stored one stays as it is (:archive false, the rest NULL).
void AddArchiveState(pg::Params& p, const std::optional<StoredState>& st) {
    p.Text("archive", st ? "true" : "false");
    if (!st) {
        for (const char* name : {"arch_serial", "arch_circuits", "arch_pos", "arch_anchor",
                                 "arch_clock", "arch_events"})
            p.Null(name);
        return;
    }
    p.Text("arch_serial", std::to_string(st->serial));
    p.Text("arch_circuits", std::to_string(st->numSystems));
    p.Text("arch_pos", std::to_string(st->archPos));
    p.Optional("arch_anchor",
               st->anchorKey ? std::optional(std::to_string(*st->anchorKey)) : std::nullopt);
    p.Text("arch_clock", st->clock);
    // Kept as a signed 64-bit number: the digest's top bit becomes the sign.
    p.Optional("arch_events",
               st->eventLog
                   ? std::optional(std::to_string(static_cast<std::int64_t>(*st->eventLog)))
                   : std::nullopt);
}

void AddRows(pg::Params& p, const Reading& r) {
    Columns values(2);
    for (const auto& [key, value] : r.currentValues) {
        values.Text(0, key);
        values.Text(1, value);
    }
    AddColumns(p, {"v_key", "v_value"}, std::move(values));
    Columns records(10);
    for (const ArchiveRow& a : r.records) {
        records.Raw(0, std::to_string(a.circuit));
        records.Text(1, a.time);
        std::size_t column = 2;
        for (const std::optional<double>* v : {&a.t11, &a.t2, &a.tk, &a.tn, &a.real, &a.base})
            records.Raw(column++, Real(*v));
        records.Raw(8, std::to_string(a.klap));
        records.Raw(9, std::to_string(a.errors));
    }
    AddColumns(p,
               {"r_circuit", "r_time", "r_t11", "r_t2", "r_tk", "r_tn", "r_real", "r_base",
                "r_klap", "r_errors"},
               std::move(records));
    Columns events(6);
    for (const EventRow& e : r.events) {
        events.Text(0, e.time);
        events.Raw(1, std::to_string(e.param));
        events.Raw(2, std::to_string(e.circuit));
        events.Text(3, e.name);
        events.Raw(4, std::to_string(e.newValue));
        events.Raw(5, std::to_string(e.oldValue));
    }
    AddColumns(p, {"e_time", "e_param", "e_circuit", "e_name", "e_new", "e_old"},
               std::move(events));
}

}  // namespace

pg::Params PgStore::SaveParams(const Reading& r) const {
    pg::Params p;
    p.Text("controller", r.controller);
    p.Text("started", r.started);
    p.Text("finished", r.finished);
    p.Text("status", std::to_string(ToCell(r.status)));
    p.Text("error", r.error);
    p.Text("archive_blocks", std::to_string(r.archiveBlocks));
    p.Text("line_bytes", std::to_string(r.lineBytes));
    p.Bytes("image", std::string(r.image.begin(), r.image.end()));
    p.Text("serial", std::to_string(r.serial));
    p.Text("address", std::to_string(r.address));
    p.Text("soft_ver", Real(r.softVer));
    p.Text("circuits", std::to_string(r.circuits));
    AddArchiveState(p, r.archiveState);
    AddRows(p, r);
    p.Text("fenced", fenced_ ? "true" : "false");
    p.Text("slot", std::to_string(slot_));
    p.Text("holder", holder_);
    return p;
}

bool PgStore::Prepared(const pg::Params& params, std::string& error) {
    if (prepared_) return true;
    std::string sql;
    if (!params.Numbered(kSaveReading, sql, error)) return error = url_ + ": " + error, false;
    Result r(PQprepare(conn_.get(), kSaveReadingName, sql.c_str(), params.Count(), nullptr));
    if (!Ok(r)) return error = Error(url_ + ": cannot prepare the statement of a reading"), false;
    prepared_ = true;
    return true;
}

bool PgStore::SaveReading(const Reading& r, SaveCounts& counts, std::string& error) {
    counts = {};
    const pg::Params params = SaveParams(r);
    if (!Connected(error) || !Prepared(params, error)) return false;
    Result res = params.ExecPrepared(conn_.get(), kSaveReadingName);
    if (!Ok(res) || PQntuples(res.get()) != 1)
        return error = Error(url_ + ": cannot store a reading"), false;
    if (std::string(PQgetvalue(res.get(), 0, 3)) != "t")
        return error = LostLease(r.controller), false;
    if (PQgetisnull(res.get(), 0, 0)) return error = url_ + ": cannot store a reading", false;
    counts.readingId = std::atoll(PQgetvalue(res.get(), 0, 0));
    counts.recordsNew = std::atoi(PQgetvalue(res.get(), 0, 1));
    counts.eventsNew = std::atoi(PQgetvalue(res.get(), 0, 2));
    if (r.archiveState) states_[r.controller] = *r.archiveState;
    return true;
}

bool PgStore::SaveFailure(const Reading& r, std::string& error) {
    if (!Connected(error)) return false;
    if (!Exec("BEGIN", error)) return false;
    auto fail = [&](const std::string& e) {
        Result(PQexec(conn_.get(), "ROLLBACK"));  // nothing of the failure stays
        error = e;
        return false;
    };
    Result ins = Run(conn_.get(),
                     "INSERT INTO reading(controller, started, finished, ok, status, error,"
                     " archive_blocks, line_bytes)"
                     " VALUES($1,$2,$3,0,$4,NULLIF($5,''),$6,$7) RETURNING id",
                     {r.controller, r.started, r.finished, std::to_string(ToCell(r.status)),
                      r.error, std::to_string(r.archiveBlocks), std::to_string(r.lineBytes)});
    if (!Ok(ins) || PQntuples(ins.get()) != 1)
        return fail(Error(url_ + ": cannot store a reading"));
    const std::int64_t id = std::atoll(PQgetvalue(ins.get(), 0, 0));
    const std::string lastError =
        r.error.empty() ? "status " + std::to_string(ToCell(r.status)) : r.error;
    Result u = Run(conn_.get(),
                   "INSERT INTO controller(name, address, last_error) VALUES($1,$2,$3)"
                   " ON CONFLICT(name) DO UPDATE SET address=$2, last_error=$3",
                   {r.controller, std::to_string(r.address), lastError});
    if (!Ok(u)) return fail(Error(url_ + ": cannot store the controller"));
    // A cancelled reading (a stop) hands the controller back to the other pollers.
    if (!Fence(r.controller, id, r.status != LinkStatus::Cancelled, error)) return fail(error);
    if (!Exec("COMMIT", error)) return fail(error);
    return true;
}

}  // namespace vir05::poll
