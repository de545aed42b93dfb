// Where the poller keeps what it reads: the rounds, one reading per controller and round, the
// current values of each successful reading by circuit, every periodic archive record and every
// event, each stored once, and the changes of configuration between a controller's readings.
//
// The poller calls a Store from one thread at a time (it serialises the calls itself), so an
// implementation needs no locking of its own. Every method reports failure by its result and an
// error text; none throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/present/present.h"
#include "core/protocol/commands.h"
#include "poll/archive_rows.h"
#include "poll/due.h"
#include "poll/export.h"
#include "poll/retention.h"
#include "poll/values.h"

namespace vir05::poll {

// What the incremental archive read needs to know of the last successful archive read of a
// controller (by its fleet name).
struct StoredState {
    std::int64_t serial = 0;    // DevNumber
    int numSystems = 0;         // 1 or 2 (normalised)
    std::uint32_t archPos = 0;  // ArchPos of the image read with that archive
    // The 32-bit time key (date high, time low) of the periodic record just before archPos, or
    // nullopt when that slot held no valid record. The next read checks it is still there.
    std::optional<std::uint32_t> anchorKey;
    std::string clock;  // the controller's clock then, "YYYY-MM-DD HH:MM:SS"
    // A digest of the event log as then read (see EventLogDigest), or nullopt when not known:
    // the next incremental read offers the events again only when the log changed since.
    std::optional<std::uint64_t> eventLog;
};

// How a reading went, whatever it read: kept with the reading, and carried over into the round's
// result of the controller (ControllerResult, poll/poller.h).
struct ReadingOutcome {
    std::string finished;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    LinkStatus status = LinkStatus::Success;
    std::string error;  // the link's own text; empty on success
    int archiveBlocks = 0;
    std::uint64_t lineBytes = 0;  // both directions
    bool wholeArchive = false;    // the whole archive was read (not only what is new)
    double seconds = 0;           // the reading's time, the output folder's files included
    // The configuration fields that differ from the controller's previous image (read at
    // `changesSince`, UTC), in the window's words and units; empty when nothing changed or there
    // was nothing to compare with.
    std::vector<ConfigChange> changes;
    std::string changesSince;
};

// One reading of one controller, as the poller hands it to the store.
struct Reading : ReadingOutcome {
    std::string controller;  // fleet name
    int address = 0;
    std::string started;        // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::int64_t round = 0;     // the round it belongs to (Store::BeginRound); 0: none
    bool archiveAsked = false;  // the archive was to be read with the image
    bool ok = false;
    // Why the output folder's files of a good reading could not be written ("" written, or no
    // output folder). Not stored: the reading itself is good.
    std::string filesError;

    // Successful readings only.
    std::int64_t serial = 0;
    double softVer = 0;               // SoftVer / 100
    int circuits = 0;                 // normalised NumSystems
    std::vector<std::uint8_t> image;  // 1955 bytes
    std::string clock;                // the controller's, "YYYY-MM-DD HH:MM:SS"; "" unreadable
    std::optional<std::int64_t> clockOffset;  // its clock minus UTC when the image was read, s
    std::vector<CircuitValues> values;        // what the store keeps of the current values
    // The text output's first section, for MQTT; nullopt for a temperature holding the
    // controller's no-value code (MQTT null; the text output writes the code as a number).
    std::vector<std::pair<std::string, std::optional<std::string>>> currentValues;
    std::vector<ArchiveRow> records;
    std::vector<EventRow> events;
    // Set when an archive was read: the state the next incremental read starts from.
    std::optional<StoredState> archiveState;
};

// What the store remembers of a controller for its next reading.
struct ControllerMemory {
    std::optional<StoredState> archive;  // its last archive read
    LastReads last;                      // when it was read, for the schedules
    std::vector<std::uint8_t> image;     // its last good image, to compare the configuration with
    std::string imageAt;                 // when that was read, UTC
};

// A reading as a list of a controller's readings shows it.
struct ReadingSummary {
    std::string started, finished;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    bool ok = false;
    int status = 0;
    std::string error;
    int archiveBlocks = 0;
    std::uint64_t lineBytes = 0;
    std::optional<int> recordsNew, eventsNew;  // nullopt for a failed reading
};

// What the store keeps of a controller beside its readings.
struct StoredController {
    std::optional<std::int64_t> serial;  // of the last good reading
    std::optional<double> softVer;
    std::optional<int> circuits;
    std::string lastOk;     // the end of the last good reading (UTC); empty: none
    std::string lastError;  // the last failed reading's text; empty after a good one
};

struct SaveCounts {
    std::int64_t readingId = 0;
    int recordsNew = 0;
    int eventsNew = 0;
};

class Store {
  public:
    virtual ~Store() = default;

    // Opens the store, creating or upgrading its schema. False with `error` when the store is
    // unusable (the poller then ends with exit code 2).
    virtual bool Open(std::string& error) = 0;

    // The state of the last successful archive read of `controller`; nullopt (and no error)
    // when none is stored. False on a store failure.
    virtual bool State(const std::string& controller, std::optional<StoredState>& state,
                       std::string& error) = 0;

    // All the store remembers of `controller` (empty for a controller it has never seen).
    virtual bool Memory(const std::string& controller, ControllerMemory& memory,
                        std::string& error) = 0;

    // Stores a successful reading whole in one transaction: the reading, its current values,
    // the records and events not stored yet, its configuration changes, the controller's row
    // and its archive state. Nothing is stored when it fails.
    virtual bool SaveReading(const Reading& reading, SaveCounts& counts, std::string& error) = 0;

