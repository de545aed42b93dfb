#include "poll/store_pg.h"

#include <libpq-fe.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "model/layout.h"
#include "model/vocab.h"
#include "poll/fleet.h"
#include "poll/pg_util.h"

namespace vir05::poll {

namespace {

// Step 3, before the readings' images are read: rounds, the images in a table of their own (the
// readings keep no image of their own, so their rows stay small), typed readings, circuit
// values. No table refers to another by a foreign key: a reading's image and circuit values, the
// records, events and changes that name it, the controller's last reading and the round of a
// reading are kept right by the store itself, and the retention removes a reading's image and
// values and clears the others with one statement each per batch (a key's trigger for every row
// took the most of a batch's time).
constexpr const char* kStep3Tables = R"sql(
CREATE TABLE reading_image(
    reading BIGINT PRIMARY KEY,
    image BYTEA NOT NULL
);
INSERT INTO reading_image SELECT id, image FROM reading WHERE image IS NOT NULL;
ALTER TABLE reading DROP COLUMN image;
CREATE TABLE round(
    id BIGSERIAL PRIMARY KEY,
    poller TEXT NOT NULL,
    started TIMESTAMPTZ NOT NULL,
    finished TIMESTAMPTZ,
    controllers INTEGER,
    ok INTEGER,
    failed INTEGER
);
CREATE INDEX round_by_time ON round(started);
ALTER TABLE reading
    ALTER COLUMN started TYPE TIMESTAMPTZ USING started::timestamptz,
    ALTER COLUMN finished TYPE TIMESTAMPTZ USING finished::timestamptz,
    ALTER COLUMN ok TYPE BOOLEAN USING ok <> 0,
    ADD COLUMN round BIGINT,
    ADD COLUMN archive BOOLEAN NOT NULL DEFAULT false,
    ADD COLUMN clock TIMESTAMP,
    ADD COLUMN clock_offset INTEGER,
    ADD COLUMN changes_new INTEGER;
UPDATE reading SET archive = archive_blocks > 0;
CREATE INDEX reading_by_round ON reading(round);
CREATE INDEX reading_by_time ON reading(started);
CREATE TABLE circuit_value(
    reading BIGINT NOT NULL,
    circuit INTEGER NOT NULL,
    t11 DOUBLE PRECISION, t2 DOUBLE PRECISION, tk DOUBLE PRECISION, tn DOUBLE PRECISION,
    t21 DOUBLE PRECISION, base DOUBLE PRECISION, real DOUBLE PRECISION,
    base2 DOUBLE PRECISION, real2 DOUBLE PRECISION,
    klap INTEGER NOT NULL,
    errors INTEGER NOT NULL,
    inputs INTEGER NOT NULL,
    g1 INTEGER NOT NULL,
    PRIMARY KEY(reading, circuit)
);
CREATE TABLE error_text(bit INTEGER PRIMARY KEY, text TEXT NOT NULL);
)sql";

// Step 3, after: records and events in UTC by their readings' clock offsets, without the foreign
// key to the reading that kept readings from being removed (the retention clears the reference
// itself, Store::Prune), configuration changes, the controller's memory, the views.
constexpr const char* kStep3Rest = R"sql(
ALTER TABLE archive_record
    ALTER COLUMN time TYPE TIMESTAMP USING time::timestamp,
    ADD COLUMN time_utc TIMESTAMPTZ,
    ADD COLUMN controller TEXT,
    DROP CONSTRAINT archive_record_reading_fkey;
UPDATE archive_record a SET controller = r.controller,
    time_utc = (a.time - r.clock_offset * interval '1 second') AT TIME ZONE 'UTC'
FROM reading r WHERE r.id = a.reading;
CREATE INDEX archive_record_by_controller ON archive_record(controller, time_utc);
CREATE INDEX archive_record_by_reading ON archive_record(reading) WHERE reading IS NOT NULL;
ALTER TABLE event
    ALTER COLUMN time TYPE TIMESTAMP USING time::timestamp,
    ADD COLUMN time_utc TIMESTAMPTZ,
    ADD COLUMN controller TEXT,
    DROP CONSTRAINT event_reading_fkey;
UPDATE event e SET controller = r.controller,
    time_utc = (e.time - r.clock_offset * interval '1 second') AT TIME ZONE 'UTC'
FROM reading r WHERE r.id = e.reading;
CREATE INDEX event_by_controller ON event(controller, time_utc);
CREATE INDEX event_by_reading ON event(reading) WHERE reading IS NOT NULL;
DROP TABLE current_value;
CREATE TABLE config_change(
    id BIGSERIAL PRIMARY KEY,
    reading BIGINT,
    controller TEXT NOT NULL,
    serial BIGINT,
    seen TIMESTAMPTZ NOT NULL,
    since TIMESTAMPTZ,
    circuit INTEGER NOT NULL,
    field TEXT NOT NULL,
    control TEXT,
    old_value TEXT,
    new_value TEXT
);
CREATE INDEX config_change_by_controller ON config_change(controller, seen);
CREATE INDEX config_change_by_reading ON config_change(reading) WHERE reading IS NOT NULL;
ALTER TABLE controller
    ALTER COLUMN last_ok TYPE TIMESTAMPTZ USING last_ok::timestamptz,
    ALTER COLUMN arch_clock TYPE TIMESTAMP USING arch_clock::timestamp,
    ADD COLUMN last_attempt TIMESTAMPTZ,
    ADD COLUMN last_result BOOLEAN,
    ADD COLUMN last_failure TEXT,
    ADD COLUMN last_failure_at TIMESTAMPTZ,
    ADD COLUMN last_round BIGINT,
    ADD COLUMN last_reading BIGINT,
    ADD COLUMN clock_offset INTEGER,
    ADD COLUMN last_archive TIMESTAMPTZ,
    ADD COLUMN last_archive_attempt TIMESTAMPTZ,
    ADD COLUMN image BYTEA,
    ADD COLUMN image_at TIMESTAMPTZ;
UPDATE controller c SET
    last_attempt = (SELECT max(started) FROM reading r WHERE r.controller = c.name),
    last_reading = (SELECT max(id) FROM reading r WHERE r.controller = c.name AND r.ok),
    last_failure_at = (SELECT max(started) FROM reading r WHERE r.controller = c.name AND NOT r.ok),
    last_archive = (SELECT max(started) FROM reading r
                    WHERE r.controller = c.name AND r.ok AND r.archive),
    last_archive_attempt =
        (SELECT max(started) FROM reading r WHERE r.controller = c.name AND r.archive),
    last_result = (SELECT ok FROM reading r WHERE r.controller = c.name
                   ORDER BY started DESC, id DESC LIMIT 1),
    last_failure = (SELECT error FROM reading r WHERE r.controller = c.name AND NOT r.ok
                    ORDER BY started DESC, id DESC LIMIT 1);
UPDATE controller c SET clock_offset = r.clock_offset, image = i.image, image_at = r.started
FROM reading r JOIN reading_image i ON i.reading = r.id WHERE r.id = c.last_reading;
CREATE INDEX controller_by_last_reading ON controller(last_reading);
CREATE VIEW latest_value AS
SELECT c.name AS controller, r.serial, v.circuit, r.started AS time, r.clock AS time_controller,
       v.t11, v.t2, v.tk, v.tn, v.t21, v.base AS set_point, v.real AS actual,
       v.base2 AS set_point2, v.real2 AS actual2, v.klap AS valve, v.errors,
       (SELECT string_agg(text, '; ' ORDER BY bit) FROM error_text
        WHERE (v.errors >> bit) & 1 = 1) AS error_texts,
       (v.inputs & 16) <> 0 AS pump1, (v.inputs & 32) <> 0 AS pump2,
       (v.inputs & 64) <> 0 AS pump3, (v.inputs & 128) <> 0 AS pump4
FROM controller c JOIN reading r ON r.id = c.last_reading JOIN circuit_value v ON v.reading = r.id;
CREATE VIEW controller_status AS
SELECT name AS controller, serial, last_result AS ok, last_attempt, last_ok AS last_success,
       last_error AS error, last_failure, last_failure_at, last_round, clock_offset, last_archive
FROM controller;
CREATE VIEW archive AS
SELECT controller, serial, circuit, time_utc, time AS time_controller, t11, t2, tk, tn,
       base AS set_point, real AS actual, klap AS valve, errors
FROM archive_record;
)sql";

