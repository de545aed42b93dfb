// The poller's outputs. Each is a Sink: registered from the fleet file and the command line
// (poll/outputs.h), opened before the first round, told when each round starts, of every
// reading the store took and of each round's end, and closed after the last round. A new
// output is one more Sink and one more line where the outputs are registered.
//
// The threads: Open, OnRoundStart, OnRoundEnd and Close come from the thread that runs the
// rounds; OnReading from the round's writer thread, one reading at a time, while the workers
// read on. A sink that keeps state for another thread (a live view) guards it itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "poll/fleet.h"
#include "poll/poller.h"
#include "poll/store.h"

namespace vir05::poll {

// The round a sink is told about.
struct RoundInfo {
    // With --every, the interval's number since the epoch (its start / the interval); else 0.
    std::int64_t slot = 0;
    std::int64_t id = 0;  // the round's row in the store (0: the store could not take it)
    std::chrono::system_clock::time_point started;
    double seconds = 0;  // at its end: its wall time, what was read for other pollers included
};

// A reading as the store kept it: a good one with its records and events, or a failure's row.
// A reading the store did not keep goes to no sink: what the outputs show, the database holds.
struct StoredReading {
    const FleetController& controller;
    const Reading& reading;
    const SaveCounts& counts;
};

class Sink {
  public:
    virtual ~Sink() = default;

    // Before the first round. False with `error` (naming the output) when it cannot be used:
    // the poller then ends with exit code 2 before it reads anything.
    virtual bool Open(std::string& error) = 0;
    virtual void OnRoundStart(const RoundInfo& round) { (void)round; }
    virtual void OnReading(const StoredReading& reading) { (void)reading; }
    // Every controller's result of the round.
    virtual void OnRoundEnd(const RoundInfo& round, const Round& results) {
        (void)round;
        (void)results;
    }
    // After the last round, or when the run ends before its rounds.
    virtual void Close() {}
    // What it could not do since it was last asked ("" when it did everything): a file not
    // written, messages not delivered. Asked after each round's end and after Close; a round
    // with such a failure is not a success (exit code 3). The sink says the failure itself,
    // when it happens.
    virtual std::string TakeFailure() { return {}; }
};

// The sinks of a run, in the order they were registered: each call goes to every sink in that
// order (the store first). Closed at the latest when it goes.
class Outputs final : public Sink {
  public:
    Outputs() = default;
    ~Outputs() override;
    Outputs(const Outputs&) = delete;
    Outputs& operator=(const Outputs&) = delete;

    void Add(std::unique_ptr<Sink> sink);

    // Opens them in order and stops at the first that cannot be opened.
    bool Open(std::string& error) override;
    void OnRoundStart(const RoundInfo& round) override;
    void OnReading(const StoredReading& reading) override;
    void OnRoundEnd(const RoundInfo& round, const Round& results) override;
    // Closes those it tried to open, the last first.
    void Close() override;
    // The failures of every sink, in order, joined by "; ".
    std::string TakeFailure() override;

  private:
    std::vector<std::unique_ptr<Sink>> sinks_;
    std::size_t tried_ = 0;  // sinks whose Open was called
};

}  // namespace vir05::poll
