// The poller's HTTP endpoint (--listen): the fleet's web pages, their JSON API and /metrics,
// served from the poller's memory and, for a controller's history, from a store connection of
// the endpoint's own. Read-only: nothing here reaches a controller, and no PIN or password is
// ever served.
//
// The requests are parsed, routed and answered by cpp-httplib; what the library leaves open is
// bounded here, per connection: a request must arrive whole, and its answer leave, within
// kRequestSeconds, its head may not exceed kRequestBytes, a kept-alive connection idles at most
// kIdleSeconds, and connections beyond the workers' queue are answered 503 at once. So a client
// that connects and sends nothing, one that sends a huge or endless request, and many clients at
// once all end in bounded time and memory, and a stop ends every connection promptly.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "poll/store.h"
#include "poll/web/fleet_view.h"

namespace vir05::poll::web {

inline constexpr int kDefaultPort = 9505;
inline constexpr const char* kChartJsPath = "/usr/share/javascript/chart.js/chart.min.js";

struct ListenAddress {
    std::string host = "127.0.0.1";  // a numeric IPv4 or IPv6 address
    int port = kDefaultPort;
    bool loopback = true;
    std::string Text() const;  // "127.0.0.1:9505", "[::1]:9505"
};

// "ADDR:PORT", "ADDR", ":PORT" or "PORT" (IPv6 in brackets: "[::1]:9505"); "localhost" is
// 127.0.0.1; the address defaults to 127.0.0.1 and the port to kDefaultPort; port 0 takes a free
// one. nullopt with a message in `error` for anything else.
std::optional<ListenAddress> ParseListen(std::string_view text, std::string& error);

// The access token from `path`: its first line without blanks around it, at least 16 characters
// of printable ASCII. The file must be a regular file of at most 4 KiB (a FIFO or a device is
// refused, never waited on). False with a message in `error`.
bool ReadAccessToken(const std::string& path, std::string& token, std::string& error);

struct EndpointOptions {
    ListenAddress listen;
    std::string token;  // empty: requests carry none
    std::string chartJs = kChartJsPath;
    int workers = 8;
    int queued = 64;  // connections waiting for a worker; more are answered 503
};

class Endpoint {
  public:
    static constexpr int kRequestSeconds = 10;
    static constexpr int kIdleSeconds = 5;
    static constexpr std::size_t kRequestBytes = 32 * 1024;
    static constexpr int kKeepAliveRequests = 100;

    // `reads` is a store object of the endpoint's own (null: pages without history).
    Endpoint(const FleetView& view, std::unique_ptr<Store> reads, EndpointOptions options);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Binds and starts serving on a thread of its own. False with a message in `error` when the
    // address cannot be had.
    bool Start(std::string& error);
    // The port it listens on (the one taken for port 0).
    int Port() const { return port_; }
    // Stops accepting, ends every connection within the bounds above and joins every thread.
    void Stop();
    // What a start could not load (the chart library), for the poller to say once.
    const std::string& Warning() const { return warning_; }

    class Server;

  private:
    const FleetView& view_;
    EndpointOptions options_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    int port_ = 0;
    std::string warning_;
};

}  // namespace vir05::poll::web