bool FillFromImages(PGconn* conn, std::string& error);

// The schema as numbered steps: step N takes a database from version N - 1 to N in one
// transaction, and a new database takes them all. A released step is never changed; a change of
// the schema is a new step at the end. A step may have a part in C++ (`fill`, run after `sql`)
// and more SQL after that.
struct SchemaStepText {
    const char* sql;
    bool (*fill)(PGconn* conn, std::string& error) = nullptr;
    const char* sqlAfter = nullptr;
};

constexpr SchemaStepText kSchemaSteps[] = {
    // 1: the SQLite store's tables in PostgreSQL's types, and the leases of the pollers.
    {R"sql(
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
)sql"},
    // 2: the event log's digest with the archive state.
    {"ALTER TABLE controller ADD COLUMN arch_events BIGINT;"},
    // 3: rounds; readings with their round, clock and its offset to UTC; circuit values in
    // place of the key/value current values; records and events with UTC and the controller's
    // name; configuration changes; what the schedules need of each controller; the views.
    {kStep3Tables, FillFromImages, kStep3Rest},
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

// A bytea column as the server sends it in text ("\x0a1b..."), as bytes.
std::vector<std::uint8_t> Unescaped(const char* text) {
    std::size_t length = 0;
    unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
    if (!bytes) return {};
    std::vector<std::uint8_t> out(bytes, bytes + length);
    PQfreemem(bytes);
    return out;
}

// The readings after id `after` (a thousand at most, in order): their clocks, the clocks'
// offsets to UTC at the readings' starts and their circuit values, from their images. `after`
// becomes the last id taken; `count` how many there were.
bool FillBatch(PGconn* conn, std::string& after, int& count, std::string& error) {
    Result r = Run(conn,
                   "SELECT r.id, extract(epoch FROM r.started)::bigint, i.image FROM reading r"
                   " JOIN reading_image i ON i.reading = r.id WHERE r.ok AND"
                   " length(i.image) = 1955 AND r.id > $1 ORDER BY r.id LIMIT 1000",
                   {after});
    if (!Ok(r)) return error = "cannot read the readings: " + pg::LastMessage(conn), false;
    count = PQntuples(r.get());
    Columns clocks(3), values(15);
    for (int i = 0; i < count; ++i) {
        after = PQgetvalue(r.get(), i, 0);
        const std::vector<std::uint8_t> image = Unescaped(PQgetvalue(r.get(), i, 2));
        if (image.size() != kImageSize) continue;
        const std::string clock = ClockText(image.data());
        const auto offset = ClockOffset(image.data(), std::atoll(PQgetvalue(r.get(), i, 1)));
        clocks.Raw(0, after);
        if (clock.empty())
            clocks.Raw(1, "NULL");
        else
            clocks.Text(1, clock);
        clocks.Raw(2, offset ? std::to_string(*offset) : "NULL");
        for (const CircuitValues& v : CircuitValuesOf(image.data())) {
            values.Raw(0, after);
            values.Raw(1, std::to_string(v.circuit));
            std::size_t column = 2;
            for (const auto* x :
                 {&v.t11, &v.t2, &v.tk, &v.tn, &v.t21, &v.base, &v.real, &v.base2, &v.real2})
                values.Raw(column++, Real(*x));
            for (const int x : {v.klap, v.errors, v.inputs, v.g1})
                values.Raw(column++, std::to_string(x));
        }
    }
    if (count == 0) return true;
    if (!Ok(Run(conn,
                "UPDATE reading SET clock = u.c, clock_offset = u.o FROM unnest($1::bigint[],"
                " $2::timestamp[], $3::int[]) AS u(i, c, o) WHERE reading.id = u.i",
                clocks.Done())))
        return error = "cannot store the readings' clocks: " + pg::LastMessage(conn), false;
    if (!Ok(Run(conn,
                "INSERT INTO circuit_value SELECT * FROM unnest($1::bigint[], $2::int[],"
                " $3::float8[], $4::float8[], $5::float8[], $6::float8[], $7::float8[],"
                " $8::float8[], $9::float8[], $10::float8[], $11::float8[], $12::int[],"
                " $13::int[], $14::int[], $15::int[])",
                values.Done())))
        return error = "cannot store the circuit values: " + pg::LastMessage(conn), false;
    return true;
}

// Step 3's part in C++, with the poller's own decoding: every good reading's clock, its offset
// to UTC and its circuit values from its image, a thousand readings a statement; the texts of
// the error bits.
bool FillFromImages(PGconn* conn, std::string& error) {
    Columns texts(2);
    for (int bit = 0; bit < kErrorBits; ++bit) {
        texts.Raw(0, std::to_string(bit));
        texts.Text(1, std::string(kErrorTexts[static_cast<std::size_t>(bit)]));
    }
    if (!Ok(Run(conn, "INSERT INTO error_text SELECT * FROM unnest($1::int[], $2::text[])",
                texts.Done())))
        return error = "cannot store the error texts: " + pg::LastMessage(conn), false;
    // Fourteen rows the server's statistics would never count by themselves: without them the
    // views' plans guess a big table and take to compiling themselves.
    if (!Ok(pg::Exec(conn, "ANALYZE error_text")))
        return error = "cannot count the error texts: " + pg::LastMessage(conn), false;
    std::string after = "0";
    for (int count = 1; count > 0;)
        if (!FillBatch(conn, after, count, error)) return false;
    return true;
}

}  // namespace

