// One controller's archive for a period, as a file for a spreadsheet, pandas or another program:
// `vir05poll FLEET.toml --export NAME --from DATE --to DATE [--format csv|json] [--events]`.
//
// CSV: UTF-8 with a byte order mark (so that a spreadsheet takes it for UTF-8), one header row,
// comma-separated, "." as the decimal separator, lines ended by CR LF, texts quoted when they
// hold a comma, a quote or a line break. One row per record and circuit, then (with --events)
// one row per event; the column `kind` says which. Times as "YYYY-MM-DD HH:MM:SS", in UTC
// (`time_utc`) and as the controller's clock showed them (`time_controller`). A temperature
// without a value is an empty field. The columns: kind, time_utc, time_controller, circuit, t11,
// t2, tk, tn, set_point, actual, valve (%), errors (the word), error_bits (the numbers n + 1 of
// its bits n, as the window's archive table shows them), event, new_value, old_value.
//
// JSON: one object with the controller, the period and the arrays `records` and `events`; times
// in UTC end in "Z", the controller's own have no zone; a temperature without a value is null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "poll/archive_rows.h"

namespace vir05::poll {

struct ArchiveExport {
    std::string controller;
    std::optional<std::int64_t> serial;
    std::string fromUtc, toUtc;  // the period asked for: from <= time_utc < to
    std::vector<ArchiveRow> records;
    std::vector<EventRow> events;
    bool withEvents = false;
};

enum class ExportFormat { Csv, Json };
std::optional<ExportFormat> ParseExportFormat(std::string_view text);

std::string ExportCsv(const ArchiveExport& data);
std::string ExportJson(const ArchiveExport& data);

// A time of --from or --to, in UTC: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", "YYYY-MM-DDTHH:MM:SS"
// (a space for the T allowed, a trailing Z too). A date alone stands for the start of that day,
// or, for the end of a period (`end`), the start of the next day, so that "--to 2024-03-31"
// takes all of the 31st. The result is "YYYY-MM-DDTHH:MM:SSZ"; nullopt for anything else.
std::optional<std::string> ParsePeriodTime(std::string_view text, bool end);

}  // namespace vir05::poll
