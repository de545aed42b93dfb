// --listen: the web endpoint as one of the poller's outputs (poll/sink.h). It keeps the
// poller's picture of its fleet up to date from the readings and rounds, serves it while the
// poller runs, and stops with the poller.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "poll/fleet.h"
#include "poll/sink.h"
#include "poll/web/endpoint.h"
#include "poll/web/fleet_view.h"

namespace vir05::poll::web {

class WebOutput final : public Sink {
  public:
    // `fleet` is this poller's share; `interval` its --every in seconds (0: one round).
    WebOutput(const Fleet& fleet, std::string host, std::int64_t interval, ListenAddress listen);
    ~WebOutput() override;

    // Reads the access token (the fleet file's [web] token_file), refuses an address other
    // than loopback without one, opens the endpoint's own store connection and starts serving.
    bool Open(std::string& error) override;
    void OnRoundStart(const RoundInfo& round) override;
    void OnReading(const StoredReading& reading) override;
    void OnRoundEnd(const RoundInfo& round, const Round& results) override;
    void Close() override;

    // The MQTT output's figures for the pages and /metrics.
    void SetBrokerSource(std::function<FleetView::Broker()> source);

  private:
    const Fleet& fleet_;
    ListenAddress listen_;
    FleetView view_;
    std::unique_ptr<Endpoint> endpoint_;
    std::mutex mutex_;
    std::set<std::string> stored_;  // the controllers whose reading of this round the store took
};

}  // namespace vir05::poll::web