namespace {

// The transaction of one schema step. It ends rolled back unless it was committed.
class SchemaStep {
  public:
    explicit SchemaStep(PGconn* conn) : conn_(conn) {}
    ~SchemaStep() {
        if (open_) pg::Exec(conn_, "ROLLBACK");  // the step leaves nothing behind
    }
    SchemaStep(const SchemaStep&) = delete;
    SchemaStep& operator=(const SchemaStep&) = delete;

    // Runs `sql`; false with `what` and the server's message in `error`.
    bool Exec(const char* sql, const std::string& what, std::string& error) {
        if (Ok(pg::Exec(conn_, sql))) return true;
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
        Result r = pg::Exec(conn_, sql);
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
    const SchemaStepText& text = kSchemaSteps[next - 1];
    const std::string what = next == 1
                                 ? "cannot create the tables"
                                 : "cannot upgrade the tables to version " + std::to_string(next);
    if (!step.Exec(text.sql, what, error)) return false;
    if (text.fill && !text.fill(conn, error)) return error = what + ": " + error, false;
    if (text.sqlAfter && !step.Exec(text.sqlAfter, what, error)) return false;
    const char* store = version == 0 ? "INSERT INTO schema_version VALUES ($1)"
                                     : "UPDATE schema_version SET version = $1";
    if (!Ok(Run(conn, store, {std::to_string(next)})))
        return step.Failed("cannot store the schema version", error);
    return true;
}

}  // namespace

bool EnsurePgSchema(PGconn* conn, std::string& error, int target) {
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
        const bool behind = version < target;
        if (behind && !TakeStep(step, conn, version, error)) return false;
        if (!step.Commit(error)) return false;
        if (!behind || version + 1 == target) return true;
    }
}

pg::Connection OpenPgDatabase(const std::string& url, std::string& error, int version) {
    pg::Connection conn = pg::Connect(url);
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        const std::string why = pg::LastMessage(conn.get());
        error = DatabaseShown(url) + ": cannot connect" + (why.empty() ? "" : ": " + why);
        return nullptr;
    }
    // Only a warning or worse is worth a line of the poller's output; a failure here changes
    // nothing else, so its result is not needed.
    pg::Exec(conn.get(), "SET client_min_messages = warning");
    if (!EnsurePgSchema(conn.get(), error, version)) {
        error = DatabaseShown(url) + ": " + error;
        return nullptr;
    }
    return conn;
}

PgStore::PgStore(std::string url) : url_(std::move(url)), shown_(DatabaseShown(url_)) {}

PgStore::~PgStore() = default;

std::string PgStore::Error(const std::string& what) const {
    std::string e = what;
    if (const std::string m = pg::LastMessage(conn_.get()); !m.empty()) e += ": " + m;
    return e;
}

bool PgStore::Open(std::string& error) {
    return OpenAt(kPgSchemaVersion, error);
}

bool PgStore::OpenAt(int version, std::string& error) {
    conn_.reset();
    prepared_ = false;
    statesLoaded_ = false;
    conn_ = OpenPgDatabase(url_, error, version);
    return conn_ != nullptr;
}

