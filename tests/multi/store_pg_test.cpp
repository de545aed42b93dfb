// The PostgreSQL store against a real server: the schema, one transaction per reading, records
// and events stored once, and the lease fence that keeps a reading from being stored twice.
#include "poll/store_pg.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "../poll/store_cases.h"
#include "poll/lease_pg.h"
#include "services.h"
#include "sim/generator.h"

namespace vir05::poll {
namespace {

using test::Query;
using test::ScratchDatabase;

Reading GoodReading(const std::string& name, int records) {
    Reading r;
    r.controller = name;
    r.address = 3;
    r.started = "2026-12-11T10:00:00Z";
    r.finished = "2026-12-11T10:00:02Z";
    r.ok = true;
    r.archiveBlocks = 1;
    r.lineBytes = 4321;
    r.serial = 500001;
    r.softVer = 1.07;
    r.circuits = 2;
    r.image.assign(1955, 0);
    r.image[0] = 0x5a;
    r.image[1954] = 0x00;  // a zero byte inside: the image is stored as bytes, not as text
    r.currentValues = {{"DevNumber", "500001"}, {"S1T1", "21.5"}, {"Time", "10:00:00"}};
    for (int c = 1; c <= 2; ++c) {
        CircuitValues v;
        v.circuit = c;
        v.t11 = 21.5;
        v.klap = 40 + c;
        r.values.push_back(v);
    }
    for (int i = 0; i < records; ++i) {
        ArchiveRow a;
        a.circuit = 1 + i % 2;
        a.time = "2026-12-11 0" + std::to_string(i / 2 % 10) + ":00:00";
        a.t11 = 20.5 + i;
        a.t2 = std::nullopt;  // a no-value code
        a.klap = 40;
        a.errors = 0;
        r.records.push_back(a);
    }
    EventRow e;
    e.time = "2026-12-11 01:02:03";
    e.param = 5;
    e.circuit = 1;
    e.name = "Tk \"кв\"";  // quotes and Cyrillic survive the array literal
    e.newValue = 1;
    r.events.push_back(e);
    StoredState st;
    st.serial = 500001;
    st.numSystems = 2;
    st.archPos = 0x4020;
    st.anchorKey = 0x12345678;
    st.clock = "2026-12-11 10:00:00";
    st.eventLog = 0xF123456789ABCDEFull;  // the top bit set: kept as a signed 64-bit number
    r.archiveState = st;
    return r;
}

TEST(PgStore, CreatesTheSchemaOnceAndRefusesANewerOne) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    {
        PgStore a(db.Url()), b(db.Url());
        std::string error;
        ASSERT_TRUE(a.Open(error)) << error;
        ASSERT_TRUE(b.Open(error)) << error;  // a second poller finds the schema in place
    }
    EXPECT_EQ(Query(db.Url(), "SELECT count(*) FROM schema_version"), "1");
    EXPECT_EQ(Query(db.Url(), "SELECT max(version) FROM schema_version"),
              std::to_string(kPgSchemaVersion));
    Query(db.Url(), "INSERT INTO schema_version VALUES (99)");
    PgStore c(db.Url());
    std::string error;
    EXPECT_FALSE(c.Open(error));
    EXPECT_NE(error.find("99"), std::string::npos) << error;
}

TEST(PgStore, AStepThatFailsLeavesTheDatabaseAtTheStepBefore) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    std::string error;
    {
        PgStore store(db.Url());
        ASSERT_TRUE(store.Open(error)) << error;
        SaveCounts counts;
        ASSERT_TRUE(store.SaveReading(GoodReading("A", 4), counts, error)) << error;
    }
    // Version 1 on the label, yet the column of step 2 is there: step 2 cannot be taken.
    Query(db.Url(), "UPDATE schema_version SET version = 1");
    PgStore store(db.Url());
    EXPECT_FALSE(store.Open(error));
    EXPECT_NE(error.find("cannot upgrade the tables to version 2"), std::string::npos) << error;
    EXPECT_EQ(Query(db.Url(), "SELECT string_agg(version::text, ',') FROM schema_version"), "1");
    EXPECT_EQ(Query(db.Url(), "SELECT count(*) FROM archive_record"), "4");
}

