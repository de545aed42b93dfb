#include "poll/fleet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "model/ports.h"
#include "model/settings.h"

namespace vir05::poll {

namespace {

namespace fs = std::filesystem;

// The first error found; parsing stops there.
struct FleetError {
    int line;
    std::string message;
};

int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

std::string Quoted(std::string_view s) {
    return QuotedShort(s);
}

const std::vector<std::string_view>& KeysOf(std::string_view table) {
    for (const FleetTableKeys& t : FleetKeys())
        if (t.table == table) return t.keys;
    static const std::vector<std::string_view> none;
    return none;
}

// Reads the keys of one table (`name` in FleetKeys()), each once, and complains about the ones
// nobody asked for. `where` names the table in messages.
class Keys {
  public:
    Keys(const toml::table& table, std::string_view name, std::string where)
        : table_(table), known_(KeysOf(name)), where_(std::move(where)) {}

    const toml::node* Get(std::string_view key) {
        // A key the reader asks for but the table lacks would go undocumented.
        if (std::find(known_.begin(), known_.end(), key) == known_.end())
            Throw(LineOf(table_), "key " + Quoted(key) + " is missing from the fleet file's keys");
        seen_.insert(std::string(key));
        return table_.get(key);
    }

    std::string Text(std::string_view key, std::string fallback, bool required = false) {
        const toml::node* n = Get(key);
        if (!n) {
            if (required) Throw(LineOf(table_), "key " + Quoted(key) + " is missing");
            return fallback;
        }
        const auto v = n->value<std::string>();
        if (!n->is_string() || !v) Throw(LineOf(*n), "key " + Quoted(key) + " must be a text");
        return *v;
    }

    std::int64_t Integer(std::string_view key, std::int64_t fallback, std::int64_t lo,
                         std::int64_t hi, bool required = false) {
        const toml::node* n = Get(key);
        if (!n) {
            if (required) Throw(LineOf(table_), "key " + Quoted(key) + " is missing");
            return fallback;
        }
        if (!n->is_integer()) Throw(LineOf(*n), "key " + Quoted(key) + " must be a whole number");
        const std::int64_t v = *n->value<std::int64_t>();
        if (v < lo || v > hi)
            Throw(LineOf(*n), "key " + Quoted(key) + " must lie in " + std::to_string(lo) + ".." +
                                  std::to_string(hi) + ", not " + std::to_string(v));
        return v;
    }

    // An interval key: current_every (never "never") or archive_every.
    std::optional<Every> Interval(std::string_view key) {
        const bool archive = key == "archive_every";
        const std::string text = Text(key, "");
        if (!Get(key)) return std::nullopt;
        const auto every = ParseEvery(text, archive, archive ? kMaxArchiveEvery : kMaxCurrentEvery);
        if (!every)
            Throw(LineOf(*Get(key)),
                  "key " + Quoted(key) + " must be a whole number of s, m, h or d (such as " +
                      (archive ? "\"6h\"), \"always\" or \"never\"" : "\"5m\") or \"always\"") +
                      ", at most " +
                      EveryText(Every{archive ? kMaxArchiveEvery : kMaxCurrentEvery}) + ", not " +
                      Quoted(text));
        return every;
    }

    // A retention key: a duration of at least an hour, or "forever" (the default).
    Keep Retention(std::string_view key) {
        const std::string text = Text(key, "forever");
        const auto keep = ParseKeep(text, 3600, kMaxKeep);
        if (!keep)
            Throw(LineOf(*Get(key)), "key " + Quoted(key) +
                                         " must be a whole number of h or d (at least 1h, such as "
                                         "\"90d\") or \"forever\", not " +
                                         Quoted(text));
        return *keep;
    }

    static constexpr std::int64_t kMaxCurrentEvery = 31 * 86400;
    static constexpr std::int64_t kMaxArchiveEvery = 366 * 86400;
    static constexpr std::int64_t kMaxKeep = 100 * 366 * 86400LL;

