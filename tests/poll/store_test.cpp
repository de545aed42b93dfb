// The SQLite store: its schema, one transaction per reading, each record and event stored once,
// a failed reading stored as its row only, and a store that cannot be used refused at open.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../temp_dir.h"
#include "poll/store_sqlite.h"
#include "sim/generator.h"
#include "store_cases.h"

namespace vir05::poll {
namespace {

namespace fs = std::filesystem;

using vir05::test::TempDir;

// Reads one number or text from the database with its own connection.
std::string Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        out = "<none>";
        if (sqlite3_step(s) == SQLITE_ROW)
            out = sqlite3_column_type(s, 0) == SQLITE_NULL
                      ? "NULL"
                      : reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

Reading Good(const std::string& name, int firstRecord, int records) {
    Reading r;
    r.controller = name;
    r.address = 3;
    r.started = "2026-12-11T10:00:00Z";
    r.finished = "2026-12-11T10:00:02Z";
    r.ok = true;
    r.archiveBlocks = 4;
    r.lineBytes = 131100;
    r.serial = 500001;
    r.softVer = 1.07;
    r.circuits = 1;
    r.image.assign(1955, 0x5A);
    r.currentValues = {{"Date", "11.12.26"}, {"DevNumber", "500001"}};
    CircuitValues v;
    v.t11 = 71.25;
    v.tn = std::nullopt;  // no value
    v.klap = 35;
    v.errors = 0x0011;
    r.values = {v};
    for (int i = firstRecord; i < firstRecord + records; ++i) {
        ArchiveRow a;
        a.circuit = 1;
        char t[32];
        std::snprintf(t, sizeof t, "2026-12-%02d %02d:00:00", 1 + i / 24, i % 24);
        a.time = t;
        a.t11 = 70.5;
        a.t2 = std::nullopt;
        a.klap = 40;
        r.records.push_back(a);
    }
    EventRow e;
    e.time = "2026-12-01 01:02:03";
    e.param = 4;
    e.circuit = 1;
    e.name = "T";
    e.newValue = 2;
    e.oldValue = 1;
    r.events = {e, e};  // read twice in one reading
    StoredState st;
    st.serial = 500001;
    st.numSystems = 1;
    st.archPos = 20000;
    st.anchorKey = 77;
    st.clock = "2026-12-11 10:00:01";
    st.eventLog = 0xF123456789ABCDEFull;  // the top bit set: kept as a signed 64-bit number
    r.archiveState = st;
    return r;
}

// A database with one reading of "ЦТП-1" (ten records), then changed by `sql` behind the
// store's back, as an older poller or a mishap would leave it.
// Runs `sql` on the database with a connection of its own.
void Exec(const std::string& db, const std::string& sql) {
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(h) << "\n"
        << sql;
    sqlite3_close(h);
}

void StoreOneThenChange(const std::string& db, const char* sql) {
    std::string error;
    {
        SqliteStore store(db);
        ASSERT_TRUE(store.Open(error)) << error;
        SaveCounts counts;
        ASSERT_TRUE(store.SaveReading(Good("ЦТП-1", 0, 10), counts, error)) << error;
    }
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
}

TEST(SqliteStore, CreatesTheSchemaInWalModeWithItsVersion) {
    TempDir dir;
    SqliteStore store(dir / "a.sqlite");
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    EXPECT_EQ(Query(dir / "a.sqlite", "PRAGMA user_version"), std::to_string(kSqliteSchemaVersion));
    EXPECT_EQ(Query(dir / "a.sqlite", "PRAGMA journal_mode"), "wal");
    for (const char* table :
         {"controller", "reading", "reading_image", "round", "circuit_value", "archive_record",
          "event", "config_change", "error_text", "latest_value", "controller_status", "archive"})
        EXPECT_EQ(
            Query(dir / "a.sqlite",
                  std::string("SELECT count(*) FROM sqlite_master WHERE name='") + table + "'"),
            "1")
            << table;
    EXPECT_EQ(
        Query(dir / "a.sqlite", "SELECT count(*) FROM sqlite_master WHERE name='current_value'"),
        "0");
    // A second open of the same file keeps it.
    SqliteStore again(dir / "a.sqlite");
    EXPECT_TRUE(again.Open(error)) << error;
}

TEST(SqliteStore, ARecordOrEventReadTwiceIsStoredOnce) {
    TempDir dir;
    SqliteStore store(dir / "a.sqlite");
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    SaveCounts first, second;
    ASSERT_TRUE(store.SaveReading(Good("ЦТП-1", 0, 10), first, error)) << error;
    EXPECT_EQ(first.recordsNew, 10);
    EXPECT_EQ(first.eventsNew, 1);
    // The next reading overlaps: records 5..14.
    ASSERT_TRUE(store.SaveReading(Good("ЦТП-1", 5, 10), second, error)) << error;
    EXPECT_EQ(second.recordsNew, 5);
    EXPECT_EQ(second.eventsNew, 0);
    const std::string db = dir / "a.sqlite";
    EXPECT_EQ(Query(db, "SELECT count(*) FROM archive_record"), "15");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM event"), "1");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM reading WHERE ok=1"), "2");
    EXPECT_EQ(Query(db, "SELECT t2 FROM archive_record LIMIT 1"), "NULL");
    EXPECT_EQ(Query(db, "SELECT t11 FROM archive_record LIMIT 1"), "70.5");
    EXPECT_EQ(Query(db, "SELECT length(image) FROM reading_image LIMIT 1"), "1955");
    EXPECT_EQ(Query(db,
                    "SELECT t11 || ' ' || ifnull(tn, 'none') || ' ' || klap || ' ' || errors"
                    " FROM circuit_value LIMIT 1"),
              "71.25 none 35 17");
    EXPECT_EQ(Query(db, "SELECT records_new FROM reading ORDER BY id DESC LIMIT 1"), "5");
    EXPECT_EQ(Query(db, "SELECT soft_ver || ' ' || circuits || ' ' || address FROM controller"),
              "1.07 1 3");
}

