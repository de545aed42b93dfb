// The rounds of the poller: every controller of the fleet read once, one worker per serial line
// (its controllers one after another) and up to tcp_parallel workers for TCP (controllers behind
// the same host and port one after another, as they share the gateway's single connection).
//
// Which controllers a round takes: those whose current values or archive are due (poll/due.h) by
// what the store remembers of them, fetched for every controller before the round starts
// (Poller::FetchMemory); those named by --only whatever their schedule.
//
// One controller's reading goes through these steps, each a hook point or a function of its own:
//   1. hooks.beforeController: may decline the controller for this round (another poller has it);
//   2. what the store remembers of it: its last archive read, its last image (FetchMemory);
//   3. one pass of the link: the image read and, unless the archive is off, the archive blocks
//      chosen from that image by the BlockPlanner (only what is new, or the whole archive);
//   4. an incremental read whose anchor record is gone is repeated as a whole read;
//   5. the files of the output folder are written (successful readings only; OutputFolder);
//   6. the reading is stored in one transaction (a failure stores its row only);
//   7. hooks.afterStored: the reading as stored and its counts.
// Steps 3 to 5 are ControllerReading (poll/reading.h).
//
// Steps 1 to 5 run on the controller's worker; the worker then hands the reading to the
// round's single writer thread, which stores it (step 6) and runs hooks.afterStored (step 7)
// while the worker goes on with its next controller. The states of step 2 are fetched for every
// controller before the round starts.
//
// The poller only reads: it sends the image read and archive block requests and nothing else.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/byte_line.h"
#include "core/protocol/timing.h"
#include "poll/fleet.h"
#include "poll/reading.h"
#include "poll/store.h"

namespace vir05::poll {

// The outcome of one controller in one round, as the round reports it: how its reading went
// (ReadingOutcome, carried over from the Reading) and what the store made of it (Of), or
// declined (Skipped).
// The poller's exit codes, so that a unit or a scheduler can tell controllers that did not
// answer from a poller that could not do its job. A round's code is the first that applies of
// 3, 4, 1, 0.
enum ExitCode : int {
    kExitAllRead = 0,     // every controller read, every reading stored, every output written
    kExitSomeFailed = 1,  // some controllers did not answer (their failures are stored)
    kExitUnusable = 2,    // at the start: the fleet file, an option, the database or an output
                          // unusable; nothing was polled
    kExitNotDone = 3,     // readings not stored, or outputs (the database, the output folder's
                          // files, --json, --metrics, MQTT messages) not written
    kExitStopped = 4,     // a stop (SIGTERM, SIGINT, SIGHUP) ended the run: a round before its
                          // end, or rounds on a schedule between two; never a success
};

struct ControllerResult : ReadingOutcome {
    std::string name;
    std::optional<std::int64_t> serial;
    bool ok = false;  // read, stored, and its files written (when there is an output folder)
    // Not ok for the poller's own reason: the reading (or the failure's row) not stored, or a
    // good reading's files not written.
    bool pollerFailed = false;
    bool skipped = false;  // declined by hooks.beforeController; not read, not failed
    int recordsNew = 0;
    int eventsNew = 0;
    bool done = false;  // taken in this round (a stop leaves the rest untaken)
    // `error` here is the store's, the output folder's or the link's, in that order.

    // A reading after the store took it (`stored`, with its counts) or refused it (`storeError`).
    static ControllerResult Of(const Reading& reading, bool stored, const SaveCounts& counts,
                               const std::string& storeError);
    static ControllerResult Skipped(const std::string& name);
};

struct Round {
    std::vector<ControllerResult> results;  // in fleet order
    bool stopped = false;                   // a stop ended the round early
    std::string storeError;                 // the store failed (the round may have gone on)
    std::string outputError;                // an output of the round was not written
    // Where the round waited on its store: fetching the stored states before the workers
    // started, workers held back by a full hand-over queue (summed over the workers), and the
    // writer's last stores after every worker had ended.
    double statesSeconds = 0;
    double heldBackSeconds = 0;
    double drainSeconds = 0;
    int workers = 0;
    double seconds = 0;  // the round's wall time

