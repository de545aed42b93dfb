#include "poll/options.h"

#include <algorithm>

#include "poll/schedule.h"
#include "poll/web/endpoint.h"

namespace vir05::poll {

const char* const kUsage =
    "Usage: vir05poll FLEET.toml [--every DURATION] [--only NAME[,NAME...]]\n"
    "                 [--archive new|all|none] [--json FILE|-] [--host NAME]\n"
    "                 [--metrics FILE] [--listen [ADDR][:PORT]]\n"
    "       vir05poll --help\n"
    "Reads every controller of the fleet once (a round) and stores the readings in the fleet's\n"
    "database. --every 1h repeats rounds at whole multiples of the interval (UTC); SIGINT or\n"
    "SIGTERM ends after the readings in progress, a second one cuts them short.\n"
    "--host names this poller (default the machine's host name): a [[line]] with host = NAME\n"
    "is polled by that host's poller only. With a PostgreSQL database several pollers with\n"
    "--every share the fleet, each controller read once per interval. --metrics FILE writes\n"
    "the Prometheus text format after every round. --listen serves the fleet's web pages,\n"
    "their JSON API and /metrics while the poller runs (default 127.0.0.1:9505; another\n"
    "address than loopback needs [web] token_file in the fleet file).\n"
    "Exit code: 0 every controller read, 1 at least one failed, 2 unusable fleet file,\n"
    "database or option.\n";

namespace {

using Error = std::optional<std::string>;

// An option given once, its value as `parse` reads it; `unusable` says why when it cannot.
template <typename T, typename Parse>
Error SetOnce(std::optional<T>& option, const char* name, const std::string& value, Parse parse,
              const char* unusable = "") {
    if (option) return std::string(name) + " given twice";
    option = parse(value);
    if (!option) return std::string(name) + ": '" + value + "' " + unusable;
    return std::nullopt;
}

std::optional<std::string> AsGiven(const std::string& value) {
    return value;
}

Error TakeOnly(const std::string& v, Options& o) {
    for (std::size_t at = 0; at <= v.size();) {
        const std::size_t comma = std::min(v.find(',', at), v.size());
        if (comma == at) return "--only: an empty name in '" + v + "'";
        o.only.push_back(v.substr(at, comma - at));
        at = comma + 1;
    }
    return std::nullopt;
}

struct OptionSpec {
    const char* name;
    const char* needs;  // the message when the value is missing
    bool emptyIsMissing;
    Error (*take)(const std::string& value, Options& options);
};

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
     [](const std::string& v, Options& o) { return SetOnce(o.host, "--host", v, AsGiven); }},
    {"--metrics", "--metrics needs a file name", true,
     [](const std::string& v, Options& o) { return SetOnce(o.metrics, "--metrics", v, AsGiven); }},
    {"--listen", "--listen needs an address such as 127.0.0.1:9505", true,
     [](const std::string& v, Options& o) -> Error {
         std::string why;
         if (!web::ParseListen(v, why)) return "--listen: '" + v + "': " + why;
         return SetOnce(o.listen, "--listen", v, AsGiven);
     }},
};

Error TakeFleet(const std::string& arg, Options& o) {
    if (!arg.empty() && arg[0] == '-' && arg != "-") return "unknown option '" + arg + "'";
    if (!o.fleet.empty()) return "one fleet file only, not '" + arg + "' too";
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
        } else if (i + 1 >= args.size() || (spec->emptyIsMissing && args[i + 1].empty())) {
            error = spec->needs;
        } else {
            error = spec->take(args[++i], options);
        }
        if (error) return error;
    }
    if (options.fleet.empty()) return "the fleet file is missing";
    return std::nullopt;
}

}  // namespace vir05::poll
