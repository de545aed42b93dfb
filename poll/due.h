// How often each controller is read: its image (the current values) and its archive on their own
// intervals, and which of the two a round takes.
//
// Intervals are aligned to UTC: an interval of 5 minutes has its slots at :00, :05, :10 ..., one
// of 6 hours at 00:00, 06:00, 12:00 and 18:00. A thing is due in a round when it was not done in
// the slot the round starts in. The archive slots of the controllers are staggered by whole
// intervals of their current values (the fleet gives each controller its phase), so that a slow
// bus does not read every archive in one long round while no current value is read. What was done
// is the store's record of the controller's last readings, so a poller started by a timer keeps the
// schedule as well as one that runs rounds itself, and several pollers on one database keep it
// together.
//
// A failed image read waits for the next slot of the current values (a silent controller on a
// slow bus must not take every round's time); a failed archive read is tried again with the next
// image read, as the archive waits in the controller's memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vir05::poll {

// An interval of reading: always (the image in every round, the archive with every image read),
// every so many seconds (aligned to UTC), or never (the archive only).
struct Every {
    static constexpr std::int64_t kAlways = 0;
    static constexpr std::int64_t kNever = -1;
    std::int64_t seconds = kAlways;

    bool Always() const { return seconds == kAlways; }
    bool Never() const { return seconds == kNever; }
    friend bool operator==(const Every&, const Every&) = default;
};

// "30s", "15m", "6h", "2d" (a whole number and its unit), "always" or, when `neverAllowed`,
// "never"; nullopt for anything else, a zero, or more than `maxSeconds`.
std::optional<Every> ParseEvery(std::string_view text, bool neverAllowed, std::int64_t maxSeconds);
// The text ParseEvery reads back: "always", "never", or the number in the largest unit that
// divides it.
std::string EveryText(const Every& every);

// A duration of keeping: "90d", "12h" and the like, or "forever" (nullopt in `seconds`).
struct Keep {
    std::optional<std::int64_t> seconds;  // nullopt: forever
    friend bool operator==(const Keep&, const Keep&) = default;
};
std::optional<Keep> ParseKeep(std::string_view text, std::int64_t minSeconds,
                              std::int64_t maxSeconds);

// What a controller is read for and how often.
struct ReadSchedule {
    Every current;  // the image; never Never
    Every archive;
    std::int64_t archivePhase = 0;  // the archive's slots begin this many seconds later
};

// What the store remembers of a controller's last readings, as UTC seconds; nullopt: never.
struct LastReads {
    std::optional<std::int64_t> attempt;         // the last reading, whatever its outcome
    std::optional<std::int64_t> archiveAttempt;  // the last reading that asked for the archive
    std::optional<std::int64_t> archiveRead;     // the last one that read it
};

struct Due {
    bool read = false;     // the controller is read in this round
    bool archive = false;  // and its archive with it
    friend bool operator==(const Due&, const Due&) = default;
};

// What a round starting at `now` (UTC seconds) takes of a controller.
Due WhatIsDue(const ReadSchedule& schedule, const LastReads& last, std::int64_t now);

}  // namespace vir05::poll
