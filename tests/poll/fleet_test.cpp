// The fleet file: what a good one gives, and that every mistake is found before anything is
// polled, named by file, line and key.
#include <gtest/gtest.h>

#include <string>

#include "poll/fleet.h"

namespace vir05::poll {
namespace {

constexpr const char* kGood = R"(
[poll]
database = "fleet.sqlite"
output = "out"
tcp_parallel = 8
archive = "all"

[[line]]
name = "bus1"
port = "COM3"
baud = 9600

[[line]]
name = "modem"
port = "/dev/ttyUSB1"

[[controller]]
name = "ЦТП-12"
line = "bus1"
address = 3
phone = ""
pin = "1234"

[[controller]]
name = "ЦТП-13"
line = "modem"
address = 1
phone = "5551234"

[[controller]]
name = "ЦТП-40"
host = "127.0.0.1"
port = 10002
address = 1

[[controller]]
name = "ЦТП-41"
host = "gw.example"
address = 0
)";

TEST(FleetFile, GoodFileGivesEveryValueWithPathsBesideTheFile) {
    std::string error;
    const auto fleet = ParseFleet(kGood, "/etc/vir05/fleet.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_EQ(fleet->database, "/etc/vir05/fleet.sqlite");
    EXPECT_EQ(fleet->output, "/etc/vir05/out");
    EXPECT_EQ(fleet->settings, "/etc/vir05/vir05.ini");
    EXPECT_EQ(fleet->tcpParallel, 8);
    EXPECT_EQ(fleet->archive, ArchiveMode::All);
    ASSERT_EQ(fleet->lines.size(), 2u);
    EXPECT_EQ(fleet->lines[0].port, "COM3");
    EXPECT_EQ(fleet->lines[1].baud, 9600u);  // the default
    ASSERT_EQ(fleet->controllers.size(), 4u);
    const FleetController& bus = fleet->controllers[0];
    EXPECT_EQ(bus.name, "ЦТП-12");
    EXPECT_FALSE(bus.OverTcp());
    EXPECT_EQ(bus.address, 3);
    EXPECT_EQ(bus.pin, "1234");
    EXPECT_EQ(fleet->controllers[1].phone, "5551234");
    EXPECT_TRUE(fleet->controllers[2].OverTcp());
    EXPECT_EQ(fleet->controllers[2].tcpPort, 10002);
    EXPECT_EQ(fleet->controllers[3].tcpPort, 10001);  // the default
    EXPECT_EQ(fleet->controllers[3].address, 0);
}

TEST(FleetFile, DefaultsWithoutAPollTable) {
    std::string error;
    const auto fleet = ParseFleet("[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 1\n",
                                  "dir/f.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_EQ(fleet->database, "dir/vir05.sqlite");
    EXPECT_EQ(fleet->output, "");
    EXPECT_EQ(fleet->tcpParallel, 16);
    EXPECT_EQ(fleet->archive, ArchiveMode::New);
}

TEST(FleetFile, IntervalsOfTheFleetTheLineAndTheController) {
    std::string error;
    const auto fleet = ParseFleet(R"(
[poll]
current_every = "5m"
archive_every = "6h"

[[line]]
name = "bus1"
port = "COM3"
archive_every = "1d"

[[controller]]
name = "on the bus"
line = "bus1"
address = 1

[[controller]]
name = "watched closely"
line = "bus1"
address = 2
current_every = "1m"

[[controller]]
name = "no archive"
host = "h"
address = 1
archive_every = "never"

[[controller]]
name = "every round"
host = "h"
address = 2
current_every = "always"
archive_every = "always"
)",
                                  "f.toml", error);
    ASSERT_TRUE(fleet) << error;
    struct Expected {
        const char* name;
        Every current, archive;
        std::int64_t phase;  // the fleet's second controller begins its archive slots later
    };
    const Expected expected[] = {
        {"on the bus", Every{300}, Every{86400}, 0},
        {"watched closely", Every{60}, Every{86400}, 60},
        {"no archive", Every{300}, Every{Every::kNever}, 0},
        {"every round", Every{}, Every{}, 0},
    };
    ASSERT_EQ(fleet->controllers.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const ReadSchedule s = fleet->ScheduleOf(fleet->controllers[i]);
        EXPECT_EQ(s.current, expected[i].current);
        EXPECT_EQ(s.archive, expected[i].archive);
        EXPECT_EQ(s.archivePhase, expected[i].phase);
    }
}

TEST(FleetFile, RetentionKeysAndTheirDefaults) {
    std::string error;
    const std::string controller = "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 1\n";
    auto fleet = ParseFleet(
        "[retention]\nreadings = \"90d\"\nimages = \"36h\"\narchive = \"forever\"\n" + controller,
        "f.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_EQ(fleet->retention.readings.seconds, 90 * 86400);
    EXPECT_EQ(fleet->retention.images.seconds, 36 * 3600);
    EXPECT_FALSE(fleet->retention.archive.seconds);
    EXPECT_FALSE(fleet->retention.KeepsEverything());
    // Without the table, or without a key, everything is kept, and every controller is read in
    // every round with its archive.
    fleet = ParseFleet("[retention]\nimages = \"30d\"\n" + controller, "f.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_FALSE(fleet->retention.readings.seconds);
    EXPECT_FALSE(fleet->retention.archive.seconds);
    fleet = ParseFleet(controller, "f.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_TRUE(fleet->retention.KeepsEverything());
    EXPECT_TRUE(fleet->schedule.current.Always());
    EXPECT_TRUE(fleet->schedule.archive.Always());
}

struct BadCase {
    const char* what;
    const char* text;
    const char* expected;  // the whole message must hold this
};

class FleetErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(FleetErrors, AreNamedByFileLineAndKey) {
    std::string error;
    const auto fleet = ParseFleet(GetParam().text, "f.toml", error);
    EXPECT_FALSE(fleet);
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
}

// Line numbers count from the first line of each text.
INSTANTIATE_TEST_SUITE_P(
    Cases, FleetErrors,
    ::testing::Values(
        BadCase{"unknown key", "[poll]\ndatabse = \"x\"\n",
                "f.toml:2: [poll]: key 'databse' is unknown"},
        BadCase{"unknown controller key",
                "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 1\nadress = 2\n",
                "f.toml:5: [[controller]]: key 'adress' is unknown"},
        BadCase{"unknown table", "[pol]\ndatabase = \"x\"\n", "f.toml:1: table 'pol' is unknown"},
        BadCase{"duplicate names",
                "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 1\n"
                "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 2\n",
                "f.toml:5: [[controller]] 'a': the name is given to two controllers"},
        BadCase{"missing line", "[[controller]]\nname = \"a\"\nline = \"bus9\"\naddress = 1\n",
                "f.toml:3: [[controller]] 'a': key 'line': no [[line]] is named 'bus9'"},
        BadCase{"address too big", "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 256\n",
                "f.toml:4: [[controller]]: key 'address' must lie in 0..255, not 256"},
        BadCase{"address negative", "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = -1\n",
                "key 'address' must lie in 0..255, not -1"},
        BadCase{"address missing", "[[controller]]\nname = \"a\"\nhost = \"h\"\n",
                "f.toml:1: [[controller]]: key 'address' is missing"},
        BadCase{"address a text", "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = \"3\"\n",
                "f.toml:4: [[controller]]: key 'address' must be a whole number"},
        BadCase{"line and host",
                "[[line]]\nname = \"b\"\nport = \"COM1\"\n"
                "[[controller]]\nname = \"a\"\nline = \"b\"\nhost = \"h\"\naddress = 1\n",
                "f.toml:4: [[controller]] 'a': give either key 'line' or key 'host'"},
        BadCase{"neither line nor host", "[[controller]]\nname = \"a\"\naddress = 1\n",
                "give either key 'line' or key 'host'"},
        BadCase{
            "one port, two lines",
            "[[line]]\nname = \"b\"\nport = \"COM1\"\n[[line]]\nname = \"c\"\nport = \"COM1\"\n",
            "f.toml:4: [[line]] 'c': port 'COM1' is already the line on line 1"},
        BadCase{
            "two lines of one name",
            "[[line]]\nname = \"b\"\nport = \"COM1\"\n[[line]]\nname = \"b\"\nport = \"COM2\"\n",
            "the name is given to two lines"},
        BadCase{"one address twice on a bus",
                "[[line]]\nname = \"b\"\nport = \"COM1\"\n"
                "[[controller]]\nname = \"x\"\nline = \"b\"\naddress = 4\n"
                "[[controller]]\nname = \"y\"\nline = \"b\"\naddress = 4\n",
                "f.toml:8: [[controller]] 'y': it answers on the same line and address as 'x'"},
        BadCase{"archive mode", "[poll]\narchive = \"some\"\n",
                "f.toml:2: [poll]: key 'archive' must be new, all or none, not 'some'"},
        BadCase{"tcp_parallel zero", "[poll]\ntcp_parallel = 0\n",
                "key 'tcp_parallel' must lie in 1..1024, not 0"},
        BadCase{"port on a bus controller",
                "[[line]]\nname = \"b\"\nport = \"COM1\"\n"
                "[[controller]]\nname = \"x\"\nline = \"b\"\nport = 5\naddress = 4\n",
                "f.toml:7: [[controller]] 'x': key 'port' belongs to a TCP controller"},
        BadCase{"phone over TCP",
                "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 1\nphone = \"1\"\n",
                "key 'phone' needs a serial line"},
        BadCase{"pin not four digits",
                "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 1\npin = \"12a4\"\n",
                "f.toml:5: [[controller]] 'a': key 'pin' must be four digits"},
        BadCase{"name with a slash", "[[controller]]\nname = \"a/b\"\nhost = \"h\"\naddress = 1\n",
                "key 'name' is not a usable folder name"},
        BadCase{"TCP port zero",
                "[[controller]]\nname = \"a\"\nhost = \"h\"\nport = 0\naddress = 1\n",
                "key 'port' must lie in 1..65535, not 0"},
        BadCase{"controller as a table", "[controller]\nname = \"a\"\n",
                "f.toml:1: 'controller' must be written as [[controller]] tables"},
        BadCase{"Cyrillic bare key", "# Парк\n[poll]\nимя = 1\n",
                "f.toml:3: a character outside quotes that is not ASCII"},
        BadCase{"a stray character after a text", "[poll]\ndatabase = \"x\"\xc2\xa1\n",
                "f.toml:2: a character outside quotes"},
        BadCase{"after a multi-line text", "[poll]\ndatabase = \"\"\"a\nб\"\"\"\nБ = 1\n",
                "f.toml:4: a character outside quotes"},
        BadCase{"no controllers", "[poll]\ntcp_parallel = 2\n",
                "f.toml:1: no [[controller]] is given: the fleet has nothing to poll"},
        BadCase{"only lines", "[[line]]\nname = \"b\"\nport = \"COM1\"\n",
                "f.toml:1: no [[controller]] is given"},
        BadCase{"a database in memory", "[poll]\ndatabase = \":memory:\"\n",
                "f.toml:2: [poll]: key 'database': ':memory:' keeps nothing; name a file"},
        BadCase{"a database URI", "[poll]\n\ndatabase = \"file:x.sqlite?mode=memory\"\n",
                "f.toml:3: [poll]: key 'database': 'file:x.sqlite?mode=memory' is a URI"},
        BadCase{"current values never read", "[poll]\ncurrent_every = \"never\"\n",
                "f.toml:2: [poll]: key 'current_every' must be a whole number of s, m, h or d "
                "(such as \"5m\") or \"always\", at most 31d, not 'never'"},
        BadCase{"interval without a unit", "[poll]\narchive_every = \"360\"\n",
                "f.toml:2: [poll]: key 'archive_every' must be a whole number of s, m, h or d "
                "(such as \"6h\"), \"always\" or \"never\", at most 366d, not '360'"},
        BadCase{"interval as a number", "[poll]\ncurrent_every = 300\n",
                "f.toml:2: [poll]: key 'current_every' must be a text"},
        BadCase{"interval zero", "[poll]\ncurrent_every = \"0m\"\n", "not '0m'"},
        BadCase{"interval of a line",
                "[[line]]\nname = \"b\"\nport = \"COM1\"\ncurrent_every = \"1.5m\"\n",
                "f.toml:4: [[line]] 'b': key 'current_every' must be a whole number"},
        BadCase{"interval of a controller",
                "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 1\narchive_every = \"2w\"\n",
                "f.toml:5: [[controller]] 'a': key 'archive_every' must be a whole number"},
        BadCase{"retention below an hour", "[retention]\nreadings = \"30m\"\n",
                "f.toml:2: [retention]: key 'readings' must be a whole number of h or d (at least "
                "1h, such as \"90d\") or \"forever\", not '30m'"},
        BadCase{"retention never", "[retention]\nimages = \"never\"\n",
                "f.toml:2: [retention]: key 'images' must be"},
        BadCase{"retention unknown key", "[retention]\nrecords = \"90d\"\n",
                "f.toml:2: [retention]: key 'records' is unknown"},
        BadCase{"retention as a value", "retention = \"90d\"\n",
                "f.toml:1: 'retention' must be a [retention] table"},
        BadCase{"unknown web key", "[web]\ntoken = \"t\"\n",
                "f.toml:2: [web]: key 'token' is unknown"},
        BadCase{"empty token file", "[web]\ntoken_file = \"\"\n",
                "f.toml:2: [web]: key 'token_file' is empty"},
        BadCase{"web not a table", "web = 1\n", "f.toml:1: 'web' must be a [web] table"},
        BadCase{"expire_after negative", "[mqtt]\nbroker = \"mqtt://h\"\nexpire_after = -1\n",
                "f.toml:3: [mqtt]: key 'expire_after' must lie in 0..31622400, not -1"},
        BadCase{"syntax", "[poll]\ndatabase = \n", "f.toml:2: "},
        BadCase{"duplicate key", "[poll]\ndatabase = \"a\"\ndatabase = \"b\"\n", "f.toml:3: "}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(FleetFile, TheWebTokenFileAndTheExpiryOfValues) {
    const std::string controller = "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 1\n";
    std::string error;
    auto fleet = ParseFleet(
        "[web]\ntoken_file = \"keys/web.token\"\n"
        "[mqtt]\nbroker = \"mqtt://h\"\nexpire_after = 0\n" +
            controller,
        "/etc/vir05/fleet.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_EQ(fleet->web.tokenFile, "/etc/vir05/keys/web.token");
    EXPECT_EQ(fleet->mqtt.expireAfter, 0);
    fleet = ParseFleet("[mqtt]\nbroker = \"mqtt://h\"\n" + controller, "f.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_TRUE(fleet->web.tokenFile.empty());
    EXPECT_FALSE(fleet->mqtt.expireAfter);
}

TEST(FleetFile, TextsAndCommentsMayHoldAnyLetters) {
    std::string error;
    const auto fleet = ParseFleet(
        "# Парк котельных ‘Север’\n[poll]  # общие\ndatabase = 'база \"№1\".sqlite'\n"
        "output = \"\"\"вывод\"\"\"\n[[controller]]\nname = \"ЦТП-\\u0031\" # первый\n"
        "host = \"h\"\naddress = 1\n",
        "f.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_EQ(fleet->database, "база \"№1\".sqlite");
    EXPECT_EQ(fleet->output, "вывод");
    EXPECT_EQ(fleet->controllers[0].name, "ЦТП-1");
}

// Dots in texts and comments are no keys: only those outside quotes count against the limit on a
// line (a header of thousands of dotted keys overflowed the TOML library's stack).
TEST(FleetFile, DotsCountOutsideQuotesAndCommentsOnly) {
    const std::string dots(200, '.');
    std::string error;
    const auto fleet = ParseFleet("[poll]\ndatabase = \"\\\"" + dots + "x\"  # " + dots +
                                      "\noutput = '" + dots + "'\nsettings = \"\"\"\n" + dots +
                                      "\"\"\"\n[[controller]]\nname = \"a\"\n"
                                      "host = \"h\"\naddress = 1\n",
                                  "f.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_EQ(fleet->output, dots);
    std::string deep = "[";
    for (int i = 0; i < 65; ++i)
        deep += "a.";
    EXPECT_FALSE(ParseFleet("[poll]\n" + deep + "b]\n", "f.toml", error));
    EXPECT_NE(error.find("f.toml:2: more than 64 dots outside quotes"), std::string::npos) << error;
}

TEST(FleetFile, AByteOrderMarkIsSkipped) {
    std::string error;
    const auto fleet = ParseFleet(
        "\xEF\xBB\xBF[[controller]]\nname = \"ЦТП\"\nhost = \"h\"\naddress = 1\n", "f.toml", error);
    ASSERT_TRUE(fleet) << error;
    EXPECT_EQ(fleet->controllers.at(0).name, "ЦТП");
    // Only at the start: elsewhere it is a character outside quotes.
    EXPECT_FALSE(ParseFleet("[[controller]]\n\xEF\xBB\xBFname = \"a\"\nhost = \"h\"\naddress = 1\n",
                            "f.toml", error));
    EXPECT_NE(error.find("f.toml:2: a character outside quotes"), std::string::npos) << error;
}

// /etc holds configuration: a fleet file there keeps its default database in the state
// directory, which the units may write. A database named in the file stays where it says.
TEST(FleetFile, TheDefaultDatabaseOfAFleetUnderEtcIsInTheStateDirectory) {
    const std::string controller = "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 1\n";
    struct Case {
        const char* path;
        std::string text;
        const char* database;
    };
    const Case cases[] = {
        {"/etc/vir05/fleet.toml", controller, "/var/lib/vir05/vir05.sqlite"},
        {"/etc/fleet.toml", controller, "/var/lib/vir05/vir05.sqlite"},
        {"/etc/vir05/../vir05/fleet.toml", controller, "/var/lib/vir05/vir05.sqlite"},
        {"/srv/etc/fleet.toml", controller, "/srv/etc/vir05.sqlite"},
        {"/etcetera/fleet.toml", controller, "/etcetera/vir05.sqlite"},
        {"/etc/vir05/fleet.toml", "[poll]\ndatabase = \"f.sqlite\"\n" + controller,
         "/etc/vir05/f.sqlite"},
        {"/etc/vir05/fleet.toml", "[poll]\ndatabase = \"/srv/f.sqlite\"\n" + controller,
         "/srv/f.sqlite"},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto fleet = ParseFleet(c.text, c.path, error);
        ASSERT_TRUE(fleet) << c.path << ": " << error;
        EXPECT_EQ(fleet->database, c.database) << c.path << "\n" << c.text;
    }
}

// A message quotes a text of the file cut short, whatever its length.
TEST(FleetFile, LongTextsAreCutInMessages) {
    const std::string longName(100000, 'x'), cyrillic = std::string(300, 'a') + "я";
    std::string error;
    EXPECT_FALSE(
        ParseFleet("[[controller]]\nname = \"" + longName + "\"\nhost = \"h\"\naddress = 1\n",
                   "f.toml", error));
    EXPECT_NE(error.find("f.toml:1: [[controller]] '" + std::string(kQuotedMax, 'x') + "...'"),
              std::string::npos)
        << error.substr(0, 300);
    EXPECT_LT(error.size(), 300u);
    EXPECT_EQ(QuotedShort("ЦТП-12"), "'ЦТП-12'");
    const std::string cut = QuotedShort(std::string(kQuotedMax - 1, 'a') + "яяя");
    EXPECT_EQ(cut, "'" + std::string(kQuotedMax - 1, 'a') + "я...'") << "whole characters";
    EXPECT_EQ(QuotedShort(std::string(kQuotedMax, 'a')), "'" + std::string(kQuotedMax, 'a') + "'");
}

TEST(FleetFile, LoadNamesAMissingFile) {
    std::string error;
    EXPECT_FALSE(LoadFleet("/nonexistent/fleet.toml", error));
    EXPECT_EQ(error, "/nonexistent/fleet.toml: cannot be read: No such file or directory");
}

}  // namespace
}  // namespace vir05::poll
