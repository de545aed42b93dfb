// The poller's outputs as sinks (poll/sink.h), and their registration from the fleet file and
// the command line:
//   the database      [poll] database   every reading (the round's writer stores into it); with
//                                       --every and PostgreSQL also the leases of the pollers
//                                       sharing the fleet; after every round its end, and what
//                                       [retention] asks to remove
//   MQTT              [mqtt]            every stored reading: the controller's state, or
//                                       "offline" after a failure; its configuration changes
//   the metrics file  --metrics FILE    after every round
//   the summary table (always)          after every round, on standard output (standard
//                                       error with --json -)
//   the JSON report   --json FILE|-     after every round
//   the web endpoint  --listen ADDR     every stored reading and round, served while it runs
//                                       (poll/web/web_output.h)
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "poll/fleet.h"
#include "poll/lease_pg.h"
#include "poll/metrics.h"
#include "poll/mqtt.h"
#include "poll/sink.h"
#include "poll/store.h"
#include "poll/store_pg.h"

namespace vir05::poll {

// What the command line asks of the outputs.
struct OutputOptions {
    std::optional<std::string> json;     // --json FILE, or "-" for standard output
    std::optional<std::string> metrics;  // --metrics FILE
    bool scheduled = false;              // --every: rounds on a schedule
    std::int64_t interval = 0;           // --every in seconds
    std::optional<std::string> listen;   // --listen ADDR:PORT, checked
    // Waits `time`; true when a stop came meanwhile. With --every, a PostgreSQL server that
    // cannot be reached at the start is tried again after such pauses.
    std::function<bool(std::chrono::seconds time)> pause;
};

// Before anything is opened: every output names a file the poller may replace, and none is one
// of its inputs (the fleet file, the database and the files SQLite keeps beside it, the settings
// file, the MQTT password file) or another output, and no output, SQLite database or output
// folder lies among the system's devices and kernel files (/dev, /proc, /sys: /dev/stdout is the
// system's link). The output folder is made when missing.
// False with a message naming the option or key and the file.
bool CheckOutputs(const Fleet& fleet, const OutputOptions& options, std::string& error);

// The same for the file an export writes (-o FILE).
bool CheckExportOutput(const Fleet& fleet, const std::string& path, std::string& error);

// The fleet's database. With rounds on a schedule and PostgreSQL, the pollers that share it
// take the controllers of each interval through leases, and a reading is stored only under
// this poller's lease (PgStore's fence, set at every round's start).
class StoreOutput final : public Sink {
  public:
    StoreOutput(const Fleet& fleet, std::string host, bool scheduled,
                std::function<bool(std::chrono::seconds)> pause);
    ~StoreOutput() override;

    bool Open(std::string& error) override;
    void OnRoundStart(const RoundInfo& round) override;
    // The round's end with its counts, then the retention's batches (for at most
    // kPruneBudget: what is left goes after the next round).
    void OnRoundEnd(const RoundInfo& round, const Round& results) override;
    void Close() override;

    // This poller's name for its rounds: the holder of its leases, or its host.
    std::string PollerName() const;

    static constexpr int kPruneBatch = 500;
    static constexpr std::chrono::seconds kPruneBudget{20};

    Store& Get() { return *store_; }
    // Null when the fleet is not shared.
    PgLeases* Leases() { return leases_.get(); }

  private:
    bool OpenOnce(std::string& error);

    std::string url_;
    std::string host_;
    FleetRetention retention_;
    std::chrono::seconds leaseTime_;
    bool scheduled_;
    std::function<bool(std::chrono::seconds)> pause_;
    std::unique_ptr<Store> store_;
    PgStore* pg_ = nullptr;  // the store, when it is PostgreSQL
    std::unique_ptr<PgLeases> leases_;
};

// [mqtt]: the broker gets every stored reading.
class MqttOutput final : public Sink {
  public:
    // `interval`: --every in seconds (0: single rounds), for how long values stay fresh.
    MqttOutput(const Fleet& fleet, std::string host, std::int64_t interval);
    bool Open(std::string& error) override;
    void OnReading(const StoredReading& reading) override;
    // Gives the messages not yet delivered a few seconds; those the broker did not take by
    // then are a failure of the run (TakeFailure).
    void Close() override;
    std::string TakeFailure() override;

    // The broker's connection and losses so far (as they were at the close, after it); from
    // any thread.
    MqttFigures Figures() const;

  private:
    bool Configure(MqttConfig& config, std::string& error) const;

    const Fleet& fleet_;
    std::string host_;
    std::int64_t interval_;
    std::unique_ptr<MqttPublisher> publisher_;
    MqttFigures last_;  // the figures when it closed
    std::string failure_;
};

// --metrics FILE: the Prometheus text format, replaced whole after every round.
class MetricsOutput final : public Sink {
  public:
    // `mqtt`, when there is one, gives its figures to the file too.
    MetricsOutput(std::string path, std::string host, const MqttOutput* mqtt);
    bool Open(std::string& error) override;
    void OnRoundEnd(const RoundInfo& round, const Round& results) override;
    std::string TakeFailure() override;

  private:
    std::string path_;
    Metrics metrics_;
    const MqttOutput* mqtt_;
    std::string failure_;
};

// The summary table after every round: on standard output, or on standard error when the JSON
// report takes standard output (`--json -`), which then holds JSON alone.
class TableOutput final : public Sink {
  public:
    explicit TableOutput(std::FILE* to) : to_(to) {}
    bool Open(std::string&) override { return true; }
    void OnRoundEnd(const RoundInfo& round, const Round& results) override;

  private:
    std::FILE* to_;
};

// --json FILE|-: the round's JSON report, the file replaced whole after every round.
class JsonOutput final : public Sink {
  public:
    explicit JsonOutput(std::string path) : path_(std::move(path)) {}
    bool Open(std::string& error) override;
    void OnRoundEnd(const RoundInfo& round, const Round& results) override;
    std::string TakeFailure() override;

  private:
    std::string path_;  // "-": standard output
    std::string failure_;
};

// The store of `database`: PostgreSQL for a URL, else the SQLite file. Not opened yet.
std::unique_ptr<Store> MakeStore(const std::string& database);

// Registers the outputs that the fleet file and `options` ask for, the store first; returns
// the store's.
StoreOutput& RegisterOutputs(Outputs& outputs, const Fleet& fleet, const OutputOptions& options,
                             const std::string& host);

}  // namespace vir05::poll