    // Every key the reader did not ask for is an error: a misspelt key must not pass silently.
    void RejectUnknown() {
        for (auto&& [key, node] : table_) {
            if (seen_.count(std::string(key.str())) == 0)
                Throw(static_cast<int>(key.source().begin.line) > 0
                          ? static_cast<int>(key.source().begin.line)
                          : LineOf(node),
                      "key " + Quoted(key.str()) + " is unknown");
        }
    }

    [[noreturn]] void Throw(int line, const std::string& message) const {
        throw FleetError{line, where_ + ": " + message};
    }

  private:
    const toml::table& table_;
    const std::vector<std::string_view>& known_;
    std::string where_;
    std::set<std::string> seen_;
};

const toml::array* ArrayOfTables(const toml::table& root, std::string_view key) {
    const toml::node* n = root.get(key);
    if (!n) return nullptr;
    const toml::array* a = n->as_array();
    if (!a || !a->is_array_of_tables())
        throw FleetError{LineOf(*n),
                         Quoted(key) + " must be written as [[" + std::string(key) + "]] tables"};
    return a;
}

std::string Resolve(const fs::path& base, const std::string& p) {
    const fs::path path(p);
    if (path.is_absolute()) return path.lexically_normal().string();
    return (base / path).lexically_normal().string();
}

void CheckTables(const toml::table& root) {
    for (auto&& [key, node] : root) {
        const std::string_view k = key.str();
        const auto& tables = FleetKeys();
        if (std::none_of(tables.begin(), tables.end(),
                         [&](const FleetTableKeys& t) { return t.table == k; }))
            throw FleetError{static_cast<int>(key.source().begin.line),
                             "table " + Quoted(k) +
                                 " is unknown (poll, line, controller, retention, mqtt, web)"};
    }
}

// [poll]: the database, the output folder, the settings file and how the poller reads.
void BuildPoll(const toml::table& root, const fs::path& base, Fleet& fleet) {
    std::string database;
    std::string settings = "vir05.ini";
    if (const toml::node* n = root.get("poll")) {
        const toml::table* t = n->as_table();
        if (!t) throw FleetError{LineOf(*n), "'poll' must be a [poll] table"};
        Keys keys(*t, "poll", "[poll]");
        if (t->get("database")) {
            database = keys.Text("database", "");
            const int at = LineOf(*t->get("database"));
            if (database.empty()) keys.Throw(at, "key 'database' is empty");
            // SQLite's own names for a database that is not the file named: what went there
            // would be gone when the poller ends.
            if (database == ":memory:")
                keys.Throw(at, "key 'database': ':memory:' keeps nothing; name a file");
            if (database.rfind("file:", 0) == 0)
                keys.Throw(at, "key 'database': " + Quoted(database) +
                                   " is a URI; name the file itself (or a postgresql:// URL)");
        }
        fleet.output = keys.Text("output", "");
        settings = keys.Text("settings", settings);
        fleet.tcpParallel = static_cast<int>(keys.Integer("tcp_parallel", 16, 1, 1024));
        const std::string archive = keys.Text("archive", "new");
        const auto mode = ParseArchiveMode(archive);
        if (!mode)
            keys.Throw(LineOf(*t->get("archive")),
                       "key 'archive' must be new, all or none, not " + Quoted(archive));
        fleet.archive = *mode;
        fleet.leaseSeconds = static_cast<int>(keys.Integer("lease_seconds", 60, 1, 86400));
        fleet.schedule.current = keys.Interval("current_every").value_or(Every{});
        fleet.schedule.archive = keys.Interval("archive_every").value_or(Every{});
        keys.RejectUnknown();
    }
    if (database.empty()) {
        // The default beside the fleet file, or in the state directory for a fleet file among
        // the system's configuration.
        const std::string fleetFile = fs::absolute(base / "f").lexically_normal().string();
        database = fleetFile.rfind("/etc/", 0) == 0
                       ? (fs::path(kStateDirectory) / kDefaultDatabase).string()
                       : kDefaultDatabase;
    }
    fleet.database = IsDatabaseUrl(database) ? database : Resolve(base, database);
    fleet.settings = settings.empty() ? std::string() : Resolve(base, settings);
    if (!fleet.output.empty()) fleet.output = Resolve(base, fleet.output);
}

// [retention]: how long readings, their images and the archive are kept.
void BuildRetention(const toml::table& root, Fleet& fleet) {
    const toml::node* n = root.get("retention");
    if (!n) return;
    const toml::table* t = n->as_table();
    if (!t) throw FleetError{LineOf(*n), "'retention' must be a [retention] table"};
    Keys keys(*t, "retention", "[retention]");
    fleet.retention.sourceLine = LineOf(*t);
    fleet.retention.readings = keys.Retention("readings");
    fleet.retention.images = keys.Retention("images");
    fleet.retention.archive = keys.Retention("archive");
    keys.RejectUnknown();
}

// [mqtt]: the broker and the topics.
void BuildMqtt(const toml::table& root, const fs::path& base, Fleet& fleet) {
    const toml::node* n = root.get("mqtt");
    if (!n) return;
    const toml::table* t = n->as_table();
    if (!t) throw FleetError{LineOf(*n), "'mqtt' must be an [mqtt] table"};
    Keys keys(*t, "mqtt", "[mqtt]");
    FleetMqtt& mqtt = fleet.mqtt;
    mqtt.sourceLine = LineOf(*t);
    mqtt.broker = keys.Text("broker", "", true);
    mqtt.user = keys.Text("user", "");
    const std::string passwordFile = keys.Text("password_file", "");
    if (!passwordFile.empty()) mqtt.passwordFile = Resolve(base, passwordFile);
    mqtt.prefix = keys.Text("prefix", mqtt.prefix);
    mqtt.discoveryPrefix = keys.Text("discovery_prefix", mqtt.discoveryPrefix);
    mqtt.manufacturer = keys.Text("manufacturer", mqtt.manufacturer);
    if (keys.Get("expire_after"))
        mqtt.expireAfter = keys.Integer("expire_after", 0, 0, 366 * 86400);
    for (const auto& [k, v] : {std::pair<const char*, const std::string&>{"prefix", mqtt.prefix},
                               {"discovery_prefix", mqtt.discoveryPrefix}}) {
        if (v.empty() || v.find_first_of("+#") != std::string::npos || v.front() == '/' ||
            v.back() == '/')
            keys.Throw(t->get(k) ? LineOf(*t->get(k)) : LineOf(*t),
                       "key " + Quoted(k) + " must be a topic without + # or an outer /");
    }
    keys.RejectUnknown();
}

// [web]: the access token of the web endpoint.
void BuildWeb(const toml::table& root, const fs::path& base, Fleet& fleet) {
    const toml::node* n = root.get("web");
    if (!n) return;
    const toml::table* t = n->as_table();
    if (!t) throw FleetError{LineOf(*n), "'web' must be a [web] table"};
    Keys keys(*t, "web", "[web]");
    fleet.web.sourceLine = LineOf(*t);
    const std::string token = keys.Text("token_file", "");
    if (t->get("token_file") && token.empty())
        keys.Throw(LineOf(*t->get("token_file")), "key 'token_file' is empty");
    if (!token.empty()) fleet.web.tokenFile = Resolve(base, token);
    keys.RejectUnknown();
}

// Each table of the array `key` ([[line]], [[controller]]), its name read and checked first:
// `take(table, keys, named, name)`, where `named` speaks of the table by its name.
template <typename Take>
void ForEachNamed(const toml::table& root, std::string_view key, const char* usable, Take take) {
    const toml::array* tables = ArrayOfTables(root, key);
    if (!tables) return;
    const std::string kind = "[[" + std::string(key) + "]]";
    for (const toml::node& n : *tables) {
        const toml::table& t = *n.as_table();
        Keys keys(t, key, kind);
        const std::string name = keys.Text("name", "", true);
        Keys named(t, key, kind + " " + Quoted(name));
        if (!NameIsUsable(name))
            named.Throw(LineOf(t), "key 'name' is not a usable " + std::string(usable));
        take(t, keys, named, name);
    }
}

// [[line]]: the serial lines, each on a port of its own.
void BuildLines(const toml::table& root, Fleet& fleet) {
    std::map<std::string, int> portsSeen;
    ForEachNamed(
        root, "line", "name",
        [&](const toml::table& t, Keys& keys, Keys& named, const std::string& name) {
            const int at = LineOf(t);
            FleetLine line;
            line.sourceLine = at;
            line.name = name;
            line.port = keys.Text("port", "", true);
            if (line.port.empty()) named.Throw(at, "key 'port' is empty");
            line.baud = static_cast<std::uint32_t>(keys.Integer("baud", 9600, 50, 4000000));
            line.host = keys.Text("host", "");
            line.currentEvery = named.Interval("current_every");
            line.archiveEvery = named.Interval("archive_every");
            keys.Get("current_every");
            keys.Get("archive_every");
            keys.RejectUnknown();
            if (fleet.Line(line.name)) named.Throw(at, "the name is given to two lines");
            // One owner per line: two workers on one device would garble each other's frames.
            // (Lines of different hosts are different devices, whatever their names.)
            if (auto [it, fresh] = portsSeen.emplace(line.host + '\n' + line.port, at); !fresh)
                named.Throw(at, "port " + Quoted(line.port) + " is already the line on line " +
                                    std::to_string(it->second));
            fleet.lines.push_back(std::move(line));
        });
}

// How a controller is reached: on a serial line (perhaps dialled), or over TCP.
void CheckReach(const toml::table& t, const toml::node* port, const Fleet& fleet, Keys& named,
                FleetController& c) {
    const int at = c.sourceLine;
    if (c.line.empty() == c.host.empty()) named.Throw(at, "give either key 'line' or key 'host'");
    if (!c.line.empty()) {
        if (!fleet.Line(c.line))
            named.Throw(LineOf(*t.get("line")),
                        "key 'line': no [[line]] is named " + Quoted(c.line));
        if (port) named.Throw(LineOf(*port), "key 'port' belongs to a TCP controller");
    } else {
        if (!c.phone.empty())
            named.Throw(LineOf(*t.get("phone")), "key 'phone' needs a serial line");
        if (port) c.tcpPort = static_cast<std::uint16_t>(named.Integer("port", 0, 1, 65535));
    }
    for (char ch : c.phone)
        if (ch < ' ' || ch == 0x7F)
            named.Throw(LineOf(*t.get("phone")), "key 'phone' holds a control character");
    if (!c.pin.empty() &&
        (c.pin.size() != 4 || c.pin.find_first_not_of("0123456789") != std::string::npos))
        named.Throw(LineOf(*t.get("pin")), "key 'pin' must be four digits");
}

// [[controller]]: each with a name of its own, and no two answering on one wire and address.
void BuildControllers(const toml::table& root, Fleet& fleet) {
    std::set<std::string> names;
    std::map<std::string, std::string> endpoints;  // line or host:port, address, phone -> name
    ForEachNamed(
        root, "controller", "folder name",
        [&](const toml::table& t, Keys& keys, Keys& named, const std::string& name) {
            const int at = LineOf(t);
            FleetController c;
            c.sourceLine = at;
            c.name = name;
            c.line = keys.Text("line", "");
            c.host = keys.Text("host", "");
            c.address = static_cast<int>(keys.Integer("address", 0, 0, 255, true));
            c.phone = keys.Text("phone", "");
            c.pin = keys.Text("pin", "");
            const toml::node* port = keys.Get("port");
            c.currentEvery = named.Interval("current_every");
            c.archiveEvery = named.Interval("archive_every");
            keys.Get("current_every");
            keys.Get("archive_every");
            keys.RejectUnknown();
            CheckReach(t, port, fleet, named, c);
            if (!names.insert(c.name).second)
                named.Throw(at, "the name is given to two controllers");
            // Two controllers that answer at the same address on the same wire would answer
            // together; the fleet cannot mean that.
            const std::string where =
                (c.OverTcp() ? "tcp " + c.host + ":" + std::to_string(c.tcpPort)
                             : "line " + c.line) +
                " address " + std::to_string(c.address) + " phone " + c.phone;
            if (auto [it, fresh] = endpoints.emplace(where, c.name); !fresh)
                named.Throw(at, "it answers on the same line and address as " + Quoted(it->second));
            fleet.controllers.push_back(std::move(c));
        });
}

Fleet Build(const toml::table& root, const std::string& path) {
    Fleet fleet;
    fleet.path = path;
    const fs::path base = fs::path(path).parent_path();
    CheckTables(root);
    BuildPoll(root, base, fleet);
    BuildRetention(root, fleet);
    BuildMqtt(root, base, fleet);
    BuildWeb(root, base, fleet);
    BuildLines(root, fleet);
    BuildControllers(root, fleet);
    // A fleet file without controllers is a mistake (a wrong file, or one cut short), never a
    // round that reads nothing successfully.
    if (fleet.controllers.empty())
        throw FleetError{1, "no [[controller]] is given: the fleet has nothing to poll"};
    return fleet;
}

// TOML allows characters beyond ASCII only in texts and comments. The distribution's TOML
// library reaches undefined behaviour on some of them elsewhere (a Cyrillic bare key such as
// `имя = 1` among them). So the text is first parsed with every such byte replaced by '@', which
// is good in texts and comments and an error anywhere else; only a text that passes goes to the
// parser as it stands. Returns the error, or nullopt.
std::optional<std::string> AsciiPrecheck(std::string_view text, const std::string& path) {
    std::string masked(text);
    bool any = false;
    for (char& ch : masked)
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ch = '@';
            any = true;
        }
    if (!any) return std::nullopt;
    try {
        (void)toml::parse(masked, path);
        return std::nullopt;
    } catch (const toml::parse_error& e) {
        const auto line = e.source().begin.line;
        const auto column = e.source().begin.column;
        // The byte the parser stopped at, in the text as it was.
        std::size_t at = 0;
        for (std::size_t l = 1; l < line && at < text.size(); ++at)
            if (text[at] == '\n') ++l;
        at += column > 0 ? column - 1 : 0;
        const bool nonAscii = at < text.size() && masked[at] == '@' && text[at] != '@';
        return path + ":" + std::to_string(line) + ": " +
               (nonAscii ? std::string("a character outside quotes that is not ASCII (keys and "
                                       "values other than texts are ASCII; put texts in quotes)")
                         : std::string(e.description()));
    }
}

// The TOML library nests a table for every dot of a dotted key and takes them apart again
// recursively: a header of 100,000 dots overflows the stack. No key of a fleet file has a dot;
// a line with more than this many outside quotes and comments is refused before parsing.
constexpr int kMaxDotsInLine = 64;

// The line of the first line with too many dots outside quotes and comments, or nullopt.
std::optional<int> LineWithTooManyDots(std::string_view text) {
    enum class In { Code, Basic, Literal, LongBasic, LongLiteral, Comment };
    In in = In::Code;
    int line = 1, dots = 0;
    const auto at = [&text](std::size_t i, std::string_view what) {
        return text.substr(i, what.size()) == what;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            dots = 0;
            if (in == In::Basic || in == In::Literal || in == In::Comment) in = In::Code;
            continue;
        }
        // An escape takes the next character along, unless it ends the line (a continuation).
        const bool escape = c == '\\' && i + 1 < text.size() && text[i + 1] != '\n';
        switch (in) {
            case In::Code:
                if (c == '#') {
                    in = In::Comment;
                } else if (c == '.') {
                    if (++dots > kMaxDotsInLine) return line;
                } else if (at(i, "\"\"\"")) {
                    in = In::LongBasic;
                    i += 2;
                } else if (at(i, "'''")) {
                    in = In::LongLiteral;
                    i += 2;
                } else if (c == '"') {
                    in = In::Basic;
                } else if (c == '\'') {
                    in = In::Literal;
                }
                break;
            case In::Basic:
                if (escape)
                    ++i;
                else if (c == '"')
                    in = In::Code;
                break;
            case In::Literal:
                if (c == '\'') in = In::Code;
                break;
            case In::LongBasic:
                if (escape) {
                    ++i;
                } else if (at(i, "\"\"\"")) {
                    in = In::Code;
                    i += 2;
                }
                break;
            case In::LongLiteral:
                if (at(i, "'''")) {
                    in = In::Code;
                    i += 2;
                }
                break;
            case In::Comment:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<ArchiveMode> ParseArchiveMode(std::string_view text) {
    if (text == "new") return ArchiveMode::New;
    if (text == "all") return ArchiveMode::All;
    if (text == "none") return ArchiveMode::None;
    return std::nullopt;
}

const char* ArchiveModeName(ArchiveMode mode) {
    switch (mode) {
        case ArchiveMode::New:
            return "new";
        case ArchiveMode::All:
            return "all";
        case ArchiveMode::None:
            return "none";
    }
    return "new";
}

const std::vector<FleetTableKeys>& FleetKeys() {
    static const std::vector<FleetTableKeys> tables = {
        {"poll",
         {"database", "output", "tcp_parallel", "archive", "settings", "lease_seconds",
          "current_every", "archive_every"}},
        {"line", {"name", "port", "baud", "host", "current_every", "archive_every"}},
        {"controller",
         {"name", "line", "host", "port", "address", "phone", "pin", "current_every",
          "archive_every"}},
        {"retention", {"readings", "images", "archive"}},
        {"mqtt",
         {"broker", "user", "password_file", "prefix", "discovery_prefix", "expire_after",
          "manufacturer"}},
        {"web", {"token_file"}},
    };
    return tables;
}

bool IsDatabaseUrl(std::string_view database) {
    return database.substr(0, 13) == "postgresql://" || database.substr(0, 11) == "postgres://";
}

std::string DatabaseShown(std::string_view database) {
    if (!IsDatabaseUrl(database)) return std::string(database);
    std::string url(database);
    // postgresql://USER:PASSWORD@HOST...: the password ends at the last '@' before the path.
    const std::size_t scheme = url.find("://") + 3;
    const std::size_t end = url.find_first_of("/?", scheme);
    const std::size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at != std::string::npos && at > scheme) {
        const std::size_t colon = url.find(':', scheme);
        if (colon != std::string::npos && colon < at) url.replace(colon + 1, at - colon - 1, "***");
    }
    // ...?password=PASSWORD&...
    for (std::size_t p = url.find('?'); p != std::string::npos; p = url.find('&', p + 1)) {
        static constexpr std::string_view kKey = "password=";
        if (url.compare(p + 1, kKey.size(), kKey) != 0) continue;
        const std::size_t from = p + 1 + kKey.size();
        url.replace(from,
                    url.find('&', from) == std::string::npos ? std::string::npos
                                                             : url.find('&', from) - from,
                    "***");
    }
    return url;
}

const FleetLine* Fleet::Line(std::string_view name) const {
    for (const FleetLine& l : lines)
        if (l.name == name) return &l;
    return nullptr;
}

// A controller's place among its line's (a line is always polled whole by one poller), or, over
// TCP, a number made from its name: the same for every poller of the fleet.
std::uint64_t Fleet::PlaceOf(const FleetController& controller) const {
    std::uint64_t place = 0;
    if (controller.OverTcp()) {
        place = 14695981039346656037ull;
        for (const char ch : controller.name)
            place = (place ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
        return place;
    }
    for (const FleetController& c : controllers) {
        if (&c == &controller) break;
        if (c.line == controller.line) ++place;
    }
    return place;
}

ReadSchedule Fleet::ScheduleOf(const FleetController& controller) const {
    ReadSchedule s = schedule;
    if (const FleetLine* l = controller.line.empty() ? nullptr : Line(controller.line)) {
        if (l->currentEvery) s.current = *l->currentEvery;
        if (l->archiveEvery) s.archive = *l->archiveEvery;
    }
    if (controller.currentEvery) s.current = *controller.currentEvery;
    if (controller.archiveEvery) s.archive = *controller.archiveEvery;
    if (s.current.seconds > 0 && s.archive.seconds > s.current.seconds) {
        const auto slots = static_cast<std::uint64_t>(s.archive.seconds / s.current.seconds);
        s.archivePhase = static_cast<std::int64_t>(PlaceOf(controller) % slots) * s.current.seconds;
    }
    return s;
}

bool NameIsUsable(std::string_view name) {
    if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
    for (char ch : name) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F || ch == '/' || ch == '\\') return false;
    }
    return true;
}

std::string QuotedShort(std::string_view text) {
    std::size_t chars = 0, at = 0;
    for (; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;  // continuation
        if (chars++ == kQuotedMax) break;
    }
    if (at >= text.size()) return "'" + std::string(text) + "'";
    return "'" + std::string(text.substr(0, at)) + "...'";
}

std::optional<Fleet> ParseFleet(std::string_view text, const std::string& path,
                                std::string& error) {
    // Editors on Windows like to start a UTF-8 file with a byte-order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (const auto line = LineWithTooManyDots(text)) {
        error = path + ":" + std::to_string(*line) + ": more than " +
                std::to_string(kMaxDotsInLine) +
                " dots outside quotes: keys nested that deep are none of a fleet file's";
        return std::nullopt;
    }
    try {
        if (auto e = AsciiPrecheck(text, path)) {
            error = *e;
            return std::nullopt;
        }
        const toml::table root = toml::parse(text, path);
        return Build(root, path);
    } catch (const toml::parse_error& e) {
        error = path + ":" + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description());
    } catch (const FleetError& e) {
        error = path + ":" + std::to_string(e.line) + ": " + e.message;
    }
    return std::nullopt;
}

