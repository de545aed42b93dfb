#include "poll/store_sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "model/vocab.h"
#include "poll/server_wait.h"
#include "poll/sqlite_util.h"

namespace vir05::poll {

namespace {

using sqlite::BindText;
using sqlite::ColumnReal;
using sqlite::ColumnText;

// Step 3, before the readings' images are read: rounds, the images in a table of their own (two
// to a page, where a reading row with its image took a page of its own), typed readings,
// circuit values. No table refers to another by a foreign key: a reading's image and circuit
// values, the records, events and changes that name it, the controller's last reading and the
// round of a reading are kept right by the store itself, and the retention removes a reading's
// image and values and clears the others with one statement each per batch (a key's check for
// every row took the most of a batch's time).
constexpr const char* kStep3Tables = R"sql(
CREATE TABLE round(
    id INTEGER PRIMARY KEY,
    poller TEXT NOT NULL,
    started TEXT NOT NULL,
    finished TEXT,
    controllers INTEGER,
    ok INTEGER,
    failed INTEGER
);
CREATE INDEX round_by_time ON round(started);
CREATE TABLE reading_image(
    reading INTEGER PRIMARY KEY,
    image BLOB NOT NULL
);
INSERT INTO reading_image SELECT id, image FROM reading WHERE image IS NOT NULL;
ALTER TABLE reading DROP COLUMN image;
ALTER TABLE reading ADD COLUMN round INTEGER;
ALTER TABLE reading ADD COLUMN archive INTEGER NOT NULL DEFAULT 0;
ALTER TABLE reading ADD COLUMN clock TEXT;
ALTER TABLE reading ADD COLUMN clock_offset INTEGER;
ALTER TABLE reading ADD COLUMN changes_new INTEGER;
UPDATE reading SET archive = archive_blocks > 0;
CREATE INDEX reading_by_round ON reading(round);
CREATE INDEX reading_by_time ON reading(started);
CREATE TABLE circuit_value(
    reading INTEGER NOT NULL,
    circuit INTEGER NOT NULL,
    t11 REAL, t2 REAL, tk REAL, tn REAL, t21 REAL,
    base REAL, real REAL, base2 REAL, real2 REAL,
    klap INTEGER NOT NULL,
    errors INTEGER NOT NULL,
    inputs INTEGER NOT NULL,
    g1 INTEGER NOT NULL,
    PRIMARY KEY(reading, circuit)
) WITHOUT ROWID;
CREATE TABLE error_text(bit INTEGER PRIMARY KEY, text TEXT NOT NULL);
)sql";

// Step 3, after: records and events in UTC by their readings' clock offsets (the tables are
// built anew without the foreign key to the reading that kept readings from being removed: the
// retention clears the reference itself, Store::Prune), configuration changes, the
// controller's memory, and the views.
constexpr const char* kStep3Rest = R"sql(
CREATE TABLE archive_record_3(
    serial INTEGER NOT NULL,
    circuit INTEGER NOT NULL,
    time TEXT NOT NULL,
    time_utc TEXT,
    controller TEXT,
    t11 REAL, t2 REAL, tk REAL, tn REAL, real REAL, base REAL,
    klap INTEGER,
    errors INTEGER,
    reading INTEGER,
    PRIMARY KEY(serial, circuit, time)
) WITHOUT ROWID;
INSERT INTO archive_record_3
SELECT a.serial, a.circuit, a.time,
       strftime('%Y-%m-%dT%H:%M:%SZ', a.time, printf('%+d seconds', -r.clock_offset)),
       r.controller, a.t11, a.t2, a.tk, a.tn, a.real, a.base, a.klap, a.errors, a.reading
FROM archive_record a LEFT JOIN reading r ON r.id = a.reading;
DROP TABLE archive_record;
ALTER TABLE archive_record_3 RENAME TO archive_record;
CREATE INDEX archive_record_by_controller ON archive_record(controller, time_utc);
CREATE INDEX archive_record_by_reading ON archive_record(reading) WHERE reading IS NOT NULL;
CREATE TABLE event_3(
    serial INTEGER NOT NULL,
    time TEXT NOT NULL,
    time_utc TEXT,
    controller TEXT,
    param INTEGER NOT NULL,
    circuit INTEGER NOT NULL,
    name TEXT,
    new_value INTEGER NOT NULL,
    old_value INTEGER NOT NULL,
    reading INTEGER,
    UNIQUE(serial, time, param, circuit, new_value, old_value)
);
INSERT INTO event_3
SELECT e.serial, e.time,
       strftime('%Y-%m-%dT%H:%M:%SZ', e.time, printf('%+d seconds', -r.clock_offset)),
       r.controller, e.param, e.circuit, e.name, e.new_value, e.old_value, e.reading
FROM event e LEFT JOIN reading r ON r.id = e.reading;
DROP TABLE event;
ALTER TABLE event_3 RENAME TO event;
CREATE INDEX event_by_controller ON event(controller, time_utc);
CREATE INDEX event_by_reading ON event(reading) WHERE reading IS NOT NULL;
DROP TABLE current_value;
CREATE TABLE config_change(
    id INTEGER PRIMARY KEY,
    reading INTEGER,
    controller TEXT NOT NULL,
    serial INTEGER,
    seen TEXT NOT NULL,
    since TEXT,
    circuit INTEGER NOT NULL,
    field TEXT NOT NULL,
    control TEXT,
    old_value TEXT,
    new_value TEXT
);
CREATE INDEX config_change_by_controller ON config_change(controller, seen);
CREATE INDEX config_change_by_reading ON config_change(reading) WHERE reading IS NOT NULL;
ALTER TABLE controller ADD COLUMN last_attempt TEXT;
ALTER TABLE controller ADD COLUMN last_result INTEGER;
ALTER TABLE controller ADD COLUMN last_failure TEXT;
ALTER TABLE controller ADD COLUMN last_failure_at TEXT;
ALTER TABLE controller ADD COLUMN last_round INTEGER;
ALTER TABLE controller ADD COLUMN last_reading INTEGER;
ALTER TABLE controller ADD COLUMN clock_offset INTEGER;
ALTER TABLE controller ADD COLUMN last_archive TEXT;
ALTER TABLE controller ADD COLUMN last_archive_attempt TEXT;
ALTER TABLE controller ADD COLUMN image BLOB;
ALTER TABLE controller ADD COLUMN image_at TEXT;
UPDATE controller SET
    last_attempt = (SELECT max(started) FROM reading r WHERE r.controller = controller.name),
    last_reading = (SELECT max(id) FROM reading r WHERE r.controller = controller.name AND r.ok),
    last_failure_at =
        (SELECT max(started) FROM reading r WHERE r.controller = controller.name AND NOT r.ok),
    last_archive = (SELECT max(started) FROM reading r
                    WHERE r.controller = controller.name AND r.ok AND r.archive),
    last_archive_attempt =
        (SELECT max(started) FROM reading r WHERE r.controller = controller.name AND r.archive);
UPDATE controller SET
    last_result = (SELECT ok FROM reading r WHERE r.controller = controller.name
                   ORDER BY started DESC, id DESC LIMIT 1),
    last_failure = (SELECT error FROM reading r WHERE r.controller = controller.name
                    AND NOT r.ok ORDER BY started DESC, id DESC LIMIT 1),
    clock_offset = (SELECT clock_offset FROM reading r WHERE r.id = controller.last_reading),
    image = (SELECT image FROM reading_image i WHERE i.reading = controller.last_reading),
    image_at = (SELECT started FROM reading r WHERE r.id = controller.last_reading);
CREATE INDEX controller_by_last_reading ON controller(last_reading);
CREATE VIEW latest_value AS
SELECT c.name AS controller, r.serial AS serial, v.circuit AS circuit, r.started AS time,
       r.clock AS time_controller, v.t11 AS t11, v.t2 AS t2, v.tk AS tk, v.tn AS tn,
       v.t21 AS t21, v.base AS set_point, v.real AS actual, v.base2 AS set_point2,
       v.real2 AS actual2, v.klap AS valve, v.errors AS errors,
       (SELECT group_concat(text, '; ') FROM
           (SELECT text FROM error_text WHERE (v.errors >> bit) & 1 ORDER BY bit)) AS error_texts,
       (v.inputs >> 4) & 1 AS pump1, (v.inputs >> 5) & 1 AS pump2,
       (v.inputs >> 6) & 1 AS pump3, (v.inputs >> 7) & 1 AS pump4
FROM controller c JOIN reading r ON r.id = c.last_reading JOIN circuit_value v ON v.reading = r.id;
CREATE VIEW controller_status AS
SELECT name AS controller, serial, last_result AS ok, last_attempt, last_ok AS last_success,
       last_error AS error, last_failure, last_failure_at, last_round, clock_offset,
       last_archive
FROM controller;
CREATE VIEW archive AS
SELECT controller, serial, circuit, time_utc, time AS time_controller, t11, t2, tk, tn,
       base AS set_point, real AS actual, klap AS valve, errors
FROM archive_record;
)sql";