// A connection the server dropped (a restart) is opened again before the next reading; a
// transaction that was cut is never repeated, as its outcome is not known.
bool PgStore::Connected(std::string& error) {
    if (!conn_) return error = shown_ + ": not open", false;
    if (PQstatus(conn_.get()) == CONNECTION_OK) return true;
    prepared_ = false;  // a new session has no prepared statements
    // While the server stays away, a reading fails at once rather than after its own wait.
    const auto now = SteadyClock::now();
    if (now < retryAfter_) {
        error = shown_ + ": connection lost: " + lostBecause_ + " (tried again " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(now - lastTry_).count()) +
                " s ago)";
        return false;
    }
    lastTry_ = now;
    if (pg::Reconnect(conn_.get())) return true;
    lostBecause_ = pg::LastMessage(conn_.get());
    retryAfter_ = SteadyClock::now() + kRetryPause;
    error = shown_ + ": connection lost: " + lostBecause_;
    return false;
}

bool PgStore::Exec(const char* sql, std::string& error) {
    Result r = pg::Exec(conn_.get(), sql);
    if (Ok(r)) return true;
    error = Error(shown_);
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
        error = Error(shown_ + ": cannot update the lease");
        return false;
    }
    if (Affected(r) != 1) return error = LostLease(controller), false;
    return true;
}

std::string PgStore::LostLease(const std::string& controller) const {
    return shown_ + ": the lease of " + controller +
           " was taken over by another poller; this reading is not stored";
}

// The poller asks for every controller's memory before a round: one query answers them all, and
// the answers hold until the next round (BeginRound, SetFence) or the controller's next reading.
bool PgStore::LoadMemory(std::string& error) {
    if (statesLoaded_) return true;
    if (!Connected(error)) return false;
    const std::string sql = "SELECT name, arch_serial, arch_circuits, arch_pos, arch_anchor, " +
                            pg::ClockTextOf("arch_clock") +
                            ", arch_events, extract(epoch FROM last_attempt)::bigint,"
                            " extract(epoch FROM last_archive_attempt)::bigint,"
                            " extract(epoch FROM last_archive)::bigint, image, " +
                            pg::UtcTextOf("image_at") + " FROM controller";
    Result r = pg::Exec(conn_.get(), sql.c_str());
    if (!Ok(r)) return error = Error(shown_ + ": cannot read the controllers' states"), false;
    memory_.clear();
    const auto seconds = [&](int i, int column) -> std::optional<std::int64_t> {
        if (PQgetisnull(r.get(), i, column)) return std::nullopt;
        return std::atoll(PQgetvalue(r.get(), i, column));
    };
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        ControllerMemory m;
        if (!PQgetisnull(r.get(), i, 3)) {
            StoredState s;
            s.serial = std::atoll(PQgetvalue(r.get(), i, 1));
            s.numSystems = std::atoi(PQgetvalue(r.get(), i, 2));
            s.archPos = static_cast<std::uint32_t>(std::atoll(PQgetvalue(r.get(), i, 3)));
            if (!PQgetisnull(r.get(), i, 4))
                s.anchorKey = static_cast<std::uint32_t>(std::atoll(PQgetvalue(r.get(), i, 4)));
            if (!PQgetisnull(r.get(), i, 5)) s.clock = PQgetvalue(r.get(), i, 5);
            if (!PQgetisnull(r.get(), i, 6))
                s.eventLog = static_cast<std::uint64_t>(std::atoll(PQgetvalue(r.get(), i, 6)));
            m.archive = s;
        }
        m.last.attempt = seconds(i, 7);
        m.last.archiveAttempt = seconds(i, 8);
        m.last.archiveRead = seconds(i, 9);
        if (!PQgetisnull(r.get(), i, 10)) m.image = Unescaped(PQgetvalue(r.get(), i, 10));
        if (!PQgetisnull(r.get(), i, 11)) m.imageAt = PQgetvalue(r.get(), i, 11);
        memory_[PQgetvalue(r.get(), i, 0)] = std::move(m);
    }
    statesLoaded_ = true;
    return true;
}

bool PgStore::State(const std::string& controller, std::optional<StoredState>& state,
                    std::string& error) {
    state.reset();
    if (!LoadMemory(error)) return false;
    if (auto it = memory_.find(controller); it != memory_.end()) state = it->second.archive;
    return true;
}

bool PgStore::Memory(const std::string& controller, ControllerMemory& memory, std::string& error) {
    memory = {};
    if (!LoadMemory(error)) return false;
    if (auto it = memory_.find(controller); it != memory_.end()) memory = it->second;
    return true;
}

namespace {

// The reading, its values, records, events and changes, the controller's row and, when fenced,
// the lease marked done go in as one prepared statement, a transaction of its own: a server
// round trip is what a busy database server makes expensive. When the lease is no longer this
// poller's, the statement stores nothing (every insert waits for the lease's row) and says so.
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
    INSERT INTO archive_record(serial, circuit, time, time_utc, controller, t11, t2, tk, tn,
                               real, base, klap, errors, reading)
    SELECT :serial, c, t, tu, :controller, t11, t2, tk, tn, re, ba, kl, er, (SELECT id FROM rid)
    FROM unnest(:r_circuit::int[], :r_time::timestamp[], :r_time_utc::timestamptz[],
                :r_t11::float8[], :r_t2::float8[], :r_tk::float8[], :r_tn::float8[],
                :r_real::float8[], :r_base::float8[], :r_klap::int[], :r_errors::int[])
         AS u(c, t, tu, t11, t2, tk, tn, re, ba, kl, er)
    WHERE EXISTS (SELECT 1 FROM go)
    ON CONFLICT DO NOTHING RETURNING 1),