    bool AllRead() const;
    int ExitCode() const;
};

using LineFactory = std::function<WorkerLines()>;

struct PollHooks {
    std::function<bool(const FleetController&)> beforeController;
    std::function<void(const FleetController&, const Reading&, const SaveCounts&)> afterStored;
};

// Live state of a worker, for the progress display.
struct WorkerView {
    std::string label;        // line name, or "TCP n"
    std::string controller;   // being read now ("" idle)
    int done = 0, total = 0;  // total 0: a TCP worker, which takes from a shared queue
    int progress = 0;         // percent of the current reading
};

struct PollOptions {
    ArchiveMode archive = ArchiveMode::New;
    // The command line gave the archive mode: every reading reads the archive as it says,
    // whatever the fleet's archive_every.
    bool archiveAsGiven = false;
    std::vector<std::string> only;  // empty: every controller due; else these, due or not
    LinkTiming timing = LinkTiming::Default();
    // Every wait of the link goes through it (empty: a real sleep); the benchmarks count them.
    std::function<void(int ms)> sleep;
};

class Poller {
  public:
    Poller(const Fleet& fleet, Store& store, PollOptions options, LineFactory lines,
           PollHooks hooks = {});
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Runs one round that started at `started` (what is due is reckoned from then), its readings
    // stored as of round `roundId` (0: none), and returns when every worker has finished.
    Round RunRound(std::chrono::system_clock::time_point started = std::chrono::system_clock::now(),
                   std::int64_t roundId = 0);

    // The controllers the last round found due (or was asked for by --only), in fleet order.
    std::vector<std::string> DueNames() const;

    // From any thread. StopAfterCurrent: no controller is started any more, readings in progress
    // run to their end. Cancel: readings in progress are cut at the link's next poll and stored
    // as cancelled (LinkStatus::Cancelled), never as partial readings.
    void StopAfterCurrent();
    void Cancel();
    bool Stopping() const { return stop_.load(); }

    // A copy of the workers' live state.
    std::vector<WorkerView> Views() const;

  private:
    struct Group;
    struct Worker;
    struct Plan;
    // A reading as its worker hands it to the writer.
    struct Job {
        const FleetController* controller = nullptr;
        Reading reading;
        std::size_t slot = 0;  // its place in the round's results
    };
    static constexpr std::size_t kQueueLimit = 16;

    std::vector<const FleetController*> Chosen() const;
    std::vector<std::unique_ptr<Worker>> MakeWorkers(Plan& plan, Round& round);
    // False when the store failed (the round then reads nothing).
    bool FetchMemory(const std::vector<const FleetController*>& chosen, Round& round);
    std::vector<const FleetController*> TakeDue(const std::vector<const FleetController*>& chosen,
                                                std::int64_t now);
    void RunWorkers(std::vector<std::unique_ptr<Worker>>& workers, Round& round);
    void RunWorker(Worker& worker);
    void PollOne(const FleetController& c, Worker& worker);
    void Enqueue(Job job);
    void RunWriter(std::vector<ControllerResult>& results);
    void StoreReading(const Job& job, std::vector<ControllerResult>& results);
    void NoteStoreError(const std::string& error);

    const Fleet& fleet_;
    Store& store_;
    PollOptions options_;
    LineFactory lineFactory_;
    PollHooks hooks_;
    std::mutex storeMutex_;  // guards storeError_; the store itself is used by one thread
    std::string storeError_;
    std::map<const FleetController*, ControllerMemory> memory_;
    std::map<const FleetController*, ArchiveMode> archive_;  // each due controller's
    std::int64_t roundId_ = 0;
    std::vector<std::string> dueNames_;
    std::mutex queueMutex_;
    std::condition_variable queueReady_, queueSpace_;
    std::deque<Job> queue_;
    bool queueClosed_ = false;
    std::atomic<long long> heldBackNs_{0};
    std::atomic<bool> stop_{false};
    RunningCommands running_;
    mutable std::mutex viewMutex_;
    std::vector<WorkerView> views_;
};

}  // namespace vir05::poll
