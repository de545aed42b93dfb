// The endpoint's JSON API, which the pages use too:
//
//   /api/v1/controllers                          the fleet: every controller's state and values
//   /api/v1/controllers/NAME                     one controller: identity, the window's current
//                                                values per circuit, its recent readings
//   /api/v1/controllers/NAME/archive?from=&to=   its periodic records for a period
//
// Times of the poller are UTC ("YYYY-MM-DDTHH:MM:SSZ"); archive times are the controller's own
// clock ("YYYY-MM-DD HH:MM:SS"), as the archive keeps them. Nothing here reads a PIN.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/store.h"
#include "poll/web/fleet_view.h"

namespace vir05::poll::web {

// How many readings the controller's page lists, and how many records an archive answer holds
// at most (the newest ones of the period).
inline constexpr int kRecentReadings = 20;
inline constexpr int kArchiveLimit = 50000;

std::string FleetJson(const FleetSnapshot& snapshot, double nowUnix);

// What the store adds to a controller's answer; `error` set when it could not be read.
struct StoredDetails {
    std::optional<StoredController> row;
    std::vector<ReadingSummary> readings;
    std::string error;
};
std::string ControllerJson(const ControllerView& c, const StoredDetails& stored, double nowUnix);

// An archive period's bound as the API takes it: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or
// "YYYY-MM-DDTHH:MM:SS" (also with a blank for the "T"), a real date and time. Returns the
// store's form "YYYY-MM-DD HH:MM:SS"; a date alone is its first second, or with `endOfDay` its
// last. nullopt for anything else.
std::optional<std::string> ParseArchiveTime(std::string_view text, bool endOfDay);
// The store's form shifted by `seconds`; empty when `time` does not read.
std::string ShiftArchiveTime(const std::string& time, long long seconds);

struct ArchiveAnswer {
    std::string controller;
    std::string from, to;  // the period, the store's form
    std::vector<ArchiveRow> rows;
    bool truncated = false;
};
std::string ArchiveJson(const ArchiveAnswer& a);

}  // namespace vir05::poll::web
