// What the poller knows of its fleet while it runs, for its HTTP endpoint: per controller the
// outcome of its readings since the process started and the values of its last good reading,
// and the poller's own counts.
//
// Readings come in on the poller's writer thread (OnReading); pages, the JSON API and the
// metrics read from any thread. A reading never waits for a page: each controller's view is an
// immutable object that a reading replaces whole (built outside the lock, swapped in under it),
// and a reader copies the pointers under the same short lock and renders from its copy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "poll/fleet.h"
#include "poll/store.h"

namespace vir05::poll::web {

// The temperatures of a circuit, by the names of their fields in the memory map: the inputs the
// controller measures, then the values it computes.
enum class Sensor : std::uint8_t {
    T11,
    T2,
    Tk,
    Tn,
    T21,
    TnHour,
    TnDay,
    dTcrk,
    CalcTp,
    CalcTo,
    Count
};
inline constexpr std::size_t kSensorCount = static_cast<std::size_t>(Sensor::Count);
std::string_view SensorName(Sensor s);
bool SensorMeasured(Sensor s);

// One circuit as its last good reading left it.
struct CircuitValues {
    int circuit = 1;  // 1 or 2
    std::uint16_t errors = 0;
    // Degrees Celsius; nullopt when the input has no value (the window's "---").
    std::array<std::optional<double>, kSensorCount> temperatures{};
    // The main loop's set point and actual value; nullopt while the loop does not regulate
    // (no scheme, manual valve, automatic control off).
    std::optional<double> setPoint, actual;
    int valvePercent = 0;
};

// The circuits of an image as the window shows them (NumSystems normalised to 1 or 2).
std::vector<CircuitValues> DecodeCircuits(const std::uint8_t* image);

// The controller's clock minus the poller's local clock at `readingStartUtc` (seconds since the
// epoch), in seconds; nullopt when the image's clock is not a real date and time. The
// controller keeps local time (its clock is set from a computer's), so it is compared with the
// poller's local time, not with UTC.
std::optional<double> ClockOffset(const std::uint8_t* image, double readingStartUtc);

enum class LinkState : std::uint8_t {
    Never,   // not read since the poller started
    Ok,      // the last reading succeeded
    Failed,  // the last reading failed
};

struct ControllerView {
    // From the fleet file (never the PIN).
    std::string name;
    std::string where;  // "линия bus1, адрес 3" or "127.0.0.1:10001, адрес 1"
    std::size_t order = 0;

    // Since the poller started.
    LinkState state = LinkState::Never;
    std::uint64_t readings = 0;
    std::uint64_t failures = 0;
    std::uint64_t failuresInARow = 0;
    double lastDuration = 0;  // seconds
    double lastReading = 0;   // end of the last reading, seconds since the epoch; 0: none
    double lastSuccess = 0;   // end of the last good reading; 0: none
    double lastFailure = 0;   // end of the last failed reading; 0: none
    int lastStatus = 0;       // the link status of the last failed reading
    std::string lastError;    // the link's text of the last failed reading
    // Fields of its configuration found changed between its readings.
    std::uint64_t configChanges = 0;

    // The last good reading.
    std::int64_t serial = 0;
    double softVer = 0;
    int circuits = 0;
    std::string clock;  // the controller's clock, "YYYY-MM-DD HH:MM:SS"
    std::optional<double> clockOffset;
    std::vector<CircuitValues> values;
    std::shared_ptr<const std::vector<std::uint8_t>> image;  // 1955 bytes; null: none
};

// The poller's own figures.
struct PollerFigures {
    std::string host;
    double started = 0;         // seconds since the epoch
    std::int64_t interval = 0;  // --every in seconds; 0: one round
    std::uint64_t rounds = 0;
    double lastRoundSeconds = 0;
    double lastRoundEnd = 0;  // 0: no round ended yet
    std::uint64_t databaseFailures = 0;
    std::uint64_t brokerFailures = 0;
    std::uint64_t messagesDropped = 0;
    bool brokerConfigured = false;
    bool brokerConnected = false;
};

using ControllerPtr = std::shared_ptr<const ControllerView>;

struct FleetSnapshot {
    std::vector<ControllerPtr> controllers;  // in fleet order
    PollerFigures poller;
};

class FleetView {
  public:
    // Every controller of `fleet` is known from the start, also one that never answers.
    FleetView(const Fleet& fleet, std::string host, std::int64_t interval, double startedUnix);

    // A reading the store took: its outcome and, when good, its values. Readings of unknown
    // controllers are ignored.
    void OnReading(const Reading& reading);
    // A reading the store did not take: what the link did, without values (the controller
    // answered or not whatever became of its reading).
    void OnUnstored(const std::string& controller, const ReadingOutcome& outcome);
    void OnRoundEnd(double endUnix, double seconds);
    void CountDatabaseFailure();

    struct Broker {
        bool connected = false;
        std::uint64_t failures = 0;
        std::uint64_t dropped = 0;
    };
    // Where the broker's figures come from (the MQTT output), asked at every snapshot from the
    // thread that takes it; none: no broker.
    void SetBrokerSource(std::function<Broker()> source);

    FleetSnapshot Take() const;
    ControllerPtr Find(std::string_view name) const;
    std::size_t Size() const { return size_; }

  private:
    void Update(const std::string& controller, const std::function<void(ControllerView&)>& change);

    mutable std::mutex mutex_;        // guards controllers_ and poller_, held only to copy or swap
    std::mutex updates_;              // one reading's update at a time
    std::function<Broker()> broker_;  // set before the first snapshot
    std::vector<ControllerPtr> controllers_;
    std::unordered_map<std::string, std::size_t> byName_;
    std::size_t size_ = 0;
    PollerFigures poller_;
};

}  // namespace vir05::poll::web
