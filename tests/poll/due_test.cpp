// The two schedules: which controllers a round reads, and with or without their archive.
#include <gtest/gtest.h>

#include "poll/due.h"
#include "poll/fleet.h"

namespace vir05::poll {
namespace {

// 2023-11-15 00:00:00 UTC, the start of a day and so of every slot of a day or less.
constexpr std::int64_t kDay = 1700006400;
constexpr std::int64_t At(int h, int m, int s = 0) {
    return kDay + h * 3600 + m * 60 + s;
}

TEST(DueTest, WhatARoundTakes) {
    const ReadSchedule fiveMinutesSixHours{Every{300}, Every{6 * 3600}};
    const ReadSchedule fiveMinutesNoArchive{Every{300}, Every{Every::kNever}};
    const ReadSchedule fiveMinutesArchiveAlways{Every{300}, Every{}};
    const ReadSchedule always{};
    struct Case {
        const char* what;
        ReadSchedule schedule;
        LastReads last;
        std::int64_t now;
        Due due;
    };
    const Case cases[] = {
        {"never read", fiveMinutesSixHours, {}, At(10, 7), {true, true}},
        {"read in this slot of both",
         fiveMinutesSixHours,
         {At(10, 5, 30), At(6, 0, 30), At(6, 0, 30)},
         At(10, 7),
         {false, false}},
        {"current values due, the archive read in this slot",
         fiveMinutesSixHours,
         {At(10, 4, 59), At(6, 0, 30), At(6, 0, 30)},
         At(10, 5),
         {true, false}},
        {"both due",
         fiveMinutesSixHours,
         {At(11, 55), At(6, 0, 30), At(6, 0, 30)},
         At(12, 0),
         {true, true}},
        {"the archive's slot begins while the current values are not due",
         fiveMinutesSixHours,
         {At(11, 59, 59), At(11, 0), At(11, 0)},
         At(12, 0),
         {true, true}},
        {"an archive slot begins inside a current slot",
         ReadSchedule{Every{3600}, Every{1800}},
         {At(10, 0, 10), At(10, 0, 10), At(10, 0, 10)},
         At(10, 30),
         {true, true}},
        {"the archive failed in this slot: it waits for the next image read",
         fiveMinutesSixHours,
         {At(12, 0, 5), At(12, 0, 5), At(6, 0, 30)},
         At(12, 3),
         {false, false}},
        {"the archive failed in this slot: tried again with the next image read",
         fiveMinutesSixHours,
         {At(12, 0, 5), At(12, 0, 5), At(6, 0, 30)},
         At(12, 5),
         {true, true}},
        {"a failed image read waits for its next slot",
         fiveMinutesNoArchive,
         {At(12, 0, 5), {}, {}},
         At(12, 4, 59),
         {false, false}},
        {"no archive", fiveMinutesNoArchive, {At(11, 58), {}, {}}, At(12, 0), {true, false}},
        {"no archive, nothing due",
         fiveMinutesNoArchive,
         {At(12, 1), {}, {}},
         At(12, 2),
         {false, false}},
        {"the archive with every image read",
         fiveMinutesArchiveAlways,
         {At(11, 58), At(11, 58), At(11, 58)},
         At(12, 0),
         {true, true}},
        {"the archive with every image read, none due",
         fiveMinutesArchiveAlways,
         {At(12, 0), At(12, 0), At(12, 0)},
         At(12, 1),
         {false, false}},
        {"every round", always, {At(12, 0), At(12, 0), At(12, 0)}, At(12, 0, 1), {true, true}},
        {"the clock was set back ninety minutes",
         fiveMinutesSixHours,
         {At(13, 0), At(13, 0), At(13, 0)},
         At(11, 30),
         {true, true}},
        {"archive slots begun ten minutes late: still the slot of 06:10",
         ReadSchedule{Every{300}, Every{6 * 3600}, 600},
         {At(12, 5), At(12, 5), At(12, 5)},
         At(12, 9, 59),
         {false, false}},
        {"archive slots begun ten minutes late: the slot of 12:10",
         ReadSchedule{Every{300}, Every{6 * 3600}, 600},
         {At(12, 5), At(12, 5), At(12, 5)},
         At(12, 10),
         {true, true}},
        {"before the epoch's slots too", fiveMinutesNoArchive, {-301, {}, {}}, -1, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Due due = WhatIsDue(c.schedule, c.last, c.now);
        EXPECT_EQ(due.read, c.due.read);
        EXPECT_EQ(due.archive, c.due.archive);
    }
}

// A day of rounds every five minutes over a bus of 30 controllers whose current values are read
// every 5 minutes and archives every 6 hours, every reading succeeding: each round reads every
// controller's image and at most one archive, and every archive is read four times a day.
TEST(DueTest, ArchivesOfABusAreSpreadOverTheRounds) {
    std::string text =
        "[poll]\ncurrent_every = \"5m\"\narchive_every = \"6h\"\n"
        "[[line]]\nname = \"bus\"\nport = \"COM1\"\n";
    for (int i = 1; i <= 30; ++i)
        text += "[[controller]]\nname = \"c" + std::to_string(i) +
                "\"\nline = \"bus\"\naddress = " + std::to_string(i) + "\n";
    std::string error;
    const auto fleet = ParseFleet(text, "f.toml", error);
    ASSERT_TRUE(fleet) << error;
    std::vector<LastReads> last(fleet->controllers.size());
    std::vector<int> archives(fleet->controllers.size(), 0);
    int mostArchivesInARound = 0;
    for (std::int64_t now = At(0, 0); now < At(0, 0) + 86400; now += 300) {
        int archivesNow = 0;
        for (std::size_t i = 0; i < fleet->controllers.size(); ++i) {
            const Due due = WhatIsDue(fleet->ScheduleOf(fleet->controllers[i]), last[i], now);
            ASSERT_TRUE(due.read) << now;
            last[i].attempt = now + static_cast<std::int64_t>(i) * 3;  // one after another
            if (due.archive) {
                last[i].archiveAttempt = last[i].archiveRead = last[i].attempt;
                ++archives[i];
                ++archivesNow;
            }
        }
        // The first round reads every archive: none had been read.
        if (now > At(0, 0)) mostArchivesInARound = std::max(mostArchivesInARound, archivesNow);
    }
    EXPECT_EQ(mostArchivesInARound, 1);
    for (std::size_t i = 0; i < archives.size(); ++i)
        EXPECT_EQ(archives[i], 4 + (i == 0 ? 0 : 1)) << fleet->controllers[i].name;
}

TEST(DueTest, IntervalAndKeepTexts) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;  // nullopt: refused
        const char* shown;                    // EveryText of the result
    };
    const Case cases[] = {
        {"5m", 300, "5m"},
        {"90s", 90, "90s"},
        {"120s", 120, "2m"},
        {"6h", 21600, "6h"},
        {"1d", 86400, "1d"},
        {"31d", 31 * 86400, "31d"},
        {"always", Every::kAlways, "always"},
        {"never", Every::kNever, "never"},
        {"32d", std::nullopt, ""},
        {"0m", std::nullopt, ""},
        {"-5m", std::nullopt, ""},
        {"5", std::nullopt, ""},
        {"m", std::nullopt, ""},
        {"5 m", std::nullopt, ""},
        {"1.5h", std::nullopt, ""},
        {"5M", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"99999999999999999999d", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto every = ParseEvery(c.text, true, 31 * 86400);
        ASSERT_EQ(every.has_value(), c.seconds.has_value());
        if (!every) continue;
        EXPECT_EQ(every->seconds, *c.seconds);
        EXPECT_EQ(EveryText(*every), c.shown);
    }
    EXPECT_FALSE(ParseEvery("never", false, 86400));

    EXPECT_EQ(ParseKeep("forever", 3600, 86400 * 365), Keep{});
    EXPECT_EQ(ParseKeep("90d", 3600, 86400 * 365), Keep{90 * 86400});
    EXPECT_EQ(ParseKeep("1h", 3600, 86400 * 365), Keep{3600});
    EXPECT_FALSE(ParseKeep("59m", 3600, 86400 * 365));
    EXPECT_FALSE(ParseKeep("366d", 3600, 86400 * 365));
    EXPECT_FALSE(ParseKeep("never", 3600, 86400 * 365));
}

}  // namespace
}  // namespace vir05::poll
