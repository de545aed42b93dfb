// The rounds of a run. Without --every one round; with it one round per interval, each starting
// at a whole multiple of the interval since the epoch (UTC), until a stop. A poller that shares
// the fleet through leases, having read what it could take, reads in the same round what
// others left (a dead poller's controllers) until the interval is done or ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "poll/lease_pg.h"
#include "poll/poller.h"
#include "poll/sink.h"
#include "poll/stop.h"

namespace vir05::poll {

// "30s", "15m", "1h", "2d" or a number of seconds; nullopt when unusable or not positive.
std::optional<std::int64_t> ParseDuration(std::string_view text);

// The next whole multiple of `interval` seconds since the epoch at or after `now` (seconds).
std::int64_t NextBoundary(std::int64_t now, std::int64_t interval);

struct ScheduleSetup {
    const Fleet& fleet;  // this poller's share of the fleet
    Store& store;
    PgLeases* leases = nullptr;  // null: the fleet is not shared
    PollOptions options;
    LineFactory lines;
    std::optional<std::int64_t> every;  // seconds; nullopt: one round
    std::string poller;                 // this poller's name for the rounds it stores
};

class Schedule {
  public:
    Schedule(ScheduleSetup setup, Outputs& outputs, StopRequests& stops);

    // Runs the rounds; the exit code of the last (poll/poller.h: ExitCode), kExitStopped
    // when a stop ended the run and the last round did all else.
    int Run();

  private:
    std::optional<RoundInfo> NextRound();
    int RunRound(Poller& poller, RoundInfo round);
    void ReadWhatIsLeft(Poller& poller, const RoundInfo& round, Round& results);
    bool ReadTakeable(Poller& poller, const RoundInfo& round, std::vector<std::string> names,
                      Round& results, bool& stopped);
    PollHooks Hooks();
    static void SayFailures(const Round& results);

    ScheduleSetup setup_;
    Outputs& outputs_;
    StopRequests& stops_;
    std::atomic<std::int64_t> slot_{0};
    std::optional<std::int64_t> lastStart_;
};

}  // namespace vir05::poll
