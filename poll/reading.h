// One controller's reading on its worker: steps 3 to 5 of poll/poller.h. A pass of the link
// reads the image and the archive blocks the BlockPlanner chooses from it; an incremental read
// whose anchor record is gone is read again whole; a good reading leaves its files in the
// output folder. What comes out is the Reading the round's writer stores.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol/byte_line.h"
#include "core/protocol/link_engine.h"
#include "core/protocol/timing.h"
#include "model/memory.h"
#include "poll/fleet.h"
#include "poll/increment.h"
#include "poll/output_folder.h"
#include "poll/store.h"

namespace vir05::poll {

// The lines one worker uses; made per worker, used by that worker's thread only.
struct WorkerLines {
    std::unique_ptr<ByteLine> serial;
    std::unique_ptr<ByteLine> tcp;
};

// What a worker keeps from one controller to the next: its lines, the memory areas of a
// reading and of the last data file, and the progress of the reading under way.
struct WorkerTools {
    WorkerLines lines;
    std::unique_ptr<MemoryAreas> areas = std::make_unique<MemoryAreas>();
    std::unique_ptr<MemoryAreas> previous = std::make_unique<MemoryAreas>();
    std::atomic<std::uint8_t> progress{0};
};

// The link commands running on the workers, so that a cancel from any thread reaches them.
class RunningCommands {
  public:
    // While an Entry lives, CancelAll reaches its command cell; a cancel that came before stops
    // the command at once.
    class Entry {
      public:
        Entry(RunningCommands& owner, std::atomic<std::int32_t>& command);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

      private:
        RunningCommands& owner_;
        std::atomic<std::int32_t>& command_;
    };

    // Every running command is stopped at the link's next poll, and every later one at once.
    void CancelAll();
    bool Cancelled() const { return cancelled_.load(); }

  private:
    std::mutex mutex_;
    std::vector<std::atomic<std::int32_t>*> commands_;
    std::atomic<bool> cancelled_{false};
};

// Chooses the archive blocks of a reading from the image just read: only the blocks that hold
// what is new since the stored state, or the whole archive (archive = all, no usable state, the
// anchor record gone). With an output folder an incremental read lays its blocks over the last
// data file, so without that file the archive is read whole.
class BlockPlanner {
  public:
    BlockPlanner(ArchiveMode mode, const std::optional<StoredState>& state,
                 const OutputFolder& folder, MemoryAreas& previous);

    // The blocks to read after `image`; `whole` asks for the whole archive in any case.
    ArchiveBlocks Plan(const std::uint8_t* image, bool whole);

    // The last choice (the whole archive until a plan was made).
    const BlockChoice& Choice() const { return choice_; }
    // The blocks go over the last data file, loaded into `previous`.
    bool OverPrevious() const { return previousLoaded_ && !choice_.whole; }

  private:
    ArchiveMode mode_;
    const std::optional<StoredState>& state_;
    const OutputFolder& folder_;
    MemoryAreas& previous_;
    BlockChoice choice_;
    bool previousLoaded_ = false;
};

// What every reading of a round shares.
struct ReadingSetup {
    const Fleet& fleet;
    LinkTiming timing;
    std::function<void(int ms)> sleep;  // empty: a real sleep
    RunningCommands& running;
    std::int64_t round = 0;  // the round's id in the store (0: none)
};

class ControllerReading {
  public:
    // `archive` is this reading's archive mode (None when its archive is not due); `memory`
    // what the store remembers of the controller (step 2): the state of its last archive read
    // and its last image, which the configuration of this one is compared with.
    ControllerReading(const ReadingSetup& setup, const FleetController& controller,
                      ArchiveMode archive, ControllerMemory memory, WorkerTools& tools);
    ~ControllerReading();
    ControllerReading(const ControllerReading&) = delete;
    ControllerReading& operator=(const ControllerReading&) = delete;

    // Steps 3 to 5; the reading as the store takes it.
    Reading Run();

  private:
    bool Pass(bool whole);
    void FillRequest(LinkCommand command);
    bool AnchorGone() const;
    void Conclude(bool ok);
    void ConcludeFailure();
    void ConcludeSuccess();
    void WriteFiles();
    void ConcludeTimes();
    const std::uint8_t* Image() const;
    const std::uint8_t* Archive() const;

    const ReadingSetup& setup_;
    const FleetController& controller_;
    ArchiveMode archive_;
    ControllerMemory memory_;
    const std::optional<StoredState>& state_;  // memory_'s archive state
    WorkerTools& tools_;
    MemoryAreas& areas_;
    OutputFolder folder_;
    BlockPlanner planner_;
    Reading reading_;
    std::chrono::steady_clock::time_point start_;
    // When the image arrived (the archive's blocks are chosen then); unset before.
    std::optional<std::chrono::system_clock::time_point> imageAt_;
    std::uint64_t bytes_ = 0;
    std::unique_ptr<TraceLog> trace_;
    std::unique_ptr<CountingLine> serial_, tcp_;
    std::unique_ptr<LineChoice> line_;
    std::unique_ptr<LinkEngine> engine_;
};

}  // namespace vir05::poll
