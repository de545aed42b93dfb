#include "poll/metrics.h"

#include <algorithm>
#include <charconv>

#include "model/safe_file.h"

namespace vir05::poll {

std::string MetricValue(double v) {
    if (v == 0) return "0";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

void AppendMetricFamily(std::string& out, std::string_view name, std::string_view help,
                        std::string_view type) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

std::string MetricLabel(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

void Metrics::Reading(const std::string& controller, bool ok, double endUnix, double seconds,
                      int changes) {
    std::lock_guard lock(mutex_);
    Controller& c = controllers_[controller];
    ++c.readings;
    c.changes += static_cast<std::uint64_t>(std::max(changes, 0));
    c.lastSeconds = seconds;
    if (ok) {
        c.lastSuccess = endUnix;
    } else {
        ++c.failures;
    }
}

void Metrics::Round(double endUnix, double seconds) {
    std::lock_guard lock(mutex_);
    roundEnd_ = endUnix;
    roundSeconds_ = seconds;
    ++rounds_;
}

void Metrics::Broker(bool connected, std::uint64_t failures, std::uint64_t dropped) {
    std::lock_guard lock(mutex_);
    broker_ = true;
    brokerConnected_ = connected;
    brokerFailures_ = failures;
    messagesDropped_ = dropped;
}

std::string Metrics::Text() const {
    std::lock_guard lock(mutex_);
    const std::string host = "host=\"" + MetricLabel(host_) + "\"";
    std::string out;
    auto perController = [&](const char* name, const char* help, const char* type, auto value) {
        AppendMetricFamily(out, name, help, type);
        for (const auto& [controller, c] : controllers_) {
            double v = 0;
            if (!value(c, v)) continue;
            out += name;
            out += "{controller=\"" + MetricLabel(controller) + "\"," + host + "} ";
            out += MetricValue(v);
            out += '\n';
        }
    };
    perController("vir05_controller_last_success_timestamp_seconds",
                  "End of the controller's last good reading by this poller, seconds since the "
                  "epoch.",
                  "gauge", [](const Controller& c, double& v) {
                      v = c.lastSuccess;
                      return c.lastSuccess > 0;
                  });
    perController("vir05_controller_last_duration_seconds",
                  "Duration of the controller's last reading by this poller.", "gauge",
                  [](const Controller& c, double& v) {
                      v = c.lastSeconds;
                      return true;
                  });
    perController("vir05_controller_failures_total",
                  "Failed readings of the controller by this poller since it started.", "counter",
                  [](const Controller& c, double& v) {
                      v = static_cast<double>(c.failures);
                      return true;
                  });
    perController("vir05_controller_readings_total",
                  "Readings of the controller by this poller since it started.", "counter",
                  [](const Controller& c, double& v) {
                      v = static_cast<double>(c.readings);
                      return true;
                  });
    perController("vir05_controller_config_changes_total",
                  "Configuration fields of the controller found changed between two of its "
                  "readings, by this poller since it started.",
                  "counter", [](const Controller& c, double& v) {
                      v = static_cast<double>(c.changes);
                      return true;
                  });
    AppendMetricFamily(out, "vir05_poller_round_duration_seconds",
                       "Duration of the poller's last round.", "gauge");
    out += "vir05_poller_round_duration_seconds{" + host + "} " + MetricValue(roundSeconds_) + "\n";
    AppendMetricFamily(out, "vir05_poller_round_end_timestamp_seconds",
                       "End of the poller's last round, seconds since the epoch.", "gauge");
    out +=
        "vir05_poller_round_end_timestamp_seconds{" + host + "} " + MetricValue(roundEnd_) + "\n";
    AppendMetricFamily(out, "vir05_poller_rounds_total", "Rounds of the poller since it started.",
                       "counter");
    out += "vir05_poller_rounds_total{" + host + "} " + MetricValue(static_cast<double>(rounds_)) +
           "\n";
    if (broker_)
        AppendBrokerMetrics(out, host, brokerConnected_, brokerFailures_, messagesDropped_);
    return out;
}

void AppendBrokerMetrics(std::string& out, const std::string& labels, bool connected,
                         std::uint64_t failures, std::uint64_t dropped) {
    const auto one = [&](const char* name, const char* help, const char* type, double v) {
        AppendMetricFamily(out, name, help, type);
        out += std::string(name) + "{" + labels + "} " + MetricValue(v) + "\n";
    };
    one("vir05_poller_broker_connected", "1 while the poller is connected to its MQTT broker.",
        "gauge", connected ? 1 : 0);
    one("vir05_poller_broker_failures_total",
        "Lost connections to the MQTT broker and messages it could not take, since the poller "
        "started.",
        "counter", static_cast<double>(failures));
    one("vir05_poller_messages_dropped_total",
        "MQTT messages dropped while the broker was away (a newer one of the same topic took "
        "their place) since the poller started.",
        "counter", static_cast<double>(dropped));
}

bool Metrics::Write(const std::string& path, std::string& error) const {
    std::string why;
    if (ReplaceFileWith(path, Text(), why)) return true;
    error = path + ": " + why;
    return false;
}

}  // namespace vir05::poll