// The statement of a reading names its parameters; the list numbers them in the order given.
TEST(PgParams, NamesBecomeTheirNumbersAndCastsStay) {
    pg::Params p;
    p.Text("controller", "a");
    p.Null("anchor");
    p.Bytes("image", std::string("\0\1", 2));
    struct Case {
        const char* sql;
        const char* numbered;  // "" when the text names a parameter not given
    };
    const Case cases[] = {
        {"SELECT :controller", "SELECT $1"},
        {"WHERE :image::bytea = x AND c = :controller", "WHERE $3::bytea = x AND c = $1"},
        {"unnest(:anchor::int[]), :anchor", "unnest($2::int[]), $2"},
        {"x::text, y", "x::text, y"},
        {"SELECT :holder", ""},
        {"SELECT : controller", ""},
    };
    for (const Case& c : cases) {
        std::string out, error;
        const bool ok = p.Numbered(c.sql, out, error);
        EXPECT_EQ(ok, *c.numbered != '\0') << c.sql << ": " << error;
        if (ok)
            EXPECT_EQ(out, c.numbered) << c.sql;
        else
            EXPECT_NE(error.find("parameter"), std::string::npos) << c.sql;
    }
    EXPECT_EQ(p.Count(), 3);
}

TEST(PgStore, RefusesAnotherProgramsTablesAndAnUnreachableServer) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    Query(db.Url(), "CREATE TABLE reading(x INTEGER)");
    std::string error;
    PgStore foreign(db.Url());
    EXPECT_FALSE(foreign.Open(error));
    EXPECT_NE(error.find("another program"), std::string::npos) << error;

    PgStore nowhere("postgresql://vir05@127.0.0.1:1/none?connect_timeout=5");
    EXPECT_FALSE(nowhere.Open(error));
    EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
}

TEST(PgStore, StoresAReadingWholeAndRecordsAndEventsOnce) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    PgStore store(db.Url());
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;

    const Reading r = GoodReading("ЦТП-12", 12);
    SaveCounts first, second;
    ASSERT_TRUE(store.SaveReading(r, first, error)) << error;
    EXPECT_EQ(first.recordsNew, 12);
    EXPECT_EQ(first.eventsNew, 1);
    ASSERT_TRUE(store.SaveReading(r, second, error)) << error;
    EXPECT_EQ(second.recordsNew, 0);
    EXPECT_EQ(second.eventsNew, 0);
    EXPECT_NE(first.readingId, second.readingId);

    const std::string u = db.Url();
    EXPECT_EQ(Query(u, "SELECT count(*) FROM reading WHERE ok"), "2");
    EXPECT_EQ(Query(u, "SELECT count(*) FROM archive_record"), "12");
    EXPECT_EQ(Query(u, "SELECT count(*) FROM event"), "1");
    EXPECT_EQ(Query(u, "SELECT name FROM event"), "Tk \"кв\"");
    EXPECT_EQ(Query(u, "SELECT count(*) FROM archive_record WHERE t2 IS NULL"), "12");
    EXPECT_EQ(Query(u, "SELECT t11 FROM archive_record WHERE circuit = 2 ORDER BY time LIMIT 1"),
              "21.5");
    EXPECT_EQ(Query(u, "SELECT length(image) FROM reading_image LIMIT 1"), "1955");
    EXPECT_EQ(Query(u, "SELECT get_byte(image, 0) FROM reading_image LIMIT 1"), "90");
    EXPECT_EQ(Query(u, "SELECT t11 || ' ' || klap FROM circuit_value WHERE circuit = 2 LIMIT 1"),
              "21.5 42");
    EXPECT_EQ(Query(u, "SELECT records_new FROM reading ORDER BY id LIMIT 1"), "12");
    EXPECT_EQ(Query(u, "SELECT last_ok = '2026-12-11T10:00:02Z' FROM controller"), "t");

    std::optional<StoredState> state;
    ASSERT_TRUE(store.State("ЦТП-12", state, error)) << error;
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->serial, 500001);
    EXPECT_EQ(state->numSystems, 2);
    EXPECT_EQ(state->archPos, 0x4020u);
    EXPECT_EQ(state->anchorKey, std::optional<std::uint32_t>(0x12345678));
    EXPECT_EQ(state->clock, "2026-12-11 10:00:00");
    EXPECT_EQ(state->eventLog, 0xF123456789ABCDEFull);
    ASSERT_TRUE(store.State("unknown", state, error)) << error;
    EXPECT_FALSE(state.has_value());
}

