#include "poll/report.h"

#include <cstdio>

#include "poll/changes.h"
#include "poll/json.h"

namespace vir05::poll {

namespace {

// Pads to `width` characters (not bytes: names are often Cyrillic).
std::string Padded(const std::string& s, std::size_t width) {
    std::size_t chars = 0;
    for (char ch : s)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++chars;
    return chars >= width ? s + " " : s + std::string(width - chars, ' ');
}

std::string JsonObject(const ControllerResult& r) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    return "  {\"name\": " + JsonString(r.name) +
           ", \"serial\": " + (r.serial ? std::to_string(*r.serial) : "null") +
           ", \"ok\": " + (r.ok ? "true" : "false") +
           ", \"status\": " + std::to_string(ToCell(r.status)) +
           ", \"error\": " + JsonString(r.error) + ", \"seconds\": " + seconds +
           ", \"archive_blocks\": " + std::to_string(r.archiveBlocks) +
           ", \"line_bytes\": " + std::to_string(r.lineBytes) +
           ", \"records_new\": " + std::to_string(r.recordsNew) +
           ", \"events_new\": " + std::to_string(r.eventsNew) +
           ", \"config_changes\": " + ChangesJson(r.changes) + "}";
}

std::string TableLine(const ControllerResult& r) {
    char line[512];
    // A reading the link made but the poller could not keep has no link status to show.
    const std::string failure = r.ok ? std::string()
                                : r.status == LinkStatus::Success
                                    ? r.error
                                    : std::to_string(ToCell(r.status)) + " " + r.error;
    std::snprintf(line, sizeof line, "%-6s %9s %6d %10llu %8d %7d %8.1f  %s\n",
                  r.ok ? "ok" : "ERROR", r.serial ? std::to_string(*r.serial).c_str() : "-",
                  r.archiveBlocks, static_cast<unsigned long long>(r.lineBytes), r.recordsNew,
                  r.eventsNew, r.seconds, failure.c_str());
    return Padded(r.name, 20) + " " + line;
}

}  // namespace

std::string RoundJson(const Round& round) {
    std::string out = "[";
    bool first = true;
    for (const ControllerResult& r : round.results) {
        if (r.skipped) continue;
        out += first ? "\n" : ",\n";
        first = false;
        out += JsonObject(r);
    }
    return out + (first ? "]\n" : "\n]\n");
}

std::string RoundTable(const Round& round) {
    char line[256];
    std::snprintf(line, sizeof line, "%-20s %-6s %9s %6s %10s %8s %7s %8s  %s\n", "controller",
                  "result", "serial", "blocks", "bytes", "records", "events", "seconds", "error");
    std::string out = line;
    int okCount = 0, failed = 0;
    std::uint64_t bytes = 0;
    for (const ControllerResult& r : round.results) {
        if (r.skipped) continue;
        (r.ok ? okCount : failed)++;
        bytes += r.lineBytes;
        out += TableLine(r);
    }
    // What changed in a controller's configuration since its last reading, field by field.
    for (const ControllerResult& r : round.results)
        for (const ConfigChange& c : r.changes)
            out += "configuration changed: " + ChangeLine(r.name, c) + " (read " + r.finished +
                   (r.changesSince.empty() ? "" : ", before " + r.changesSince) + ")\n";
    if (!round.storeError.empty()) out += "database: " + round.storeError + "\n";
    std::snprintf(line, sizeof line, "%d read, %d failed, %llu bytes on the lines%s\n", okCount,
                  failed, static_cast<unsigned long long>(bytes),
                  round.stopped ? ", stopped before the end" : "");
    return out + line;
}

}  // namespace vir05::poll
