#include "poll/poller.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "poll/due.h"

namespace vir05::poll {

namespace {

using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

}  // namespace

bool Round::AllRead() const {
    if (stopped || !storeError.empty() || !outputError.empty()) return false;
    return std::all_of(results.begin(), results.end(),
                       [](const ControllerResult& r) { return r.ok || r.skipped; });
}

int Round::ExitCode() const {
    const bool notDone = !storeError.empty() || !outputError.empty() ||
                         std::any_of(results.begin(), results.end(),
                                     [](const ControllerResult& r) { return r.pollerFailed; });
    if (notDone) return kExitNotDone;
    if (stopped) return kExitStopped;
    return AllRead() ? kExitAllRead : kExitSomeFailed;
}

ControllerResult ControllerResult::Of(const Reading& reading, bool stored, const SaveCounts& counts,
                                      const std::string& storeError) {
    ControllerResult r;
    static_cast<ReadingOutcome&>(r) = reading;
    r.name = reading.controller;
    r.done = true;
    r.ok = reading.ok && stored && reading.filesError.empty();
    r.pollerFailed = !stored || (reading.ok && !reading.filesError.empty());
    if (reading.ok) r.serial = reading.serial;
    if (!stored)
        r.error = storeError;
    else if (!reading.filesError.empty())
        r.error = reading.filesError;
    r.recordsNew = counts.recordsNew;
    r.eventsNew = counts.eventsNew;
    return r;
}

ControllerResult ControllerResult::Skipped(const std::string& name) {
    ControllerResult r;
    r.name = name;
    r.done = true;
    r.skipped = true;
    return r;
}

// The controllers read one after another by one worker: a serial line's, or those behind one
// TCP host and port.
struct Poller::Group {
    std::vector<const FleetController*> controllers;
};

struct Poller::Worker {
    int index = 0;
    std::vector<Group*> groups;    // a serial worker's one group
    std::function<Group*()> take;  // TCP workers: the next group of the queue, or null
    bool tcp = false;
    WorkerTools tools;
    std::vector<ControllerResult>* results = nullptr;
    const std::map<const FleetController*, std::size_t>* slot = nullptr;
};

// How a round's controllers are split between its workers.
struct Poller::Plan {
    std::vector<std::unique_ptr<Group>> serialGroups, tcpGroups;
    std::vector<std::string> serialNames;
    std::map<const FleetController*, std::size_t> slot;  // place in the round's results
    // TCP workers take the next group from one queue, the biggest groups first, so that a slow
    // controller holds up only its own worker and the workers end together.
    std::vector<Group*> tcpOrder;
    std::atomic<std::size_t> nextTcp{0};

    explicit Plan(const std::vector<const FleetController*>& chosen) {
        std::map<std::string, Group*> byKey;  // one group per serial line, per TCP host and port
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const FleetController* c = chosen[i];
            slot[c] = i;
            const bool tcp = c->OverTcp();
            const std::string key =
                tcp ? c->host + ":" + std::to_string(c->tcpPort) : "line:" + c->line;
            Group*& g = byKey[key];
            if (!g) {
                auto& list = tcp ? tcpGroups : serialGroups;
                list.push_back(std::make_unique<Group>());
                g = list.back().get();
                if (!tcp) serialNames.push_back(c->line);
            }
            g->controllers.push_back(c);
        }
        for (auto& g : tcpGroups)
            tcpOrder.push_back(g.get());
        std::stable_sort(tcpOrder.begin(), tcpOrder.end(), [](const Group* a, const Group* b) {
            return a->controllers.size() > b->controllers.size();
        });
    }

    Group* NextTcp() {
        const std::size_t i = nextTcp++;
        return i < tcpOrder.size() ? tcpOrder[i] : nullptr;
    }
};

Poller::Poller(const Fleet& fleet, Store& store, PollOptions options, LineFactory lines,
               PollHooks hooks)
    : fleet_(fleet),
      store_(store),
      options_(std::move(options)),
      lineFactory_(std::move(lines)),
      hooks_(std::move(hooks)) {}

Poller::~Poller() = default;

void Poller::StopAfterCurrent() {
    stop_ = true;
}

void Poller::Cancel() {
    stop_ = true;
    running_.CancelAll();
}

std::vector<WorkerView> Poller::Views() const {
    std::lock_guard lock(viewMutex_);
    return views_;
}

