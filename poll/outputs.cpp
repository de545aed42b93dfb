#include "poll/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/text_output.h"
#include "model/safe_file.h"
#include "poll/changes.h"
#include "poll/console.h"
#include "poll/report.h"
#include "poll/retention.h"
#include "poll/sharing.h"
#include "poll/store_sqlite.h"
#include "poll/values.h"
#include "poll/web/web_output.h"

namespace vir05::poll {

namespace {

namespace fs = std::filesystem;

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

fs::path Normal(const std::string& path) {
    return fs::absolute(fs::path(path)).lexically_normal();
}

// A file the poller reads, by what it is to it.
struct Input {
    std::string path;
    const char* what;
};

std::vector<Input> Inputs(const Fleet& fleet) {
    std::vector<Input> in{{fleet.path, "the fleet file"}};
    if (!IsDatabaseUrl(fleet.database)) {
        in.push_back({fleet.database, "the database"});
        in.push_back({fleet.database + "-wal", "the database's write-ahead log"});
        in.push_back({fleet.database + "-shm", "the database's shared memory file"});
        in.push_back({fleet.database + "-journal", "the database's rollback journal"});
    }
    if (!fleet.settings.empty()) in.push_back({fleet.settings, "the settings file"});
    if (!fleet.mqtt.passwordFile.empty())
        in.push_back({fleet.mqtt.passwordFile, "the MQTT password file"});
    if (!fleet.web.tokenFile.empty()) in.push_back({fleet.web.tokenFile, "the web token file"});
    return in;
}

// The same file: the same name once made absolute, or the same existing file (links followed,
// a second hard link, another spelling of the path).
bool SameFile(const std::string& a, const std::string& b) {
    return Normal(a) == Normal(b) || SameExistingFile(a, b);
}

// An output file the poller may replace: nothing there yet, a regular file, or a link to one
// (the link is replaced, never followed), in a folder it may write that is not the system's.
bool Replaceable(const std::string& path, std::string& why) {
    if (InSystemFolder(path)) {
        why =
            "it lies among the system's devices and kernel files, where the poller writes "
            "nothing (standard output is -)";
        return false;
    }
    const NodeKind kind = ClassifyNode(path);
    struct stat st {};
    if (kind == NodeKind::Other ||
        (kind == NodeKind::Link && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        why = "not a regular file (a directory, FIFO or device is never written)";
        return false;
    }
    std::string folder = fs::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK) != 0) {
        why = "its folder " + folder + " cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

struct Output {
    std::string path;
    std::string what;  // the option or key
};

// Every file of `outputs` may be replaced, and none is an input or another output.
bool CheckFiles(const Fleet& fleet, const std::vector<Output>& outputs, std::string& error) {
    const std::vector<Input> inputs = Inputs(fleet);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        for (const Input& in : inputs)
            if (SameFile(o.path, in.path)) {
                error = o.what + ": " + o.path + " is " + in.what +
                        ": an output never replaces what the poller reads";
                return false;
            }
        for (std::size_t j = 0; j < i; ++j)
            if (SameFile(o.path, outputs[j].path)) {
                error = o.what + ": " + o.path + " is also " + outputs[j].what;
                return false;
            }
        std::string why;
        if (!Replaceable(o.path, why)) {
            error = o.what + ": " + o.path + ": " + why;
            return false;
        }
    }
    return true;
}

}  // namespace

bool CheckExportOutput(const Fleet& fleet, const std::string& path, std::string& error) {
    return CheckFiles(fleet, {{path, "-o"}}, error);
}

bool CheckOutputs(const Fleet& fleet, const OutputOptions& options, std::string& error) {
    // The SQLite database is written too, and SQLite makes its journal beside it (a fleet file
    // given as /dev/stdin would put its default database among the devices).
    if (!IsDatabaseUrl(fleet.database) && InSystemFolder(fleet.database)) {
        error = fleet.path + ": [poll]: key 'database': " + fleet.database +
                ": it lies among the system's devices and kernel files, where the poller writes "
                "nothing";
        return false;
    }
    std::vector<Output> outputs;
    if (options.json && *options.json != "-") outputs.push_back({*options.json, "--json"});
    if (options.metrics) outputs.push_back({*options.metrics, "--metrics"});
    if (!CheckFiles(fleet, outputs, error)) return false;
    if (fleet.output.empty()) return true;
    // [poll] output: a folder (made now when missing) that holds no input under the names its
    // controllers' files take.
    const std::string where = fleet.path + ": [poll]: key 'output': " + fleet.output;
    if (InSystemFolder((fs::path(fleet.output) / "controller").string())) {
        error = where +
                ": it lies among the system's devices and kernel files, where the poller "
                "writes nothing";
        return false;
    }
    std::error_code ec;
    fs::create_directories(fleet.output, ec);
    if (ec || !fs::is_directory(fleet.output)) {
        error = where + ": not a folder the poller can make" + (ec ? ": " + ec.message() : "");
        return false;
    }
    if (::access(fleet.output.c_str(), W_OK | X_OK) != 0) {
        error = where + ": cannot be written: " + std::strerror(errno);
        return false;
    }
    for (const Input& in : Inputs(fleet)) {
        const fs::path input = Normal(in.path);
        if (input == Normal(fleet.output)) {
            error = where + " is " + in.what;
            return false;
        }
        for (const FleetController& c : fleet.controllers)
            for (const char* name : {kDefaultOutputName, "test.txt"})
                if (SameFile((fs::path(fleet.output) / c.name / name).string(), in.path)) {
                    error = where + ": the file " + name + " of " + QuotedShort(c.name) +
                            " would be " + in.what;
                    return false;
                }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The fleet's database

StoreOutput::StoreOutput(const Fleet& fleet, std::string host, bool scheduled,
                         std::function<bool(std::chrono::seconds)> pause)
    : url_(fleet.database),
      host_(std::move(host)),
      retention_(fleet.retention),
      leaseTime_(fleet.leaseSeconds),
      scheduled_(scheduled),
      pause_(std::move(pause)) {}

StoreOutput::~StoreOutput() {
    StoreOutput::Close();
}

std::unique_ptr<Store> MakeStore(const std::string& database) {
    if (IsDatabaseUrl(database)) return std::make_unique<PgStore>(database);
    return std::make_unique<SqliteStore>(database);
}

// A one-shot run ends when its database cannot be opened; rounds on a schedule wait for a
// PostgreSQL server that is down, trying again after a pause that grows to five minutes.
bool StoreOutput::Open(std::string& error) {
    if (OpenOnce(error)) return true;
    if (!scheduled_ || !IsDatabaseUrl(url_) || !pause_) return false;
    for (std::chrono::seconds pause{5};; pause = std::min(pause * 2, std::chrono::seconds(300))) {
        Warn(error + "; trying again in " + std::to_string(pause.count()) + " s");
        Close();
        if (pause_(pause)) {
            error = "stopped before the database could be reached";
            return false;
        }
        if (OpenOnce(error)) {
            Note(DatabaseShown(url_) + ": reached; the rounds begin");
            return true;
        }
    }
}

bool StoreOutput::OpenOnce(std::string& error) {
    store_ = MakeStore(url_);
    pg_ = dynamic_cast<PgStore*>(store_.get());
    if (!store_->Open(error)) return false;
    // Several pollers on one database share the rounds through leases.
    if (pg_ && scheduled_) {
        leases_ = std::make_unique<PgLeases>(url_, MakeLeaseHolder(host_), leaseTime_);
        if (!leases_->Open(error)) return false;
    }
    return true;
}

void StoreOutput::OnRoundStart(const RoundInfo& round) {
    if (leases_) pg_->SetFence(round.slot, leases_->Holder());
}

void StoreOutput::OnRoundEnd(const RoundInfo& round, const Round& results) {
    const auto now = std::chrono::system_clock::now();
    const std::int64_t nowUtc =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    std::string error;
    if (round.id > 0) {
        int ok = 0, failed = 0;
        for (const ControllerResult& r : results.results) {
            if (r.skipped) continue;
            (r.ok ? ok : failed)++;
        }
        if (!store_->EndRound(round.id, UtcText(nowUtc), ok + failed, ok, failed, error))
            Warn(error);
    }
    const std::vector<PruneTarget> targets = PruneTargets(retention_, nowUtc);
    if (targets.empty()) return;
    const PruneResult pruned = Prune(
        targets,
        [this](PruneWhat what, const std::string& cutoff, int limit, int& removed,
               std::string& why) { return store_->Prune(what, cutoff, limit, removed, why); },
        kPruneBatch, kPruneBudget);
    if (!pruned.error.empty()) Warn("[retention]: " + pruned.error);
}

std::string StoreOutput::PollerName() const {
    return leases_ ? leases_->Holder() : host_;
}

void StoreOutput::Close() {
    leases_.reset();  // its heartbeat ends, and the leases not done go back
    store_.reset();
    pg_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// MQTT

MqttOutput::MqttOutput(const Fleet& fleet, std::string host, std::int64_t interval)
    : fleet_(fleet), host_(std::move(host)), interval_(interval) {}

bool MqttOutput::Configure(MqttConfig& config, std::string& error) const {
    const FleetMqtt& m = fleet_.mqtt;
    const std::string where = fleet_.path + ":" + std::to_string(m.sourceLine) + ": [mqtt]: ";
    if (!ParseBrokerUrl(m.broker, config, error)) {
        error = where + "key 'broker': " + error;
        return false;
    }
    config.user = m.user;
    config.prefix = m.prefix;
    config.discoveryPrefix = m.discoveryPrefix;
    config.manufacturer = m.manufacturer;
    config.version = VIR05_VERSION;
    // Values go stale after three rounds without a newer one; single rounds are the hourly
    // timer's.
    config.expireAfter = m.expireAfter.value_or(3 * (interval_ > 0 ? interval_ : 3600));
    if (!m.passwordFile.empty() && !ReadPasswordFile(m.passwordFile, config.password, error)) {
        error = where + "key 'password_file': " + error;
        return false;
    }
    return true;
}

bool MqttOutput::Open(std::string& error) {
    MqttConfig config;
    if (!Configure(config, error)) return false;
    publisher_ = std::make_unique<MqttPublisher>(config, host_);
    if (publisher_->Start(error)) return true;
    error = fleet_.path + ":" + std::to_string(fleet_.mqtt.sourceLine) + ": [mqtt]: " + error;
    return false;
}

void MqttOutput::OnReading(const StoredReading& stored) {
    const Reading& r = stored.reading;
    if (!r.ok) {
        publisher_->PublishFailure(stored.controller.name);
        return;
    }
    publisher_->PublishReading(StateOf(r));
    if (!r.changes.empty())
        publisher_->PublishChanges(stored.controller.name, r.started, r.changesSince,
                                   ChangesJson(r.changes));
}

void MqttOutput::Close() {
    if (!publisher_) return;
    const std::string problem = publisher_->Problem();
    const std::size_t lost = publisher_->Stop();
    last_ = publisher_->Figures();
    if (lost == 0) return;
    failure_ = "MQTT: " + std::to_string(lost) + " messages were not delivered" +
               (problem.empty() ? std::string(" (the broker did not take them in time)")
                                : " (" + problem + ")");
    Fail(failure_);
}

std::string MqttOutput::TakeFailure() {
    std::string out;
    out.swap(failure_);
    return out;
}

MqttFigures MqttOutput::Figures() const {
    return publisher_ ? publisher_->Figures() : last_;
}

// ---------------------------------------------------------------------------------------------
// The metrics file

MetricsOutput::MetricsOutput(std::string path, std::string host, const MqttOutput* mqtt)
    : path_(std::move(path)), metrics_(std::move(host)), mqtt_(mqtt) {}

bool MetricsOutput::Open(std::string& error) {
    // Nothing is written before the first round; the name was checked (CheckOutputs).
    (void)error;
    return true;
}

void MetricsOutput::OnRoundEnd(const RoundInfo& round, const Round& results) {
    const double now = UnixNow();
    for (const ControllerResult& r : results.results) {
        if (r.skipped) continue;
        metrics_.Reading(r.name, r.ok, r.ok ? UtcSeconds(r.finished) : now, r.seconds,
                         static_cast<int>(r.changes.size()));
    }
    metrics_.Round(now, round.seconds);
    if (mqtt_) {
        const MqttFigures f = mqtt_->Figures();
        metrics_.Broker(f.connected, f.failures, f.dropped);
    }
    std::string error;
    if (metrics_.Write(path_, error)) return;
    failure_ = "--metrics: " + error;
    Fail(failure_);
}

std::string MetricsOutput::TakeFailure() {
    std::string out;
    out.swap(failure_);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The summary table

void TableOutput::OnRoundEnd(const RoundInfo&, const Round& results) {
    // Standard output gone (a closed pipe) loses the table only: the database holds the round.
    std::fputs(RoundTable(results).c_str(), to_);
    std::fflush(to_);
}

// ---------------------------------------------------------------------------------------------
// The JSON report

bool JsonOutput::Open(std::string& error) {
    // Nothing is written (or emptied) before the first round's end; the name was checked
    // (CheckOutputs).
    (void)error;
    return true;
}

void JsonOutput::OnRoundEnd(const RoundInfo&, const Round& results) {
    const std::string text = RoundJson(results);
    if (path_ == "-") {
        // Asked for, unlike the table: a report standard output did not take (a closed pipe, a
        // full disk) is an output not written.
        errno = 0;
        const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        if (written && !std::ferror(stdout)) return;
        failure_ = "--json -: standard output cannot be written: " +
                   std::string(errno != 0 ? std::strerror(errno) : "a write failed");
        std::clearerr(stdout);  // the next round tries again
        Fail(failure_);
        return;
    }
    std::string error;
    if (ReplaceFileWith(path_, text, error)) return;
    failure_ = "--json: " + path_ + ": cannot be written: " + error;
    Fail(failure_);
}

std::string JsonOutput::TakeFailure() {
    std::string out;
    out.swap(failure_);
    return out;
}

// ---------------------------------------------------------------------------------------------

StoreOutput& RegisterOutputs(Outputs& outputs, const Fleet& fleet, const OutputOptions& options,
                             const std::string& host) {
    auto store = std::make_unique<StoreOutput>(fleet, host, options.scheduled, options.pause);
    StoreOutput& storeOutput = *store;
    outputs.Add(std::move(store));
    MqttOutput* mqtt = nullptr;
    if (!fleet.mqtt.broker.empty()) {
        auto m = std::make_unique<MqttOutput>(fleet, host, options.interval);
        mqtt = m.get();
        outputs.Add(std::move(m));
    }
    if (options.metrics) outputs.Add(std::make_unique<MetricsOutput>(*options.metrics, host, mqtt));
    const bool jsonOnStandardOutput = options.json && *options.json == "-";
    outputs.Add(std::make_unique<TableOutput>(jsonOnStandardOutput ? stderr : stdout));
    if (options.json) outputs.Add(std::make_unique<JsonOutput>(*options.json));
    if (options.listen) {
        std::string unused;
        auto web = std::make_unique<web::WebOutput>(fleet, host, options.interval,
                                                    *web::ParseListen(*options.listen, unused));
        // Added after MQTT, so closed before it: the pages never ask a publisher that is gone.
        if (mqtt)
            web->SetBrokerSource([mqtt] {
                const MqttFigures f = mqtt->Figures();
                return web::FleetView::Broker{f.connected, f.failures, f.dropped};
            });
        outputs.Add(std::move(web));
    }
    return storeOutput;
}

// ---------------------------------------------------------------------------------------------
// Outputs

Outputs::~Outputs() {
    Outputs::Close();
}

void Outputs::Add(std::unique_ptr<Sink> sink) {
    sinks_.push_back(std::move(sink));
}

bool Outputs::Open(std::string& error) {
    for (; tried_ < sinks_.size(); ++tried_)
        if (!sinks_[tried_]->Open(error)) {
            ++tried_;  // it may hold part of what it opened: Close closes it too
            return false;
        }
    return true;
}

void Outputs::OnRoundStart(const RoundInfo& round) {
    for (auto& s : sinks_)
        s->OnRoundStart(round);
}

void Outputs::OnReading(const StoredReading& reading) {
    for (auto& s : sinks_)
        s->OnReading(reading);
}

void Outputs::OnRoundEnd(const RoundInfo& round, const Round& results) {
    for (auto& s : sinks_)
        s->OnRoundEnd(round, results);
}

void Outputs::Close() {
    for (; tried_ > 0; --tried_)
        sinks_[tried_ - 1]->Close();
}

std::string Outputs::TakeFailure() {
    std::string all;
    for (auto& s : sinks_)
        if (std::string f = s->TakeFailure(); !f.empty()) all += (all.empty() ? "" : "; ") + f;
    return all;
}

}  // namespace vir05::poll
