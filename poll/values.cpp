#include "poll/values.h"

#include <chrono>
#include <cstdio>

#include "core/archive_view.h"
#include "core/format.h"
#include "model/bytes.h"
#include "model/layout.h"

namespace vir05::poll {

namespace {

std::optional<double> Temperature(int hundredths) {
    if (hundredths < kTempMin || hundredths > kTempMax) return std::nullopt;
    return hundredths / 100.0;
}

// Seconds since the epoch of a civil date and time taken as UTC; nullopt when it is no real one.
std::optional<std::int64_t> CivilSeconds(int y, int mo, int d, int h, int mi, int s) {
    using namespace std::chrono;
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)),
                             day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
    return (sys_days(ymd) + hours(h) + minutes(mi) + seconds(s)).time_since_epoch().count();
}

}  // namespace

std::vector<CircuitValues> CircuitValuesOf(const std::uint8_t* image) {
    std::vector<CircuitValues> out;
    const int circuits = image[addr::NumSystems] == 1 ? 1 : 2;
    for (int c = 0; c < circuits; ++c) {
        const std::uint8_t* r = image + CircuitRecordAddr(c);
        CircuitValues v;
        v.circuit = c + 1;
        v.t11 = Temperature(I16(r, rec::T11));
        v.t2 = Temperature(I16(r, rec::T2));
        v.tk = Temperature(I16(r, rec::Tk));
        v.tn = Temperature(I16(r, rec::Tn));
        v.t21 = Temperature(I16(r, rec::T21));
        // As the window shows them: only while the circuit regulates by itself.
        const bool regulating =
            r[rec::Scheme] != 0 && I16(r, rec::KlapManual) == 0 && r[rec::AutoCtrlOff] == 0;
        if (regulating) {
            v.base = Temperature(I16(r, rec::Base));
            v.real = Temperature(I16(r, rec::Real));
            if (I8(r, rec::ParamReg2) != -1) {
                v.base2 = Temperature(I16(r, rec::Base2));
                v.real2 = Temperature(I16(r, rec::Real2));
            }
        }
        v.klap = I8(r, rec::KlapPercent);
        v.errors = U16(r, rec::Errors);
        v.inputs = U8(r, rec::Inputs);
        v.g1 = I16(r, rec::G1);
        out.push_back(v);
    }
    return out;
}

std::string UtcText(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds(seconds)};
    const auto dp = floor<days>(t);
    const year_month_day ymd(dp);
    const hh_mm_ss<std::chrono::seconds> tod(t - dp);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()));
    return buf;
}

std::optional<std::int64_t> UtcTextSeconds(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &y, &mo, &d, &h, &mi, &s, &used) !=
            6 ||
        used != 20)
        return std::nullopt;
    return CivilSeconds(y, mo, d, h, mi, s);
}

std::string ClockText(const std::uint8_t* image) {
    for (int a : {addr::ClockSec, addr::ClockMin, addr::ClockHour, addr::ClockDay, addr::ClockMonth,
                  addr::ClockYear})
        if (!IsBcd(image[a])) return {};
    const int y = 2000 + FromBcd(image[addr::ClockYear]);
    const int mo = FromBcd(image[addr::ClockMonth]), d = FromBcd(image[addr::ClockDay]);
    const int h = FromBcd(image[addr::ClockHour]), mi = FromBcd(image[addr::ClockMin]);
    const int s = FromBcd(image[addr::ClockSec]);
    if (!StampIsPlausible(y, mo, d, h, mi, s)) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return buf;
}

std::optional<std::int64_t> ControllerClockSeconds(const std::uint8_t* image) {
    const std::string clock = ClockText(image);
    if (clock.empty()) return std::nullopt;
    return *UtcTextSeconds(clock.substr(0, 10) + "T" + clock.substr(11) + "Z");
}

std::optional<std::int64_t> ClockOffset(const std::uint8_t* image, std::int64_t utcSeconds) {
    const auto clock = ControllerClockSeconds(image);
    if (!clock) return std::nullopt;
    return *clock - utcSeconds;
}

std::string ControllerTimeToUtc(const std::string& time, std::int64_t offset) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    if (time.size() != 19 ||
        std::sscanf(time.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) !=
            6 ||
        used != 19)
        return {};
    const auto local = CivilSeconds(y, mo, d, h, mi, s);
    if (!local) return {};
    return UtcText(*local - offset);
}

}  // namespace vir05::poll