using StatementOf = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

StatementOf PrepareOne(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    return StatementOf(s, &sqlite3_finalize);
}

// A real that may be NULL.
void BindOptionalReal(sqlite3_stmt* s, int i, const std::optional<double>& v) {
    if (v)
        sqlite3_bind_double(s, i, *v);
    else
        sqlite3_bind_null(s, i);
}

// Step 3's part in C++, with the poller's own decoding: every good reading's clock, its offset
// to UTC (taken at the reading's start) and its circuit values from its image; the texts of the
// error bits.
bool FillFromImages(sqlite3* db, std::string& error) {
    const StatementOf select =
        PrepareOne(db,
                   "SELECT r.id, r.started, i.image FROM reading r JOIN reading_image i ON"
                   " i.reading = r.id WHERE r.ok AND length(i.image) = 1955");
    const StatementOf clock =
        PrepareOne(db, "UPDATE reading SET clock = ?, clock_offset = ? WHERE id = ?");
    const StatementOf value = PrepareOne(
        db,
        "INSERT INTO circuit_value(reading, circuit, t11, t2, tk, tn, t21, base, real, base2,"
        " real2, klap, errors, inputs, g1) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const StatementOf text = PrepareOne(db, "INSERT INTO error_text(bit, text) VALUES(?, ?)");
    if (!select || !clock || !value || !text) return error = sqlite3_errmsg(db), false;
    for (int bit = 0; bit < kErrorBits; ++bit) {
        sqlite3_bind_int(text.get(), 1, bit);
        const std::string_view t = kErrorTexts[static_cast<std::size_t>(bit)];
        sqlite3_bind_text(text.get(), 2, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(text.get()) != SQLITE_DONE) return error = sqlite3_errmsg(db), false;
        sqlite3_reset(text.get());
    }
    int rc = 0;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        const sqlite3_int64 id = sqlite3_column_int64(select.get(), 0);
        const char* started = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
        const auto* image = static_cast<const std::uint8_t*>(sqlite3_column_blob(select.get(), 2));
        const std::string clockText = ClockText(image);
        const auto startedAt = UtcTextSeconds(started ? started : "");
        const auto offset = startedAt ? ClockOffset(image, *startedAt) : std::nullopt;
        if (!clockText.empty())
            sqlite3_bind_text(clock.get(), 1, clockText.c_str(), -1, SQLITE_TRANSIENT);
        if (offset) sqlite3_bind_int64(clock.get(), 2, *offset);
        sqlite3_bind_int64(clock.get(), 3, id);
        const int updated = sqlite3_step(clock.get());
        sqlite3_reset(clock.get());
        sqlite3_clear_bindings(clock.get());
        if (updated != SQLITE_DONE) return error = sqlite3_errmsg(db), false;
        for (const CircuitValues& v : CircuitValuesOf(image)) {
            sqlite3_stmt* s = value.get();
            sqlite3_bind_int64(s, 1, id);
            sqlite3_bind_int(s, 2, v.circuit);
            int i = 3;
            for (const auto* t :
                 {&v.t11, &v.t2, &v.tk, &v.tn, &v.t21, &v.base, &v.real, &v.base2, &v.real2})
                BindOptionalReal(s, i++, *t);
            for (const int n : {v.klap, v.errors, v.inputs, v.g1})
                sqlite3_bind_int(s, i++, n);
            const int inserted = sqlite3_step(s);
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            if (inserted != SQLITE_DONE) return error = sqlite3_errmsg(db), false;
        }
    }
    if (rc != SQLITE_DONE) return error = sqlite3_errmsg(db), false;
    return true;
}