e AS (
    INSERT INTO event(serial, time, time_utc, controller, param, circuit, name, new_value,
                      old_value, reading)
    SELECT :serial, t, tu, :controller, p, c, n, nv, ov, (SELECT id FROM rid)
    FROM unnest(:e_time::timestamp[], :e_time_utc::timestamptz[], :e_param::int[],
                :e_circuit::int[], :e_name::text[], :e_new::int[], :e_old::int[])
         AS u(t, tu, p, c, n, nv, ov)
    WHERE EXISTS (SELECT 1 FROM go)
    ON CONFLICT DO NOTHING RETURNING 1),
r AS (
    INSERT INTO reading(id, controller, started, finished, ok, status, error, archive_blocks,
                        line_bytes, serial, records_new, events_new, round, archive,
                        clock, clock_offset, changes_new)
    SELECT id, :controller, :started::timestamptz, :finished::timestamptz, true, :status,
           NULLIF(:error, ''), :archive_blocks, :line_bytes, :serial,
           (SELECT count(*) FROM a), (SELECT count(*) FROM e), :round::bigint,
           :archive_asked::boolean, :clock::timestamp, :clock_offset::integer, :changes_new
    FROM rid WHERE EXISTS (SELECT 1 FROM go) RETURNING id),
im AS (
    INSERT INTO reading_image(reading, image)
    SELECT (SELECT id FROM rid), :image::bytea WHERE EXISTS (SELECT 1 FROM go)),
v AS (
    INSERT INTO circuit_value(reading, circuit, t11, t2, tk, tn, t21, base, real, base2, real2,
                              klap, errors, inputs, g1)
    SELECT (SELECT id FROM rid), c, t11, t2, tk, tn, t21, ba, re, ba2, re2, kl, er, inp, g1
    FROM unnest(:v_circuit::int[], :v_t11::float8[], :v_t2::float8[], :v_tk::float8[],
                :v_tn::float8[], :v_t21::float8[], :v_base::float8[], :v_real::float8[],
                :v_base2::float8[], :v_real2::float8[], :v_klap::int[], :v_errors::int[],
                :v_inputs::int[], :v_g1::int[])
         AS u(c, t11, t2, tk, tn, t21, ba, re, ba2, re2, kl, er, inp, g1)
    WHERE EXISTS (SELECT 1 FROM go)),
ch AS (
    INSERT INTO config_change(reading, controller, serial, seen, since, circuit, field, control,
                              old_value, new_value)
    SELECT (SELECT id FROM rid), :controller, :serial, :started::timestamptz,
           NULLIF(:since, '')::timestamptz, c, fi, NULLIF(co, ''), ov, nv
    FROM unnest(:c_circuit::int[], :c_field::text[], :c_control::text[], :c_old::text[],
                :c_new::text[]) AS u(c, fi, co, ov, nv)
    WHERE EXISTS (SELECT 1 FROM go)),
c AS (
    INSERT INTO controller(name, serial, address, soft_ver, circuits, last_ok, last_error,
                           arch_serial, arch_circuits, arch_pos, arch_anchor, arch_clock,
                           arch_events, last_attempt, last_result, last_round, last_reading,
                           clock_offset, image, image_at, last_archive, last_archive_attempt)
    SELECT :controller, :serial, :address, :soft_ver, :circuits, :finished::timestamptz, NULL,
           :arch_serial::bigint, :arch_circuits::int, :arch_pos::bigint, :arch_anchor::bigint,
           :arch_clock::timestamp, :arch_events::bigint, :started::timestamptz, true,
           :round::bigint, (SELECT id FROM rid), :clock_offset::integer, :image,
           :started::timestamptz,
           CASE WHEN :archive::boolean THEN :started::timestamptz END,
           CASE WHEN :archive_asked::boolean THEN :started::timestamptz END
    WHERE EXISTS (SELECT 1 FROM go)
    ON CONFLICT(name) DO UPDATE SET serial = :serial, address = :address, soft_ver = :soft_ver,
        circuits = :circuits, last_ok = :finished::timestamptz, last_error = NULL,
        last_attempt = :started::timestamptz, last_result = true, last_round = :round::bigint,
        last_reading = (SELECT id FROM rid), clock_offset = :clock_offset::integer,
        image = :image, image_at = :started::timestamptz,
        last_archive = CASE WHEN :archive::boolean THEN :started::timestamptz
                            ELSE controller.last_archive END,
        last_archive_attempt = CASE WHEN :archive_asked::boolean THEN :started::timestamptz
                                    ELSE controller.last_archive_attempt END,
        arch_serial = CASE WHEN :archive THEN :arch_serial::bigint ELSE controller.arch_serial END,
        arch_circuits = CASE WHEN :archive THEN :arch_circuits::int
                             ELSE controller.arch_circuits END,
        arch_pos = CASE WHEN :archive THEN :arch_pos::bigint ELSE controller.arch_pos END,
        arch_anchor = CASE WHEN :archive THEN :arch_anchor::bigint ELSE controller.arch_anchor END,
        arch_clock = CASE WHEN :archive THEN :arch_clock::timestamp ELSE controller.arch_clock END,
        arch_events = CASE WHEN :archive THEN :arch_events::bigint ELSE controller.arch_events END)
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
    p.Optional("arch_clock", st->clock.empty() ? std::nullopt : std::optional(st->clock));
    // Kept as a signed 64-bit number: the digest's top bit becomes the sign.
    p.Optional("arch_events",
               st->eventLog
                   ? std::optional(std::to_string(static_cast<std::int64_t>(*st->eventLog)))
                   : std::nullopt);
}

