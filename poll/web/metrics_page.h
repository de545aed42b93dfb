// The endpoint's /metrics: the Prometheus text format of what the poller holds in memory, its
// counters counting from the process's start. Labels stay bounded: controller, circuit, sensor,
// bit (with the bit's fixed text), and the poller's host on its own series.
#pragma once

#include <cstdint>
#include <string>

#include "poll/web/fleet_view.h"

namespace vir05::poll::web {

// The set bits 0..13 of an Errors word, the ones the window reports (14 and 15 have no text).
bool CircuitInError(std::uint16_t errors);

std::string MetricsText(const FleetSnapshot& snapshot);

}  // namespace vir05::poll::web
