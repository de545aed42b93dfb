// A simulated fleet's data as the poller keeps it: what the two schedules read in a round, a
// configuration changed between two rounds found exactly and told everywhere.
#include <gtest/gtest.h>

#include "core/format.h"
#include "model/datafile.h"
#include "poll/metrics.h"
#include "poll/outputs.h"
#include "poll/report.h"
#include "poll_harness.h"
#include "store_cases.h"

namespace vir05::poll::test {
namespace {

using SystemClock = std::chrono::system_clock;

class DataFleet : public FleetFixture {
  protected:
    Round RunRoundAt(std::int64_t started, PollOptions options = {}) {
        options.timing = TestTiming();
        poller_ = std::make_unique<Poller>(*fleet_, *store_, options, lineFactory_);
        return poller_->RunRound(SystemClock::time_point(std::chrono::seconds(started)));
    }
    // As if every controller had last been read, with its archive, at `at`.
    void ReadAt(std::int64_t at) {
        const std::string t = "'" + UtcText(at) + "'";
        sqlite3* h = nullptr;
        sqlite3_open(Db().c_str(), &h);
        const std::string sql = "UPDATE controller SET last_attempt = " + t +
                                ", last_archive = " + t + ", last_archive_attempt = " + t;
        EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    std::string Names(const Round& round, bool withArchive) {
        std::string out;
        for (const ControllerResult& r : round.results)
            if ((r.archiveBlocks > 0) == withArchive) out += (out.empty() ? "" : ",") + r.name;
        return out;
    }
};

// Current values every hour, the archive every day; one controller without an archive, one with
// its archive at every reading. What the store remembers decides, --only and --archive override.
TEST_F(DataFleet, TheSchedulesDecideWhatARoundReads) {
    StartFleet(SmallFleet(20), "current_every = \"1h\"\narchive_every = \"1d\"\n",
               [](std::string text) {
                   for (const auto& [name, key] :
                        {std::pair{"ЦТП-1", "never"}, std::pair{"ЦТП-2", "always"}}) {
                       const std::string line = "name = \"" + std::string(name) + "\"\n";
                       text.replace(text.find(line), line.size(),
                                    line + "archive_every = \"" + key + "\"\n");
                   }
                   return text;
               });
    if (HasFatalFailure()) return;
    const auto& units = sim_->Units();
    ASSERT_EQ(units.size(), 3u);
    ASSERT_EQ(units[0].name, "ЦТП-1");
    ASSERT_EQ(units[1].name, "ЦТП-2");
    const std::string bus = units[2].name;  // archive every day, the first of its line

    // Never read: every controller, each archive as its schedule says.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(SystemClock::now().time_since_epoch())
            .count();
    Round r = RunRoundAt(now);
    ASSERT_EQ(r.ExitCode(), 0);
    EXPECT_EQ(Names(r, true), "ЦТП-2," + bus);
    EXPECT_EQ(Names(r, false), "ЦТП-1");

    // The bus controller's archive slots begin at 00:00 UTC (its place 0 on its line).
    ASSERT_EQ(fleet_->ScheduleOf(fleet_->controllers[2]).archivePhase, 0);
    const std::int64_t t0 = now / 86400 * 86400 + 600;  // 00:10 of today
    ReadAt(t0);
    r = RunRoundAt(t0 + 60);
    EXPECT_TRUE(r.results.empty()) << Names(r, true) << "|" << Names(r, false);
    EXPECT_TRUE(poller_->DueNames().empty());

    // The next hour: every image; the archive of the one that reads it every time.
    r = RunRoundAt(t0 + 3600);
    EXPECT_EQ(Names(r, true), "ЦТП-2");
    EXPECT_EQ(Names(r, false), "ЦТП-1," + bus);

    // The next day: the bus controller's archive too.
    ReadAt(t0);
    r = RunRoundAt(t0 + 86400);
    EXPECT_EQ(Names(r, true), "ЦТП-2," + bus);

    // --only reads at once, due or not; --archive none reads no archive, due or not.
    ReadAt(t0);
    PollOptions only;
    only.only = {bus};
    r = RunRoundAt(t0 + 60, only);
    EXPECT_EQ(Names(r, false), bus);
    PollOptions none;
    none.archive = ArchiveMode::None;
    none.archiveAsGiven = true;
    r = RunRoundAt(t0 + 86400, none);
    EXPECT_EQ(Names(r, true), "");
    EXPECT_EQ(Names(r, false), "ЦТП-1,ЦТП-2," + bus);
    // A failed archive read would be tried again with the next image read; a read one is not.
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM reading WHERE archive = 1"), "5");
}

// A set point changed in a controller between two rounds (and its PIN in another): the second
// round finds exactly that, in the window's words and units, stores it, shows it in the table
// and the JSON report and counts it in the metrics. Current values and the clock, which change
// between any two readings, are no change of configuration.
TEST_F(DataFleet, AConfigurationChangedBetweenTwoRoundsIsFoundExactly) {
    StartFleet(SmallFleet(20));
    if (HasFatalFailure()) return;
    Round first = RunRound();
    ASSERT_EQ(first.ExitCode(), 0);
    for (const ControllerResult& r : first.results)
        EXPECT_TRUE(r.changes.empty()) << r.name << ": nothing to compare with yet";

    auto& units = sim_->Units();
    sim::Controller& changed = *units[2].controller;  // on the bus
    auto image = changed.Image();
    const int field = CircuitField(0, rec::TConst);
    const std::int16_t before = I16(image.data(), field);
    PutI16(image.data(), field, static_cast<std::int16_t>(before + 300));
    changed.Load(image.data(), changed.Archive().data());
    sim::Controller& pin = *units[0].controller;
    auto pinImage = pin.Image();
    PutU16(pinImage.data(), addr::PinCodeBcd, U16(pinImage.data(), addr::PinCodeBcd) ^ 0x1111);
    pin.Load(pinImage.data(), pin.Archive().data());

    const Round second = RunRound();
    ASSERT_EQ(second.ExitCode(), 0);
    const std::string oldText = FormatReal(before / 100.0);
    const std::string newText = FormatReal((before + 300) / 100.0);
    for (const ControllerResult& r : second.results) {
        SCOPED_TRACE(r.name);
        if (r.name == units[2].name) {
            ASSERT_EQ(r.changes.size(), 1u);
            EXPECT_EQ(r.changes[0].field, "Константа задания, °C");
            EXPECT_EQ(r.changes[0].control, "TConst");
            EXPECT_EQ(r.changes[0].circuit, 1);
            EXPECT_EQ(r.changes[0].oldText, oldText);
            EXPECT_EQ(r.changes[0].newText, newText);
            EXPECT_FALSE(r.changesSince.empty());
        } else if (r.name == units[0].name) {
            ASSERT_EQ(r.changes.size(), 1u);
            EXPECT_EQ(r.changes[0].field, "PIN-код");
            EXPECT_EQ(r.changes[0].oldText, "****");  // told, its digits not
            EXPECT_EQ(r.changes[0].newText, "****");
        } else {
            EXPECT_TRUE(r.changes.empty());
        }
    }
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM config_change"), "2");
    EXPECT_EQ(One(Db(),
                  "SELECT controller || '|' || circuit || '|' || field || '|' ||"
                  " old_value || '|' || new_value FROM config_change WHERE control = 'TConst'"),
              units[2].name + "|1|Константа задания, °C|" + oldText + "|" + newText);
    EXPECT_EQ(One(Db(), "SELECT sum(changes_new) FROM reading"), "2");
    const std::string line = "configuration changed: " + units[2].name +
                             ": контур 1, Константа задания, °C: " + oldText + " → " + newText;
    EXPECT_NE(RoundTable(second).find(line), std::string::npos) << RoundTable(second);
    EXPECT_NE(RoundJson(second).find("\"config_changes\": [{\"circuit\": 1, \"field\": "
                                     "\"Константа задания, °C\", \"control\": \"TConst\", "
                                     "\"old\": \"" +
                                     oldText + "\", \"new\": \"" + newText + "\"}]"),
              std::string::npos)
        << RoundJson(second);
    MetricsOutput metrics(dir_ / "m.prom", "host", nullptr);
    metrics.OnRoundEnd(RoundInfo{}, second);
    std::ifstream in(dir_ / "m.prom");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("vir05_controller_config_changes_total{controller=\"" + units[2].name +
                        "\",host=\"host\"} 1\n"),
              std::string::npos)
        << text;

