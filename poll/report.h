// A round as text: the JSON report (--json) and the summary table for people.
#pragma once

#include <string>

#include "poll/poller.h"

namespace vir05::poll {

// An array of one object per controller read or failed: name, serial, ok, status, error,
// seconds, archive_blocks, line_bytes, records_new, events_new, config_changes (poll/changes.h).
std::string RoundJson(const Round& round);

// One line per controller read or failed, a head line, a line per configuration change, the
// store's failure and a summary line ("N read, M failed, B bytes on the lines").
std::string RoundTable(const Round& round);

}  // namespace vir05::poll
