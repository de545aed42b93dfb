#include "poll/web/metrics_page.h"

#include <cmath>
#include <functional>

#include "model/vocab.h"
#include "poll/metrics.h"

namespace vir05::poll::web {

namespace {

class Page {
  public:
    explicit Page(std::string& out) : out_(out) {}

    void Family(const char* name, const char* type, const char* help) {
        name_ = name;
        AppendMetricFamily(out_, name, help, type);
    }
    // A sample of the current family; `labels` already written as name="value" pairs.
    void Sample(const std::string& labels, double v) {
        if (!std::isfinite(v)) return;
        out_ += name_;
        if (!labels.empty()) {
            out_ += '{';
            out_ += labels;
            out_ += '}';
        }
        out_ += ' ';
        out_ += MetricValue(v);
        out_ += '\n';
    }

  private:
    std::string& out_;
    const char* name_ = "";
};

std::string Label(const char* name, const std::string& value) {
    return std::string(name) + "=\"" + MetricLabel(value) + "\"";
}

}  // namespace

bool CircuitInError(std::uint16_t errors) {
    return (errors & ((1u << kErrorBits) - 1)) != 0;
}

namespace {

// Per controller, every controller of the fleet from the start.
void ControllerFamilies(Page& page, const FleetSnapshot& snapshot,
                        const std::vector<std::string>& labels) {
    const auto perController =
        [&](const char* name, const char* type, const char* help,
            const std::function<std::optional<double>(const ControllerView&)>& value) {
            page.Family(name, type, help);
            for (std::size_t i = 0; i < snapshot.controllers.size(); ++i)
                if (const auto v = value(*snapshot.controllers[i])) page.Sample(labels[i], *v);
        };
    const auto since = [](double t) { return t > 0 ? std::optional<double>(t) : std::nullopt; };

    perController("vir05_controller_up", "gauge",
                  "1 when the controller's last reading succeeded, 0 when it failed or the "
                  "controller was not read yet.",
                  [](const ControllerView& c) { return c.state == LinkState::Ok ? 1.0 : 0.0; });
    perController("vir05_controller_readings_total", "counter",
                  "Readings of the controller since the poller started.",
                  [](const ControllerView& c) { return static_cast<double>(c.readings); });
    perController("vir05_controller_failures_total", "counter",
                  "Failed readings of the controller since the poller started.",
                  [](const ControllerView& c) { return static_cast<double>(c.failures); });
    perController("vir05_controller_config_changes_total", "counter",
                  "Fields of the controller's configuration seen changed between its readings "
                  "since the poller started.",
                  [](const ControllerView& c) { return static_cast<double>(c.configChanges); });
    perController("vir05_controller_consecutive_failures", "gauge",
                  "Failed readings of the controller since its last good one (rounds it has "
                  "been down).",
                  [](const ControllerView& c) { return static_cast<double>(c.failuresInARow); });
    perController("vir05_controller_last_duration_seconds", "gauge",
                  "Duration of the controller's last reading.", [](const ControllerView& c) {
                      return c.readings > 0 ? std::optional<double>(c.lastDuration) : std::nullopt;
                  });
    perController("vir05_controller_last_reading_timestamp_seconds", "gauge",
                  "End of the controller's last reading, good or failed, seconds since the "
                  "epoch.",
                  [&](const ControllerView& c) { return since(c.lastReading); });
    perController("vir05_controller_last_success_timestamp_seconds", "gauge",
                  "End of the controller's last good reading, seconds since the epoch.",
                  [&](const ControllerView& c) { return since(c.lastSuccess); });
    perController("vir05_controller_clock_offset_seconds", "gauge",
                  "The controller's clock minus the poller's local clock at its last good "
                  "reading.",
                  [](const ControllerView& c) { return c.clockOffset; });
}

// Per circuit of the last good reading.
void CircuitFamilies(Page& page, const FleetSnapshot& snapshot,
                     const std::vector<std::string>& labels) {
    const auto perCircuit =
        [&](const char* name, const char* type, const char* help,
            const std::function<void(const std::string& labels, const CircuitValues&)>& samples) {
            page.Family(name, type, help);
            for (std::size_t i = 0; i < snapshot.controllers.size(); ++i)
                for (const CircuitValues& v : snapshot.controllers[i]->values)
                    samples(labels[i] + "," + Label("circuit", std::to_string(v.circuit)), v);
        };
    perCircuit("vir05_circuit_error", "gauge",
               "1 when an error bit of the circuit is set (bits 0 to 13, as the window reports "
               "them).",
               [&](const std::string& l, const CircuitValues& v) {
                   page.Sample(l, CircuitInError(v.errors) ? 1 : 0);
               });
    perCircuit("vir05_circuit_error_bit", "gauge",
               "1 for each error bit of the circuit that is set, with the error's text.",
               [&](const std::string& l, const CircuitValues& v) {
                   for (int bit = 0; bit < kErrorBits; ++bit)
                       if ((v.errors >> bit) & 1)
                           page.Sample(l + "," + Label("bit", std::to_string(bit)) + "," +
                                           Label("text", std::string(kErrorTexts[bit])),
                                       1);
               });
    perCircuit(
        "vir05_circuit_temperature_celsius", "gauge",
        "Temperatures of the circuit: the inputs T11, T2, Tk, Tn, T21 and the computed "
        "TnHour, TnDay, dTcrk, CalcTp, CalcTo; absent when the input has no value.",
        [&](const std::string& l, const CircuitValues& v) {
            for (std::size_t s = 0; s < kSensorCount; ++s)
                if (v.temperatures[s])
                    page.Sample(
                        l + "," + Label("sensor", std::string(SensorName(static_cast<Sensor>(s)))),
                        *v.temperatures[s]);
        });
    perCircuit("vir05_circuit_setpoint_celsius", "gauge",
               "Set point of the circuit's loop; absent while the loop does not regulate.",
               [&](const std::string& l, const CircuitValues& v) {
                   if (v.setPoint) page.Sample(l, *v.setPoint);
               });
    perCircuit("vir05_circuit_actual_celsius", "gauge",
               "Actual value of the circuit's loop; absent while the loop does not regulate.",
               [&](const std::string& l, const CircuitValues& v) {
                   if (v.actual) page.Sample(l, *v.actual);
               });
    perCircuit(
        "vir05_circuit_valve_percent", "gauge", "Position of the circuit's valve.",
        [&](const std::string& l, const CircuitValues& v) { page.Sample(l, v.valvePercent); });
}

// The poller's own.
void PollerFamilies(Page& page, std::string& out, const FleetSnapshot& snapshot) {
    const PollerFigures& p = snapshot.poller;
    const std::string host = Label("host", p.host);
    const auto poller = [&](const char* name, const char* type, const char* help, double v) {
        page.Family(name, type, help);
        page.Sample(host, v);
    };
    poller("vir05_poller_start_time_seconds", "gauge",
           "When the poller started, seconds since the epoch.", p.started);
    poller("vir05_poller_controllers", "gauge", "Controllers of the fleet this poller reads.",
           static_cast<double>(snapshot.controllers.size()));
    if (p.interval > 0)
        poller("vir05_poller_round_interval_seconds", "gauge",
               "The interval between the starts of the poller's rounds.",
               static_cast<double>(p.interval));
    poller("vir05_poller_rounds_total", "counter", "Rounds since the poller started.",
           static_cast<double>(p.rounds));
    if (p.rounds > 0) {
        poller("vir05_poller_round_duration_seconds", "gauge",
               "Duration of the poller's last round.", p.lastRoundSeconds);
        poller("vir05_poller_round_end_timestamp_seconds", "gauge",
               "End of the poller's last round, seconds since the epoch.", p.lastRoundEnd);
    }
    poller("vir05_poller_database_failures_total", "counter",
           "Rounds in which the database failed (a reading not stored, the stored states or the "
           "leases not read) since the poller started.",
           static_cast<double>(p.databaseFailures));
    if (p.brokerConfigured)
        AppendBrokerMetrics(out, host, p.brokerConnected, p.brokerFailures, p.messagesDropped);
}

}  // namespace

std::string MetricsText(const FleetSnapshot& snapshot) {
    std::string out;
    out.reserve(512 + snapshot.controllers.size() * 3072);
    Page page(out);
    std::vector<std::string> labels;
    labels.reserve(snapshot.controllers.size());
    for (const ControllerPtr& c : snapshot.controllers)
        labels.push_back(Label("controller", c->name));
    ControllerFamilies(page, snapshot, labels);
    CircuitFamilies(page, snapshot, labels);
    PollerFamilies(page, out, snapshot);
    return out;
}

}  // namespace vir05::poll::web