std::optional<Fleet> LoadFleet(const std::string& path, std::string& error) {
    std::string text;
    if (!ReadInputFile(path, kFleetFileMax, text, error)) return std::nullopt;
    return ParseFleet(text, path, error);
}

bool ReadInputFile(const std::string& path, std::size_t limit, std::string& text,
                   std::string& error) {
    // Without blocking: a FIFO opened for reading would wait for a writer, deaf to signals.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + ": not a regular file (a directory, FIFO or device is not read)";
        return false;
    }
    const auto tooLarge = [&] {
        ::close(fd);
        error = path + ": larger than " + std::to_string(limit >> 10) + " KiB: not read";
        return false;
    };
    if (static_cast<std::uint64_t>(st.st_size) > limit) return tooLarge();
    // A file may still grow while it is read (or say 0, as files under /proc do): reading
    // stops one byte past the limit.
    text.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            error = path + ": cannot be read: " + std::strerror(e);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > limit) return tooLarge();
    }
    ::close(fd);
    return true;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
    std::string text;
    if (!ReadInputFile(path, kPasswordFileMax, text, error)) return false;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.erase(0, 3);
    password = text.substr(0, text.find('\n'));
    while (!password.empty() &&
           (password.back() == '\r' || password.back() == ' ' || password.back() == '\t'))
        password.pop_back();
    if (password.empty()) {
        error = path + ": the first line holds no password";
        return false;
    }
    return true;
}

bool CheckLineDevices(const Fleet& fleet, std::string& error) {
    IniFile settings;
    if (!fleet.settings.empty()) settings.Load(fleet.settings);
    std::map<std::string, const FleetLine*> devices;
    for (const FleetLine& line : fleet.lines) {
        std::string device = ResolvePortDevice(line.port, &settings);
        // A link (/dev/serial/by-id/..., a udev alias) and the device it names are one device.
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(fs::path(device), ec);
        if (!ec) device = real.string();
        const auto [it, fresh] = devices.emplace(device, &line);
        if (fresh) continue;
        error = fleet.path + ":" + std::to_string(line.sourceLine) + ": [[line]] " +
                Quoted(line.name) + ": key 'port': " + Quoted(line.port) + " is the device " +
                Quoted(device) + ", already the line " + Quoted(it->second->name) + " on line " +
                std::to_string(it->second->sourceLine);
        return false;
    }
    return true;
}

}  // namespace vir05::poll
