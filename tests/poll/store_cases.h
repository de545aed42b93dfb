// What both stores must do with schema version 3, written once and run against each (the SQLite
// store in tests/poll, PostgreSQL in tests/multi): rounds, what the schedules and the comparison
// of configurations need of a controller, the views, the retention's batches with every
// reference kept, and the archive of a period for the export. The SQL here reads the same in
// both dialects; `one` runs it with a connection of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "poll/store.h"
#include "poll/values.h"

namespace vir05::poll::test {

using OneValue = std::function<std::string(const std::string& sql)>;

// 2026-12-11T00:00:00Z, and a day.
inline constexpr std::int64_t kDay0 = 1796947200;
inline constexpr std::int64_t kDaySeconds = 86400;

// A good reading of `name` (one circuit) that started at `started` (UTC seconds), its controller's
// clock `offset` seconds ahead of UTC, with one archive record and one event stamped an hour
// before the reading by that clock.
inline Reading V3Reading(const std::string& name, std::int64_t serial, std::int64_t started,
                         std::int64_t offset, std::int64_t round) {
    Reading r;
    r.controller = name;
    r.address = 1;
    r.started = UtcText(started);
    r.finished = UtcText(started + 2);
    r.round = round;
    r.archiveAsked = true;
    r.ok = true;
    r.archiveBlocks = 1;
    r.lineBytes = 33000;
    r.serial = serial;
    r.softVer = 1.07;
    r.circuits = 1;
    r.image.assign(1955, static_cast<std::uint8_t>(started % 251));
    const auto local = [&](std::int64_t utc) {
        std::string t = UtcText(utc + offset);
        t[10] = ' ';
        t.pop_back();
        return t;
    };
    r.clock = local(started);
    r.clockOffset = offset;
    CircuitValues v;
    v.t11 = 71.25;
    v.klap = 35;
    v.errors = 0x0011;  // bits 0 and 4
    v.inputs = 0x10;    // pump 1 on
    r.values = {v};
    ArchiveRow a;
    a.circuit = 1;
    a.time = local(started - 3600);
    a.timeUtc = UtcText(started - 3600);
    a.t11 = 70.5;
    a.klap = 40;
    r.records = {a};
    EventRow e;
    e.time = a.time;
    e.timeUtc = a.timeUtc;
    e.param = 4;
    e.circuit = 1;
    e.name = "T";
    e.newValue = static_cast<int>(started % 1000);
    r.events = {e};
    StoredState st;
    st.serial = serial;
    st.numSystems = 1;
    st.archPos = 0x4020;
    st.anchorKey = 77;
    st.clock = r.clock;
    r.archiveState = st;
    return r;
}

inline std::int64_t NewRound(Store& store, std::int64_t started) {
    std::int64_t id = 0;
    std::string error;
    EXPECT_TRUE(store.BeginRound("test-poller", UtcText(started), id, error)) << error;
    return id;
}

inline void Save(Store& store, const Reading& r) {
    SaveCounts counts;
    std::string error;
    if (r.ok)
        ASSERT_TRUE(store.SaveReading(r, counts, error)) << error;
    else
        ASSERT_TRUE(store.SaveFailure(r, error)) << error;
}

// A round of two controllers, one read with a changed set point, one silent; the round's row,
// the views and what the store remembers for the next round.
inline void RoundsViewsAndMemory(Store& store, const OneValue& one) {
    std::string error;
    const std::int64_t t0 = kDay0 + 14 * 3600;
    const std::int64_t round = NewRound(store, t0);
    Reading good = V3Reading("ЦТП-1", 500001, t0 + 5, 3 * 3600, round);
    good.changes = {{"Константа задания, °C", "TConst", 1, "0", "3"}};
    good.changesSince = UtcText(t0 - 300);
    Save(store, good);
    Reading silent;
    silent.controller = "ЦТП-2";
    silent.started = UtcText(t0 + 9);
    silent.finished = UtcText(t0 + 12);
    silent.round = round;
    silent.archiveAsked = true;
    silent.status = LinkStatus::NoReply;
    silent.error = "Не пришло ни одного байта";
    Save(store, silent);
    ASSERT_TRUE(store.EndRound(round, UtcText(t0 + 13), 2, 1, 1, error)) << error;

    EXPECT_EQ(one("SELECT controllers || '|' || ok || '|' || failed FROM round"), "2|1|1");
    EXPECT_EQ(one("SELECT count(*) FROM reading WHERE round = " + std::to_string(round)), "2");
    EXPECT_EQ(one("SELECT controller || '|' || circuit || '|' || field || '|' || control || '|' ||"
                  " old_value || '|' || new_value FROM config_change"),
              "ЦТП-1|1|Константа задания, °C|TConst|0|3");
    EXPECT_EQ(one("SELECT changes_new FROM reading WHERE controller = 'ЦТП-1'"), "1");
    EXPECT_EQ(one("SELECT controller || '|' || circuit || '|' || t11 || '|' || valve || '|' ||"
                  " errors || '|' || error_texts FROM latest_value"),
              "ЦТП-1|1|71.25|35|17|Ошибка Т1; Ошибка Т5");
    EXPECT_EQ(one("SELECT count(*) FROM latest_value WHERE tn IS NULL AND set_point IS NULL"), "1");
    EXPECT_EQ(one("SELECT controller || '|' || error FROM controller_status WHERE NOT ok"),
              "ЦТП-2|Не пришло ни одного байта");
    EXPECT_EQ(one("SELECT clock_offset FROM controller_status WHERE ok"), "10800");
    EXPECT_EQ(one("SELECT count(*) FROM archive WHERE controller = 'ЦТП-1'"), "1");

    ControllerMemory read, failed;
    ASSERT_TRUE(store.Memory("ЦТП-1", read, error)) << error;
    ASSERT_TRUE(store.Memory("ЦТП-2", failed, error)) << error;
    EXPECT_EQ(read.last.attempt, t0 + 5);
    EXPECT_EQ(read.last.archiveAttempt, t0 + 5);
    EXPECT_EQ(read.last.archiveRead, t0 + 5);
    EXPECT_EQ(read.image, good.image);
    EXPECT_EQ(read.imageAt, good.started);
    ASSERT_TRUE(read.archive);
    EXPECT_EQ(read.archive->clock, good.clock);
    EXPECT_EQ(failed.last.attempt, t0 + 9);
    EXPECT_EQ(failed.last.archiveAttempt, t0 + 9);
    EXPECT_FALSE(failed.last.archiveRead);
    EXPECT_TRUE(failed.image.empty());
    ControllerMemory none;
    ASSERT_TRUE(store.Memory("ЦТП-99", none, error)) << error;
    EXPECT_FALSE(none.last.attempt);
}

// Every reference the store keeps itself (no foreign key does): the image and circuit values of
// a reading that is there, records, events and changes naming a reading that is there or none,
// each controller's last reading, each reading's round.
inline void ExpectNoDanglingReference(const OneValue& one) {
    for (const char* sql :
         {"SELECT count(*) FROM reading_image WHERE reading NOT IN (SELECT id FROM reading)",
          "SELECT count(*) FROM circuit_value WHERE reading NOT IN (SELECT id FROM reading)",
          "SELECT count(*) FROM archive_record WHERE reading IS NOT NULL AND reading NOT IN"
          " (SELECT id FROM reading)",
          "SELECT count(*) FROM event WHERE reading IS NOT NULL AND reading NOT IN"
          " (SELECT id FROM reading)",
          "SELECT count(*) FROM config_change WHERE reading IS NOT NULL AND reading NOT IN"
          " (SELECT id FROM reading)",
          "SELECT count(*) FROM controller WHERE last_reading IS NOT NULL AND last_reading NOT IN"
          " (SELECT id FROM reading)",
          "SELECT count(*) FROM reading WHERE round IS NOT NULL AND round NOT IN"
          " (SELECT id FROM round)"})
        EXPECT_EQ(one(sql), "0") << sql;
}

// Ten days of readings of one controller (one a day at 02:00 UTC, each in a round of its own,
// its records an hour older) and one reading of another on the first day; then the retention:
// images after 2 days, readings and rounds after 5, the archive after 7, in batches of 2. Every
// reference stays good: each controller's last reading stays, records, events and changes outlive
// their readings.
inline void RetentionKeepsEveryReference(Store& store, const OneValue& one) {
    for (int d = 0; d < 10; ++d) {
        const std::int64_t at = kDay0 + d * kDaySeconds + 7200;
        Reading r = V3Reading("ЦТП-1", 500001, at, -3 * kDaySeconds, NewRound(store, at));
        r.changes = {{"Сетевой адрес", "CB_Addr", 0, std::to_string(d), std::to_string(d + 1)}};
        Save(store, r);
        if (d == 0) Save(store, V3Reading("ЦТП-2", 500002, at + 60, 0, NewRound(store, at + 60)));
    }
    const std::int64_t now = kDay0 + 10 * kDaySeconds;
    FleetRetention keep;
    keep.images.seconds = 2 * kDaySeconds;
    keep.readings.seconds = 5 * kDaySeconds;
    keep.archive.seconds = 7 * kDaySeconds;
    const PruneResult pruned = Prune(
        PruneTargets(keep, now),
        [&](PruneWhat what, const std::string& cutoff, int limit, int& removed, std::string& e) {
            return store.Prune(what, cutoff, limit, removed, e);
        },
        2, std::chrono::minutes(5));
    EXPECT_TRUE(pruned.complete) << pruned.error;
    // Images first: days 0 to 7 and the second controller's.
    EXPECT_EQ(pruned.removed[static_cast<int>(PruneWhat::Images)], 9);
    EXPECT_EQ(pruned.removed[static_cast<int>(PruneWhat::Readings)], 5);
    EXPECT_EQ(pruned.removed[static_cast<int>(PruneWhat::Rounds)], 5);

    // Days 5 to 9 of the first controller and the second's only reading, its last.
    EXPECT_EQ(one("SELECT count(*) FROM reading"), "6");
    EXPECT_EQ(one("SELECT count(*) FROM reading WHERE controller = 'ЦТП-2'"), "1");
    EXPECT_EQ(one("SELECT count(*) FROM reading_image"), "2");
    EXPECT_EQ(one("SELECT count(*) FROM circuit_value"), "6");
    EXPECT_EQ(one("SELECT count(*) FROM round"), "6");
    EXPECT_EQ(one("SELECT count(*) FROM latest_value"), "2");
    // Records, events and changes of days 3 and 4 outlive their readings; those before day 3
    // (and the second controller's) are past the archive's seven days.
    EXPECT_EQ(one("SELECT count(*) FROM archive_record"), "7");
    EXPECT_EQ(one("SELECT count(*) FROM archive_record WHERE reading IS NULL"), "2");
    EXPECT_EQ(one("SELECT count(*) FROM event"), "7");
    EXPECT_EQ(one("SELECT count(*) FROM config_change"), "7");
    EXPECT_EQ(one("SELECT count(*) FROM config_change WHERE reading IS NULL"), "2");
    ExpectNoDanglingReference(one);
    // Nothing is left to do.
    int removed = -1;
    std::string error;
    for (const PruneTarget& t : PruneTargets(keep, now)) {
        ASSERT_TRUE(store.Prune(t.what, t.cutoffUtc, 100, removed, error)) << error;
        EXPECT_EQ(removed, 0) << PruneWhatName(t.what);
    }
    // And the store goes on taking readings.
    Save(store, V3Reading("ЦТП-1", 500001, now, 0, NewRound(store, now)));
    EXPECT_EQ(one("SELECT count(*) FROM reading"), "7");
}

// The archive of a period, in UTC whatever the controller's clock said.
inline void ArchiveOfAPeriod(Store& store) {
    for (int d = 0; d < 5; ++d) {
        const std::int64_t at = kDay0 + d * kDaySeconds + 7200;
        Save(store, V3Reading("ЦТП-1", 500001, at, -3 * kDaySeconds, NewRound(store, at)));
    }
    ArchiveExport out;
    bool known = false;
    std::string error;
    ASSERT_TRUE(store.ReadArchive("ЦТП-1", UtcText(kDay0 + kDaySeconds),
                                  UtcText(kDay0 + 3 * kDaySeconds), true, out, known, error))
        << error;
    EXPECT_TRUE(known);
    EXPECT_EQ(out.serial, 500001);
    ASSERT_EQ(out.records.size(), 2u);
    // Read on day 1 at 02:00 UTC, stamped an hour before by a clock three days behind.
    EXPECT_EQ(out.records[0].timeUtc, "2026-12-12T01:00:00Z");
    EXPECT_EQ(out.records[0].time, "2026-12-09 01:00:00");
    EXPECT_EQ(out.records[0].t11, 70.5);
    EXPECT_EQ(out.records[0].t2, std::nullopt);
    EXPECT_EQ(out.records[1].timeUtc, "2026-12-13T01:00:00Z");
    ASSERT_EQ(out.events.size(), 2u);
    EXPECT_EQ(out.events[1].timeUtc, "2026-12-13T01:00:00Z");
    ArchiveExport nothing;
    ASSERT_TRUE(store.ReadArchive("ЦТП-7", UtcText(kDay0), UtcText(kDay0 + kDaySeconds), false,
                                  nothing, known, error))
        << error;
    EXPECT_FALSE(known);
    EXPECT_TRUE(nothing.records.empty());
}

using AllRows = std::function<std::vector<std::string>(const std::string& sql)>;

// The trial's three questions as the README asks them of the views, in each store's words.
struct ReadmeQueries {
    const char* supplyLastDay;  // controller ЦТП-12's supply temperature over the last day
    const char* inErrorNow;     // who is in error now
    const char* failedLastRound;
};

inline constexpr const char* kInErrorNow =
    "SELECT controller, circuit, error_texts FROM latest_value WHERE errors <> 0;";
inline constexpr const char* kFailedLastRound =
    "SELECT controller, error FROM controller_status\n"
    "    WHERE NOT ok AND last_round = (SELECT max(id) FROM round);";

inline constexpr ReadmeQueries kSqliteQueries = {
    "SELECT time_utc, t11 FROM archive\n"
    "    WHERE controller = 'ЦТП-12' AND circuit = 1\n"
    "      AND time_utc > strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-1 day')\n"
    "    ORDER BY time_utc;",
    kInErrorNow, kFailedLastRound};

inline constexpr ReadmeQueries kPgQueries = {
    "SELECT time_utc, t11 FROM archive\n"
    "    WHERE controller = 'ЦТП-12' AND circuit = 1 AND time_utc > now() - interval '1 day'\n"
    "    ORDER BY time_utc;",
    kInErrorNow, kFailedLastRound};

// Two rounds of two controllers, the first controller's clock three days behind (a query of the
// controller's own times against now() found nothing in the trial): the README's queries answer
// the three questions.
inline void TheReadmesThreeQuestions(Store& store, const AllRows& rows, const ReadmeQueries& q) {
    std::string error;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t behind = -3 * kDaySeconds;
    // Two days ago: a record that is not of the last day.
    Save(store, V3Reading("ЦТП-12", 500012, now - 2 * kDaySeconds, behind,
                          NewRound(store, now - 2 * kDaySeconds)));
    const std::int64_t first = NewRound(store, now - 7200);
    Save(store, V3Reading("ЦТП-12", 500012, now - 7200, behind, first));
    Reading fine = V3Reading("ЦТП-13", 500013, now - 7190, 0, first);
    fine.values[0].errors = 0;
    Save(store, fine);
    ASSERT_TRUE(store.EndRound(first, UtcText(now - 7100), 2, 2, 0, error)) << error;
    const std::int64_t last = NewRound(store, now - 600);
    Save(store, V3Reading("ЦТП-12", 500012, now - 600, behind, last));
    Reading silent;
    silent.controller = "ЦТП-13";
    silent.started = UtcText(now - 590);
    silent.finished = UtcText(now - 580);
    silent.round = last;
    silent.status = LinkStatus::NoReply;
    silent.error = "Не пришло ни одного байта";
    Save(store, silent);
    ASSERT_TRUE(store.EndRound(last, UtcText(now - 500), 2, 1, 1, error)) << error;

    const std::vector<std::string> supply = rows(q.supplyLastDay);
    ASSERT_EQ(supply.size(), 2u) << "the records of 3 h and 70 min ago";
    for (const std::string& row : supply)
        EXPECT_EQ(row.substr(row.find('|') + 1), "70.5") << row;
    EXPECT_EQ(rows(q.inErrorNow), std::vector<std::string>{"ЦТП-12|1|Ошибка Т1; Ошибка Т5"});
    EXPECT_EQ(rows(q.failedLastRound),
              std::vector<std::string>{"ЦТП-13|Не пришло ни одного байта"});
}

}  // namespace vir05::poll::test
