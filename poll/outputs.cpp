#include "poll/outputs.h"

#include <cstdio>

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

// The password file holds one line; more than this is not a password file.
constexpr std::size_t kPasswordFileLimit = 64 * 1024;

// The first line of `path`, without its line end and trailing spaces; a FIFO or device is
// refused rather than waited on. False when it cannot be read.
bool ReadFirstLine(const std::string& path, std::string& line) {
    std::string error;
    const OwnedFile f(OpenRegularForReading(path, error, kPasswordFileLimit));
    if (!f) return false;
    line.clear();
    for (int c = std::fgetc(f.get()); c != EOF && c != '\n'; c = std::fgetc(f.get()))
        line += static_cast<char>(c);
    if (std::ferror(f.get()) || (line.empty() && std::feof(f.get()))) return false;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return true;
}

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The fleet's database

StoreOutput::StoreOutput(const Fleet& fleet, std::string host, bool scheduled)
    : url_(fleet.database),
      host_(std::move(host)),
      retention_(fleet.retention),
      leaseTime_(fleet.leaseSeconds),
      scheduled_(scheduled) {}

StoreOutput::~StoreOutput() {
    StoreOutput::Close();
}

std::unique_ptr<Store> MakeStore(const std::string& database) {
    if (IsDatabaseUrl(database)) return std::make_unique<PgStore>(database);
    return std::make_unique<SqliteStore>(database);
}

bool StoreOutput::Open(std::string& error) {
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
    if (!m.passwordFile.empty() && !ReadFirstLine(m.passwordFile, config.password)) {
        error = where + "key 'password_file': " + m.passwordFile + " cannot be read";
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
    if (publisher_) publisher_->Stop();
}

MqttFigures MqttOutput::Figures() const {
    return publisher_ ? publisher_->Figures() : MqttFigures{};
}

// ---------------------------------------------------------------------------------------------
// The metrics file

MetricsOutput::MetricsOutput(std::string path, std::string host)
    : path_(std::move(path)), metrics_(std::move(host)) {}

void MetricsOutput::OnRoundEnd(const RoundInfo& round, const Round& results) {
    const double now = UnixNow();
    for (const ControllerResult& r : results.results) {
        if (r.skipped) continue;
        metrics_.Reading(r.name, r.ok, r.ok ? UtcSeconds(r.finished) : now, r.seconds,
                         static_cast<int>(r.changes.size()));
    }
    metrics_.Round(now, round.seconds);
    std::string error;
    if (!metrics_.Write(path_, error)) Warn("--metrics: " + error);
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
    if (path_ == "-") return true;
    // Found unusable now rather than after the first round; never waits on a FIFO.
    std::string why;
    if (OwnedFile(CreateForWriting(path_, why))) return true;
    error = path_ + ": cannot be written";
    return false;
}

void JsonOutput::OnRoundEnd(const RoundInfo&, const Round& results) {
    const std::string text = RoundJson(results);
    if (path_ == "-") {
        // Like the table: what standard output loses, the database holds.
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    std::string error;
    if (!ReplaceFileWith(path_, text, error)) Warn(path_ + ": cannot be written: " + error);
}

// ---------------------------------------------------------------------------------------------

StoreOutput& RegisterOutputs(Outputs& outputs, const Fleet& fleet, const OutputOptions& options,
                             const std::string& host) {
    auto store = std::make_unique<StoreOutput>(fleet, host, options.scheduled);
    StoreOutput& storeOutput = *store;
    outputs.Add(std::move(store));
    MqttOutput* mqtt = nullptr;
    if (!fleet.mqtt.broker.empty()) {
        auto m = std::make_unique<MqttOutput>(fleet, host, options.interval);
        mqtt = m.get();
        outputs.Add(std::move(m));
    }
    if (options.metrics) outputs.Add(std::make_unique<MetricsOutput>(*options.metrics, host));
    outputs.Add(std::make_unique<TableOutput>(options.json == "-" ? stderr : stdout));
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

}  // namespace vir05::poll
