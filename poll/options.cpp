#include "poll/options.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "poll/schedule.h"
#include "poll/web/endpoint.h"

namespace vir05::poll {

const char* const kUsage =
    "Usage: vir05poll FLEET.toml [--every DURATION] [--only NAME[,NAME...]]\n"
    "                 [--archive new|all|none] [--json FILE|-] [--host NAME]\n"
    "                 [--metrics FILE] [--listen [ADDR][:PORT]]\n"
    "       vir05poll FLEET.toml --export NAME --from DATE --to DATE [--format csv|json]\n"
    "                 [--events] [-o FILE]\n"
    "       vir05poll --help\n"
    "       vir05poll --version\n"
    "Reads every controller of the fleet once (a round) and stores the readings in the fleet's\n"
    "database. --every 1h repeats rounds at whole multiples of the interval (UTC). SIGINT,\n"
    "SIGTERM or SIGHUP stops it: no reading starts any more, those in progress get 10 s, then\n"
    "(or at a second signal) they are cut short.\n"
    "--host names this poller (default the machine's host name): a [[line]] with host = NAME\n"
    "is polled by that host's poller only. With a PostgreSQL database several pollers with\n"
    "--every share the fleet, each controller read once per interval. --metrics FILE writes\n"
    "the Prometheus text format after every round. --listen serves the fleet's web pages,\n"
    "their JSON API and /metrics while the poller runs (default 127.0.0.1:9505; another\n"
    "address than loopback needs [web] token_file in the fleet file).\n"
    "A round reads the controllers whose current values or archive are due (current_every,\n"
    "archive_every); --only reads those named at once, and --archive reads the archive as it\n"
    "says in every reading.\n"
    "--export writes one controller's archive records (with --events its events too) with\n"
    "from <= time < to, UTC (DATE: YYYY-MM-DD, a whole day; or YYYY-MM-DDTHH:MM[:SS]), as CSV\n"
    "(default) or JSON, to FILE (written whole or not at all) or standard output; it reads\n"
    "the database only.\n"
    "Exit code: 0 every controller read, every reading stored and every output written;\n"
    "1 some controllers did not answer; 2 the fleet file, the database, an option or an output\n"
    "is unusable (nothing polled or exported); 3 readings not stored or outputs not written\n"
    "(the export's file included); 4 a stop ended the run (a round before its end, --every\n"
    "between rounds, or an export).\n";

namespace {

using Error = std::optional<std::string>;

// An option given once, its value as `parse` reads it; `unusable` says why when it cannot.
template <typename T, typename Parse>
Error SetOnce(std::optional<T>& option, const char* name, const std::string& value, Parse parse,
              const char* unusable = "") {
    if (option) return std::string(name) + " given twice";
    option = parse(value);
    if (!option) return std::string(name) + ": " + QuotedShort(value) + " " + unusable;
    return std::nullopt;
}

std::optional<std::string> AsGiven(const std::string& value) {
    return value;
}

// A poller's name goes into lease holders ("HOST/PID/TOKEN"), topics and metric labels: no '/',
// blank or control character.
std::optional<std::string> AsHostName(const std::string& value) {
    for (const char c : value)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '\x7F') return std::nullopt;
    return value;
}

Error TakeOnly(const std::string& v, Options& o) {
    for (std::size_t at = 0; at <= v.size();) {
        const std::size_t comma = std::min(v.find(',', at), v.size());
        if (comma == at) return "--only: an empty name in " + QuotedShort(v);
        o.only.push_back(v.substr(at, comma - at));
        at = comma + 1;
    }
    return std::nullopt;
}

struct OptionSpec {
    const char* name;
    const char* needs;  // the message when the value is missing; nullptr: a flag, no value
    bool emptyIsMissing;
    Error (*take)(const std::string& value, Options& options);
};

// A time of --from or --to in UTC; nullopt when it is not one.
std::optional<std::string> PeriodStart(const std::string& v) {
    return ParsePeriodTime(v, false);
}
std::optional<std::string> PeriodEnd(const std::string& v) {
    return ParsePeriodTime(v, true);
}

constexpr OptionSpec kOptions[] = {
    {"--every", "--every needs a duration", false,
     [](const std::string& v, Options& o) {
         return SetOnce(o.every, "--every", v, ParseDuration,
                        "is not a duration such as 30s, 15m, 1h, 1d");
     }},
    {"--only", "--only needs names", true, TakeOnly},
    {"--archive", "--archive needs new, all or none", false,
     [](const std::string& v, Options& o) {
         return SetOnce(o.archive, "--archive", v, ParseArchiveMode, "is not new, all or none");
     }},
    {"--json", "--json needs a file name or -", true,
     [](const std::string& v, Options& o) { return SetOnce(o.json, "--json", v, AsGiven); }},
    {"--host", "--host needs a name", true,
     [](const std::string& v, Options& o) {
         return SetOnce(o.host, "--host", v, AsHostName,
                        "is no host name (no '/', blank or control character)");
     }},
    {"--metrics", "--metrics needs a file name", true,
     [](const std::string& v, Options& o) { return SetOnce(o.metrics, "--metrics", v, AsGiven); }},
    {"--listen", "--listen needs an address such as 127.0.0.1:9505", true,
     [](const std::string& v, Options& o) -> Error {
         std::string why;
         if (!web::ParseListen(v, why)) return "--listen: " + QuotedShort(v) + ": " + why;
         return SetOnce(o.listen, "--listen", v, AsGiven);
     }},
    {"--export", "--export needs a controller's name", true,
     [](const std::string& v, Options& o) {
         return SetOnce(o.exportName, "--export", v, AsGiven);
     }},
    {"--from", "--from needs a date", false,
     [](const std::string& v, Options& o) {
         return SetOnce(o.from, "--from", v, PeriodStart,
                        "is not a date such as 2024-03-01 or 2024-03-01T14:00");
     }},
    {"--to", "--to needs a date", false,
     [](const std::string& v, Options& o) {
         return SetOnce(o.to, "--to", v, PeriodEnd,
                        "is not a date such as 2024-03-31 or 2024-03-31T14:00");
     }},
    {"--format", "--format needs csv or json", false,
     [](const std::string& v, Options& o) {
         return SetOnce(o.format, "--format", v, ParseExportFormat, "is not csv or json");
     }},
    {"--events", nullptr, false,
     [](const std::string&, Options& o) -> Error {
         if (o.events) return "--events given twice";
         o.events = true;
         return std::nullopt;
     }},
    {"-o", "-o needs a file name", true,
     [](const std::string& v, Options& o) { return SetOnce(o.output, "-o", v, AsGiven); }},
};

// The first of `options` (a name and whether it was given) that was given; nullptr none.
const char* FirstGiven(std::initializer_list<std::pair<const char*, bool>> options) {
    for (const auto& [name, given] : options)
        if (given) return name;
    return nullptr;
}

// The options of an export go with --export only, and the options of rounds without it.
Error CheckCombination(const Options& o) {
    if (!o.exportName) {
        if (const char* name = FirstGiven({{"--from", o.from.has_value()},
                                           {"--to", o.to.has_value()},
                                           {"--format", o.format.has_value()},
                                           {"--events", o.events},
                                           {"-o", o.output.has_value()}}))
            return std::string(name) + " belongs to --export";
        return std::nullopt;
    }
    if (const char* name = FirstGiven({{"--every", o.every.has_value()},
                                       {"--archive", o.archive.has_value()},
                                       {"--json", o.json.has_value()},
                                       {"--metrics", o.metrics.has_value()},
                                       {"--listen", o.listen.has_value()},
                                       {"--only", !o.only.empty()}}))
        return std::string("--export reads the database only: not with ") + name;
    if (!o.from || !o.to) return "--export needs --from and --to";
    if (*o.from >= *o.to) return "--export: --from must come before --to";
    return std::nullopt;
}

Error TakeFleet(const std::string& arg, Options& o) {
    if (!arg.empty() && arg[0] == '-' && arg != "-") return "unknown option " + QuotedShort(arg);
    if (!o.fleet.empty()) return "one fleet file only, not " + QuotedShort(arg) + " too";
    o.fleet = arg;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ParseOptions(const std::vector<std::string>& args, Options& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto spec = std::find_if(std::begin(kOptions), std::end(kOptions),
                                       [&](const OptionSpec& s) { return args[i] == s.name; });
        Error error;
        if (spec == std::end(kOptions)) {
            error = TakeFleet(args[i], options);
        } else if (!spec->needs) {
            error = spec->take("", options);
        } else if (i + 1 >= args.size() || (spec->emptyIsMissing && args[i + 1].empty())) {
            error = spec->needs;
        } else {
            error = spec->take(args[++i], options);
        }
        if (error) return error;
    }
    if (options.fleet.empty()) return "the fleet file is missing";
    return CheckCombination(options);
}

}  // namespace vir05::poll