// A text of an array literal that may be NULL (an empty text).
void TextOrNull(Columns& c, std::size_t i, const std::string& v) {
    if (v.empty())
        c.Raw(i, "NULL");
    else
        c.Text(i, v);
}

void AddRows(pg::Params& p, const Reading& r) {
    Columns values(14);
    for (const CircuitValues& v : r.values) {
        values.Raw(0, std::to_string(v.circuit));
        std::size_t column = 1;
        for (const auto* t :
             {&v.t11, &v.t2, &v.tk, &v.tn, &v.t21, &v.base, &v.real, &v.base2, &v.real2})
            values.Raw(column++, Real(*t));
        for (const int n : {v.klap, v.errors, v.inputs, v.g1})
            values.Raw(column++, std::to_string(n));
    }
    AddColumns(p,
               {"v_circuit", "v_t11", "v_t2", "v_tk", "v_tn", "v_t21", "v_base", "v_real",
                "v_base2", "v_real2", "v_klap", "v_errors", "v_inputs", "v_g1"},
               std::move(values));
    Columns records(11);
    for (const ArchiveRow& a : r.records) {
        records.Raw(0, std::to_string(a.circuit));
        records.Text(1, a.time);
        TextOrNull(records, 2, a.timeUtc);
        std::size_t column = 3;
        for (const std::optional<double>* v : {&a.t11, &a.t2, &a.tk, &a.tn, &a.real, &a.base})
            records.Raw(column++, Real(*v));
        records.Raw(9, std::to_string(a.klap));
        records.Raw(10, std::to_string(a.errors));
    }
    AddColumns(p,
               {"r_circuit", "r_time", "r_time_utc", "r_t11", "r_t2", "r_tk", "r_tn", "r_real",
                "r_base", "r_klap", "r_errors"},
               std::move(records));
    Columns events(7);
    for (const EventRow& e : r.events) {
        events.Text(0, e.time);
        TextOrNull(events, 1, e.timeUtc);
        events.Raw(2, std::to_string(e.param));
        events.Raw(3, std::to_string(e.circuit));
        events.Text(4, e.name);
        events.Raw(5, std::to_string(e.newValue));
        events.Raw(6, std::to_string(e.oldValue));
    }
    AddColumns(p, {"e_time", "e_time_utc", "e_param", "e_circuit", "e_name", "e_new", "e_old"},
               std::move(events));
    Columns changes(5);
    for (const ConfigChange& c : r.changes) {
        changes.Raw(0, std::to_string(c.circuit));
        changes.Text(1, c.field);
        changes.Text(2, c.control);
        changes.Text(3, c.oldText);
        changes.Text(4, c.newText);
    }
    AddColumns(p, {"c_circuit", "c_field", "c_control", "c_old", "c_new"}, std::move(changes));
}

std::optional<std::string> RoundParam(std::int64_t round) {
    if (round <= 0) return std::nullopt;
    return std::to_string(round);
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
    p.Optional("round", RoundParam(r.round));
    p.Text("archive_asked", r.archiveAsked ? "true" : "false");
    p.Optional("clock", r.clock.empty() ? std::nullopt : std::optional(r.clock));
    p.Optional("clock_offset",
               r.clockOffset ? std::optional(std::to_string(*r.clockOffset)) : std::nullopt);
    p.Text("changes_new", std::to_string(r.changes.size()));
    p.Text("since", r.changesSince);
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
    if (!params.Numbered(kSaveReading, sql, error)) return error = shown_ + ": " + error, false;
    Result r = pg::Prepare(conn_.get(), kSaveReadingName, sql.c_str(), params.Count());
    if (!Ok(r)) return error = Error(shown_ + ": cannot prepare the statement of a reading"), false;
    prepared_ = true;
    return true;
}

void PgStore::Remember(const Reading& r) {
    if (!statesLoaded_) return;
    ControllerMemory& m = memory_[r.controller];
    const auto started = UtcTextSeconds(r.started);
    m.last.attempt = started;
    if (r.archiveAsked) m.last.archiveAttempt = started;
    if (!r.ok) return;
    if (r.archiveState) {
        m.archive = r.archiveState;
        m.last.archiveRead = started;
    }
    m.image = r.image;
    m.imageAt = r.started;
}

bool PgStore::SaveReading(const Reading& r, SaveCounts& counts, std::string& error) {
    counts = {};
    const pg::Params params = SaveParams(r);
    if (!Connected(error) || !Prepared(params, error)) return false;
    Result res = params.ExecPrepared(conn_.get(), kSaveReadingName);
    if (!Ok(res) || PQntuples(res.get()) != 1)
        return error = Error(shown_ + ": cannot store a reading"), false;
    if (std::string(PQgetvalue(res.get(), 0, 3)) != "t")
        return error = LostLease(r.controller), false;
    if (PQgetisnull(res.get(), 0, 0)) return error = shown_ + ": cannot store a reading", false;
    counts.readingId = std::atoll(PQgetvalue(res.get(), 0, 0));
    counts.recordsNew = std::atoi(PQgetvalue(res.get(), 0, 1));
    counts.eventsNew = std::atoi(PQgetvalue(res.get(), 0, 2));
    Remember(r);
    return true;
}

