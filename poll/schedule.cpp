#include "poll/schedule.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "poll/console.h"
#include "poll/progress.h"
#include "poll/values.h"

namespace vir05::poll {

namespace {

using SystemClock = std::chrono::system_clock;

void NoteStoreError(Round& round, const std::string& error) {
    if (round.storeError.empty()) round.storeError = error;
}

}  // namespace

std::optional<std::int64_t> ParseDuration(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t unit = 1;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            unit = 0;
    }
    if (unit != 0)
        text.remove_suffix(1);
    else
        unit = 1;
    std::int64_t n = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || n <= 0 ||
        n > 366 * 86400 / unit)
        return std::nullopt;
    return n * unit;
}

std::int64_t NextBoundary(std::int64_t now, std::int64_t interval) {
    const std::int64_t q = now / interval + (now % interval != 0 ? 1 : 0);
    return q * interval;
}

Schedule::Schedule(ScheduleSetup setup, Outputs& outputs, StopRequests& stops)
    : setup_(std::move(setup)), outputs_(outputs), stops_(stops) {}

int Schedule::Run() {
    Poller poller(setup_.fleet, setup_.store, setup_.options, setup_.lines, Hooks());
    stops_.Follow(&poller);
    int exitCode = 0;
    while (const std::optional<RoundInfo> round = NextRound()) {
        exitCode = RunRound(poller, *round);
        if (!setup_.every || poller.Stopping()) break;
    }
    stops_.Follow(nullptr);
    // A stop is never a success: a run it ended, between rounds or before the first, says so,
    // unless its last round could not do its job.
    if (stops_.Any() && exitCode != kExitNotDone) exitCode = kExitStopped;
    return exitCode;
}

// The next round: at once without --every; else at the next whole multiple of the interval.
// A round that overran starts the next one at the next multiple, never at once on top of it,
// and a round that ended within its own second waits for the next multiple too. Nullopt when a
// stop came while waiting.
std::optional<RoundInfo> Schedule::NextRound() {
    RoundInfo round;
    if (!setup_.every) {
        round.started = SystemClock::now();
        return round;
    }
    const std::int64_t every = *setup_.every;
    std::int64_t from =
        std::chrono::duration_cast<std::chrono::seconds>(SystemClock::now().time_since_epoch())
            .count();
    if (lastStart_ && from <= *lastStart_) from = *lastStart_ + 1;
    const std::int64_t boundary = NextBoundary(from, every);
    round.started = SystemClock::time_point(std::chrono::seconds(boundary));
    if (lastStart_ && boundary - *lastStart_ > every) {
        const std::int64_t skipped = (boundary - *lastStart_) / every - 1;
        Warn("the last round took longer than its interval of " + std::to_string(every) +
             " s: " + std::to_string(skipped) + " round" + (skipped == 1 ? "" : "s") +
             " skipped, the next one starts on the interval after");
    }
    if (stops_.WaitUntil(round.started)) return std::nullopt;
    lastStart_ = boundary;
    round.slot = boundary / every;
    return round;
}

// One round: the outputs told of its start, the poller's round with the live lines on a
// terminal, what other pollers left, the outputs told of its end.
int Schedule::RunRound(Poller& poller, RoundInfo round) {
    slot_ = round.slot;
    // A store that cannot take the round's readings (a database file gone and not to be made
    // again, a server away) reads nothing: what the lines gave would be lost.
    std::string error, notice;
    const bool ready = setup_.store.BeforeRound(error, notice);
    if (!notice.empty()) Warn(notice);
    // The round's row, which its readings name (the store ends it, StoreOutput); a store that
    // cannot take it fails the readings too, and says so there.
    round.id = 0;
    if (ready) {
        const auto started =
            std::chrono::duration_cast<std::chrono::seconds>(round.started.time_since_epoch())
                .count();
        std::string roundError;
        if (!setup_.store.BeginRound(setup_.poller, UtcText(started), round.id, roundError)) {
            Warn(roundError);
            round.id = 0;
        }
    }
    outputs_.OnRoundStart(round);
    const auto start = std::chrono::steady_clock::now();
    Round results;
    if (ready) {
        const ProgressLines progress(poller);
        results = poller.RunRound(round.started, round.id);
    } else {
        NoteStoreError(results, error);
    }
    if (ready && setup_.leases) ReadWhatIsLeft(poller, round, results);
    if (ready && !setup_.store.AfterRound(error)) NoteStoreError(results, error);
    round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outputs_.OnRoundEnd(round, results);
    results.outputError = outputs_.TakeFailure();
    SayFailures(results);
    return results.ExitCode();
}