TEST(PgStore, AVersion1DatabaseIsUpgradedInPlaceAndKeepsWhatItHolds) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    std::string error;
    SaveCounts counts;
    {
        PgStore old(db.Url());
        ASSERT_TRUE(old.OpenAt(1, error)) << error;
    }
    // What a poller of version 1 left: no digest of the event log.
    Query(db.Url(),
          "INSERT INTO reading(id, controller, started, finished, ok, status, archive_blocks,"
          " line_bytes, serial) VALUES(1, 'A', '2026-12-11T10:00:00Z', '2026-12-11T10:00:02Z', 1,"
          " 0, 1, 4321, 500001);"
          "INSERT INTO controller(name, serial, arch_serial, arch_circuits, arch_pos, arch_anchor,"
          " arch_clock) VALUES('A', 500001, 500001, 2, 16416, 305419896, '2026-12-11 10:00:00');"
          "INSERT INTO archive_record(serial, circuit, time, t11, reading) SELECT 500001,"
          " 1 + i % 2, '2026-12-11 0' || (i / 2) || ':00:00', 20.5 + i, 1"
          " FROM generate_series(0, 3) AS i;"
          "SELECT setval('reading_id_seq', 1);");
    PgStore store(db.Url());
    ASSERT_TRUE(store.Open(error)) << error;
    EXPECT_EQ(Query(db.Url(), "SELECT string_agg(version::text, ',') FROM schema_version"),
              std::to_string(kPgSchemaVersion));
    std::optional<StoredState> state;
    ASSERT_TRUE(store.State("A", state, error)) << error;
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->archPos, 0x4020u);
    EXPECT_EQ(state->clock, "2026-12-11 10:00:00");
    EXPECT_FALSE(state->eventLog) << "not known: the next reading offers the whole event log";
    EXPECT_EQ(Query(db.Url(), "SELECT count(*) FROM archive_record"), "4");
    ASSERT_TRUE(store.SaveReading(GoodReading("A", 6), counts, error)) << error;
    EXPECT_EQ(counts.recordsNew, 2);
    EXPECT_EQ(counts.eventsNew, 1);
    PgStore again(db.Url());  // a fresh start reads the digest back
    ASSERT_TRUE(again.Open(error)) << error;
    ASSERT_TRUE(again.State("A", state, error)) << error;
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->eventLog, 0xF123456789ABCDEFull);
}

TEST(PgStore, AFailedReadingStoresItsRowOnlyAndKeepsTheArchiveState) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    PgStore store(db.Url());
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    SaveCounts counts;
    ASSERT_TRUE(store.SaveReading(GoodReading("A", 4), counts, error)) << error;

    Reading failed;
    failed.controller = "A";
    failed.address = 3;
    failed.started = failed.finished = "2026-12-11T11:00:00Z";
    failed.status = LinkStatus::NoReply;
    failed.error = "Нет ответа";
    ASSERT_TRUE(store.SaveFailure(failed, error)) << error;
    const std::string u = db.Url();
    EXPECT_EQ(Query(u, "SELECT count(*) FROM reading"), "2");
    EXPECT_EQ(Query(u, "SELECT status || ' ' || error FROM reading WHERE NOT ok"), "1 Нет ответа");
    EXPECT_EQ(
        Query(u, "SELECT count(*) FROM reading JOIN reading_image ON reading = id WHERE NOT ok"),
        "0");
    EXPECT_EQ(Query(u, "SELECT count(*) FROM circuit_value"), "2");  // the good reading's only
    EXPECT_EQ(Query(u, "SELECT last_error FROM controller"), "Нет ответа");
    std::optional<StoredState> state;
    ASSERT_TRUE(store.State("A", state, error)) << error;
    EXPECT_TRUE(state.has_value());
}