    // Stores a failed reading: its row (ok false, status, error) and the controller's last
    // error, nothing else.
    virtual bool SaveFailure(const Reading& reading, std::string& error) = 0;

    // Before a round: false with `error` when the store cannot take the round's readings (the
    // round then reads nothing). `notice` says what it did about a change it found (a database
    // file removed or replaced under the poller: opened anew).
    virtual bool BeforeRound(std::string& error, std::string& notice) {
        (void)error;
        (void)notice;
        return true;
    }
    // After a round: false with `error` when what the round stored is not where the database
    // is (its file removed or replaced meanwhile).
    virtual bool AfterRound(std::string& error) {
        (void)error;
        return true;
    }

    // A round of `poller` starting at `startedUtc`; its id in `id`.
    virtual bool BeginRound(const std::string& poller, const std::string& startedUtc,
                            std::int64_t& id, std::string& error) = 0;
    // Its end and its counts.
    virtual bool EndRound(std::int64_t id, const std::string& finishedUtc, int controllers, int ok,
                          int failed, std::string& error) = 0;

    // One batch of the retention (poll/retention.h), a transaction of its own.
    virtual bool Prune(PruneWhat what, const std::string& cutoffUtc, int limit, int& removed,
                       std::string& error) = 0;

    // The archive records (and, when asked, events) of `controller` with fromUtc <= UTC time <
    // toUtc, in time order; `known` false when the store has never seen the controller.
    virtual bool ReadArchive(const std::string& controller, const std::string& fromUtc,
                             const std::string& toUtc, bool withEvents, ArchiveExport& out,
                             bool& known, std::string& error) = 0;
    // What the fleet's web pages show, read on a store object of their own (a connection of its
    // own), so that a page never waits for a reading's store nor a reading for a page.

    // The controller's row; nullopt (and no error) when the store has none.
    virtual bool ControllerRecord(const std::string& controller,
                                  std::optional<StoredController>& row, std::string& error) = 0;
    // The controller's last `limit` readings, newest first.
    virtual bool RecentReadings(const std::string& controller, int limit,
                                std::vector<ReadingSummary>& rows, std::string& error) = 0;
    // The time of the newest periodic record of the controller's serial number as its row names
    // it ("YYYY-MM-DD HH:MM:SS", the controller's clock); empty when there is none.
    virtual bool NewestRecordTime(const std::string& controller, std::string& time,
                                  std::string& error) = 0;
    // The periodic records of that serial number with `from` <= time <= `to` (the controller's
    // clock, "YYYY-MM-DD HH:MM:SS"), oldest first, both circuits; when more than `limit` match,
    // only the newest `limit` and `truncated` set.
    virtual bool ArchiveRecords(const std::string& controller, const std::string& from,
                                const std::string& to, int limit, std::vector<ArchiveRow>& rows,
                                bool& truncated, std::string& error) = 0;
};

// A store that hands every call to another: the base of wrappers (a store that times or slows
// its calls) that override only what they change.
class ForwardingStore : public Store {
  public:
    explicit ForwardingStore(Store& inner) : inner_(inner) {}
    bool Open(std::string& error) override { return inner_.Open(error); }
    bool State(const std::string& controller, std::optional<StoredState>& state,
               std::string& error) override {
        return inner_.State(controller, state, error);
    }
    bool Memory(const std::string& controller, ControllerMemory& memory,
                std::string& error) override {
        return inner_.Memory(controller, memory, error);
    }
    bool SaveReading(const Reading& reading, SaveCounts& counts, std::string& error) override {
        return inner_.SaveReading(reading, counts, error);
    }
    bool SaveFailure(const Reading& reading, std::string& error) override {
        return inner_.SaveFailure(reading, error);
    }
    bool BeforeRound(std::string& error, std::string& notice) override {
        return inner_.BeforeRound(error, notice);
    }
    bool AfterRound(std::string& error) override { return inner_.AfterRound(error); }

    bool BeginRound(const std::string& poller, const std::string& startedUtc, std::int64_t& id,
                    std::string& error) override {
        return inner_.BeginRound(poller, startedUtc, id, error);
    }
    bool EndRound(std::int64_t id, const std::string& finishedUtc, int controllers, int ok,
                  int failed, std::string& error) override {
        return inner_.EndRound(id, finishedUtc, controllers, ok, failed, error);
    }
    bool Prune(PruneWhat what, const std::string& cutoffUtc, int limit, int& removed,
               std::string& error) override {
        return inner_.Prune(what, cutoffUtc, limit, removed, error);
    }
    bool ReadArchive(const std::string& controller, const std::string& fromUtc,
                     const std::string& toUtc, bool withEvents, ArchiveExport& out, bool& known,
                     std::string& error) override {
        return inner_.ReadArchive(controller, fromUtc, toUtc, withEvents, out, known, error);
    }
    bool ControllerRecord(const std::string& controller, std::optional<StoredController>& row,
                          std::string& error) override {
        return inner_.ControllerRecord(controller, row, error);
    }
    bool RecentReadings(const std::string& controller, int limit, std::vector<ReadingSummary>& rows,
                        std::string& error) override {
        return inner_.RecentReadings(controller, limit, rows, error);
    }
    bool NewestRecordTime(const std::string& controller, std::string& time,
                          std::string& error) override {
        return inner_.NewestRecordTime(controller, time, error);
    }
    bool ArchiveRecords(const std::string& controller, const std::string& from,
                        const std::string& to, int limit, std::vector<ArchiveRow>& rows,
                        bool& truncated, std::string& error) override {
        return inner_.ArchiveRecords(controller, from, to, limit, rows, truncated, error);
    }

  protected:
    Store& inner_;
};

}  // namespace vir05::poll