// The schema as numbered steps: step N takes a database from version N - 1 to N in one
// transaction, and a new database takes them all. A released step is never changed; a change
// of the schema is a new step at the end. A step may have a part in C++ (`fill`, run after `sql`)
// and more SQL after that.
struct SchemaStep {
    const char* sql;
    bool (*fill)(sqlite3* db, std::string& error) = nullptr;
    const char* sqlAfter = nullptr;
};

constexpr SchemaStep kSchemaSteps[] = {
    // 1: the readings, their current values, the archive records and events, the controllers
    // with the state of their last archive read.
    {R"sql(
CREATE TABLE controller(
    name TEXT PRIMARY KEY,
    serial INTEGER,
    address INTEGER,
    soft_ver REAL,
    circuits INTEGER,
    last_ok TEXT,
    last_error TEXT,
    arch_serial INTEGER,
    arch_circuits INTEGER,
    arch_pos INTEGER,
    arch_anchor INTEGER,
    arch_clock TEXT
);
CREATE TABLE reading(
    id INTEGER PRIMARY KEY,
    controller TEXT NOT NULL,
    started TEXT NOT NULL,
    finished TEXT NOT NULL,
    ok INTEGER NOT NULL,
    status INTEGER NOT NULL,
    error TEXT,
    archive_blocks INTEGER NOT NULL,
    line_bytes INTEGER NOT NULL,
    image BLOB,
    serial INTEGER,
    records_new INTEGER,
    events_new INTEGER
);
CREATE INDEX reading_by_controller ON reading(controller, started);
CREATE TABLE current_value(
    reading INTEGER NOT NULL REFERENCES reading(id),
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY(reading, key)
) WITHOUT ROWID;
CREATE TABLE archive_record(
    serial INTEGER NOT NULL,
    circuit INTEGER NOT NULL,
    time TEXT NOT NULL,
    t11 REAL, t2 REAL, tk REAL, tn REAL, real REAL, base REAL,
    klap INTEGER,
    errors INTEGER,
    reading INTEGER REFERENCES reading(id),
    PRIMARY KEY(serial, circuit, time)
) WITHOUT ROWID;
CREATE TABLE event(
    serial INTEGER NOT NULL,
    time TEXT NOT NULL,
    param INTEGER NOT NULL,
    circuit INTEGER NOT NULL,
    name TEXT,
    new_value INTEGER NOT NULL,
    old_value INTEGER NOT NULL,
    reading INTEGER REFERENCES reading(id),
    UNIQUE(serial, time, param, circuit, new_value, old_value)
);
)sql"},
    // 2: the event log's digest with the archive state.
    {"ALTER TABLE controller ADD COLUMN arch_events INTEGER;"},
    // 3: rounds; readings with their round, clock and its offset to UTC; circuit values in
    // place of the key/value current values; records and events with UTC and the controller's
    // name; configuration changes; what the schedules need of each controller; the views.
    {kStep3Tables, FillFromImages, kStep3Rest},
};
static_assert(std::size(kSchemaSteps) == kSqliteSchemaVersion,
              "kSqliteSchemaVersion is the number of the last schema step");

// Ends a statement's run whatever happens, so that the next use starts clean.
struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

// A text that is empty stands for NULL.
struct OrNull {
    const std::string& text;
};

// One parameter by its type: whole numbers, reals, texts, bytes; nullopt as NULL.
void BindOne(sqlite3_stmt* s, int i, int v) {
    sqlite3_bind_int(s, i, v);
}
void BindOne(sqlite3_stmt* s, int i, bool v) {
    sqlite3_bind_int(s, i, v ? 1 : 0);
}
void BindOne(sqlite3_stmt* s, int i, std::int64_t v) {
    sqlite3_bind_int64(s, i, v);
}
void BindOne(sqlite3_stmt* s, int i, double v) {
    sqlite3_bind_double(s, i, v);
}
void BindOne(sqlite3_stmt* s, int i, const std::string& v) {
    BindText(s, i, v);
}
void BindOne(sqlite3_stmt* s, int i, OrNull v) {
    if (v.text.empty())
        sqlite3_bind_null(s, i);
    else
        BindText(s, i, v.text);
}
void BindOne(sqlite3_stmt* s, int i, const std::vector<std::uint8_t>& v) {
    if (v.empty())
        sqlite3_bind_null(s, i);
    else
        sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
template <typename T>
void BindOne(sqlite3_stmt* s, int i, const std::optional<T>& v) {
    if (v)
        BindOne(s, i, *v);
    else
        sqlite3_bind_null(s, i);
}

// Why SQLite could not open a database, where the folder says it: "unable to open database file"
// alone does not tell a missing folder from one the poller may not write.
std::string FolderNote(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK) == 0) return {};
    return " (the folder " + folder + ": " + std::strerror(errno) + ")";
}

// Another connection holds the database's write lock (another poller's reading, the retention's
// batch, a reader): wait for it a millisecond at a time, 30 s at most, and not past a stop's
// limit (poll/server_wait.h). SQLite's own handler backs off to 100 ms sleeps and so may wait
// through several short transactions of the other before it gets its turn. `tries` counts from
// 0 for each wait.
int WaitForLock(void*, int tries) {
    thread_local SteadyClock::time_point since;
    const auto now = SteadyClock::now();
    if (tries == 0) since = now;
    if (now - since >= std::chrono::seconds(30) || ServerWaitsCut()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

// The file as it lies on the disk starts as every SQLite database does (or is empty, a database
// to be made). SQLite itself may read page 1 from its WAL; this reads the file.
bool HeaderIsSqlite(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    if (!in || !in.read(header, sizeof header)) return !in.bad() && in.gcount() == 0;
    return std::memcmp(header, "SQLite format 3", sizeof header) == 0;
}

std::string NotWritable(const std::string& path, const std::string& why) {
    return path + ": cannot be written, so no reading could be stored (" + why + ")";
}

// The database and the files SQLite keeps beside it must be regular files where they exist:
// SQLite would wait without end on a FIFO and cannot keep anything in a device.
bool RegularOrMissing(const std::string& path, std::string& error) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string name = path + suffix;
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0) continue;  // missing: SQLite creates it or says why
        if (!S_ISREG(st.st_mode)) {
            error = name + ": not a regular file (a directory, FIFO or device holds no database)";
            return false;
        }
    }
    return true;
}

