// What [retention] removes at the end of a round, and how: in small batches, each a short
// transaction of its own, so that a reading being stored meanwhile (by this poller's next round
// or by another poller on the same database) waits for one batch at most.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "poll/fleet.h"

namespace vir05::poll {

enum class PruneWhat {
    Images,    // a reading's image set to NULL
    Readings,  // a reading with its circuit values (each controller's last one stays)
    Rounds,    // a round no reading belongs to any more
    Archive,   // archive records, events and configuration changes, by their UTC time
};
const char* PruneWhatName(PruneWhat what);

// One batch of the store: removes at most `limit` rows of `what` older than `cutoffUtc`
// ("YYYY-MM-DDTHH:MM:SSZ"), says how many in `removed`; false with `error` on a failure.
using PruneBatch = std::function<bool(PruneWhat what, const std::string& cutoffUtc, int limit,
                                      int& removed, std::string& error)>;

struct PruneTarget {
    PruneWhat what;
    std::string cutoffUtc;
};

// What the retention asks to remove at `nowUtc` (seconds), in the order it goes: images, the
// readings, the rounds they leave empty, then the archive. Empty when everything is kept.
std::vector<PruneTarget> PruneTargets(const FleetRetention& retention, std::int64_t nowUtc);

struct PruneResult {
    int removed[4] = {0, 0, 0, 0};  // by PruneWhat
    int batches = 0;
    bool complete = false;  // nothing older is left; false: the budget ran out or it failed
    std::string error;
};

// Runs batches of `limit` rows, target after target, until each has nothing left, `budget` is
// spent (what is left goes at the next round's end) or `stop()` says so. Between two batches it
// pauses for `pause`, so that a reading waiting to be stored gets its turn.
PruneResult Prune(const std::vector<PruneTarget>& targets, const PruneBatch& batch, int limit,
                  std::chrono::steady_clock::duration budget,
                  const std::function<bool()>& stop = {},
                  std::chrono::steady_clock::duration pause = std::chrono::milliseconds(5));

}  // namespace vir05::poll
