#include "poll/reading.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/protocol/trace.h"
#include "model/bytes.h"

namespace vir05::poll {

namespace {

using Clock = std::chrono::system_clock;

std::string UtcText(Clock::time_point t) {
    const std::time_t s = Clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

BlockChoice WholeArchive(const std::uint8_t* image, const char* reason) {
    return BlockChoice{WholeArchiveBlocks(U32(image, addr::ArchPos)), true, reason};
}

}  // namespace

RunningCommands::Entry::Entry(RunningCommands& owner, std::atomic<std::int32_t>& command)
    : owner_(owner), command_(command) {
    std::lock_guard lock(owner_.mutex_);
    owner_.commands_.push_back(&command_);
    if (owner_.cancelled_.load()) command_ = ToCell(LinkCommand::None);
}

RunningCommands::Entry::~Entry() {
    std::lock_guard lock(owner_.mutex_);
    std::erase(owner_.commands_, &command_);
}

void RunningCommands::CancelAll() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (std::atomic<std::int32_t>* c : commands_)
        c->store(ToCell(LinkCommand::None));
}

BlockPlanner::BlockPlanner(ArchiveMode mode, const std::optional<StoredState>& state,
                           const OutputFolder& folder, MemoryAreas& previous)
    : mode_(mode), state_(state), folder_(folder), previous_(previous) {}

ArchiveBlocks BlockPlanner::Plan(const std::uint8_t* image, bool whole) {
    if (whole || mode_ == ArchiveMode::All) {
        choice_ = WholeArchive(image, whole ? "anchor record gone" : "archive = all");
        return choice_.blocks;
    }
    choice_ = ChooseBlocks(image, state_);
    if (!choice_.whole && folder_.Enabled()) {
        previousLoaded_ = folder_.LoadLast(I32(image, addr::DevNumber), previous_);
        if (!previousLoaded_) choice_ = WholeArchive(image, "no data file to add to");
    }
    return choice_.blocks;
}

ControllerReading::ControllerReading(const ReadingSetup& setup, const FleetController& controller,
                                     ArchiveMode archive, ControllerMemory memory,
                                     WorkerTools& tools)
    : setup_(setup),
      controller_(controller),
      archive_(archive),
      memory_(std::move(memory)),
      state_(memory_.archive),
      tools_(tools),
      areas_(*tools.areas),
      folder_(setup.fleet.output, controller.name),
      planner_(archive, state_, folder_, *tools.previous) {}

ControllerReading::~ControllerReading() = default;

const std::uint8_t* ControllerReading::Image() const {
    return areas_.ReceiveArea.data() + kReceiveImageOffset;
}

const std::uint8_t* ControllerReading::Archive() const {
    return areas_.ReceiveArea.data() + kReceiveArchiveOffset;
}

Reading ControllerReading::Run() {
    start_ = std::chrono::steady_clock::now();
    reading_.controller = controller_.name;
    reading_.address = controller_.address;
    reading_.started = UtcText(Clock::now());
    reading_.round = setup_.round;
    reading_.archiveAsked = archive_ != ArchiveMode::None;
    // Without its folder the reading still goes on; only its files are missing (WriteFiles).
    if (folder_.Enabled()) folder_.Create();
    trace_ = std::make_unique<TraceLog>(folder_.TracePath());
    serial_ = std::make_unique<CountingLine>(*tools_.lines.serial, bytes_);
    tcp_ = std::make_unique<CountingLine>(*tools_.lines.tcp, bytes_);
    line_ = std::make_unique<LineChoice>(*serial_, *tcp_);
    engine_ =
        std::make_unique<LinkEngine>(*line_, LinkImage::Of(areas_), setup_.timing,
                                     trace_->Enabled() ? trace_.get() : nullptr, setup_.sleep);

    bool ok = Pass(false);
    if (ok && AnchorGone()) {
        // The slot of the newest stored record holds another one now: the ring went round
        // more than once since, or was erased. Only a whole read is sure to miss nothing.
        ok = Pass(true);
    }
    Conclude(ok);
    WriteFiles();
    reading_.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return std::move(reading_);
}

void ControllerReading::FillRequest(LinkCommand command) {
    LinkRequest& req = engine_->Request();
    std::uint8_t* destination = areas_.ReceiveArea.data();
    if (controller_.OverTcp()) {
        req.FillTcp(command, controller_.host, controller_.tcpPort, controller_.address,
                    destination, &tools_.progress);
        return;
    }
    const FleetLine& line = *setup_.fleet.Line(controller_.line);
    req.FillSerial(command, line.port, controller_.address, controller_.phone, line.baud,
                   destination, &tools_.progress);
}

// Step 3: one pass of the link. True when it read the image and every block it asked for,
// and no cancel came.
bool ControllerReading::Pass(bool whole) {
    const LinkCommand command =
        archive_ == ArchiveMode::None ? LinkCommand::ReadCurrent : LinkCommand::ReadArchive;
    engine_->SetArchiveBlockChooser([this, whole](const std::uint8_t* image, const ArchivePlan&) {
        imageAt_ = Clock::now();
        return planner_.Plan(image, whole);
    });
    std::fill(areas_.ReceiveArea.begin(), areas_.ReceiveArea.end(), 0);
    FillRequest(command);
    LinkRequest& req = engine_->Request();
    {
        const RunningCommands::Entry running(setup_.running, req.Command);
        engine_->RunPass();
    }
    reading_.archiveBlocks += engine_->ArchiveBlocksRead();
    const bool archiveWhole = command == LinkCommand::ReadCurrent ||
                              engine_->ArchiveBlocksRead() == planner_.Choice().blocks.count;
    return static_cast<LinkStatus>(req.Status.load()) == LinkStatus::Success &&
           !setup_.running.Cancelled() && archiveWhole;
}

// Step 4: the record just before the stored write position is not the one stored.
bool ControllerReading::AnchorGone() const {
    return archive_ != ArchiveMode::None && !planner_.Choice().whole && state_ &&
           AnchorKey(Archive(), state_->numSystems, state_->archPos) != state_->anchorKey;
}

void ControllerReading::Conclude(bool ok) {
    reading_.finished = UtcText(Clock::now());
    reading_.lineBytes = bytes_;
    reading_.wholeArchive = archive_ != ArchiveMode::None && planner_.Choice().whole;
    if (ok)
        ConcludeSuccess();
    else
        ConcludeFailure();
}

void ControllerReading::ConcludeFailure() {
    reading_.ok = false;
    if (setup_.running.Cancelled()) {
        reading_.status = LinkStatus::Cancelled;
        reading_.error = std::string(LinkErrorText(LinkError::Cancelled));
        return;
    }
    const LinkRequest& req = engine_->Request();
    reading_.status = static_cast<LinkStatus>(req.Status.load());
    reading_.error = req.ErrorText;
    if (reading_.status == LinkStatus::Success) {
        // Defensive: a pass that did not read every block it asked for is no success.
        reading_.status = LinkStatus::NoReply;
        if (reading_.error.empty()) reading_.error = "Архив прочитан не полностью";
    }
}

void ControllerReading::ConcludeSuccess() {
    const std::uint8_t* image = Image();
    reading_.ok = true;
    reading_.status = LinkStatus::Success;
    reading_.image.assign(image, image + kImageSize);
    reading_.serial = I32(image, addr::DevNumber);
    reading_.softVer = U16(image, addr::SoftVer) / 100.0;
    reading_.circuits = NormalisedCircuits(image);
    reading_.currentValues = CurrentValues(image);
    reading_.values = CircuitValuesOf(image);
    if (archive_ != ArchiveMode::None)
        FillArchive(reading_, image, Archive(), planner_.Choice(), state_);
    ConcludeTimes();
    // What changed on site or by another tool since the controller's last good image.
    if (memory_.image.size() == kImageSize) {
        reading_.changes = ConfigChangesBetween(memory_.image.data(), image);
        reading_.changesSince = memory_.imageAt;
        // A new PIN is told, its digits are not: the table, the database and MQTT reach further
        // than the engineer's own window.
        for (ConfigChange& c : reading_.changes)
            if (c.control == "PinCode") c.oldText = c.newText = "****";
    }
}

// The controller's clock against UTC at the moment its image arrived (the end of the reading
// when only the image was read), and the UTC time of every record and event by it.
void ControllerReading::ConcludeTimes() {
    const std::uint8_t* image = Image();
    reading_.clock = ClockText(image);
    const auto at = std::chrono::duration_cast<std::chrono::seconds>(
                        imageAt_.value_or(Clock::now()).time_since_epoch())
                        .count();
    reading_.clockOffset = ClockOffset(image, at);
    if (!reading_.clockOffset) return;
    for (ArchiveRow& r : reading_.records)
        r.timeUtc = ControllerTimeToUtc(r.time, *reading_.clockOffset);
    for (EventRow& e : reading_.events)
        e.timeUtc = ControllerTimeToUtc(e.time, *reading_.clockOffset);
}

// Step 5: the data file and the text output of a good reading. An incremental read lays its
// blocks over the last data file, so the file stays a whole mirror.
void ControllerReading::WriteFiles() {
    if (!reading_.ok || !folder_.Enabled()) return;
    // A reading of the image alone (its archive not due) goes over the last data file too: that
    // file's archive is the newest read, and an empty one must not take its place.
    const bool overLast =
        planner_.OverPrevious() ||
        (archive_ == ArchiveMode::None && folder_.LoadLast(reading_.serial, *tools_.previous));
    MemoryAreas& base = overLast ? *tools_.previous : areas_;
    if (&base == &areas_) std::fill(base.block.begin(), base.block.end(), 0);
    const ArchiveBlocks none{};
    const ArchiveBlocks& blocks = archive_ != ArchiveMode::None ? planner_.Choice().blocks : none;
    folder_.Write(base, Image(), Archive(), blocks, reading_.filesError);
}

}  // namespace vir05::poll