// What the round could not do, on standard error (the table says it too, on standard output).
void Schedule::SayFailures(const Round& results) {
    if (!results.storeError.empty()) Fail("database: " + results.storeError);
    int unwritten = 0;
    std::string first;
    for (const ControllerResult& r : results.results)
        if (r.pollerFailed && r.error.find("cannot write the files") != std::string::npos &&
            unwritten++ == 0)
            first = r.error;
    if (unwritten > 0)
        Fail("the output folder's files of " + std::to_string(unwritten) +
             " controller(s) were not written: " + first);
}

// Controllers that were taken by a poller that died since, or not taken at all: read them now,
// in this round, until every controller of the slot is done (or the next slot begins).
void Schedule::ReadWhatIsLeft(Poller& poller, const RoundInfo& round, Round& results) {
    PgLeases& leases = *setup_.leases;
    // What this round is for: the controllers it found due (the others are no one's now).
    const std::vector<std::string> names = poller.DueNames();
    const auto slotEnd =
        SystemClock::time_point(std::chrono::seconds((round.slot + 1) * *setup_.every));
    bool tookNothing = false;
    while (!poller.Stopping()) {
        PgLeases::Remaining left;
        std::string error;
        if (!leases.Left(round.slot, names, left, error)) {
            NoteStoreError(results, error);
            break;
        }
        if (!left.takeable.empty() && !tookNothing) {
            bool stopped = false;
            tookNothing = !ReadTakeable(poller, round, left.takeable, results, stopped);
            if (stopped) break;
            continue;
        }
        if (left.heldByOthers == 0 && (left.takeable.empty() || tookNothing)) break;
        tookNothing = false;
        // Others are reading the rest; look again before their leases could run out.
        const auto wait = std::min<std::chrono::milliseconds>(leases.LeaseTime() / 4,
                                                              std::chrono::milliseconds(1000));
        if (stops_.WaitFor(wait) || SystemClock::now() >= slotEnd) break;
    }
    // A controller skipped because the database failed was not read by anyone.
    if (const std::string f = leases.TakeFailure(); !f.empty()) NoteStoreError(results, f);
    for (const std::string& w : leases.TakeWarnings())
        Warn(w);
    for (const std::string& n : leases.TakeNotes())
        Note(n);
}

// Reads `names` in a round of their own, their results in place of the round's. True when it
// read any (took their leases); `stopped` when a stop ended it.
bool Schedule::ReadTakeable(Poller& poller, const RoundInfo& round, std::vector<std::string> names,
                            Round& results, bool& stopped) {
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < 5; ++i)
        list += (i > 0 ? ", " : "") + QuotedShort(names[i]);
    if (names.size() > 5) list += ", ...";
    Note(std::to_string(names.size()) +
         " controller(s) of this round left by other pollers (one that died, or gave them "
         "back) are read now: " +
         list);
    PollOptions rest = setup_.options;
    rest.only = std::move(names);
    Poller extra(setup_.fleet, setup_.store, rest, setup_.lines, Hooks());
    stops_.Follow(&extra);
    const Round more = extra.RunRound(round.started, round.id);
    stops_.Follow(&poller);
    bool took = false;
    for (const ControllerResult& r : more.results) {
        if (r.skipped) continue;
        took = true;
        for (ControllerResult& mine : results.results)
            if (mine.name == r.name) mine = r;
    }
    NoteStoreError(results, more.storeError);
    stopped = extra.Stopping();
    return took;
}

PollHooks Schedule::Hooks() {
    PollHooks hooks;
    if (PgLeases* leases = setup_.leases) {
        hooks.beforeController = [this, leases](const FleetController& c) {
            return leases->Take(slot_.load(), c.name, c.line);
        };
    }
    hooks.afterStored = [this](const FleetController& c, const Reading& r, const SaveCounts& n) {
        outputs_.OnReading(StoredReading{c, r, n});
    };
    return hooks;
}

}  // namespace vir05::poll
