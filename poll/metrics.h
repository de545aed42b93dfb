// The poller's figures in the Prometheus text format, for the node exporter's textfile collector:
// per controller the time of its last good reading, the duration of its last reading, its
// failures and the changes of its configuration seen; per poller the duration and end of its last
// round. Every series carries the poller's host, so that the files of several pollers on one
// machine never repeat a series.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vir05::poll {

class Metrics {
  public:
    explicit Metrics(std::string host) : host_(std::move(host)) {}

    // One reading of `controller` ended at `endUnix` (seconds since the epoch) after
    // `seconds`, finding `changes` fields of its configuration changed. Safe from several
    // workers at once.
    void Reading(const std::string& controller, bool ok, double endUnix, double seconds,
                 int changes = 0);
    // One round ended at `endUnix` after `seconds`.
    void Round(double endUnix, double seconds);
    // The MQTT publisher's figures (poll/mqtt.h's MqttFigures): connected to the broker, its
    // failures and the messages dropped so far. Given once, they are in every file from then on,
    // named as the web endpoint's /metrics names them.
    void Broker(bool connected, std::uint64_t failures, std::uint64_t dropped);

    std::string Text() const;
    // Replaces `path` whole with the text (model/safe_file.h), so that the collector never
    // reads half a file. False with a message naming `path` in `error` on failure.
    bool Write(const std::string& path, std::string& error) const;

  private:
    struct Controller {
        double lastSuccess = 0;  // 0: never read successfully by this poller
        double lastSeconds = 0;
        std::uint64_t failures = 0;
        std::uint64_t readings = 0;
        std::uint64_t changes = 0;
    };
    std::string host_;
    mutable std::mutex mutex_;
    std::map<std::string, Controller> controllers_;
    double roundEnd_ = 0;
    double roundSeconds_ = 0;
    std::uint64_t rounds_ = 0;
    bool broker_ = false;  // there is a publisher
    bool brokerConnected_ = false;
    std::uint64_t brokerFailures_ = 0, messagesDropped_ = 0;
};

// A label value as the text format writes it: backslash, double quote and line feed escaped.
std::string MetricLabel(const std::string& value);
// A sample's value: the shortest text that reads back as `v`.
std::string MetricValue(double v);
// A family's "# HELP" and "# TYPE" lines.
void AppendMetricFamily(std::string& out, std::string_view name, std::string_view help,
                        std::string_view type);
// The MQTT broker's figures (connected, failures, messages dropped) as three families of one
// sample each, labelled with `labels` (name="value" pairs): in the metrics file and /metrics
// alike.
void AppendBrokerMetrics(std::string& out, const std::string& labels, bool connected,
                         std::uint64_t failures, std::uint64_t dropped);

}  // namespace vir05::poll