TEST(SqliteStore, TheStateOfTheLastArchiveReadComesBack) {
    TempDir dir;
    SqliteStore store(dir / "a.sqlite");
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    std::optional<StoredState> state;
    ASSERT_TRUE(store.State("ЦТП-1", state, error));
    EXPECT_FALSE(state);
    SaveCounts counts;
    ASSERT_TRUE(store.SaveReading(Good("ЦТП-1", 0, 1), counts, error)) << error;
    ASSERT_TRUE(store.State("ЦТП-1", state, error));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->serial, 500001);
    EXPECT_EQ(state->numSystems, 1);
    EXPECT_EQ(state->archPos, 20000u);
    EXPECT_EQ(state->anchorKey, 77u);
    EXPECT_EQ(state->clock, "2026-12-11 10:00:01");
    EXPECT_EQ(state->eventLog, 0xF123456789ABCDEFull);
    // A reading of current values only leaves the archive state as it was.
    Reading current = Good("ЦТП-1", 0, 0);
    current.archiveState.reset();
    ASSERT_TRUE(store.SaveReading(current, counts, error)) << error;
    ASSERT_TRUE(store.State("ЦТП-1", state, error));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->archPos, 20000u);
}

TEST(SqliteStore, AVersion1DatabaseIsUpgradedInPlaceAndKeepsWhatItHolds) {
    TempDir dir;
    const std::string db = dir / "a.sqlite";
    std::string error;
    // What a poller of version 1 left: no digest of the event log.
    {
        SqliteStore old(db);
        ASSERT_TRUE(old.OpenAt(1, error)) << error;
    }
    Exec(db,
         "INSERT INTO reading(id, controller, started, finished, ok, status, archive_blocks,"
         " line_bytes, serial) VALUES(1, 'ЦТП-1', '2026-12-11T10:00:00Z', '2026-12-11T10:00:02Z',"
         " 1, 0, 4, 131100, 500001);"
         "INSERT INTO controller(name, serial, arch_serial, arch_circuits, arch_pos, arch_anchor,"
         " arch_clock) VALUES('ЦТП-1', 500001, 500001, 1, 20000, 77, '2026-12-11 10:00:01');");
    for (int i = 0; i < 10; ++i)
        Exec(db,
             "INSERT INTO archive_record(serial, circuit, time, reading) VALUES(500001, 1,"
             " '2026-12-01 0" +
                 std::to_string(i) + ":00:00', 1)");
    SqliteStore store(db);
    ASSERT_TRUE(store.Open(error)) << error;
    EXPECT_EQ(Query(db, "PRAGMA user_version"), std::to_string(kSqliteSchemaVersion));
    std::optional<StoredState> state;
    ASSERT_TRUE(store.State("ЦТП-1", state, error)) << error;
    ASSERT_TRUE(state);
    EXPECT_EQ(state->archPos, 20000u);
    EXPECT_FALSE(state->eventLog) << "not known: the next reading offers the whole event log";
    EXPECT_EQ(Query(db, "SELECT count(*) FROM archive_record"), "10");
    SaveCounts counts;
    // Records 5 to 9 are those of version 1, kept: 5 new.
    ASSERT_TRUE(store.SaveReading(Good("ЦТП-1", 5, 10), counts, error)) << error;
    EXPECT_EQ(counts.recordsNew, 5);
    EXPECT_EQ(counts.eventsNew, 1);
    ASSERT_TRUE(store.State("ЦТП-1", state, error)) << error;
    EXPECT_EQ(state->eventLog, 0xF123456789ABCDEFull);
}

