// What a reading's image says for people and for the database's typed columns: the current
// values of each circuit, and the controller's clock against UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vir05::poll {

// The current values of one circuit. Temperatures in °C; nullopt where the controller has no
// value (outside -100 to 200 °C), and for the set point and actual value where the window shows
// none: the circuit switched off, under manual valve control or with its automatic control off;
// the second pair also without a second regulated parameter.
struct CircuitValues {
    int circuit = 1;  // 1 or 2
    std::optional<double> t11, t2, tk, tn, t21;
    std::optional<double> base, real;    // set point and actual value
    std::optional<double> base2, real2;  // of the second regulated parameter
    int klap = 0;                        // valve position, percent
    int errors = 0;                      // error bits 0 to 13
    int inputs = 0;  // bits 0-2 the pressure switches, bits 4-7 the relays of pumps 1 to 4
    int g1 = 0;      // the source G1, as stored
};

// The values of every circuit the image has (1 or 2, NumSystems normalised).
std::vector<CircuitValues> CircuitValuesOf(const std::uint8_t* image);

// UTC seconds as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcText(std::int64_t seconds);
// "YYYY-MM-DDTHH:MM:SSZ" as UTC seconds; nullopt when it does not read as one.
std::optional<std::int64_t> UtcTextSeconds(const std::string& text);

// The controller's clock (which has no zone) as "YYYY-MM-DD HH:MM:SS"; empty when the clock bytes
// are not a real date and time.
std::string ClockText(const std::uint8_t* image);
// The same as seconds since the epoch as if it were UTC; nullopt when it is no real one.
std::optional<std::int64_t> ControllerClockSeconds(const std::uint8_t* image);

// The controller's clock minus UTC at `utcSeconds`, the moment its image was read: the zone the
// controller keeps plus its drift. nullopt when the clock is not a real date and time.
std::optional<std::int64_t> ClockOffset(const std::uint8_t* image, std::int64_t utcSeconds);

// A time of the controller's clock ("YYYY-MM-DD HH:MM:SS") in UTC given the offset measured,
// as "YYYY-MM-DDTHH:MM:SSZ"; empty when it does not read.
std::string ControllerTimeToUtc(const std::string& time, std::int64_t offset);

}  // namespace vir05::poll
