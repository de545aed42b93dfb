#include "poll/export.h"

#include <chrono>
#include <cstdio>

#include "core/archive_view.h"
#include "poll/json.h"

namespace vir05::poll {

namespace {

// "YYYY-MM-DDTHH:MM:SSZ" as a spreadsheet reads a date and time: "YYYY-MM-DD HH:MM:SS".
std::string SpreadsheetTime(const std::string& utc) {
    std::string t = utc;
    if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
    if (!t.empty() && t.back() == 'Z') t.pop_back();
    return t;
}

// The controller's "YYYY-MM-DD HH:MM:SS" in ISO form without a zone.
std::string IsoLocal(const std::string& time) {
    std::string t = time;
    if (t.size() > 10 && t[10] == ' ') t[10] = 'T';
    return t;
}

std::string Tenths(const std::optional<double>& v, const char* none) {
    if (!v) return none;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", *v);
    return buf;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

constexpr const char* kCsvHeader =
    "kind,time_utc,time_controller,circuit,t11,t2,tk,tn,set_point,actual,valve,errors,"
    "error_bits,"
    "event,new_value,old_value\r\n";

}  // namespace

std::optional<ExportFormat> ParseExportFormat(std::string_view text) {
    if (text == "csv") return ExportFormat::Csv;
    if (text == "json") return ExportFormat::Json;
    return std::nullopt;
}

std::string ExportCsv(const ArchiveExport& data) {
    std::string out = "\xEF\xBB\xBF";
    out += kCsvHeader;
    for (const ArchiveRow& r : data.records) {
        out +=
            "record," + SpreadsheetTime(r.timeUtc) + "," + r.time + "," + std::to_string(r.circuit);
        for (const auto* v : {&r.t11, &r.t2, &r.tk, &r.tn, &r.base, &r.real})
            out += "," + Tenths(*v, "");
        out += "," + std::to_string(r.klap) + "," + std::to_string(r.errors) + "," +
               CsvField(ErrorBitNumbers(static_cast<std::uint16_t>(r.errors))) + ",,,\r\n";
    }
    if (data.withEvents)
        for (const EventRow& e : data.events)
            out += "event," + SpreadsheetTime(e.timeUtc) + "," + e.time + "," +
                   std::to_string(e.circuit) + ",,,,,,,,,," + CsvField(e.name) + "," +
                   std::to_string(e.newValue) + "," + std::to_string(e.oldValue) + "\r\n";
    return out;
}

std::string ExportJson(const ArchiveExport& data) {
    std::string out = "{\"controller\": " + JsonString(data.controller) +
                      ", \"serial\": " + (data.serial ? std::to_string(*data.serial) : "null") +
                      ", \"from\": " + JsonString(data.fromUtc) +
                      ", \"to\": " + JsonString(data.toUtc) + ",\n \"records\": [";
    bool first = true;
    for (const ArchiveRow& r : data.records) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += "{\"time_utc\": " + JsonString(r.timeUtc) +
               ", \"time_controller\": " + JsonString(IsoLocal(r.time)) +
               ", \"circuit\": " + std::to_string(r.circuit);
        const char* names[] = {"t11", "t2", "tk", "tn", "set_point", "actual"};
        const std::optional<double>* values[] = {&r.t11, &r.t2, &r.tk, &r.tn, &r.base, &r.real};
        for (std::size_t i = 0; i < std::size(names); ++i)
            out += std::string(", \"") + names[i] + "\": " + Tenths(*values[i], "null");
        out += ", \"valve\": " + std::to_string(r.klap) +
               ", \"errors\": " + std::to_string(r.errors) + ", \"error_bits\": [" +
               ErrorBitNumbers(static_cast<std::uint16_t>(r.errors)) + "]}";
    }
    out += first ? "]" : "\n ]";
    if (data.withEvents) {
        out += ",\n \"events\": [";
        first = true;
        for (const EventRow& e : data.events) {
            out += first ? "\n  " : ",\n  ";
            first = false;
            out += "{\"time_utc\": " + JsonString(e.timeUtc) +
                   ", \"time_controller\": " + JsonString(IsoLocal(e.time)) +
                   ", \"circuit\": " + std::to_string(e.circuit) +
                   ", \"param\": " + std::to_string(e.param) + ", \"name\": " + JsonString(e.name) +
                   ", \"new_value\": " + std::to_string(e.newValue) +
                   ", \"old_value\": " + std::to_string(e.oldValue) + "}";
        }
        out += first ? "]" : "\n ]";
    }
    return out + "}\n";
}

std::optional<std::string> ParsePeriodTime(std::string_view text, bool end) {
    if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    const std::string t(text);
    int used = 0;
    bool dateOnly = false;
    if (t.size() == 10 && std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 &&
        used == 10) {
        dateOnly = true;
    } else if (t.size() == 16 &&
               std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi,
                           &used) == 6 &&
               used == 16) {
    } else if (t.size() == 19 &&
               std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s,
                           &used) == 7 &&
               used == 19) {
    } else {
        return std::nullopt;
    }
    for (std::size_t i : {4u, 7u})
        if (t[i] != '-') return std::nullopt;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (i != 4 && i != 7 && i != 10 && i != 13 && i != 16 && (t[i] < '0' || t[i] > '9'))
            return std::nullopt;
    if (!dateOnly && sep != 'T' && sep != ' ') return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)),
                             day(static_cast<unsigned>(d))};
    if (y < 1970 || y > 9998 || !ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    sys_seconds at = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
    if (dateOnly && end) at += days(1);
    const auto dp = floor<days>(at);
    const year_month_day out(dp);
    const hh_mm_ss<seconds> tod(at - dp);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(out.year()),
                  static_cast<unsigned>(out.month()), static_cast<unsigned>(out.day()),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()));
    return std::string(buf);
}

}  // namespace vir05::poll
