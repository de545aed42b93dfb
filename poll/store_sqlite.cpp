#include "poll/store_sqlite.h"

#include <sqlite3.h>

#include <iterator>

namespace vir05::poll {

namespace {

// The schema as numbered steps: step N takes a database from version N - 1 to N in one
// transaction, and a new database takes them all. A released step is never changed; a change
// of the schema is a new step at the end.
constexpr const char* kSchemaSteps[] = {
    // 1: the readings, their current values, the archive records and events, the controllers
    // with the state of their last archive read.
    R"sql(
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
)sql",
    // 2: the event log's digest with the archive state.
    "ALTER TABLE controller ADD COLUMN arch_events INTEGER;",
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

void BindText(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

void BindOptionalText(sqlite3_stmt* s, int i, const std::string& v) {
    if (v.empty())
        sqlite3_bind_null(s, i);
    else
        BindText(s, i, v);
}

// One parameter by its type: whole numbers, reals, texts; nullopt as NULL.
void BindOne(sqlite3_stmt* s, int i, int v) {
    sqlite3_bind_int(s, i, v);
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
template <typename T>
void BindOne(sqlite3_stmt* s, int i, const std::optional<T>& v) {
    if (v)
        BindOne(s, i, *v);
    else
        sqlite3_bind_null(s, i);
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
    for (Statement* s : {&insertReading_, &insertValue_, &insertRecord_, &insertEvent_, &upsertOk_,
                         &upsertFailed_, &updateCounts_, &selectState_})
        s->reset();
    db_.reset();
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
    Close();
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(db);  // a failed open may still leave a handle: it is closed all the same
    if (rc != SQLITE_OK) {
        error = Error("cannot be opened");
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_.get(), 30000);
    sqlite3_extended_result_codes(db_.get(), 1);
    // The first statement reads the file: a file that is not a database fails here.
    // WAL with synchronous NORMAL: a commit is atomic and survives the process being killed; only
    // the last commits before a power cut may be lost, never the database's consistency.
    const bool usable =
        Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;",
             error) &&
        Migrate(error) && PrepareAll(error);
    if (!usable) Close();
    return usable;
}

bool SqliteStore::Migrate(std::string& error) {
    int version = -1;
    if (!ReadVersion(version, error)) return false;
    if (version < 0 || version > kSqliteSchemaVersion) {
        error = path_ + ": schema version " + std::to_string(version) + " is not " +
                std::to_string(kSqliteSchemaVersion) + " (a newer poller wrote it)";
        return false;
    }
    for (int step = version + 1; step <= kSqliteSchemaVersion; ++step)
        if (!RunStep(step, error)) return false;
    return true;
}

bool SqliteStore::RunStep(int step, std::string& error) {
    // Another poller may be taking the same step: the version is read again under the write
    // lock, and a step already taken is not taken twice.
    int version = -1;
    const std::string setVersion = "PRAGMA user_version=" + std::to_string(step);
    const bool done = Exec("BEGIN IMMEDIATE", error) && ReadVersion(version, error) &&
                      (version >= step ||
                       (Exec(kSchemaSteps[step - 1], error) && Exec(setVersion.c_str(), error))) &&
                      Exec("COMMIT", error);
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
                   " archive_blocks, line_bytes, image, serial) VALUES(?,?,?,?,?,?,?,?,?,?)",
                   error) &&
           Prepare(insertValue_, "INSERT INTO current_value(reading, key, value) VALUES(?,?,?)",
                   error) &&
           Prepare(insertRecord_,
                   "INSERT OR IGNORE INTO archive_record(serial, circuit, time, t11, t2, tk, tn,"
                   " real, base, klap, errors, reading) VALUES(?,?,?,?,?,?,?,?,?,?,?,?)",
                   error) &&
           Prepare(insertEvent_,
                   "INSERT OR IGNORE INTO event(serial, time, param, circuit, name, new_value,"
                   " old_value, reading) VALUES(?,?,?,?,?,?,?,?)",
                   error) &&
           Prepare(upsertOk_,
                   "INSERT INTO controller(name, serial, address, soft_ver, circuits, last_ok,"
                   " last_error, arch_serial, arch_circuits, arch_pos, arch_anchor, arch_clock,"
                   " arch_events) VALUES(?1,?2,?3,?4,?5,?6,NULL,?7,?8,?9,?10,?11,?13)"
                   " ON CONFLICT(name) DO UPDATE SET serial=?2, address=?3, soft_ver=?4,"
                   " circuits=?5, last_ok=?6, last_error=NULL,"
                   " arch_serial=CASE WHEN ?12 THEN ?7 ELSE arch_serial END,"
                   " arch_circuits=CASE WHEN ?12 THEN ?8 ELSE arch_circuits END,"
                   " arch_pos=CASE WHEN ?12 THEN ?9 ELSE arch_pos END,"
                   " arch_anchor=CASE WHEN ?12 THEN ?10 ELSE arch_anchor END,"
                   " arch_clock=CASE WHEN ?12 THEN ?11 ELSE arch_clock END,"
                   " arch_events=CASE WHEN ?12 THEN ?13 ELSE arch_events END",
                   error) &&
           Prepare(upsertFailed_,
                   "INSERT INTO controller(name, address, last_error) VALUES(?1,?2,?3)"
                   " ON CONFLICT(name) DO UPDATE SET address=?2, last_error=?3",
                   error) &&
           Prepare(updateCounts_, "UPDATE reading SET records_new=?, events_new=? WHERE id=?",
                   error) &&
           Prepare(selectState_,
                   "SELECT arch_serial, arch_circuits, arch_pos, arch_anchor, arch_clock,"
                   " arch_events FROM controller WHERE name=? AND arch_pos IS NOT NULL",
                   error);
}

bool SqliteStore::State(const std::string& controller, std::optional<StoredState>& state,
                        std::string& error) {
    state.reset();
    if (!db_) return error = path_ + ": not open", false;
    sqlite3_stmt* s = selectState_.get();
    Reset reset{s};
    BindText(s, 1, controller);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return error = Error("cannot read a controller's state"), false;
    StoredState st;
    st.serial = sqlite3_column_int64(s, 0);
    st.numSystems = sqlite3_column_int(s, 1);
    st.archPos = static_cast<std::uint32_t>(sqlite3_column_int64(s, 2));
    if (sqlite3_column_type(s, 3) != SQLITE_NULL)
        st.anchorKey = static_cast<std::uint32_t>(sqlite3_column_int64(s, 3));
    if (const unsigned char* t = sqlite3_column_text(s, 4))
        st.clock = reinterpret_cast<const char*>(t);
    if (sqlite3_column_type(s, 5) != SQLITE_NULL)
        st.eventLog = static_cast<std::uint64_t>(sqlite3_column_int64(s, 5));
    state = st;
    return true;
}

bool SqliteStore::InsertReading(const Reading& r, std::int64_t& id, std::string& error) {
    sqlite3_stmt* s = insertReading_.get();
    Reset reset{s};
    BindText(s, 1, r.controller);
    BindText(s, 2, r.started);
    BindText(s, 3, r.finished);
    sqlite3_bind_int(s, 4, r.ok ? 1 : 0);
    sqlite3_bind_int(s, 5, ToCell(r.status));
    BindOptionalText(s, 6, r.error);
    sqlite3_bind_int(s, 7, r.archiveBlocks);
    sqlite3_bind_int64(s, 8, static_cast<sqlite3_int64>(r.lineBytes));
    if (r.ok && !r.image.empty())
        sqlite3_bind_blob(s, 9, r.image.data(), static_cast<int>(r.image.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(s, 9);
    if (r.ok)
        sqlite3_bind_int64(s, 10, r.serial);
    else
        sqlite3_bind_null(s, 10);
    if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store a reading"), false;
    id = sqlite3_last_insert_rowid(db_.get());
    return true;
}

bool SqliteStore::InsertValues(const Reading& r, std::int64_t id, std::string& error) {
    sqlite3_stmt* s = insertValue_.get();
    for (const auto& [key, value] : r.currentValues) {
        Reset reset{s};
        BindAll(s, id, key, value);
        if (sqlite3_step(s) != SQLITE_DONE)
            return error = Error("cannot store a current value"), false;
    }
    return true;
}

bool SqliteStore::InsertRecords(const Reading& r, std::int64_t id, int& added, std::string& error) {
    sqlite3_stmt* s = insertRecord_.get();
    for (const ArchiveRow& a : r.records) {
        Reset reset{s};
        BindAll(s, r.serial, a.circuit, a.time, a.t11, a.t2, a.tk, a.tn, a.real, a.base, a.klap,
                a.errors, id);
        if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store a record"), false;
        added += sqlite3_changes(db_.get());
    }
    return true;
}

bool SqliteStore::InsertEvents(const Reading& r, std::int64_t id, int& added, std::string& error) {
    sqlite3_stmt* s = insertEvent_.get();
    for (const EventRow& e : r.events) {
        Reset reset{s};
        BindAll(s, r.serial, e.time, e.param, e.circuit, e.name, e.newValue, e.oldValue, id);
        if (sqlite3_step(s) != SQLITE_DONE) return error = Error("cannot store an event"), false;
        added += sqlite3_changes(db_.get());
    }
    return true;
}

bool SqliteStore::UpsertController(const Reading& r, std::string& error) {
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
    BindOne(s, 12, r.archiveState ? 1 : 0);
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
    const bool stored = InsertReading(r, id, error) && InsertValues(r, id, error) &&
                        InsertRecords(r, id, counts.recordsNew, error) &&
                        InsertEvents(r, id, counts.eventsNew, error) &&
                        UpsertController(r, error) && UpdateCounts(id, counts, error) &&
                        Exec("COMMIT", error);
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
                r.error.empty() ? "status " + std::to_string(ToCell(r.status)) : r.error);
        if (sqlite3_step(s) != SQLITE_DONE)
            return RolledBack(Error("cannot store the controller"), error);
    }
    if (!Exec("COMMIT", error)) return RolledBack(error, error);
    return true;
}

}  // namespace vir05::poll
