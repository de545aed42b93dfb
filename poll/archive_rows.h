// The archive's rows as the poller keeps them: a periodic record of a circuit and an event, each
// with the controller's own stamp and that stamp in UTC. Read from the controller, stored, read
// back for the web pages and exported.
#pragma once

#include <optional>
#include <string>

namespace vir05::poll {

// One periodic archive record of one circuit. Temperatures in degrees Celsius; nullopt stands
// for the controller's no-value code.
struct ArchiveRow {
    int circuit = 0;      // 1 or 2
    std::string time;     // "YYYY-MM-DD HH:MM:SS", the record's own stamp
    std::string timeUtc;  // "YYYY-MM-DDTHH:MM:SSZ" by the reading's clock offset; "" unknown
    std::optional<double> t11, t2, tk, tn, real, base;
    int klap = 0;
    int errors = 0;
};

struct EventRow {
    std::string time;     // "YYYY-MM-DD HH:MM:SS"
    std::string timeUtc;  // as ArchiveRow's
    int param = 0;        // bits 0..6 of the code, or 255 for "switched off"
    int circuit = 0;      // 1 or 2; 0 for "switched off"
    std::string name;     // the parameter's name
    int newValue = 0;
    int oldValue = 0;
};

}  // namespace vir05::poll
