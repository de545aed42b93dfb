// vir05poll's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "poll/export.h"
#include "poll/fleet.h"

namespace vir05::poll {

extern const char* const kUsage;

struct Options {
    std::string fleet;
    std::optional<std::int64_t> every;  // seconds
    std::vector<std::string> only;
    std::optional<ArchiveMode> archive;
    std::optional<std::string> json;  // a file, or "-"
    std::optional<std::string> host;
    std::optional<std::string> metrics;
    // --export NAME: one controller's archive from the database, no round.
    std::optional<std::string> exportName;
    std::optional<std::string> from, to;  // UTC, "YYYY-MM-DDTHH:MM:SSZ" (poll/export.h)
    std::optional<ExportFormat> format;
    bool events = false;
    std::optional<std::string> output;  // -o FILE; none: standard output
    std::optional<std::string> listen;  // --listen ADDR:PORT, checked
};

// Parses the arguments after the program's name into `options`; the message for the usage
// text when they are unusable.
std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Options& options);

}  // namespace vir05::poll
