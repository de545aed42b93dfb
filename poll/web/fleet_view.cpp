#include "poll/web/fleet_view.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/format.h"
#include "model/bytes.h"
#include "model/layout.h"
#include "poll/increment.h"
#include "poll/sharing.h"

namespace vir05::poll::web {

namespace {

struct SensorField {
    std::string_view name;
    int offset;      // in the circuit record
    bool unsigned_;  // read as uint16 (the computed supply and return temperatures)
    bool measured;
};

constexpr std::array<SensorField, kSensorCount> kSensorFields{{
    {"T11", rec::T11, false, true},
    {"T2", rec::T2, false, true},
    {"Tk", rec::Tk, false, true},
    {"Tn", rec::Tn, false, true},
    {"T21", rec::T21, false, true},
    {"TnHour", rec::TnHour, false, false},
    {"TnDay", rec::TnDay, false, false},
    {"dTcrk", rec::dTcrk, false, false},
    {"CalcTp", rec::CalcTp, true, false},
    {"CalcTo", rec::CalcTo, true, false},
}};

// A current temperature in hundredths of a degree as the window shows it: no value outside
// the range the window's "---" leaves out.
std::optional<double> Temperature(int hundredths) {
    if (hundredths < kTempMin || hundredths > kTempMax) return std::nullopt;
    return hundredths * 0.01;
}

std::string Where(const FleetController& c) {
    std::string out = c.OverTcp() ? c.host + ":" + std::to_string(c.tcpPort) : "линия " + c.line;
    if (!c.phone.empty()) out += ", через модем";
    return out + ", адрес " + std::to_string(c.address);
}

}  // namespace

std::string_view SensorName(Sensor s) {
    return kSensorFields[static_cast<std::size_t>(s)].name;
}

bool SensorMeasured(Sensor s) {
    return kSensorFields[static_cast<std::size_t>(s)].measured;
}

std::vector<CircuitValues> DecodeCircuits(const std::uint8_t* image) {
    std::vector<CircuitValues> out;
    const int n = NormalisedCircuits(image);
    for (int c = 0; c < n; ++c) {
        const std::uint8_t* r = image + CircuitRecordAddr(c);
        CircuitValues v;
        v.circuit = c + 1;
        v.errors = U16(r, rec::Errors);
        for (std::size_t s = 0; s < kSensorCount; ++s) {
            const SensorField& f = kSensorFields[s];
            v.temperatures[s] = Temperature(f.unsigned_ ? U16(r, f.offset) : I16(r, f.offset));
        }
        // The window shows the loop's values only while the loop regulates.
        const bool regulating =
            r[rec::Scheme] != 0 && I16(r, rec::KlapManual) == 0 && r[rec::AutoCtrlOff] == 0;
        if (regulating) {
            v.setPoint = Temperature(I16(r, rec::Base));
            v.actual = Temperature(I16(r, rec::Real));
        }
        v.valvePercent = I8(r, rec::KlapPercent);
        out.push_back(v);
    }
    return out;
}

std::optional<double> ClockOffset(const std::uint8_t* image, double readingStartUtc) {
    const std::string clock = ClockText(image);
    std::tm c{};
    if (clock.empty() || std::sscanf(clock.c_str(), "%d-%d-%d %d:%d:%d", &c.tm_year, &c.tm_mon,
                                     &c.tm_mday, &c.tm_hour, &c.tm_min, &c.tm_sec) != 6)
        return std::nullopt;
    c.tm_year -= 1900;
    c.tm_mon -= 1;
    // Both clocks as wall times, compared on one scale.
    const std::time_t start = static_cast<std::time_t>(readingStartUtc);
    std::tm local{};
    if (!localtime_r(&start, &local)) return std::nullopt;
    return static_cast<double>(timegm(&c)) - static_cast<double>(timegm(&local));
}

FleetView::FleetView(const Fleet& fleet, std::string host, std::int64_t interval,
                     double startedUnix) {
    poller_.host = std::move(host);
    poller_.interval = interval;
    poller_.started = startedUnix;
    for (const FleetController& c : fleet.controllers) {
        auto v = std::make_shared<ControllerView>();
        v->name = c.name;
        v->where = Where(c);
        v->order = controllers_.size();
        byName_[c.name] = controllers_.size();
        controllers_.push_back(std::move(v));
    }
    size_ = controllers_.size();
}

void FleetView::Update(const std::string& controller,
                       const std::function<void(ControllerView&)>& change) {
    const auto it = byName_.find(controller);
    if (it == byName_.end()) return;
    std::lock_guard update(updates_);
    ControllerPtr old;
    {
        std::lock_guard lock(mutex_);
        old = controllers_[it->second];
    }
    // The new view is built without the lock, so that no page waits for the decoding.
    auto v = std::make_shared<ControllerView>(*old);
    change(*v);
    std::lock_guard lock(mutex_);
    controllers_[it->second] = std::move(v);
}

namespace {

// What every reading tells, stored or not.
void Count(ControllerView& v, const ReadingOutcome& o, bool answered) {
    const double end = UtcSeconds(o.finished);
    ++v.readings;
    v.lastDuration = o.seconds;
    v.lastReading = end;
    if (answered) {
        v.state = LinkState::Ok;
        v.failuresInARow = 0;
        v.lastSuccess = end;
    } else {
        v.state = LinkState::Failed;
        ++v.failures;
        ++v.failuresInARow;
        v.lastFailure = end;
        v.lastStatus = ToCell(o.status);
        v.lastError = o.error;
    }
}

}  // namespace

void FleetView::OnReading(const Reading& r) {
    const bool whole = r.ok && r.image.size() == kImageSize;
    Update(r.controller, [&](ControllerView& v) {
        Count(v, r, whole);
        v.configChanges += r.changes.size();
        if (!whole) {
            if (r.ok) v.lastError = "образ памяти неполон";
            return;
        }
        v.serial = r.serial;
        v.softVer = r.softVer;
        v.circuits = NormalisedCircuits(r.image.data());
        v.clock = ClockText(r.image.data());
        v.clockOffset = ClockOffset(r.image.data(), UtcSeconds(r.started));
        v.values = DecodeCircuits(r.image.data());
        v.image = std::make_shared<const std::vector<std::uint8_t>>(r.image);
    });
}

void FleetView::OnUnstored(const std::string& controller, const ReadingOutcome& o) {
    Update(controller, [&](ControllerView& v) { Count(v, o, o.status == LinkStatus::Success); });
}

void FleetView::OnRoundEnd(double endUnix, double seconds) {
    std::lock_guard lock(mutex_);
    ++poller_.rounds;
    poller_.lastRoundEnd = endUnix;
    poller_.lastRoundSeconds = seconds;
}

void FleetView::CountDatabaseFailure() {
    std::lock_guard lock(mutex_);
    ++poller_.databaseFailures;
}

void FleetView::SetBrokerSource(std::function<Broker()> source) {
    broker_ = std::move(source);
}

FleetSnapshot FleetView::Take() const {
    FleetSnapshot s;
    s.controllers.reserve(size_);
    {
        std::lock_guard lock(mutex_);
        s.controllers = controllers_;
        s.poller = poller_;
    }
    if (broker_) {
        const Broker b = broker_();
        s.poller.brokerConfigured = true;
        s.poller.brokerConnected = b.connected;
        s.poller.brokerFailures = b.failures;
        s.poller.messagesDropped = b.dropped;
    }
    return s;
}

ControllerPtr FleetView::Find(std::string_view name) const {
    const auto it = byName_.find(std::string(name));
    if (it == byName_.end()) return nullptr;
    std::lock_guard lock(mutex_);
    return controllers_[it->second];
}

}  // namespace vir05::poll::web