// Binds `values` to the parameters 1, 2, ... of `s`, in order.
template <typename... Values>
void BindAll(sqlite3_stmt* s, const Values&... values) {
    int i = 0;
    (BindOne(s, ++i, values), ...);
}

std::optional<std::int64_t> Int64(const std::optional<std::uint32_t>& v) {
    if (!v) return std::nullopt;
    return *v;
}

// An event log's digest as SQLite keeps it: a signed 64-bit number (the top bit the sign).
std::optional<std::int64_t> Int64(const std::optional<std::uint64_t>& v) {
    if (!v) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

// Steps `s` through its rows, handing each to `take`; false when it ends in an error.
template <typename Take>
bool EachRow(sqlite3_stmt* s, Take take) {
    int rc = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        take(s);
    return rc == SQLITE_DONE;
}

std::optional<std::int64_t> ColumnSeconds(sqlite3_stmt* s, int i) {
    return UtcTextSeconds(ColumnText(s, i));
}

// The time of the controller's clock that lies `cutoffUtc` ("...T...Z") in the same text form,
// for records whose UTC time is unknown.
std::string ClockForm(const std::string& cutoffUtc) {
    std::string t = cutoffUtc;
    if (t.size() == 20) {
        t[10] = ' ';
        t.pop_back();
    }
    return t;
}

// The statements of the retention, by what they remove; ?1 the cutoff, ?2 the batch.
// The oldest images first, up to the newest reading older than the cutoff.
constexpr const char* kPruneImages =
    "DELETE FROM reading_image WHERE reading IN (SELECT i.reading FROM reading_image i"
    " JOIN reading r ON r.id = i.reading WHERE i.reading <= (SELECT id FROM reading"
    " WHERE started < ?1 ORDER BY started DESC LIMIT 1) AND r.started < ?1"
    " ORDER BY i.reading LIMIT ?2)";
// A batch of readings, their images and values with them; records, events and changes outlive
// them without it. Each controller's last good reading stays: the views and the next reading
// refer to it.
constexpr const char* kPruneReadings[] = {
    "CREATE TEMP TABLE IF NOT EXISTS prune_batch(id INTEGER PRIMARY KEY)",
    "DELETE FROM temp.prune_batch",
    "INSERT INTO temp.prune_batch SELECT id FROM reading WHERE started < ?1"
    " AND id NOT IN (SELECT last_reading FROM controller WHERE last_reading IS NOT NULL)"
    " ORDER BY started LIMIT ?2",
    "DELETE FROM reading_image WHERE reading IN temp.prune_batch",
    "DELETE FROM circuit_value WHERE reading IN temp.prune_batch",
    "UPDATE archive_record SET reading = NULL WHERE reading IN temp.prune_batch",
    "UPDATE event SET reading = NULL WHERE reading IN temp.prune_batch",
    "UPDATE config_change SET reading = NULL WHERE reading IN temp.prune_batch",
    "DELETE FROM reading WHERE id IN temp.prune_batch",
};
constexpr const char* kPruneRounds =
    "DELETE FROM round WHERE id IN (SELECT id FROM round WHERE started < ?1"
    " AND NOT EXISTS (SELECT 1 FROM reading WHERE reading.round = round.id)"
    " AND id NOT IN (SELECT last_round FROM controller WHERE last_round IS NOT NULL)"
    " ORDER BY started LIMIT ?2)";
// Per controller (?3), through its index; ?4 the cutoff as the controller's clock writes it,
// for what has no UTC time.
constexpr const char* kPruneRecords =
    "DELETE FROM archive_record WHERE (serial, circuit, time) IN (SELECT serial, circuit, time"
    " FROM archive_record WHERE controller = ?3 AND (time_utc < ?1 OR (time_utc IS NULL AND"
    " time < ?4)) LIMIT ?2)";
constexpr const char* kPruneEvents =
    "DELETE FROM event WHERE rowid IN (SELECT rowid FROM event WHERE controller = ?3 AND"
    " (time_utc < ?1 OR (time_utc IS NULL AND time < ?4)) LIMIT ?2)";
constexpr const char* kPruneChanges =
    "DELETE FROM config_change WHERE id IN (SELECT id FROM config_change WHERE controller = ?3"
    " AND seen < ?1 LIMIT ?2)";

}  // namespace

void SqliteStore::CloseDatabase::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

void SqliteStore::FinalizeStatement::operator()(sqlite3_stmt* s) const {
    sqlite3_finalize(s);
}

SqliteStore::SqliteStore(std::string path) : path_(std::move(path)) {}

SqliteStore::~SqliteStore() = default;

void SqliteStore::Close() {
    for (Statement* s : Statements())
        s->reset();
    db_.reset();
}

std::vector<SqliteStore::Statement*> SqliteStore::Statements() {
    return {&insertReading_, &insertImage_, &insertValue_,   &insertRecord_, &insertEvent_,
            &insertChange_,  &upsertOk_,    &upsertFailed_,  &updateCounts_, &selectMemory_,
            &beginRound_,    &endRound_,    &selectRecords_, &selectEvents_, &selectSerial_};
}

std::string SqliteStore::Error(const char* what) const {
    return path_ + ": " + what + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory");
}

bool SqliteStore::Exec(const char* sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = path_ + ": " + (message ? message : sqlite3_errmsg(db_.get()));
    sqlite3_free(message);
    return false;
}

bool SqliteStore::Prepare(Statement& stmt, const char* sql, std::string& error) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    stmt.reset(s);
    if (rc == SQLITE_OK) return true;
    error = Error("cannot prepare a statement");
    return false;
}

