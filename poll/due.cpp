#include "poll/due.h"

#include <charconv>

namespace vir05::poll {

namespace {

struct Unit {
    char suffix;
    std::int64_t seconds;
};
constexpr Unit kUnits[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};

// A whole positive number followed by one of the units; nullopt for anything else.
std::optional<std::int64_t> Seconds(std::string_view text, std::int64_t maxSeconds) {
    if (text.size() < 2) return std::nullopt;
    std::int64_t unit = 0;
    for (const Unit& u : kUnits)
        if (text.back() == u.suffix) unit = u.seconds;
    if (unit == 0) return std::nullopt;
    text.remove_suffix(1);
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n <= 0 || n > maxSeconds / unit)
        return std::nullopt;
    return n * unit;
}

// Floor division, so that times before the epoch fall into their own slots too.
std::int64_t Slot(std::int64_t t, std::int64_t every) {
    return t / every - (t % every < 0 ? 1 : 0);
}

// True when `done` lies in the slot of `every` (begun `phase` seconds late) that `now` lies in.
bool DoneInSlot(const Every& every, const std::optional<std::int64_t>& done, std::int64_t now,
                std::int64_t phase = 0) {
    if (!done || every.seconds <= 0) return false;
    return Slot(*done - phase, every.seconds) == Slot(now - phase, every.seconds);
}

}  // namespace

std::optional<Every> ParseEvery(std::string_view text, bool neverAllowed, std::int64_t maxSeconds) {
    if (text == "always") return Every{Every::kAlways};
    if (text == "never") return neverAllowed ? std::optional(Every{Every::kNever}) : std::nullopt;
    const auto s = Seconds(text, maxSeconds);
    if (!s) return std::nullopt;
    return Every{*s};
}

std::string EveryText(const Every& every) {
    if (every.Always()) return "always";
    if (every.Never()) return "never";
    for (const Unit& u : kUnits)
        if (every.seconds % u.seconds == 0)
            return std::to_string(every.seconds / u.seconds) + u.suffix;
    return std::to_string(every.seconds) + "s";
}

std::optional<Keep> ParseKeep(std::string_view text, std::int64_t minSeconds,
                              std::int64_t maxSeconds) {
    if (text == "forever") return Keep{};
    const auto s = Seconds(text, maxSeconds);
    if (!s || *s < minSeconds) return std::nullopt;
    return Keep{*s};
}

Due WhatIsDue(const ReadSchedule& schedule, const LastReads& last, std::int64_t now) {
    const Every& archive = schedule.archive;
    Due due;
    const bool current = !DoneInSlot(schedule.current, last.attempt, now);
    if (archive.Never()) return due.read = current, due;
    if (archive.Always()) return due.read = due.archive = current, due;
    const std::int64_t phase = schedule.archivePhase;
    const bool archiveWanted = !DoneInSlot(archive, last.archiveRead, now, phase);
    // An archive read that failed in this slot is tried again with the next image read only.
    const bool archiveTried = DoneInSlot(archive, last.archiveAttempt, now, phase);
    due.read = current || (archiveWanted && !archiveTried);
    due.archive = due.read && archiveWanted;
    return due;
}

}  // namespace vir05::poll
