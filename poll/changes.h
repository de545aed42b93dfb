// A controller's configuration changes as the poller tells them: a line for people, and JSON for
// the round's report and MQTT.
#pragma once

#include <string>
#include <vector>

#include "core/present/present.h"

namespace vir05::poll {

// "ЦТП-12: контур 1, Константа задания, °C: 0 → 3" (no circuit for a global field).
std::string ChangeLine(const std::string& controller, const ConfigChange& change);

// [{"circuit": 1, "field": "Константа задания, °C", "control": "TConst", "old": "0",
//   "new": "3"}, ...]; "control" is null for a value graph row.
std::string ChangesJson(const std::vector<ConfigChange>& changes);

}  // namespace vir05::poll