// Each round reads the states afresh: what another poller stored since is what the next
// incremental read starts from.
TEST(PgStore, ANewRoundSeesTheStatesOtherPollersStored) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    PgStore mine(db.Url()), other(db.Url());
    std::string error;
    ASSERT_TRUE(mine.Open(error)) << error;
    ASSERT_TRUE(other.Open(error)) << error;
    SaveCounts counts;
    ASSERT_TRUE(mine.SaveReading(GoodReading("A", 2), counts, error)) << error;
    std::optional<StoredState> state;
    ASSERT_TRUE(mine.State("A", state, error)) << error;
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->archPos, 0x4020u);

    Reading newer = GoodReading("A", 2);
    newer.archiveState->archPos = 0x4040;
    ASSERT_TRUE(other.SaveReading(newer, counts, error)) << error;
    mine.SetFence(2, "me/1/a");  // the next round
    ASSERT_TRUE(mine.State("A", state, error)) << error;
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->archPos, 0x4040u);
    // Its own reading updates what it knows at once.
    mine.ClearFence();
    Reading own = GoodReading("A", 2);
    own.archiveState->archPos = 0x4060;
    ASSERT_TRUE(mine.SaveReading(own, counts, error)) << error;
    ASSERT_TRUE(mine.State("A", state, error)) << error;
    EXPECT_EQ(state->archPos, 0x4060u);
}

// A reading whose statement fails half way leaves nothing behind: no reading row, no values.
TEST(PgStore, AReadingThatCannotBeStoredWholeLeavesNothing) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    PgStore store(db.Url());
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    Query(db.Url(), "ALTER TABLE event ADD CONSTRAINT no_param_7 CHECK (param <> 7)");
    Reading r = GoodReading("A", 6);
    r.events[0].param = 7;
    SaveCounts counts;
    EXPECT_FALSE(store.SaveReading(r, counts, error));
    EXPECT_NE(error.find("no_param_7"), std::string::npos) << error;  // the server's reason
    for (const char* table : {"reading", "circuit_value", "archive_record", "event", "controller"})
        EXPECT_EQ(Query(db.Url(), std::string("SELECT count(*) FROM ") + table), "0") << table;
}

// With a fence the reading is stored only under the poller's own lease, which it marks done in
// the same transaction; a lease another poller took over stores nothing.
TEST(PgStore, TheFenceStoresUnderTheOwnLeaseOnly) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    PgStore store(db.Url());
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    PgLeases mine(db.Url(), "me/1/a", std::chrono::seconds(60));
    PgLeases other(db.Url(), "other/2/b", std::chrono::seconds(60));
    ASSERT_TRUE(mine.Open(error)) << error;
    ASSERT_TRUE(other.Open(error)) << error;
    store.SetFence(7, mine.Holder());

    struct Case {
        const char* controller;
        const char* holder;  // who holds the lease of slot 7 before the store; "" nobody
        bool ok;             // SaveReading or SaveFailure
        LinkStatus status;
        bool stored;
        const char* doneAfter;    // lease.done afterwards
        const char* holderAfter;  // lease.holder afterwards
    };
    const Case cases[] = {
        {"held", "me/1/a", true, LinkStatus::Success, true, "t", "me/1/a"},
        {"failed", "me/1/a", false, LinkStatus::NoReply, true, "t", "me/1/a"},
        {"cancelled", "me/1/a", false, LinkStatus::Cancelled, true, "f", "NULL"},
        {"taken-over", "other/2/b", true, LinkStatus::Success, false, "f", "other/2/b"},
        {"never-taken", "", true, LinkStatus::Success, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controller);
        if (std::string(c.holder) == "me/1/a") {
            ASSERT_TRUE(mine.Take(7, c.controller, ""));
        }
        if (std::string(c.holder) == "other/2/b") {
            ASSERT_TRUE(other.Take(7, c.controller, ""));
        }
        // Whatever the reading holds goes in with it or not at all.
        const std::string counting =
            "SELECT (SELECT count(*) FROM reading) || ' ' || (SELECT count(*) FROM circuit_value)"
            " || ' ' || (SELECT count(*) FROM controller WHERE name = '" +
            std::string(c.controller) + "')";
        const std::string before = Query(db.Url(), counting);
        bool saved;
        if (c.ok) {
            SaveCounts counts;
            saved = store.SaveReading(GoodReading(c.controller, 2), counts, error);
        } else {
            Reading f;
            f.controller = c.controller;
            f.started = f.finished = "2026-12-11T11:00:00Z";
            f.status = c.status;
            saved = store.SaveFailure(f, error);
        }
        EXPECT_EQ(saved, c.stored) << error;
        if (!c.stored) {
            EXPECT_NE(error.find("not stored"), std::string::npos) << error;
        }
        const std::string after = Query(db.Url(), counting);
        if (c.stored) {
            EXPECT_NE(after, before);
            EXPECT_EQ(std::stoi(after), std::stoi(before) + 1) << "one reading row";
        } else {
            EXPECT_EQ(after, before) << "nothing of a reading without its lease";
        }
        const std::string where =
            std::string(" FROM lease WHERE slot = 7 AND controller = '") + c.controller + "'";
        EXPECT_EQ(Query(db.Url(), "SELECT done" + where), c.doneAfter);
        EXPECT_EQ(Query(db.Url(), "SELECT holder" + where), c.holderAfter);
    }
    // The reading row of a done lease is the one the lease points at.
    EXPECT_EQ(Query(db.Url(),
                    "SELECT r.controller FROM lease l JOIN reading r ON r.id = l.reading"
                    " WHERE l.controller = 'held'"),
              "held");
}