TEST(SqliteStore, AStepThatFailsLeavesTheDatabaseAtTheStepBefore) {
    TempDir dir;
    const std::string db = dir / "a.sqlite";
    std::string error;
    // Version 1 on the label, yet the column of step 2 is there: step 2 cannot be taken.
    StoreOneThenChange(db, "PRAGMA user_version=1;");
    if (::testing::Test::HasFatalFailure()) return;
    SqliteStore store(db);
    EXPECT_FALSE(store.Open(error));
    EXPECT_NE(error.find("cannot upgrade the schema to version 2"), std::string::npos) << error;
    EXPECT_EQ(Query(db, "PRAGMA user_version"), "1");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM archive_record"), "10");
}

TEST(SqliteStore, AFailedReadingStoresItsRowAndNothingElse) {
    TempDir dir;
    SqliteStore store(dir / "a.sqlite");
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    Reading failed = Good("ЦТП-2", 0, 10);  // whatever it carries, none of it is stored
    failed.ok = false;
    failed.status = LinkStatus::Checksum;
    failed.error = "Не сошлась контрольная сумма";
    ASSERT_TRUE(store.SaveFailure(failed, error)) << error;
    const std::string db = dir / "a.sqlite";
    EXPECT_EQ(Query(db, "SELECT ok || ' ' || status || ' ' || error FROM reading"),
              "0 2 Не сошлась контрольная сумма");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM reading_image"), "0");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM archive_record"), "0");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM event"), "0");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM circuit_value"), "0");
    EXPECT_EQ(Query(db, "SELECT last_error FROM controller WHERE name='ЦТП-2'"),
              "Не сошлась контрольная сумма");
    std::optional<StoredState> state;
    ASSERT_TRUE(store.State("ЦТП-2", state, error));
    EXPECT_FALSE(state);
}

TEST(SqliteStore, AReadingThatCannotBeStoredWholeLeavesNothing) {
    TempDir dir;
    SqliteStore store(dir / "a.sqlite");
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    Reading broken = Good("ЦТП-3", 0, 10);
    // The same circuit twice breaks the circuit values' primary key after the records went in.
    broken.values.push_back(broken.values[0]);
    SaveCounts counts;
    EXPECT_FALSE(store.SaveReading(broken, counts, error));
    EXPECT_FALSE(error.empty());
    const std::string db = dir / "a.sqlite";
    EXPECT_EQ(Query(db, "SELECT count(*) FROM reading"), "0");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM archive_record"), "0");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM controller"), "0");
    // The store goes on working afterwards.
    ASSERT_TRUE(store.SaveReading(Good("ЦТП-3", 0, 10), counts, error)) << error;
    EXPECT_EQ(counts.recordsNew, 10);
}