std::vector<const FleetController*> Poller::Chosen() const {
    std::vector<const FleetController*> chosen;
    for (const FleetController& c : fleet_.controllers)
        if (options_.only.empty() ||
            std::find(options_.only.begin(), options_.only.end(), c.name) != options_.only.end())
            chosen.push_back(&c);
    return chosen;
}

Round Poller::RunRound(std::chrono::system_clock::time_point started, std::int64_t roundId) {
    const auto start = SteadyClock::now();
    Round round;
    roundId_ = roundId;
    // A store that cannot say what it holds (a database that went bad, a server away) could not
    // keep what the lines give either: the round reads nothing.
    if (!FetchMemory(Chosen(), round)) {
        std::lock_guard lock(storeMutex_);
        round.storeError = storeError_;
        round.seconds = SecondsSince(start);
        return round;
    }
    const std::vector<const FleetController*> chosen = TakeDue(
        Chosen(),
        std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count());
    round.results.resize(chosen.size());
    for (std::size_t i = 0; i < chosen.size(); ++i)
        round.results[i].name = chosen[i]->name;
    Plan plan(chosen);
    std::vector<std::unique_ptr<Worker>> workers = MakeWorkers(plan, round);
    RunWorkers(workers, round);

    // Controllers never started (a stop came first) are not in the results.
    std::vector<ControllerResult> done;
    for (ControllerResult& r : round.results)
        if (r.done) done.push_back(std::move(r));
    // Stopped: a controller was left untaken, or readings were cut short.
    round.stopped = done.size() < round.results.size() || running_.Cancelled();
    round.results = std::move(done);
    {
        std::lock_guard lock(storeMutex_);
        round.storeError = storeError_;
    }
    round.seconds = SecondsSince(start);
    return round;
}

std::vector<std::unique_ptr<Poller::Worker>> Poller::MakeWorkers(Plan& plan, Round& round) {
    std::vector<std::unique_ptr<Worker>> workers;
    for (auto& g : plan.serialGroups) {
        auto w = std::make_unique<Worker>();
        w->groups.push_back(g.get());
        workers.push_back(std::move(w));
    }
    const std::size_t firstTcp = workers.size();
    const std::size_t tcpWorkers =
        std::min<std::size_t>(static_cast<std::size_t>(fleet_.tcpParallel), plan.tcpGroups.size());
    for (std::size_t i = 0; i < tcpWorkers; ++i) {
        auto w = std::make_unique<Worker>();
        w->tcp = true;
        w->take = [&plan] { return plan.NextTcp(); };
        workers.push_back(std::move(w));
    }
    std::lock_guard lock(viewMutex_);
    views_.clear();
    for (std::size_t i = 0; i < workers.size(); ++i) {
        Worker& w = *workers[i];
        w.index = static_cast<int>(i);
        w.results = &round.results;
        w.slot = &plan.slot;
        WorkerView v;
        v.label = w.tcp ? "TCP " + std::to_string(i - firstTcp + 1) : plan.serialNames[i];
        for (Group* g : w.groups)
            v.total += static_cast<int>(g->controllers.size());
        views_.push_back(v);
    }
    round.workers = static_cast<int>(workers.size());
    return workers;
}

// Step 2 for the whole round: what the store remembers of every controller, fetched once before
// the workers start. False when the store failed (the round then reads nothing).
bool Poller::FetchMemory(const std::vector<const FleetController*>& chosen, Round& round) {
    const auto start = SteadyClock::now();
    memory_.clear();
    bool fetched = true;
    for (const FleetController* c : chosen) {
        ControllerMemory memory;
        std::string error;
        if (!store_.Memory(c->name, memory, error)) {
            NoteStoreError(error);
            fetched = false;
            break;
        }
        if (options_.archive != ArchiveMode::New) memory.archive.reset();
        memory_[c] = std::move(memory);
    }
    round.statesSeconds = SecondsSince(start);
    return fetched;
}

// The controllers of `chosen` a round starting at `now` (UTC seconds) reads, and whether with
// their archive: by their schedules, unless --only named them; the command line's --archive
// decides the archive for every reading.
std::vector<const FleetController*> Poller::TakeDue(
    const std::vector<const FleetController*>& chosen, std::int64_t now) {
    std::vector<const FleetController*> due;
    archive_.clear();
    dueNames_.clear();
    for (const FleetController* c : chosen) {
        const Due d = WhatIsDue(fleet_.ScheduleOf(*c), memory_[c].last, now);
        if (!d.read && options_.only.empty()) continue;
        const bool archive = options_.archiveAsGiven || d.archive;
        archive_[c] = archive ? options_.archive : ArchiveMode::None;
        due.push_back(c);
        dueNames_.push_back(c->name);
    }
    return due;
}

