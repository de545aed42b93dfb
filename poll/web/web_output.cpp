#include "poll/web/web_output.h"

#include <chrono>

#include "poll/console.h"
#include "poll/store_pg.h"
#include "poll/store_sqlite.h"

namespace vir05::poll::web {

namespace {

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

WebOutput::WebOutput(const Fleet& fleet, std::string host, std::int64_t interval,
                     ListenAddress listen)
    : fleet_(fleet),
      listen_(std::move(listen)),
      view_(fleet, std::move(host), interval, UnixNow()) {}

WebOutput::~WebOutput() {
    WebOutput::Close();
}

bool WebOutput::Open(std::string& error) {
    EndpointOptions options;
    options.listen = listen_;
    const std::string where =
        fleet_.path + ":" + std::to_string(fleet_.web.sourceLine) + ": [web]: key 'token_file': ";
    if (!fleet_.web.tokenFile.empty() &&
        !ReadAccessToken(fleet_.web.tokenFile, options.token, error)) {
        error = where + error;
        return false;
    }
    if (!listen_.loopback && options.token.empty()) {
        error = "--listen " + listen_.Text() +
                ": an address other than loopback needs an access token; name its file in " +
                fleet_.path + " ([web] token_file)";
        return false;
    }
    // A connection of the endpoint's own: a page never waits for a reading's store.
    std::unique_ptr<Store> reads;
    if (IsDatabaseUrl(fleet_.database))
        reads = std::make_unique<PgStore>(fleet_.database);
    else
        reads = std::make_unique<SqliteStore>(fleet_.database);
    if (!reads->Open(error)) return false;
    endpoint_ = std::make_unique<Endpoint>(view_, std::move(reads), options);
    if (!endpoint_->Start(error)) {
        error = "--listen: " + error;
        endpoint_.reset();
        return false;
    }
    if (!endpoint_->Warning().empty()) Warn("--listen: " + endpoint_->Warning());
    ListenAddress bound = listen_;
    bound.port = endpoint_->Port();
    Warn("listening on http://" + bound.Text() + "/");
    return true;
}

void WebOutput::OnRoundStart(const RoundInfo&) {
    std::lock_guard lock(mutex_);
    stored_.clear();
}

void WebOutput::OnReading(const StoredReading& stored) {
    view_.OnReading(stored.reading);
    std::lock_guard lock(mutex_);
    stored_.insert(stored.controller.name);
}

void WebOutput::OnRoundEnd(const RoundInfo& round, const Round& results) {
    // The readings the store did not take still tell whether their controllers answered.
    {
        std::lock_guard lock(mutex_);
        for (const ControllerResult& r : results.results)
            if (r.done && !r.skipped && stored_.count(r.name) == 0) view_.OnUnstored(r.name, r);
    }
    if (!results.storeError.empty()) view_.CountDatabaseFailure();
    view_.OnRoundEnd(UnixNow(), round.seconds);
}

void WebOutput::Close() {
    if (endpoint_) endpoint_->Stop();
    endpoint_.reset();
}

void WebOutput::SetBrokerSource(std::function<FleetView::Broker()> source) {
    view_.SetBrokerSource(std::move(source));
}

}  // namespace vir05::poll::web
