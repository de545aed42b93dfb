// What the web pages read from a store, the same checks against both stores: a controller's row,
// its recent readings newest first, and its archive records for a period, newest kept when cut.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "../temp_dir.h"
#include "poll/store_pg.h"
#include "poll/store_sqlite.h"
#include "services.h"

namespace vir05::poll {
namespace {

Reading Good(const std::string& name, std::int64_t serial, const std::string& finished,
             int firstHour, int hours) {
    Reading r;
    r.controller = name;
    r.started = finished;
    r.finished = finished;
    r.ok = true;
    r.archiveBlocks = 4;
    r.lineBytes = 140000;
    r.serial = serial;
    r.softVer = 1.07;
    r.circuits = 2;
    r.image.assign(1955, 1);
    for (int h = firstHour; h < firstHour + hours; ++h)
        for (int circuit : {2, 1}) {
            ArchiveRow a;
            a.circuit = circuit;
            char t[32];
            std::snprintf(t, sizeof t, "2026-12-%02d %02d:00:00", 10 + h / 24, h % 24);
            a.time = t;
            a.t11 = 40 + h + circuit / 10.0;
            a.tn = circuit == 2 ? std::optional<double>() : -5.5;
            a.klap = h;
            a.errors = h == 3 ? 0x2001 : 0;
            r.records.push_back(a);
        }
    return r;
}

Reading Failed(const std::string& name, const std::string& finished, const std::string& text) {
    Reading r;
    r.controller = name;
    r.started = finished;
    r.finished = finished;
    r.status = LinkStatus::NoReply;
    r.error = text;
    return r;
}

class StoreReads : public ::testing::TestWithParam<const char*> {
  protected:
    std::unique_ptr<vir05::test::TempDir> folder_;
    std::unique_ptr<test::ScratchDatabase> pg_;
    std::unique_ptr<Store> store_;
};

TEST_P(StoreReads, WhatTheControllerPageReads) {
    if (std::string(GetParam()) == "postgresql") {
        VIR05_NEED_SERVICE("VIR05_PG_URL");
        pg_ = std::make_unique<test::ScratchDatabase>();
        store_ = std::make_unique<PgStore>(pg_->Url());
    } else {
        folder_ = std::make_unique<vir05::test::TempDir>();
        store_ = std::make_unique<SqliteStore>(*folder_ / "fleet.sqlite");
    }
    Store& s = *store_;
    std::string error;
    ASSERT_TRUE(s.Open(error)) << error;
    SaveCounts counts;
    ASSERT_TRUE(s.SaveReading(Good("A", 500001, "2026-12-11T10:00:00Z", 0, 30), counts, error))
        << error;
    ASSERT_EQ(counts.recordsNew, 60);
    ASSERT_TRUE(s.SaveReading(Good("B", 500002, "2026-12-11T10:00:01Z", 0, 40), counts, error));
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(s.SaveFailure(Failed("A", "2026-12-11T1" + std::to_string(i) + ":00:00Z",
                                         "сбой " + std::to_string(i)),
                                  error));

    std::optional<StoredController> row;
    ASSERT_TRUE(s.ControllerRecord("A", row, error)) << error;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->serial, 500001);
    EXPECT_DOUBLE_EQ(*row->softVer, 1.07);
    EXPECT_EQ(row->circuits, 2);
    EXPECT_EQ(row->lastOk, "2026-12-11T10:00:00Z");
    EXPECT_EQ(row->lastError, "сбой 3");
    ASSERT_TRUE(s.ControllerRecord("nobody", row, error));
    EXPECT_FALSE(row);