std::vector<std::string> Poller::DueNames() const {
    return dueNames_;
}

// One writer stores the readings as the workers hand them over, so that a worker goes on to its
// next controller while the last reading is being stored.
void Poller::RunWorkers(std::vector<std::unique_ptr<Worker>>& workers, Round& round) {
    heldBackNs_ = 0;
    {
        std::lock_guard lock(queueMutex_);
        queue_.clear();
        queueClosed_ = false;
    }
    std::thread writer([this, &round] { RunWriter(round.results); });
    std::vector<std::unique_ptr<QThread>> threads;
    for (auto& w : workers) {
        Worker* worker = w.get();
        threads.emplace_back(QThread::create([this, worker] { RunWorker(*worker); }));
        threads.back()->start();
    }
    for (auto& t : threads)
        t->wait();
    const auto workersEnded = SteadyClock::now();
    {
        std::lock_guard lock(queueMutex_);
        queueClosed_ = true;
        queueReady_.notify_all();
    }
    writer.join();
    round.drainSeconds = SecondsSince(workersEnded);
    round.heldBackSeconds = static_cast<double>(heldBackNs_.load()) / 1e9;
}

void Poller::RunWorker(Worker& worker) {
    worker.tools.lines = lineFactory_();
    std::size_t fixed = 0;
    for (;;) {
        Group* g = nullptr;
        if (worker.take)
            g = worker.take();
        else if (fixed < worker.groups.size())
            g = worker.groups[fixed++];
        if (!g) return;
        for (const FleetController* c : g->controllers) {
            if (stop_.load()) return;
            {
                std::lock_guard lock(viewMutex_);
                views_[static_cast<std::size_t>(worker.index)].controller = c->name;
            }
            PollOne(*c, worker);
            std::lock_guard lock(viewMutex_);
            WorkerView& v = views_[static_cast<std::size_t>(worker.index)];
            v.controller.clear();
            ++v.done;
        }
    }
}

// Step 1, then steps 3 to 5 on the worker; the reading goes to the writer.
void Poller::PollOne(const FleetController& c, Worker& worker) {
    const std::size_t slot = worker.slot->at(&c);
    if (hooks_.beforeController && !hooks_.beforeController(c)) {
        (*worker.results)[slot] = ControllerResult::Skipped(c.name);
        return;
    }
    const ReadingSetup setup{fleet_, options_.timing, options_.sleep, running_, roundId_};
    ControllerReading reading(setup, c, archive_.at(&c), memory_.at(&c), worker.tools);
    Enqueue(Job{&c, reading.Run(), slot});
}

void Poller::Enqueue(Job job) {
    std::unique_lock lock(queueMutex_);
    // A bounded queue: a store that falls behind holds the workers back, not the memory.
    if (queue_.size() >= kQueueLimit) {
        const auto held = SteadyClock::now();
        queueSpace_.wait(lock, [this] { return queue_.size() < kQueueLimit; });
        heldBackNs_ +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now() - held).count();
    }
    queue_.push_back(std::move(job));
    queueReady_.notify_one();
}

void Poller::RunWriter(std::vector<ControllerResult>& results) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queueMutex_);
            queueReady_.wait(lock, [this] { return !queue_.empty() || queueClosed_; });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            queueSpace_.notify_one();
        }
        StoreReading(job, results);
    }
}

// Steps 6 and 7 on the writer.
void Poller::StoreReading(const Job& job, std::vector<ControllerResult>& results) {
    const Reading& reading = job.reading;
    SaveCounts counts;
    std::string error;
    const bool stored = reading.ok ? store_.SaveReading(reading, counts, error)
                                   : store_.SaveFailure(reading, error);
    if (!stored) NoteStoreError(error);
    results[job.slot] = ControllerResult::Of(reading, stored, counts, error);
    if (stored && hooks_.afterStored) hooks_.afterStored(*job.controller, reading, counts);
}

void Poller::NoteStoreError(const std::string& error) {
    std::lock_guard lock(storeMutex_);
    if (storeError_.empty()) storeError_ = error;
}

}  // namespace vir05::poll