    // Nothing changed since: nothing found.
    const Round third = RunRound();
    for (const ControllerResult& r : third.results)
        EXPECT_TRUE(r.changes.empty()) << r.name;
}

// A reading of the image alone (its archive not due) keeps the output folder's data file whole:
// the new image over the archive of the last one, never an empty archive in its place.
TEST_F(DataFleet, AnImageOnlyReadingKeepsTheDataFilesArchive) {
    sim::FleetOptions o;
    o.tcp = 1;
    o.archiveRecords = 50;
    StartFleet(o, "output = \"out\"\n");
    if (HasFatalFailure()) return;
    ASSERT_EQ(RunRound().ExitCode(), 0);
    auto& unit = sim_->Units()[0];
    const std::string file =
        (fs::path(dir_ / "out") / unit.name / (std::to_string(unit.serial) + ".vi5")).string();
    const auto before = unit.controller->Archive();
    const Round imageOnly = RunRound(ArchiveMode::None);
    ASSERT_EQ(imageOnly.ExitCode(), 0);
    ASSERT_EQ(imageOnly.results[0].archiveBlocks, 0);
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), kDataFileSize);
    EXPECT_TRUE(
        std::equal(before.begin(), before.end(),
                   reinterpret_cast<const std::uint8_t*>(bytes.data()) + kDataFileFirstBlock));
}

// The README's queries for the trial's three questions, as it prints them, against the views.
TEST(ReadmeQueries, AnswerTheThreeQuestionsInSqlite) {
    TempDir dir;
    SqliteStore store(dir / "q.sqlite");
    std::string error;
    ASSERT_TRUE(store.Open(error)) << error;
    TheReadmesThreeQuestions(
        store, [&](const std::string& sql) { return Rows(dir / "q.sqlite", sql); }, kSqliteQueries);
    std::ifstream in(VIR05_README);
    const std::string readme((std::istreambuf_iterator<char>(in)), {});
    for (const char* query :
         {kSqliteQueries.supplyLastDay, kPgQueries.supplyLastDay, kInErrorNow, kFailedLastRound})
        EXPECT_NE(readme.find(query), std::string::npos) << "the README asks\n" << query;
}

}  // namespace
}  // namespace vir05::poll::test