    std::vector<ReadingSummary> readings;
    ASSERT_TRUE(s.RecentReadings("A", 2, readings, error)) << error;
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0].started, "2026-12-11T13:00:00Z");
    EXPECT_EQ(readings[0].error, "сбой 3");
    EXPECT_FALSE(readings[0].ok);
    EXPECT_EQ(readings[0].status, 1);
    EXPECT_FALSE(readings[0].recordsNew);
    EXPECT_EQ(readings[1].error, "сбой 2");
    ASSERT_TRUE(s.RecentReadings("A", 20, readings, error));
    ASSERT_EQ(readings.size(), 4u);
    EXPECT_TRUE(readings[3].ok);
    EXPECT_EQ(readings[3].recordsNew, 60);
    EXPECT_EQ(readings[3].lineBytes, 140000u);
    ASSERT_TRUE(s.RecentReadings("nobody", 20, readings, error));
    EXPECT_TRUE(readings.empty());

    // The newest record of the controller's own serial number, not another's.
    std::string newest;
    ASSERT_TRUE(s.NewestRecordTime("A", newest, error)) << error;
    EXPECT_EQ(newest, "2026-12-11 05:00:00");
    ASSERT_TRUE(s.NewestRecordTime("nobody", newest, error));
    EXPECT_EQ(newest, "");

    std::vector<ArchiveRow> rows;
    bool truncated = true;
    ASSERT_TRUE(s.ArchiveRecords("A", "2026-12-10 02:00:00", "2026-12-10 04:00:00", 100, rows,
                                 truncated, error))
        << error;
    EXPECT_FALSE(truncated);
    ASSERT_EQ(rows.size(), 6u);  // both ends included, both circuits
    EXPECT_EQ(rows[0].time, "2026-12-10 02:00:00");
    EXPECT_EQ(rows[0].circuit, 1);
    EXPECT_EQ(rows[1].circuit, 2);
    EXPECT_EQ(rows[5].time, "2026-12-10 04:00:00");
    EXPECT_DOUBLE_EQ(*rows[2].t11, 43.1);
    EXPECT_DOUBLE_EQ(*rows[2].tn, -5.5);
    EXPECT_FALSE(rows[3].tn);
    EXPECT_EQ(rows[2].errors, 0x2001);
    EXPECT_EQ(rows[2].klap, 3);

    // More than asked for: the newest ones, oldest first.
    ASSERT_TRUE(s.ArchiveRecords("A", "2026-12-10 00:00:00", "2026-12-11 23:59:59", 5, rows,
                                 truncated, error));
    EXPECT_TRUE(truncated);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].time, "2026-12-11 03:00:00");
    EXPECT_EQ(rows[0].circuit, 2);
    EXPECT_EQ(rows[4].time, "2026-12-11 05:00:00");
    EXPECT_EQ(rows[4].circuit, 2);

    // A replaced controller (a new serial number under the same name) shows its own records.
    ASSERT_TRUE(s.SaveReading(Good("A", 500009, "2026-12-12T10:00:00Z", 100, 2), counts, error));
    ASSERT_TRUE(s.NewestRecordTime("A", newest, error));
    EXPECT_EQ(newest, "2026-12-14 05:00:00");
    ASSERT_TRUE(s.ArchiveRecords("A", "2026-12-10 00:00:00", "2026-12-31 00:00:00", 100, rows,
                                 truncated, error));
    EXPECT_EQ(rows.size(), 4u);
    ASSERT_TRUE(s.ArchiveRecords("nobody", "2026-12-10 00:00:00", "2026-12-31 00:00:00", 100, rows,
                                 truncated, error));
    EXPECT_TRUE(rows.empty());
}

// The web pages show a read's failure (the API's store_error): the database's URL in it is shown
// without its password.
TEST(PgStoreReads, AFailedReadNamesTheDatabaseWithoutItsPassword) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    test::ScratchDatabase db;
    // The test server trusts its clients: the password is carried, not needed.
    PgStore s(db.Url() + "?password=s3cret");
    std::string error;
    ASSERT_TRUE(s.Open(error)) << error;
    {
        PGconn* c = PQconnectdb(db.Url().c_str());
        PQclear(PQexec(c, "DROP TABLE archive_record, reading, controller CASCADE"));
        PQfinish(c);
    }
    std::optional<StoredController> row;
    std::vector<ReadingSummary> readings;
    std::string newest;
    std::vector<ArchiveRow> rows;
    bool truncated = false;
    const std::vector<std::pair<const char*, std::function<bool(std::string&)>>> reads = {
        {"controller", [&](std::string& e) { return s.ControllerRecord("A", row, e); }},
        {"readings", [&](std::string& e) { return s.RecentReadings("A", 5, readings, e); }},
        {"newest record", [&](std::string& e) { return s.NewestRecordTime("A", newest, e); }},
        {"archive",
         [&](std::string& e) {
             return s.ArchiveRecords("A", "2026-12-10 00:00:00", "2026-12-11 00:00:00", 10, rows,
                                     truncated, e);
         }},
    };
    for (const auto& [what, read] : reads) {
        SCOPED_TRACE(what);
        error.clear();
        EXPECT_FALSE(read(error));
        EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
        EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(BothStores, StoreReads, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vir05::poll
