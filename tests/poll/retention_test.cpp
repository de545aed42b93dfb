// The retention's batches: what goes, in which order, and that a budget or a failure ends them.
#include <gtest/gtest.h>

#include <map>

#include "poll/retention.h"
#include "poll/values.h"

namespace vir05::poll {
namespace {

constexpr std::int64_t kNow = 1700006400;  // 2023-11-15T00:00:00Z

FleetRetention Keeping(std::optional<std::int64_t> readings, std::optional<std::int64_t> images,
                       std::optional<std::int64_t> archive) {
    FleetRetention r;
    r.readings.seconds = readings;
    r.images.seconds = images;
    r.archive.seconds = archive;
    return r;
}

TEST(RetentionTest, TargetsInOrderWithTheirCutoffs) {
    struct Case {
        const char* what;
        FleetRetention retention;
        std::vector<std::pair<PruneWhat, std::string>> targets;
    };
    const std::int64_t day = 86400;
    const Case cases[] = {
        {"everything kept", Keeping({}, {}, {}), {}},
        {"readings 90 days, images 30, archive forever",
         Keeping(90 * day, 30 * day, {}),
         {{PruneWhat::Images, "2023-10-16T00:00:00Z"},
          {PruneWhat::Readings, "2023-08-17T00:00:00Z"},
          {PruneWhat::Rounds, "2023-08-17T00:00:00Z"}}},
        {"images kept longer than their readings go with them",
         Keeping(10 * day, 20 * day, 400 * day),
         {{PruneWhat::Readings, "2023-11-05T00:00:00Z"},
          {PruneWhat::Rounds, "2023-11-05T00:00:00Z"},
          {PruneWhat::Archive, "2022-10-11T00:00:00Z"}}},
        {"only images", Keeping({}, 3600, {}), {{PruneWhat::Images, "2023-11-14T23:00:00Z"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto targets = PruneTargets(c.retention, kNow);
        ASSERT_EQ(targets.size(), c.targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            EXPECT_EQ(targets[i].what, c.targets[i].first);
            EXPECT_EQ(targets[i].cutoffUtc, c.targets[i].second);
        }
    }
}

// A store with so many old rows of each kind.
struct FakeStore {
    std::map<PruneWhat, int> rows;
    std::vector<PruneWhat> calls;
    int failOnCall = -1;

    PruneBatch Batch() {
        return [this](PruneWhat what, const std::string&, int limit, int& removed,
                      std::string& error) {
            calls.push_back(what);
            if (static_cast<int>(calls.size()) == failOnCall) {
                error = "disk I/O error";
                return false;
            }
            removed = std::min(limit, rows[what]);
            rows[what] -= removed;
            return true;
        };
    }
};

TEST(RetentionTest, BatchesUntilNothingIsLeft) {
    FakeStore store;
    store.rows = {{PruneWhat::Images, 1000}, {PruneWhat::Readings, 250}, {PruneWhat::Rounds, 0}};
    const auto targets = PruneTargets(Keeping(90 * 86400, 30 * 86400, {}), kNow);
    const PruneResult r = Prune(targets, store.Batch(), 100, std::chrono::minutes(10));
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.removed[static_cast<int>(PruneWhat::Images)], 1000);
    EXPECT_EQ(r.removed[static_cast<int>(PruneWhat::Readings)], 250);
    // 10 full batches of images and one that finds none; 3 of readings; one of rounds.
    EXPECT_EQ(r.batches, 11 + 3 + 1);
    EXPECT_EQ(store.calls.back(), PruneWhat::Rounds);
}

TEST(RetentionTest, ABudgetAStopOrAFailureEndsIt) {
    const auto targets = PruneTargets(Keeping(90 * 86400, {}, {}), kNow);
    {
        FakeStore store;
        store.rows = {{PruneWhat::Readings, 1000000}};
        const PruneResult r =
            Prune(targets, store.Batch(), 10, std::chrono::steady_clock::duration(0));
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.batches, 0);
    }
    {
        FakeStore store;
        store.rows = {{PruneWhat::Readings, 1000}};
        int asked = 0;
        const PruneResult r = Prune(targets, store.Batch(), 10, std::chrono::minutes(10),
                                    [&] { return ++asked > 3; });
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.batches, 3);
        EXPECT_EQ(store.rows[PruneWhat::Readings], 970);
    }
    {
        FakeStore store;
        store.rows = {{PruneWhat::Readings, 1000}};
        store.failOnCall = 2;
        const PruneResult r = Prune(targets, store.Batch(), 10, std::chrono::minutes(10));
        EXPECT_FALSE(r.complete);
        EXPECT_EQ(r.error, "disk I/O error");
        EXPECT_EQ(store.calls.size(), 2u);
    }
}

}  // namespace
}  // namespace vir05::poll