bool PgStore::SaveFailure(const Reading& r, std::string& error) {
    if (!Connected(error)) return false;
    if (!Exec("BEGIN", error)) return false;
    auto fail = [&](const std::string& e) {
        pg::Exec(conn_.get(), "ROLLBACK");  // nothing of the failure stays
        error = e;
        return false;
    };
    const std::string round = r.round > 0 ? std::to_string(r.round) : std::string();
    Result ins = Run(conn_.get(),
                     "INSERT INTO reading(controller, started, finished, ok, status, error,"
                     " archive_blocks, line_bytes, round, archive)"
                     " VALUES($1,$2,$3,false,$4,NULLIF($5,''),$6,$7,NULLIF($8,'')::bigint,$9)"
                     " RETURNING id",
                     {r.controller, r.started, r.finished, std::to_string(ToCell(r.status)),
                      r.error, std::to_string(r.archiveBlocks), std::to_string(r.lineBytes), round,
                      r.archiveAsked ? "true" : "false"});
    if (!Ok(ins) || PQntuples(ins.get()) != 1)
        return fail(Error(shown_ + ": cannot store a reading"));
    const std::int64_t id = std::atoll(PQgetvalue(ins.get(), 0, 0));
    const std::string lastError =
        r.error.empty() ? "status " + std::to_string(ToCell(r.status)) : r.error;
    Result u = Run(conn_.get(),
                   "INSERT INTO controller(name, address, last_error, last_failure,"
                   " last_failure_at, last_attempt, last_result, last_round, last_archive_attempt)"
                   " VALUES($1,$2,$3,$3,$4,$4,false,NULLIF($5,'')::bigint,"
                   " CASE WHEN $6::boolean THEN $4::timestamptz END)"
                   " ON CONFLICT(name) DO UPDATE SET address=$2, last_error=$3, last_failure=$3,"
                   " last_failure_at=$4, last_attempt=$4, last_result=false,"
                   " last_round=NULLIF($5,'')::bigint, last_archive_attempt=CASE WHEN $6::boolean"
                   " THEN $4::timestamptz ELSE controller.last_archive_attempt END",
                   {r.controller, std::to_string(r.address), lastError, r.started, round,
                    r.archiveAsked ? "true" : "false"});
    if (!Ok(u)) return fail(Error(shown_ + ": cannot store the controller"));
    // A cancelled reading (a stop) hands the controller back to the other pollers.
    if (!Fence(r.controller, id, r.status != LinkStatus::Cancelled, error)) return fail(error);
    if (!Exec("COMMIT", error)) return fail(error);
    Remember(r);
    return true;
}

bool PgStore::BeginRound(const std::string& poller, const std::string& startedUtc, std::int64_t& id,
                         std::string& error) {
    statesLoaded_ = false;  // a new round: what is due is read afresh
    if (!Connected(error)) return false;
    Result r = Run(conn_.get(), "INSERT INTO round(poller, started) VALUES($1, $2) RETURNING id",
                   {poller, startedUtc});
    if (!Ok(r) || PQntuples(r.get()) != 1)
        return error = Error(shown_ + ": cannot store a round"), false;
    id = std::atoll(PQgetvalue(r.get(), 0, 0));
    return true;
}

bool PgStore::EndRound(std::int64_t id, const std::string& finishedUtc, int controllers, int ok,
                       int failed, std::string& error) {
    if (!Connected(error)) return false;
    Result r = Run(conn_.get(),
                   "UPDATE round SET finished = $2, controllers = $3, ok = $4, failed = $5"
                   " WHERE id = $1",
                   {std::to_string(id), finishedUtc, std::to_string(controllers),
                    std::to_string(ok), std::to_string(failed)});
    if (!Ok(r)) return error = Error(shown_ + ": cannot store a round"), false;
    return true;
}

namespace {

// The statements of the retention, by what they remove: $1 the cutoff, $2 the batch. Rows that
// another poller's batch holds are skipped, so that pollers pruning at once never wait for each
// other.
// The oldest images first, up to the newest reading older than the cutoff.
constexpr const char* kPruneImages =
    "DELETE FROM reading_image WHERE reading IN (SELECT i.reading FROM reading_image i"
    " JOIN reading r ON r.id = i.reading WHERE i.reading <= (SELECT id FROM reading"
    " WHERE started < $1 ORDER BY started DESC LIMIT 1) AND r.started < $1"
    " ORDER BY i.reading LIMIT $2 FOR UPDATE OF i SKIP LOCKED)";
// A batch of readings, their images and values with them; records, events and changes outlive
// them without it. Each controller's last good reading stays: the views and the next reading
// refer to it.
constexpr const char* kPruneReadings =
    "WITH b AS (SELECT id FROM reading WHERE started < $1"
    " AND id NOT IN (SELECT last_reading FROM controller WHERE last_reading IS NOT NULL)"
    " ORDER BY started LIMIT $2 FOR UPDATE SKIP LOCKED),"
    " i AS (DELETE FROM reading_image WHERE reading IN (SELECT id FROM b)),"
    " v AS (DELETE FROM circuit_value WHERE reading IN (SELECT id FROM b)),"
    " a AS (UPDATE archive_record SET reading = NULL WHERE reading IN (SELECT id FROM b)),"
    " e AS (UPDATE event SET reading = NULL WHERE reading IN (SELECT id FROM b)),"
    " c AS (UPDATE config_change SET reading = NULL WHERE reading IN (SELECT id FROM b))"
    " DELETE FROM reading WHERE id IN (SELECT id FROM b)";
constexpr const char* kPruneRounds =
    "DELETE FROM round WHERE id IN (SELECT id FROM round o WHERE started < $1"
    " AND NOT EXISTS (SELECT 1 FROM reading WHERE reading.round = o.id)"
    " AND id NOT IN (SELECT last_round FROM controller WHERE last_round IS NOT NULL)"
    " ORDER BY started LIMIT $2 FOR UPDATE SKIP LOCKED)";
// Through each table's index of controller and time; $3 the cutoff as the controller's clock
// writes it, for what has no UTC time.
constexpr const char* kPruneRecords =
    "DELETE FROM archive_record WHERE ctid = ANY(ARRAY(SELECT ctid FROM archive_record"
    " WHERE controller IN (SELECT name FROM controller) AND (time_utc < $1 OR (time_utc IS NULL"
    " AND time < $3::timestamp)) LIMIT $2 FOR UPDATE SKIP LOCKED))";
constexpr const char* kPruneEvents =
    "DELETE FROM event WHERE ctid = ANY(ARRAY(SELECT ctid FROM event"
    " WHERE controller IN (SELECT name FROM controller) AND (time_utc < $1 OR (time_utc IS NULL"
    " AND time < $3::timestamp)) LIMIT $2 FOR UPDATE SKIP LOCKED))";
constexpr const char* kPruneChanges =
    "DELETE FROM config_change WHERE id IN (SELECT id FROM config_change"
    " WHERE controller IN (SELECT name FROM controller) AND seen < $1"
    " LIMIT $2 FOR UPDATE SKIP LOCKED)";

}  // namespace

