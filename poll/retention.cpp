#include "poll/retention.h"

#include <thread>

#include "poll/values.h"

namespace vir05::poll {

const char* PruneWhatName(PruneWhat what) {
    switch (what) {
        case PruneWhat::Images:
            return "images";
        case PruneWhat::Readings:
            return "readings";
        case PruneWhat::Rounds:
            return "rounds";
        case PruneWhat::Archive:
            return "archive";
    }
    return "";
}

std::vector<PruneTarget> PruneTargets(const FleetRetention& retention, std::int64_t nowUtc) {
    std::vector<PruneTarget> targets;
    const auto cutoff = [&](const Keep& keep) { return UtcText(nowUtc - *keep.seconds); };
    // An image kept as long as its reading or longer goes with it.
    const Keep& images = retention.images;
    if (images.seconds &&
        (!retention.readings.seconds || *images.seconds < *retention.readings.seconds))
        targets.push_back({PruneWhat::Images, cutoff(images)});
    if (retention.readings.seconds) {
        targets.push_back({PruneWhat::Readings, cutoff(retention.readings)});
        targets.push_back({PruneWhat::Rounds, cutoff(retention.readings)});
    }
    if (retention.archive.seconds)
        targets.push_back({PruneWhat::Archive, cutoff(retention.archive)});
    return targets;
}

PruneResult Prune(const std::vector<PruneTarget>& targets, const PruneBatch& batch, int limit,
                  std::chrono::steady_clock::duration budget, const std::function<bool()>& stop,
                  std::chrono::steady_clock::duration pause) {
    PruneResult result;
    const auto end = std::chrono::steady_clock::now() + budget;
    for (const PruneTarget& t : targets) {
        for (;;) {
            if ((stop && stop()) || std::chrono::steady_clock::now() >= end) return result;
            if (result.batches > 0) std::this_thread::sleep_for(pause);
            int removed = 0;
            ++result.batches;
            if (!batch(t.what, t.cutoffUtc, limit, removed, result.error)) return result;
            result.removed[static_cast<int>(t.what)] += removed;
            if (removed < limit) break;
        }
    }
    result.complete = true;
    return result;
}

}  // namespace vir05::poll