// A store of version 3 in a database of its own, with a query runner for the shared cases.
struct FreshPgStore {
    ScratchDatabase db;
    PgStore store{db.Url()};
    test::OneValue one = [this](const std::string& sql) { return Query(db.Url(), sql); };
    FreshPgStore() {
        std::string error;
        EXPECT_TRUE(store.Open(error)) << error;
    }
};

TEST(PgStore, RoundsViewsAndWhatTheNextRoundNeeds) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    FreshPgStore s;
    test::RoundsViewsAndMemory(s.store, s.one);
}

TEST(PgStore, RetentionInBatchesKeepsEveryReference) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    FreshPgStore s;
    test::RetentionKeepsEveryReference(s.store, s.one);
}

TEST(PgStore, TheReadmesQueriesAnswerTheThreeQuestions) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    FreshPgStore s;
    test::TheReadmesThreeQuestions(
        s.store, [&](const std::string& sql) { return test::PgRows(s.db.Url(), sql); },
        test::kPgQueries);
}

TEST(PgStore, TheArchiveOfAPeriodInUtc) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    FreshPgStore s;
    test::ArchiveOfAPeriod(s.store);
}

// What a poller of version 2 left, with data (as the SQLite store's test of the same): version 3
// takes it in place with every time typed, the clock's offset and the circuit values from the
// image, the records and events in UTC, the controller's memory and the views.
TEST(PgStore, AVersion2DatabaseWithDataIsUpgradedToVersion3) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    ScratchDatabase db;
    std::string error;
    {
        PgStore old(db.Url());
        ASSERT_TRUE(old.OpenAt(2, error)) << error;
    }
    std::vector<std::uint8_t> image(kImageSize), archive(kArchiveSize);
    sim::GenerateContents(sim::GeneratorOptions{}, image.data(), archive.data());
    const std::uint8_t clock[] = {0x05, 0x00, 0x13, 0x04, 0x11, 0x12, 0x26};  // 13:00:05
    std::copy(std::begin(clock), std::end(clock), image.begin());
    std::string hex;
    for (const std::uint8_t b : image) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    const std::string u = db.Url();
    Query(u,
          "INSERT INTO reading(id, controller, started, finished, ok, status, archive_blocks,"
          " line_bytes, image, serial, records_new, events_new) VALUES(1, 'ЦТП-1',"
          " '2026-12-11T10:00:00Z', '2026-12-11T10:00:30Z', 1, 0, 4, 131100, decode('" +
              hex +
              "', 'hex'), 600001, 2, 1);"
              "INSERT INTO current_value VALUES(1, 'S1T1', '59.81');"
              "INSERT INTO archive_record(serial, circuit, time, t11, klap, errors, reading)"
              " VALUES (600001, 1, '2026-12-11 12:00:00', 60.5, 70, 0, 1),"
              " (600001, 2, '2026-12-11 12:00:00', 50.5, 30, 1, 1);"
              "INSERT INTO event(serial, time, param, circuit, name, new_value, old_value,"
              " reading) VALUES(600001, '2026-12-11 12:30:00', 4, 1, 'T', 2, 1, 1);"
              "INSERT INTO reading(id, controller, started, finished, ok, status, error,"
              " archive_blocks, line_bytes) VALUES(2, 'ЦТП-1', '2026-12-11T11:00:00Z',"
              " '2026-12-11T11:00:09Z', 0, 1, 'Не пришло ни одного байта', 0, 40);"
              "SELECT setval('reading_id_seq', 2);"
              "INSERT INTO controller(name, serial, address, soft_ver, circuits, last_ok,"
              " last_error, arch_serial, arch_circuits, arch_pos, arch_anchor, arch_clock,"
              " arch_events) VALUES ('ЦТП-1', 600001, 1, 1.07, 2, '2026-12-11T10:00:30Z',"
              " 'Не пришло ни одного байта', 600001, 2, 16416, 77, '2026-12-11 13:00:05', 5);");

    PgStore store(u);
    ASSERT_TRUE(store.Open(error)) << error;
    EXPECT_EQ(Query(u, "SELECT max(version) FROM schema_version"), "3");
    EXPECT_EQ(Query(u, "SELECT to_regclass('current_value') IS NULL"), "t");
    for (const char* typed :
         {"reading.started timestamp with time zone", "reading.ok boolean",
          "archive_record.time timestamp without time zone",
          "archive_record.time_utc timestamp with time zone",
          "controller.last_ok timestamp with time zone", "circuit_value.t11 double precision"}) {
        const std::string t(typed);
        const std::string table = t.substr(0, t.find('.'));
        const std::string column = t.substr(t.find('.') + 1, t.find(' ') - t.find('.') - 1);
        EXPECT_EQ(Query(u, "SELECT data_type FROM information_schema.columns WHERE table_name = '" +
                               table + "' AND column_name = '" + column + "'"),
                  t.substr(t.find(' ') + 1))
            << typed;
    }
    EXPECT_EQ(Query(u, "SELECT clock || '|' || clock_offset FROM reading WHERE id = 1"),
              "2026-12-11 13:00:05|10805");
    const auto values = CircuitValuesOf(image.data());
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.2f|%d|%d", *values[1].t11, values[1].klap,
                  values[1].errors);
    EXPECT_EQ(Query(u,
                    "SELECT to_char(t11, 'FM990.00') || '|' || klap || '|' || errors FROM"
                    " circuit_value WHERE circuit = 2"),
              expected);
    EXPECT_EQ(Query(u,
                    "SELECT string_agg(DISTINCT (time_utc = '2026-12-11T08:59:55Z')::text || ' ' ||"
                    " controller, ',') FROM archive_record"),
              "true ЦТП-1");
    EXPECT_EQ(Query(u, "SELECT time_utc = '2026-12-11T09:29:55Z' FROM event"), "t");
    EXPECT_EQ(Query(u,
                    "SELECT last_attempt = '2026-12-11T11:00:00Z' AND NOT last_result AND"
                    " last_reading = 1 AND clock_offset = 10805 AND length(image) = 1955 AND"
                    " last_archive = '2026-12-11T10:00:00Z' FROM controller"),
              "t");
    EXPECT_EQ(Query(u, "SELECT last_failure FROM controller_status"), "Не пришло ни одного байта");
    EXPECT_EQ(Query(u, "SELECT count(*) FROM latest_value"), "2");
    EXPECT_EQ(Query(u, "SELECT count(*) FROM archive WHERE controller = 'ЦТП-1'"), "2");
    ControllerMemory memory;
    ASSERT_TRUE(store.Memory("ЦТП-1", memory, error)) << error;
    EXPECT_EQ(memory.image, image);
    EXPECT_EQ(memory.imageAt, "2026-12-11T10:00:00Z");
    ASSERT_TRUE(memory.archive);
    EXPECT_EQ(memory.archive->clock, "2026-12-11 13:00:05");
    // The trial's trap: a reading that records refer to can now be removed; they stay.
    test::Save(store, test::V3Reading("ЦТП-1", 600001, test::kDay0 + 86400, 0, 0));
    int removed = 0;
    ASSERT_TRUE(store.Prune(PruneWhat::Readings, "2026-12-12T00:00:00Z", 10, removed, error))
        << error;
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(Query(u, "SELECT count(*) FROM archive_record WHERE reading IS NULL"), "2");
    test::ExpectNoDanglingReference([&](const std::string& sql) { return Query(u, sql); });
}

}  // namespace
}  // namespace vir05::poll