bool SqliteStore::ReadVersion(int& version, std::string& error) {
    Statement s;
    if (!Prepare(s, "PRAGMA user_version", error)) return false;
    if (sqlite3_step(s.get()) == SQLITE_ROW) version = sqlite3_column_int(s.get(), 0);
    return true;
}

bool SqliteStore::Open(std::string& error) {
    return OpenAt(kSqliteSchemaVersion, error);
}

bool SqliteStore::OpenAt(int version, std::string& error) {
    Close();
    if (!RegularOrMissing(path_, error)) return false;
    if (!HeaderIsSqlite(path_)) {
        error = path_ + ": file is not a database";
        return false;
    }
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(db);  // a failed open may still leave a handle: it is closed all the same
    if (rc != SQLITE_OK) {
        error = Error("cannot be opened") + FolderNote(path_);
        Close();
        return false;
    }
    sqlite3_busy_handler(db_.get(), &WaitForLock, nullptr);
    sqlite3_extended_result_codes(db_.get(), 1);
    // The first statement reads the file: a file that is not a database fails here.
    // WAL with synchronous NORMAL: a commit is atomic and survives the process being killed; only
    // the last commits before a power cut may be lost, never the database's consistency.
    const bool usable =
        Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;",
             error) &&
        Migrate(version, error) &&
        (version < kSqliteSchemaVersion || (PrepareAll(error) && TakesWrites(error)));
    if (!usable) {
        if (db_ && sqlite3_db_readonly(db_.get(), "main") == 1)
            error = NotWritable(path_, "read-only");
        Close();
        return false;
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }
    return true;
}

// A database that cannot take a write is found at the start, before any controller is read: a
// file or folder the poller may not write, a read-only file system. BEGIN IMMEDIATE takes the
// write lock (and makes the WAL files) without changing anything.
bool SqliteStore::TakesWrites(std::string& error) {
    if (sqlite3_db_readonly(db_.get(), "main") == 1) {
        error = NotWritable(path_, "read-only");
        return false;
    }
    if (Exec("BEGIN IMMEDIATE", error) && Exec("ROLLBACK", error)) return true;
    std::string ignored;
    Exec("ROLLBACK", ignored);
    error = NotWritable(path_, error);
    return false;
}

bool SqliteStore::StillTheFile(std::string& error) const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        error = path_ + ": the database file was removed while the poller had it open";
        return false;
    }
    if (st.st_dev != device_ || st.st_ino != inode_) {
        error = path_ + ": the database file was replaced while the poller had it open";
        return false;
    }
    return true;
}

// Every round opens the database afresh, which costs milliseconds: what the file is now is read
// from it, not from what the connection kept. A file written over meanwhile says "file is not a
// database" here, a file that became read-only says so, before any controller is read. A file
// removed or replaced is said; the old one is let go first (its last checkpoint goes into it,
// its WAL files with it), so that none of its files is taken for the new one's.
bool SqliteStore::BeforeRound(std::string& error, std::string& notice) {
    if (db_ && !StillTheFile(notice)) {
        notice += "; it is opened anew";
    } else if (db_ && !HeaderIsSqlite(path_)) {
        error = path_ +
                ": file is not a database: it was written over while the poller had it "
                "open (found before the round)";
        // What the connection kept goes nowhere: a checkpoint at its close would lay pages of
        // the old database over what stands in the file now.
        sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        Close();
        return false;
    }
    Close();
    if (Open(error)) return true;
    error += " (found before the round)";
    return false;
}

bool SqliteStore::AfterRound(std::string& error) {
    if (StillTheFile(error)) return true;
    error += ": the readings stored meanwhile are not in the database at that name";
    return false;
}

bool SqliteStore::Migrate(int target, std::string& error) {
    int version = -1;
    if (!ReadVersion(version, error)) return false;
    if (version < 0 || version > kSqliteSchemaVersion) {
        error = path_ + ": schema version " + std::to_string(version) + " is not " +
                std::to_string(kSqliteSchemaVersion) + " (a newer poller wrote it)";
        return false;
    }
    for (int step = version + 1; step <= target; ++step)
        if (!RunStep(step, error)) return false;
    return true;
}

bool SqliteStore::RunStep(int step, std::string& error) {
    // Another poller may be taking the same step: the version is read again under the write
    // lock, and a step already taken is not taken twice.
    int version = -1;
    const std::string setVersion = "PRAGMA user_version=" + std::to_string(step);
    const SchemaStep& s = kSchemaSteps[step - 1];
    const auto takeStep = [&] {
        if (!Exec(s.sql, error)) return false;
        if (s.fill && !s.fill(db_.get(), error)) return error = path_ + ": " + error, false;
        return (!s.sqlAfter || Exec(s.sqlAfter, error)) && Exec(setVersion.c_str(), error);
    };
    const bool done = Exec("BEGIN IMMEDIATE", error) && ReadVersion(version, error) &&
                      (version >= step || takeStep()) && Exec("COMMIT", error);
    if (done) return true;
    std::string ignored;
    Exec("ROLLBACK", ignored);  // nothing of the step stays; the database keeps its version
    error = step == 1 ? path_ + ": cannot create the tables (is it another program's database?)"
                      : path_ + ": cannot upgrade the schema to version " + std::to_string(step) +
                            ": " + error;
    return false;
}