TEST(SqliteStore, AReadingNotStoredCountsNothingNew) {
    TempDir dir;
    const std::string db = dir / "a.sqlite";
    // The controller's row, stored after the records and events, is refused.
    StoreOneThenChange(db,
                       "CREATE TRIGGER refuse BEFORE UPDATE ON controller"
                       " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    if (::testing::Test::HasFatalFailure()) return;
    SqliteStore store(db);
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    SaveCounts counts;
    ASSERT_FALSE(store.SaveReading(Good("ЦТП-1", 10, 10), counts, error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(counts.recordsNew, 0);
    EXPECT_EQ(counts.eventsNew, 0);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM archive_record"), "10");
}

TEST(SqliteStore, RefusesWhatItCannotUse) {
    TempDir dir;
    std::string error;
    {
        std::ofstream(dir / "text.sqlite") << "this is not a database, just some words\n";
        SqliteStore store(dir / "text.sqlite");
        EXPECT_FALSE(store.Open(error));
        EXPECT_NE(error.find(dir / "text.sqlite"), std::string::npos) << error;
    }
    {
        fs::create_directory(dir / "folder");
        SqliteStore store(dir / "folder");
        EXPECT_FALSE(store.Open(error));
    }
    {
        SqliteStore store(dir / "missing/dir/a.sqlite");
        EXPECT_FALSE(store.Open(error));
    }
    {
        // A database from a newer poller.
        sqlite3* db = nullptr;
        sqlite3_open((dir / "new.sqlite").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA user_version=7;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        SqliteStore store(dir / "new.sqlite");
        EXPECT_FALSE(store.Open(error));
        EXPECT_NE(error.find("schema version 7"), std::string::npos) << error;
    }
    {
        // Another program's database with our table names taken.
        sqlite3* db = nullptr;
        sqlite3_open((dir / "other.sqlite").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE reading(x);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        SqliteStore store(dir / "other.sqlite");
        EXPECT_FALSE(store.Open(error));
        EXPECT_EQ(Query(dir / "other.sqlite", "PRAGMA user_version"), "0");
    }
}

// A store of version 3 in a folder of its own, with a query runner for the shared cases.
struct FreshStore {
    TempDir dir;
    std::string db = dir / "a.sqlite";
    SqliteStore store{db};
    test::OneValue one = [this](const std::string& sql) { return Query(db, sql); };
    FreshStore() {
        std::string error;
        EXPECT_TRUE(store.Open(error)) << error;
    }
};

TEST(SqliteStore, RoundsViewsAndWhatTheNextRoundNeeds) {
    FreshStore s;
    test::RoundsViewsAndMemory(s.store, s.one);
}

TEST(SqliteStore, RetentionInBatchesKeepsEveryReference) {
    FreshStore s;
    test::RetentionKeepsEveryReference(s.store, s.one);
    EXPECT_EQ(Query(s.db, "PRAGMA integrity_check"), "ok");
}

TEST(SqliteStore, TheArchiveOfAPeriodInUtc) {
    FreshStore s;
    test::ArchiveOfAPeriod(s.store);
}

// What a poller of version 2 left, with data: a good reading with its image and current values,
// records and an event from it, a failed reading after it, the controller's row. Version 3 takes
// it in place: the clock and its offset and the circuit values from the image, the records and
// events in UTC and by name, the controller's memory, the views; the reading can be removed.
TEST(SqliteStore, AVersion2DatabaseWithDataIsUpgradedToVersion3) {
    TempDir dir;
    const std::string db = dir / "a.sqlite";
    std::string error;
    {
        SqliteStore old(db);
        ASSERT_TRUE(old.OpenAt(2, error)) << error;
    }
    std::vector<std::uint8_t> image(kImageSize), archive(kArchiveSize);
    sim::GenerateContents(sim::GeneratorOptions{}, image.data(), archive.data());
    // The controller's clock: 2026-12-11 13:00:05, three hours and five seconds ahead of the
    // reading's start in UTC.
    const std::uint8_t clock[] = {0x05, 0x00, 0x13, 0x04, 0x11, 0x12, 0x26};
    std::copy(std::begin(clock), std::end(clock), image.begin());
    {
        sqlite3* h = nullptr;
        sqlite3_open(db.c_str(), &h);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(h,
                           "INSERT INTO reading(id, controller, started, finished, ok, status,"
                           " archive_blocks, line_bytes, image, serial, records_new, events_new)"
                           " VALUES(1, 'ЦТП-1', '2026-12-11T10:00:00Z', '2026-12-11T10:00:30Z', 1,"
                           " 0, 4, 131100, ?, 600001, 2, 1)",
                           -1, &s, nullptr);
        sqlite3_bind_blob(s, 1, image.data(), static_cast<int>(image.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE) << sqlite3_errmsg(h);
        sqlite3_finalize(s);
        sqlite3_close(h);
    }
    Exec(db,
         "INSERT INTO current_value VALUES(1, 'S1T1', '59.81'), (1, 'DevNumber', '600001');"
         "INSERT INTO archive_record(serial, circuit, time, t11, klap, errors, reading) VALUES"
         " (600001, 1, '2026-12-11 12:00:00', 60.5, 70, 0, 1),"
         " (600001, 2, '2026-12-11 12:00:00', 50.5, 30, 1, 1);"
         "INSERT INTO event(serial, time, param, circuit, name, new_value, old_value, reading)"
         " VALUES(600001, '2026-12-11 12:30:00', 4, 1, 'T', 2, 1, 1);"
         "INSERT INTO reading(id, controller, started, finished, ok, status, error,"
         " archive_blocks, line_bytes) VALUES(2, 'ЦТП-1', '2026-12-11T11:00:00Z',"
         " '2026-12-11T11:00:09Z', 0, 1, 'Не пришло ни одного байта', 0, 40);"
         "INSERT INTO controller(name, serial, address, soft_ver, circuits, last_ok, last_error,"
         " arch_serial, arch_circuits, arch_pos, arch_anchor, arch_clock, arch_events) VALUES"
         " ('ЦТП-1', 600001, 1, 1.07, 2, '2026-12-11T10:00:30Z', 'Не пришло ни одного байта',"
         " 600001, 2, 16416, 77, '2026-12-11 13:00:05', 5);");

    SqliteStore store(db);
    ASSERT_TRUE(store.Open(error)) << error;
    EXPECT_EQ(Query(db, "PRAGMA user_version"), "3");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM sqlite_master WHERE name = 'current_value'"), "0");
    EXPECT_EQ(Query(db, "SELECT clock || '|' || clock_offset FROM reading WHERE id = 1"),
              "2026-12-11 13:00:05|10805");
    EXPECT_EQ(Query(db, "SELECT clock IS NULL AND archive = 0 FROM reading WHERE id = 2"), "1");
    const auto values = CircuitValuesOf(image.data());
    ASSERT_EQ(values.size(), 2u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "2|%.2f|%d|%d", *values[1].t11, values[1].klap,
                  values[1].errors);
    EXPECT_EQ(Query(db,
                    "SELECT circuit || '|' || printf('%.2f', t11) || '|' || klap || '|' ||"
                    " errors FROM circuit_value WHERE circuit = 2"),
              expected);
    EXPECT_EQ(Query(db,
                    "SELECT group_concat(time_utc || ' ' || controller, ',') FROM"
                    " archive_record"),
              "2026-12-11T08:59:55Z ЦТП-1,2026-12-11T08:59:55Z ЦТП-1");
    EXPECT_EQ(Query(db, "SELECT time_utc FROM event"), "2026-12-11T09:29:55Z");
    EXPECT_EQ(Query(db,
                    "SELECT last_attempt || '|' || last_result || '|' || last_reading || '|' ||"
                    " last_failure || '|' || last_failure_at || '|' || clock_offset || '|' ||"
                    " length(image) || '|' || last_archive || '|' || last_archive_attempt"
                    " FROM controller"),
              "2026-12-11T11:00:00Z|0|1|Не пришло ни одного байта|2026-12-11T11:00:00Z|10805|1955|"
              "2026-12-11T10:00:00Z|2026-12-11T10:00:00Z");
    EXPECT_EQ(Query(db, "SELECT count(*) || '|' || min(time) FROM latest_value"),
              "2|2026-12-11T10:00:00Z");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM archive WHERE controller = 'ЦТП-1'"), "2");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM error_text"), "14");
    // What the next round needs comes back.
    ControllerMemory memory;
    ASSERT_TRUE(store.Memory("ЦТП-1", memory, error)) << error;
    EXPECT_EQ(memory.image, image);
    EXPECT_EQ(memory.imageAt, "2026-12-11T10:00:00Z");
    EXPECT_EQ(memory.last.archiveRead, *UtcTextSeconds("2026-12-11T10:00:00Z"));
    ASSERT_TRUE(memory.archive);
    EXPECT_EQ(memory.archive->clock, "2026-12-11 13:00:05");
    EXPECT_EQ(memory.archive->eventLog, 5u);
    // The trial's trap: a reading that records refer to can now be removed; they stay.
    test::Save(store, test::V3Reading("ЦТП-1", 600001, test::kDay0 + 86400, 0, 0));
    int removed = 0;
    ASSERT_TRUE(store.Prune(PruneWhat::Readings, "2026-12-12T00:00:00Z", 10, removed, error))
        << error;
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM archive_record WHERE reading IS NULL"), "2");
    test::ExpectNoDanglingReference([&](const std::string& sql) { return Query(db, sql); });
}

}  // namespace
}  // namespace vir05::poll