bool PgStore::Prune(PruneWhat what, const std::string& cutoffUtc, int limit, int& removed,
                    std::string& error) {
    removed = 0;
    if (!Connected(error)) return false;
    std::string clock = cutoffUtc;  // as the controller's clock writes it
    if (clock.size() == 20) {
        clock[10] = ' ';
        clock.pop_back();
    }
    // `clockToo`: the statement takes the cutoff as the controller's clock as $3.
    const auto run = [&](const char* sql, bool clockToo) {
        std::vector<std::string> params{cutoffUtc, std::to_string(limit - removed)};
        if (clockToo) params.push_back(clock);
        Result r = Run(conn_.get(), sql, params);
        if (!Ok(r)) return error = Error(shown_ + ": cannot prune"), false;
        removed += Affected(r);
        return true;
    };
    if (!Exec("BEGIN", error)) return false;
    bool done = true;
    switch (what) {
        case PruneWhat::Images:
            done = run(kPruneImages, false);
            break;
        case PruneWhat::Readings:
            done = run(kPruneReadings, false);
            break;
        case PruneWhat::Rounds:
            done = run(kPruneRounds, false);
            break;
        case PruneWhat::Archive:
            done = run(kPruneRecords, true);
            if (done && removed < limit) done = run(kPruneEvents, true);
            if (done && removed < limit) done = run(kPruneChanges, false);
            break;
    }
    if (!done || !Exec("COMMIT", error)) {
        pg::Exec(conn_.get(), "ROLLBACK");  // the batch leaves nothing half done
        removed = 0;
        return false;
    }
    return true;
}

bool PgStore::ReadArchive(const std::string& controller, const std::string& fromUtc,
                          const std::string& toUtc, bool withEvents, ArchiveExport& out,
                          bool& known, std::string& error) {
    known = false;
    if (!Connected(error)) return false;
    out.controller = controller;
    out.fromUtc = fromUtc;
    out.toUtc = toUtc;
    out.withEvents = withEvents;
    // One snapshot for the three queries.
    if (!Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", error)) return false;
    const auto fail = [&](const std::string& what) {
        pg::Exec(conn_.get(), "ROLLBACK");
        error = Error(shown_ + ": " + what);
        return false;
    };
    Result c = Run(conn_.get(), "SELECT serial FROM controller WHERE name = $1", {controller});
    if (!Ok(c)) return fail("cannot read the controller");
    known = PQntuples(c.get()) == 1;
    if (known && !PQgetisnull(c.get(), 0, 0)) out.serial = std::atoll(PQgetvalue(c.get(), 0, 0));
    const std::string records = "SELECT " + pg::ArchiveRowColumns() +
                                " FROM archive_record"
                                " WHERE controller = $1 AND time_utc >= $2 AND time_utc < $3"
                                " ORDER BY time_utc, circuit";
    Result rec = Run(conn_.get(), records.c_str(), {controller, fromUtc, toUtc});
    if (!Ok(rec)) return fail("cannot read the records");
    for (int i = 0; i < PQntuples(rec.get()); ++i)
        out.records.push_back(pg::ArchiveRowAt(rec, i));
    if (withEvents) {
        const std::string events = "SELECT circuit, " + pg::ClockTextOf("time") + ", " +
                                   pg::UtcTextOf("time_utc") +
                                   ", param, name, new_value, old_value FROM event"
                                   " WHERE controller = $1 AND time_utc >= $2 AND time_utc < $3"
                                   " ORDER BY time_utc, ctid";
        Result ev = Run(conn_.get(), events.c_str(), {controller, fromUtc, toUtc});
        if (!Ok(ev)) return fail("cannot read the events");
        for (int i = 0; i < PQntuples(ev.get()); ++i) {
            EventRow e;
            e.circuit = std::atoi(PQgetvalue(ev.get(), i, 0));
            e.time = PQgetvalue(ev.get(), i, 1);
            e.timeUtc = PQgetvalue(ev.get(), i, 2);
            e.param = std::atoi(PQgetvalue(ev.get(), i, 3));
            e.name = PQgetvalue(ev.get(), i, 4);
            e.newValue = std::atoi(PQgetvalue(ev.get(), i, 5));
            e.oldValue = std::atoi(PQgetvalue(ev.get(), i, 6));
            out.events.push_back(std::move(e));
        }
    }
    return Exec("COMMIT", error) || fail("cannot end the read");
}

}  // namespace vir05::poll