bool SqliteStore::PrepareAll(std::string& error) {
    return Prepare(insertReading_,
                   "INSERT INTO reading(controller, started, finished, ok, status, error,"
                   " archive_blocks, line_bytes, serial, round, archive, clock,"
                   " clock_offset, changes_new) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   error) &&
           Prepare(insertImage_, "INSERT INTO reading_image(reading, image) VALUES(?,?)", error) &&
           Prepare(insertValue_,
                   "INSERT INTO circuit_value(reading, circuit, t11, t2, tk, tn, t21, base, real,"
                   " base2, real2, klap, errors, inputs, g1) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   error) &&
           Prepare(insertRecord_,
                   "INSERT OR IGNORE INTO archive_record(serial, circuit, time, time_utc,"
                   " controller, t11, t2, tk, tn, real, base, klap, errors, reading)"
                   " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                   error) &&
           Prepare(insertEvent_,
                   "INSERT OR IGNORE INTO event(serial, time, time_utc, controller, param,"
                   " circuit, name, new_value, old_value, reading) VALUES(?,?,?,?,?,?,?,?,?,?)",
                   error) &&
           Prepare(insertChange_,
                   "INSERT INTO config_change(reading, controller, serial, seen, since, circuit,"
                   " field, control, old_value, new_value) VALUES(?,?,?,?,?,?,?,?,?,?)",
                   error) &&
           Prepare(upsertOk_,
                   "INSERT INTO controller(name, serial, address, soft_ver, circuits, last_ok,"
                   " last_error, arch_serial, arch_circuits, arch_pos, arch_anchor, arch_clock,"
                   " arch_events, last_attempt, last_result, last_round, last_reading,"
                   " clock_offset, image, image_at, last_archive, last_archive_attempt)"
                   " VALUES(?1,?2,?3,?4,?5,?6,NULL,?7,?8,?9,?10,?11,?13,?14,1,?15,?16,?17,?18,?14,"
                   " CASE WHEN ?12 THEN ?14 END, CASE WHEN ?19 THEN ?14 END)"
                   " ON CONFLICT(name) DO UPDATE SET serial=?2, address=?3, soft_ver=?4,"
                   " circuits=?5, last_ok=?6, last_error=NULL, last_attempt=?14, last_result=1,"
                   " last_round=?15, last_reading=?16, clock_offset=?17, image=?18, image_at=?14,"
                   " last_archive=CASE WHEN ?12 THEN ?14 ELSE last_archive END,"
                   " last_archive_attempt=CASE WHEN ?19 THEN ?14 ELSE last_archive_attempt END,"
                   " arch_serial=CASE WHEN ?12 THEN ?7 ELSE arch_serial END,"
                   " arch_circuits=CASE WHEN ?12 THEN ?8 ELSE arch_circuits END,"
                   " arch_pos=CASE WHEN ?12 THEN ?9 ELSE arch_pos END,"
                   " arch_anchor=CASE WHEN ?12 THEN ?10 ELSE arch_anchor END,"
                   " arch_clock=CASE WHEN ?12 THEN ?11 ELSE arch_clock END,"
                   " arch_events=CASE WHEN ?12 THEN ?13 ELSE arch_events END",
                   error) &&
           Prepare(upsertFailed_,
                   "INSERT INTO controller(name, address, last_error, last_failure,"
                   " last_failure_at, last_attempt, last_result, last_round, last_archive_attempt)"
                   " VALUES(?1,?2,?3,?3,?4,?4,0,?5,CASE WHEN ?6 THEN ?4 END)"
                   " ON CONFLICT(name) DO UPDATE SET address=?2, last_error=?3, last_failure=?3,"
                   " last_failure_at=?4, last_attempt=?4, last_result=0, last_round=?5,"
                   " last_archive_attempt=CASE WHEN ?6 THEN ?4 ELSE last_archive_attempt END",
                   error) &&
           Prepare(updateCounts_, "UPDATE reading SET records_new=?, events_new=? WHERE id=?",
                   error) &&
           Prepare(selectMemory_,
                   "SELECT arch_serial, arch_circuits, arch_pos, arch_anchor, arch_clock,"
                   " arch_events, last_attempt, last_archive_attempt, last_archive, image,"
                   " image_at FROM controller WHERE name=?",
                   error) &&
           Prepare(beginRound_, "INSERT INTO round(poller, started) VALUES(?,?)", error) &&
           Prepare(endRound_,
                   "UPDATE round SET finished=?, controllers=?, ok=?, failed=? WHERE id=?",
                   error) &&
           Prepare(selectRecords_,
                   (std::string("SELECT ") + sqlite::kArchiveRowColumns +
                    " FROM archive_record WHERE controller=?1 AND time_utc >= ?2 AND time_utc < ?3"
                    " ORDER BY time_utc, circuit")
                       .c_str(),
                   error) &&
           Prepare(selectEvents_,
                   "SELECT circuit, time, time_utc, param, name, new_value, old_value FROM event"
                   " WHERE controller=?1 AND time_utc >= ?2 AND time_utc < ?3"
                   " ORDER BY time_utc, rowid",
                   error) &&
           Prepare(selectSerial_, "SELECT serial FROM controller WHERE name=?", error);
}

bool SqliteStore::State(const std::string& controller, std::optional<StoredState>& state,
                        std::string& error) {
    ControllerMemory memory;
    state.reset();
    if (!Memory(controller, memory, error)) return false;
    state = std::move(memory.archive);
    return true;
}

bool SqliteStore::Memory(const std::string& controller, ControllerMemory& memory,
                         std::string& error) {
    memory = {};
    if (!db_) return error = path_ + ": not open", false;
    sqlite3_stmt* s = selectMemory_.get();
    Reset reset{s};
    BindText(s, 1, controller);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return error = Error("cannot read a controller's state"), false;
    if (sqlite3_column_type(s, 2) != SQLITE_NULL) {
        StoredState st;
        st.serial = sqlite3_column_int64(s, 0);
        st.numSystems = sqlite3_column_int(s, 1);
        st.archPos = static_cast<std::uint32_t>(sqlite3_column_int64(s, 2));
        if (sqlite3_column_type(s, 3) != SQLITE_NULL)
            st.anchorKey = static_cast<std::uint32_t>(sqlite3_column_int64(s, 3));
        st.clock = ColumnText(s, 4);
        if (sqlite3_column_type(s, 5) != SQLITE_NULL)
            st.eventLog = static_cast<std::uint64_t>(sqlite3_column_int64(s, 5));
        memory.archive = st;
    }
    memory.last.attempt = ColumnSeconds(s, 6);
    memory.last.archiveAttempt = ColumnSeconds(s, 7);
    memory.last.archiveRead = ColumnSeconds(s, 8);
    if (const auto* image = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 9)))
        memory.image.assign(image, image + sqlite3_column_bytes(s, 9));
    memory.imageAt = ColumnText(s, 10);
    return true;
}

bool SqliteStore::InsertReading(const Reading& r, std::int64_t& id, std::string& error) {
    sqlite3_stmt* s = insertReading_.get();
    Reset reset{s};
    BindAll(s, r.controller, r.started, r.finished, r.ok, ToCell(r.status), OrNull{r.error},
            r.archiveBlocks, static_cast<std::int64_t>(r.lineBytes),
            r.ok ? std::optional(r.serial) : std::nullopt,
            r.round > 0 ? std::optional(r.round) : std::nullopt, r.archiveAsked, OrNull{r.clock},
            r.clockOffset, static_cast<int>(r.changes.size()));
    if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store a reading"), false;
    id = sqlite3_last_insert_rowid(db_.get());
    if (!r.ok || r.image.empty()) return true;
    sqlite3_stmt* image = insertImage_.get();
    Reset resetImage{image};
    BindAll(image, id, r.image);
    if (sqlite3_step(image) != SQLITE_DONE) return error = Error("cannot store an image"), false;
    return true;
}

bool SqliteStore::InsertValues(const Reading& r, std::int64_t id, std::string& error) {
    sqlite3_stmt* s = insertValue_.get();
    for (const CircuitValues& v : r.values) {
        Reset reset{s};
        BindAll(s, id, v.circuit, v.t11, v.t2, v.tk, v.tn, v.t21, v.base, v.real, v.base2, v.real2,
                v.klap, v.errors, v.inputs, v.g1);
        if (sqlite3_step(s) != SQLITE_DONE)
            return error = Error("cannot store a current value"), false;
    }
    return true;
}

bool SqliteStore::InsertRecords(const Reading& r, std::int64_t id, int& added, std::string& error) {
    sqlite3_stmt* s = insertRecord_.get();
    for (const ArchiveRow& a : r.records) {
        Reset reset{s};
        BindAll(s, r.serial, a.circuit, a.time, OrNull{a.timeUtc}, r.controller, a.t11, a.t2, a.tk,
                a.tn, a.real, a.base, a.klap, a.errors, id);
        if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store a record"), false;
        added += sqlite3_changes(db_.get());
    }
    return true;
}

bool SqliteStore::InsertEvents(const Reading& r, std::int64_t id, int& added, std::string& error) {
    sqlite3_stmt* s = insertEvent_.get();
    for (const EventRow& e : r.events) {
        Reset reset{s};
        BindAll(s, r.serial, e.time, OrNull{e.timeUtc}, r.controller, e.param, e.circuit, e.name,
                e.newValue, e.oldValue, id);
        if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store an event"), false;
        added += sqlite3_changes(db_.get());
    }
    return true;
}

bool SqliteStore::InsertChanges(const Reading& r, std::int64_t id, std::string& error) {
    sqlite3_stmt* s = insertChange_.get();
    for (const ConfigChange& c : r.changes) {
        Reset reset{s};
        BindAll(s, id, r.controller, r.serial, r.started, OrNull{r.changesSince}, c.circuit,
                c.field, OrNull{c.control}, c.oldText, c.newText);
        if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store a change"), false;
    }
    return true;
}

bool SqliteStore::UpsertController(const Reading& r, std::int64_t id, std::string& error) {
    sqlite3_stmt* s = upsertOk_.get();
    Reset reset{s};
    BindAll(s, r.controller, r.serial, r.address, r.softVer, r.circuits, r.finished);
    // Without an archive in this reading, the stored archive state stays as it is (?12).
    if (const std::optional<StoredState>& st = r.archiveState) {
        BindOne(s, 7, st->serial);
        BindOne(s, 8, st->numSystems);
        BindOne(s, 9, static_cast<std::int64_t>(st->archPos));
        BindOne(s, 10, Int64(st->anchorKey));
        BindOne(s, 11, st->clock);
        BindOne(s, 13, Int64(st->eventLog));
    }
    BindOne(s, 12, r.archiveState.has_value());
    BindOne(s, 14, r.started);
    BindOne(s, 15, r.round > 0 ? std::optional(r.round) : std::nullopt);
    BindOne(s, 16, id);
    BindOne(s, 17, r.clockOffset);
    BindOne(s, 18, r.image);
    BindOne(s, 19, r.archiveAsked);
    if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store the controller"), false;
    return true;
}

bool SqliteStore::UpdateCounts(std::int64_t id, const SaveCounts& counts, std::string& error) {
    sqlite3_stmt* s = updateCounts_.get();
    Reset reset{s};
    BindAll(s, counts.recordsNew, counts.eventsNew, id);
    if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store a reading"), false;
    return true;
}

bool SqliteStore::RolledBack(const std::string& why, std::string& error) {
    std::string ignored;
    Exec("ROLLBACK", ignored);  // a failed rollback leaves nothing either: SQLite ends it
    error = why;
    return false;
}

bool SqliteStore::SaveReading(const Reading& r, SaveCounts& counts, std::string& error) {
    counts = {};
    if (!db_) return error = path_ + ": not open", false;
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    std::int64_t id = 0;
    const bool stored =
        InsertReading(r, id, error) && InsertRecords(r, id, counts.recordsNew, error) &&
        InsertEvents(r, id, counts.eventsNew, error) && InsertValues(r, id, error) &&
        InsertChanges(r, id, error) && UpsertController(r, id, error) &&
        UpdateCounts(id, counts, error) && Exec("COMMIT", error);
    if (!stored) {
        counts = {};
        return RolledBack(error, error);
    }
    counts.readingId = id;
    return true;
}

bool SqliteStore::SaveFailure(const Reading& r, std::string& error) {
    if (!db_) return error = path_ + ": not open", false;
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    std::int64_t id = 0;
    if (!InsertReading(r, id, error)) return RolledBack(error, error);
    {
        sqlite3_stmt* s = upsertFailed_.get();
        Reset reset{s};
        BindAll(s, r.controller, r.address,
                r.error.empty() ? "status " + std::to_string(ToCell(r.status)) : r.error, r.started,
                r.round > 0 ? std::optional(r.round) : std::nullopt, r.archiveAsked);
        if (sqlite3_step(s) != SQLITE_DONE)
            return RolledBack(Error("cannot store the controller"), error);
    }
    if (!Exec("COMMIT", error)) return RolledBack(error, error);
    return true;
}

bool SqliteStore::BeginRound(const std::string& poller, const std::string& startedUtc,
                             std::int64_t& id, std::string& error) {
    if (!db_) return error = path_ + ": not open", false;
    sqlite3_stmt* s = beginRound_.get();
    Reset reset{s};
    BindAll(s, poller, startedUtc);
    if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store a round"), false;
    id = sqlite3_last_insert_rowid(db_.get());
    return true;
}

bool SqliteStore::EndRound(std::int64_t id, const std::string& finishedUtc, int controllers, int ok,
                           int failed, std::string& error) {
    if (!db_) return error = path_ + ": not open", false;
    sqlite3_stmt* s = endRound_.get();
    Reset reset{s};
    BindAll(s, finishedUtc, controllers, ok, failed, id);
    if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store a round"), false;
    return true;
}

// Runs `sql` of the retention in the open transaction, bound to the cutoff and what is left of
// the batch (and, with `controller`, to it and the cutoff as its clock writes it); `removed`
// counts the rows it changed.
bool SqliteStore::RunPrune(const char* sql, const std::string& cutoffUtc, int limit,
                           const std::string* controller, int& removed, std::string& error) {
    Statement s;
    if (!Prepare(s, sql, error)) return false;
    // The statements without some of these parameters refuse them; that is all.
    if (controller)
        BindAll(s.get(), cutoffUtc, limit - removed, *controller, ClockForm(cutoffUtc));
    else
        BindAll(s.get(), cutoffUtc, limit - removed);
    if (sqlite3_step(s.get()) != SQLITE_DONE) return error = Error("cannot prune"), false;
    removed += sqlite3_changes(db_.get());
    return true;
}

// A batch of readings: the rows are the readings' own (the statements before the last only
// gather and clear what belongs to them).
bool SqliteStore::PruneReadings(const std::string& cutoffUtc, int limit, int& removed,
                                std::string& error) {
    for (const char* sql : kPruneReadings) {
        int changed = 0;
        if (!RunPrune(sql, cutoffUtc, limit, nullptr, changed, error)) return false;
        if (sql == kPruneReadings[std::size(kPruneReadings) - 1]) removed = changed;
    }
    return true;
}

// A batch of the archive: controller by controller, through each table's index of controller
// and time.
bool SqliteStore::PruneArchive(const std::string& cutoffUtc, int limit, int& removed,
                               std::string& error) {
    std::vector<std::string> names;
    Statement list;
    if (!Prepare(list, "SELECT name FROM controller ORDER BY name", error)) return false;
    EachRow(list.get(), [&](sqlite3_stmt* row) { names.push_back(ColumnText(row, 0)); });
    for (const char* sql : {kPruneRecords, kPruneEvents, kPruneChanges})
        for (const std::string& name : names)
            if (removed < limit && !RunPrune(sql, cutoffUtc, limit, &name, removed, error))
                return false;
    return true;
}

bool SqliteStore::Prune(PruneWhat what, const std::string& cutoffUtc, int limit, int& removed,
                        std::string& error) {
    removed = 0;
    if (!db_) return error = path_ + ": not open", false;
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    bool done = false;
    switch (what) {
        case PruneWhat::Images:
            done = RunPrune(kPruneImages, cutoffUtc, limit, nullptr, removed, error);
            break;
        case PruneWhat::Readings:
            done = PruneReadings(cutoffUtc, limit, removed, error);
            break;
        case PruneWhat::Rounds:
            done = RunPrune(kPruneRounds, cutoffUtc, limit, nullptr, removed, error);
            break;
        case PruneWhat::Archive:
            done = PruneArchive(cutoffUtc, limit, removed, error);
            break;
    }
    if (!done || !Exec("COMMIT", error)) {
        removed = 0;
        return RolledBack(error, error);
    }
    return true;
}

bool SqliteStore::ReadArchive(const std::string& controller, const std::string& fromUtc,
                              const std::string& toUtc, bool withEvents, ArchiveExport& out,
                              bool& known, std::string& error) {
    known = false;
    if (!db_) return error = path_ + ": not open", false;
    out.controller = controller;
    out.fromUtc = fromUtc;
    out.toUtc = toUtc;
    out.withEvents = withEvents;
    // One read transaction: the records and events of one moment of the database.
    if (!Exec("BEGIN", error)) return false;
    const auto fail = [&](const char* what) { return RolledBack(Error(what), error); };
    {
        sqlite3_stmt* s = selectSerial_.get();
        Reset reset{s};
        BindAll(s, controller);
        const int rc = sqlite3_step(s);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail("cannot read the controller");
        known = rc == SQLITE_ROW;
        if (known && sqlite3_column_type(s, 0) != SQLITE_NULL)
            out.serial = sqlite3_column_int64(s, 0);
    }
    {
        sqlite3_stmt* s = selectRecords_.get();
        Reset reset{s};
        BindAll(s, controller, fromUtc, toUtc);
        const bool read = EachRow(
            s, [&](sqlite3_stmt* row) { out.records.push_back(sqlite::ArchiveRowAt(row)); });
        if (!read) return fail("cannot read the records");
    }
    if (withEvents) {
        sqlite3_stmt* s = selectEvents_.get();
        Reset reset{s};
        BindAll(s, controller, fromUtc, toUtc);
        const bool read = EachRow(s, [&](sqlite3_stmt* row) {
            EventRow e;
            e.circuit = sqlite3_column_int(row, 0);
            e.time = ColumnText(row, 1);
            e.timeUtc = ColumnText(row, 2);
            e.param = sqlite3_column_int(row, 3);
            e.name = ColumnText(row, 4);
            e.newValue = sqlite3_column_int(row, 5);
            e.oldValue = sqlite3_column_int(row, 6);
            out.events.push_back(std::move(e));
        });
        if (!read) return fail("cannot read the events");
    }
    return Exec("COMMIT", error) || RolledBack(error, error);
}

}  // namespace vir05::poll
