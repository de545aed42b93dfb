// vir05poll as a scheduler runs it: exit codes, messages that name file, line and key, the JSON
// results, and a poller killed in the middle of a round.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "poll/console.h"
#include "poll_harness.h"
#include "poll_program.h"
#include "store_cases.h"

namespace vir05::poll::test {
namespace {

struct UsageCase {
    const char* what;
    std::vector<std::string> args;
    const char* fleet;    // written as fleet.toml when not null
    const char* message;  // standard error holds it
};

TEST(Program, UnusableFleetFileDatabaseOrOptionEndsWithExitCode2BeforeAnyPoll) {
    const char* good =
        "[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = 1\naddress = 1\n";
    const std::vector<UsageCase> cases = {
        {"no fleet file", {}, nullptr, "the fleet file is missing"},
        {"unknown option", {"fleet.toml", "--fast"}, good, "unknown option '--fast'"},
        {"bad duration", {"fleet.toml", "--every", "1x"}, good, "--every: '1x' is not a duration"},
        {"bad archive mode",
         {"fleet.toml", "--archive", "some"},
         good,
         "--archive: 'some' is not new, all or none"},
        {"unknown name", {"fleet.toml", "--only", "b"}, good, "has no controller 'b'"},
        {"missing fleet file", {"nofleet.toml"}, nullptr, "nofleet.toml: cannot be read"},
        {"fleet error",
         {"fleet.toml"},
         "[[controller]]\nname = \"a\"\nhost = \"h\"\naddress = 300\n",
         "fleet.toml:4: [[controller]]: key 'address' must lie in 0..255, not 300"},
        {"database in a missing folder",
         {"fleet.toml"},
         "[poll]\ndatabase = \"no/such/dir/x.sqlite\"\n[[controller]]\nname = \"a\"\nhost = "
         "\"127.0.0.1\"\nport = 1\naddress = 1\n",
         "x.sqlite: cannot be opened"},
        {"database not a database",
         {"fleet.toml"},
         "[poll]\ndatabase = \"fleet.toml\"\n[[controller]]\nname = \"a\"\nhost = "
         "\"127.0.0.1\"\nport = 1\naddress = 1\n",
         "fleet.toml: file is not a database"},
        {"JSON file not writable",
         {"fleet.toml", "--json", "no/such/dir/r.json"},
         good,
         "--json: no/such/dir/r.json: its folder no/such/dir cannot be written"},
        {"export option alone",
         {"fleet.toml", "--from", "2026-01-01"},
         good,
         "--from belongs to --export"},
        {"export without its period",
         {"fleet.toml", "--export", "a", "--from", "2026-01-01"},
         good,
         "--export needs --from and --to"},
        {"export with rounds",
         {"fleet.toml", "--export", "a", "--from", "2026-01-01", "--to", "2026-01-02", "--every",
          "1h"},
         good,
         "--export reads the database only: not with --every"},
        {"export's date",
         {"fleet.toml", "--export", "a", "--from", "2026-13-01"},
         good,
         "--from: '2026-13-01' is not a date"},
        {"export's period backwards",
         {"fleet.toml", "--export", "a", "--from", "2026-02-01", "--to", "2026-01-01"},
         good,
         "--from must come before --to"},
        {"export's format",
         {"fleet.toml", "--export", "a", "--format", "xml"},
         good,
         "--format: 'xml' is not csv or json"},
        {"export without a database",
         {"fleet.toml", "--export", "a", "--from", "2026-01-01", "--to", "2026-01-02"},
         good,
         "there is no database to export from"},
        {"schedule key",
         {"fleet.toml"},
         "[poll]\ncurrent_every = \"5 min\"\n",
         "fleet.toml:2: [poll]: key 'current_every' must be a whole number"},
        {"listen on a host name",
         {"fleet.toml", "--listen", "example.org:80"},
         good,
         "--listen: 'example.org:80': 'example.org' is not an IP address"},
        {"listen beyond loopback without a token",
         {"fleet.toml", "--listen", "0.0.0.0:0"},
         good,
         "an address other than loopback needs an access token"},
        {"token file missing",
         {"fleet.toml", "--listen", "127.0.0.1:0"},
         "[web]\ntoken_file = \"web.token\"\n"
         "[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = 1\naddress = 1\n",
         "fleet.toml:1: [web]: key 'token_file':"},
    };
    for (const UsageCase& c : cases) {
        TempDir dir;
        if (c.fleet) std::ofstream(dir / "fleet.toml") << c.fleet;
        const Outcome r = RunPoll(c.args, dir.Path());
        ASSERT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.code, 2) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        // Nothing was polled: no reading was stored (and an export made no database).
        if (fs::exists(dir / "vir05.sqlite")) {
            EXPECT_EQ(std::string(c.what).find("export"), std::string::npos) << c.what;
            EXPECT_EQ(One(dir / "vir05.sqlite", "SELECT count(*) FROM reading"), "0") << c.what;
        }
    }
}

// A FIFO where the poller expects a file of its own (its fleet file, the MQTT password file, the
// JSON report) must not hold it up waiting for a writer or a reader: it is refused at once.
// Under systemd standard error is the journal (JOURNAL_STREAM names it): each message is one
// line that starts with its priority, which journald takes as the message's level; elsewhere
// the line is plain. A server's message of several lines becomes one.
TEST(Program, MessagesAreOneLineEachWithTheirLevelForTheJournal) {
    EXPECT_EQ(MessageLine(Level::Error, "no answer\n\tfrom the server", true),
              "<3>vir05poll: no answer from the server");
    EXPECT_EQ(MessageLine(Level::Notice, "back", false), "vir05poll: back");
    TempDir dir;
    std::ofstream(dir / "fleet.toml")
        << "[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = 1\naddress = 1\n";
    const auto asJournal = [] {
        struct stat st {};
        if (fstat(2, &st) != 0) _exit(126);
        const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        setenv("JOURNAL_STREAM", stream.c_str(), 1);
    };
    const Outcome r = Wait(Start({"fleet.toml", "--only", "b"}, dir.Path(), asJournal), dir.Path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, kExitUnusable);
    EXPECT_EQ(r.err.rfind("<3>vir05poll: --only: ", 0), 0u) << r.err;
    const Outcome plain = RunPoll({"fleet.toml", "--only", "b"}, dir.Path());
    EXPECT_EQ(plain.err.rfind("vir05poll: --only: ", 0), 0u) << plain.err;
    // --version stands alone, like --help.
    const Outcome version = RunPoll({"--version"}, dir.Path());
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("vir05poll ", 0), 0u) << version.out;
    EXPECT_TRUE(version.err.empty()) << version.err;
}

TEST(Program, AFifoForAnInputOrOutputIsRefusedWithoutWaiting) {
    const char* good =
        "[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = 1\naddress = 1\n";
    struct FifoCase {
        const char* what;
        std::vector<std::string> args;
        const char* fleet;  // written as fleet.toml when not null
        const char* fifo;   // made a FIFO in the folder
        const char* message;
    };
    const std::vector<FifoCase> cases = {
        {"fleet file", {"fifo.toml"}, nullptr, "fifo.toml", "fifo.toml: not a regular file"},
        {"JSON report",
         {"fleet.toml", "--json", "r.json"},
         good,
         "r.json",
         "--json: r.json: not a regular file"},
        {"MQTT password file",
         {"fleet.toml"},
         "[mqtt]\nbroker = \"mqtt://127.0.0.1:1\"\nuser = \"u\"\npassword_file = \"pass\"\n"
         "[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = 1\naddress = 1\n",
         "pass",
         "key 'password_file'"},
        {"web token file",
         {"fleet.toml", "--listen", "127.0.0.1:0"},
         "[web]\ntoken_file = \"web.token\"\n"
         "[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = 1\naddress = 1\n",
         "web.token",
         "key 'token_file'"},
    };
    for (const FifoCase& c : cases) {
        TempDir dir;
        if (c.fleet) std::ofstream(dir / "fleet.toml") << c.fleet;
        ASSERT_EQ(mkfifo((dir / c.fifo).c_str(), 0600), 0) << c.what;
        // The limit only ends a run that hangs on the FIFO; the run itself takes no time.
        const Outcome r = Wait(Start(c.args, dir.Path()), dir.Path(), std::chrono::seconds(60));
        ASSERT_TRUE(r.exited) << c.what << ": still waiting on the FIFO";
        EXPECT_EQ(r.code, 2) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }
}

// One GET over a fresh connection; the status code, or -1 when nothing answered.
int HttpStatus(int port, const std::string& path, const std::string& headers = "") {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int status = -1;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + "\r\n";
        char buf[64] = {};
        if (send(s, request.data(), request.size(), MSG_NOSIGNAL) > 0 &&
            recv(s, buf, sizeof buf - 1, MSG_WAITALL) >= 12)
            std::sscanf(buf, "HTTP/1.1 %d", &status);
    }
    close(s);
    return status;
}

// --listen beyond loopback with the fleet file's token: every request carries it; the endpoint
// ends with the poller.
// A database server that takes the connection and never answers (a listening socket that
// accepts nothing: the system completes the connection, nobody speaks): the poller gives up
// by its own bound, and an export waiting on it ends on SIGTERM.
TEST(Program, ADatabaseServerThatNeverAnswersHoldsNoRunForever) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    TempDir dir;
    std::ofstream(dir / "fleet.toml")
        << "[poll]\ndatabase = \"postgresql://vir05@127.0.0.1:" << ntohs(address.sin_port)
        << "/vir05\"\n[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = 1\n"
           "address = 1\n";

    // A round: the database is unusable, exit code 2, without a stop asked for.
    const Outcome round = RunPoll({"fleet.toml"}, dir.Path());
    ASSERT_TRUE(round.exited) << "the connection is given up";
    EXPECT_EQ(round.code, 2) << round.err;
    EXPECT_NE(round.err.find("cannot connect"), std::string::npos) << round.err;

    // An export, stopped while it waits on the server: SIGTERM ends the wait, with no file and
    // never as a success (exit code 4). The round's connection, still queued, is taken away first:
    // the export's is the next one.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    for (int stale; (stale = accept(listener, nullptr, nullptr)) >= 0;)
        close(stale);
    const pid_t pid = Start({"fleet.toml", "--export", "a", "--from", "2026-01-01", "--to",
                             "2026-02-01", "-o", "a.csv"},
                            dir.Path());
    // Its connection arrives once it waits on the server; the limit only ends a hung run.
    const int connection = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int c = -1;
        while ((c = accept(listener, nullptr, nullptr)) < 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return c;
    }();
    EXPECT_GE(connection, 0) << "the export connects to the server";
    kill(pid, SIGTERM);
    const Outcome stopped = Wait(pid, dir.Path(), std::chrono::seconds(60));
    ASSERT_TRUE(stopped.exited) << "it waited on the server past the stop";
    EXPECT_EQ(stopped.code, 4) << stopped.err;
    EXPECT_FALSE(fs::exists(dir / "a.csv"));
    if (connection >= 0) close(connection);
    close(listener);
}

TEST(Program, TheEndpointWantsItsTokenAndEndsWithThePoller) {
    TempDir dir;
    std::ofstream(dir / "fleet.toml")
        << "[web]\ntoken_file = \"web.token\"\n"
           "[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = 1\naddress = 1\n";
    std::ofstream(dir / "web.token") << "0123456789abcdefghij\n";
    const pid_t pid = Start({"fleet.toml", "--every", "1h", "--listen", "0.0.0.0:0"}, dir.Path());
    int port = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (port == 0 && std::chrono::steady_clock::now() < deadline) {
        const std::string err = ReadAll(dir / "stderr.txt");
        const auto at = err.find("listening on http://0.0.0.0:");
        if (at != std::string::npos) port = std::atoi(err.c_str() + at + 28);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(port, 0) << ReadAll(dir / "stderr.txt");
    EXPECT_EQ(HttpStatus(port, "/metrics"), 401);
    EXPECT_EQ(HttpStatus(port, "/metrics", "Authorization: Bearer 0123456789abcdefghij\r\n"), 200);
    EXPECT_EQ(
        HttpStatus(port, "/api/v1/controllers/a", "Cookie: vir05_token=0123456789abcdefghij\r\n"),
        200);
    kill(pid, SIGTERM);
    const Outcome r = Wait(pid, dir.Path(), std::chrono::seconds(120));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(HttpStatus(port, "/metrics"), -1);  // nothing listens any more
    // Nor does a second poller on a port in use start: exit code 2, before any reading.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    const Outcome busy = RunPoll(
        {"fleet.toml", "--listen", "127.0.0.1:" + std::to_string(ntohs(a.sin_port))}, dir.Path());
    close(taken);
    EXPECT_EQ(busy.code, 2) << busy.err;
    EXPECT_NE(busy.err.find("cannot listen on 127.0.0.1:"), std::string::npos) << busy.err;
}

class ProgramFleet : public FleetFixture {};

TEST_F(ProgramFleet, ExitCodeAndJsonTellWhatWasRead) {
    StartFleet(SmallFleet(30));
    // PIN codes in the fleet file are for later writes: never printed, never stored.
    {
        std::ifstream in(fleetPath_);
        std::string text((std::istreambuf_iterator<char>(in)), {}), withPins;
        std::size_t at = 0, found;
        while ((found = text.find("address = ", at)) != std::string::npos) {
            withPins += text.substr(at, found - at) + "pin = \"8642\"\n";
            at = found;
            withPins += text.substr(at, 10);
            at += 10;
        }
        withPins += text.substr(at);
        std::ofstream(fleetPath_) << withPins;
    }
    Outcome ok = RunPoll({fleetPath_, "--json", dir_ / "r.json"}, dir_.Path());
    ASSERT_TRUE(ok.exited);
    EXPECT_EQ(ok.code, 0) << ok.err << ok.out;
    const std::string json = ReadAll(dir_ / "r.json");
    for (const auto& u : sim_->Units()) {
        EXPECT_NE(json.find("{\"name\": \"" + u.name + "\", \"serial\": " +
                            std::to_string(u.serial) + ", \"ok\": true, \"status\": 0"),
                  std::string::npos)
            << json;
        EXPECT_NE(ok.out.find(u.name), std::string::npos) << "the summary table lists it";
    }
    for (const char* key : {"\"seconds\": ", "\"archive_blocks\": 4",
                            "\"line_bytes\": ", "\"records_new\": 60", "\"events_new\": 300"})
        EXPECT_NE(json.find(key), std::string::npos) << key << "\n" << json;

    // One silent controller: exit code 1, and it is in the results with its status and text.
    sim::FaultRule silence;
    silence.kind = sim::FaultKind::Silence;
    sim_->Units()[1].faults->Set(silence);
    Outcome failed = RunPoll({fleetPath_, "--json", "-", "--archive", "none"}, dir_.Path());
    ASSERT_TRUE(failed.exited);
    EXPECT_EQ(failed.code, 1) << failed.err;
    // Standard output holds the JSON alone; the table went to standard error.
    ASSERT_FALSE(failed.out.empty());
    EXPECT_EQ(failed.out.front(), '[') << failed.out;
    EXPECT_EQ(failed.out.find("controller "), std::string::npos) << failed.out;
    EXPECT_NE(failed.err.find(sim_->Units()[1].name), std::string::npos) << failed.err;
    EXPECT_NE(failed.out.find("{\"name\": \"" + sim_->Units()[1].name +
                              "\", \"serial\": null, \"ok\": false, \"status\": 1, \"error\": "
                              "\"Не пришло ни одного байта\""),
              std::string::npos)
        << failed.out;
    for (const std::string& text : {ok.out, ok.err, json, failed.out, failed.err})
        EXPECT_EQ(text.find("8642"), std::string::npos) << text;
    EXPECT_EQ(One(Db(),
                  "SELECT count(*) FROM config_change WHERE old_value || new_value LIKE"
                  " '%8642%'"),
              "0");
    EXPECT_EQ(One(Db(),
                  "SELECT count(*) FROM controller WHERE ifnull(last_error, '') LIKE"
                  " '%8642%'"),
              "0");
}

TEST_F(ProgramFleet, AKilledPollerLeavesADatabaseTheNextRoundCompletes) {
    sim::FleetOptions o;
    o.tcp = 2;
    o.bus = 4;  // the bus takes its controllers one after another: the round lasts a while
    o.archiveRecords = 1500;
    StartFleet(o);
    const pid_t pid = Start({fleetPath_}, dir_.Path());
    // Killed once the first readings are stored and others are under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    bool killed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (One(Db(), "SELECT count(*) FROM reading WHERE ok=1 AND controller LIKE 'ИТП-%'") ==
            "1") {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const Outcome dead = Wait(pid, dir_.Path());
    ASSERT_TRUE(killed) << "the first bus reading never came";
    EXPECT_FALSE(dead.exited);
    EXPECT_EQ(One(Db(), "PRAGMA integrity_check"), "ok");
    const std::string before = One(Db(), "SELECT count(*) FROM reading WHERE ok=1");
    EXPECT_LT(std::stoi(before), 6) << "killed in the middle of the round";

    const Outcome next = RunPoll({fleetPath_}, dir_.Path());
    ASSERT_TRUE(next.exited);
    EXPECT_EQ(next.code, 0) << next.err << next.out;
    EXPECT_EQ(One(Db(), "PRAGMA integrity_check"), "ok");
    for (auto& u : sim_->Units())
        EXPECT_TRUE(SameRecords(StoredRecords(Db(), u.serial), ExpectedRecords(u))) << u.name;
    // Every reading that was stored is whole: one row of current values at least per good one.
    EXPECT_EQ(One(Db(),
                  "SELECT count(*) FROM reading WHERE ok=1 AND id NOT IN"
                  " (SELECT reading FROM circuit_value)"),
              "0");
}

TEST_F(ProgramFleet, RoundsOnAScheduleEndCleanlyOnSigterm) {
    sim::FleetOptions o;
    o.tcp = 2;
    o.archiveRecords = 10;
    StartFleet(o);
    const pid_t pid = Start({fleetPath_, "--every", "1s", "--archive", "none"}, dir_.Path());
    // Three rounds at least; the limit only ends a hung run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline &&
           std::stoi(One(Db(), "SELECT count(*) FROM reading WHERE ok=1")) < 6)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    const Outcome r = Wait(pid, dir_.Path());
    ASSERT_TRUE(r.exited) << "SIGTERM ends the program";
    // In a round it lets the readings in progress finish and leaves the rest; between rounds it
    // starts no other. Either way the run was stopped, which is neither a success nor a failure
    // of the controllers: exit code 4, not 0 or 1.
    EXPECT_EQ(r.code, kExitStopped) << r.err << r.out;
    EXPECT_EQ(One(Db(), "PRAGMA integrity_check"), "ok");
    // Each round reads each controller once: no round overlaps another, no reading is lost.
    const auto perController =
        Rows(Db(), "SELECT count(*), count(DISTINCT started) FROM reading GROUP BY controller");
    ASSERT_EQ(perController.size(), 2u);
    for (const std::string& row : perController) {
        const auto bar = row.find('|');
        EXPECT_GE(std::stoi(row.substr(0, bar)), 3) << row;
        EXPECT_EQ(row.substr(0, bar), row.substr(bar + 1)) << "two readings in one second";
    }
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM reading WHERE ok=0"), "0");
    // A summary table per round on standard output.
    std::size_t tables = 0;
    for (std::size_t at = 0; (at = r.out.find(" read, ", at)) != std::string::npos; ++at)
        ++tables;
    EXPECT_GE(tables, 3u) << r.out;
}

// [retention] at the end of a round: what is older than asked goes, each controller's last
// reading stays, and records outlive their readings as long as the archive is kept.
TEST_F(ProgramFleet, RetentionRemovesWhatIsOldAtTheEndOfARound) {
    StartFleet(SmallFleet(30));
    ASSERT_EQ(RunPoll({fleetPath_}, dir_.Path()).code, 0);
    // That round as if ten days ago, and the records of circuit 2 as if from 2000.
    for (const char* sql :
         {"UPDATE reading SET started = strftime('%Y-%m-%dT%H:%M:%SZ', started, '-10 days')",
          "UPDATE round SET started = strftime('%Y-%m-%dT%H:%M:%SZ', started, '-10 days')",
          "UPDATE archive_record SET time_utc = '2000-01-01T00:00:00Z' WHERE circuit = 2"}) {
        sqlite3* h = nullptr;
        sqlite3_open(Db().c_str(), &h);
        ASSERT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(h);
    }
    const std::string records = One(Db(), "SELECT count(*) FROM archive_record");
    const std::string old = One(Db(),
                                "SELECT count(*) FROM archive_record WHERE time_utc <"
                                " '2001-01-01'");
    ASSERT_NE(old, "0");
    {
        std::ofstream out(fleetPath_, std::ios::app);
        out << "\n[retention]\nreadings = \"7d\"\nimages = \"1d\"\narchive = \"365d\"\n";
    }
    const Outcome r = RunPoll({fleetPath_, "--archive", "none"}, dir_.Path());
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM reading"), "3");  // this round's
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM round"), "1");
    EXPECT_EQ(One(Db(),
                  "SELECT count(*) FROM circuit_value WHERE reading NOT IN"
                  " (SELECT id FROM reading)"),
              "0");
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM archive_record"),
              std::to_string(std::stoi(records) - std::stoi(old)));
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM archive_record WHERE reading IS NOT NULL"), "0");
    test::ExpectNoDanglingReference([&](const std::string& sql) { return One(Db(), sql); });
    EXPECT_EQ(One(Db(), "PRAGMA integrity_check"), "ok");
}

// --export: one controller's archive as CSV or JSON, written whole or not at all, never over
// the poller's own files.
TEST_F(ProgramFleet, ExportWritesOneControllersArchive) {
    StartFleet(SmallFleet(30));
    ASSERT_EQ(RunPoll({fleetPath_}, dir_.Path()).code, 0);
    const std::string name = sim_->Units()[2].name;
    const std::vector<std::string> period = {fleetPath_,   "--export", name,        "--from",
                                             "2000-01-01", "--to",     "2099-12-31"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = period;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    Outcome r = RunPoll(with({"-o", dir_ / "a.csv", "--events"}), dir_.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string csv = ReadAll(dir_ / "a.csv");
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBFkind,time_utc,time_controller,circuit,", 0), 0u) << csv;
    std::size_t records = 0, events = 0;
    for (std::size_t at = 0; (at = csv.find("\r\nrecord,", at)) != std::string::npos; ++at)
        ++records;
    for (std::size_t at = 0; (at = csv.find("\r\nevent,", at)) != std::string::npos; ++at)
        ++events;
    EXPECT_EQ(std::to_string(records),
              One(Db(), "SELECT count(*) FROM archive WHERE controller = '" + name + "'"));
    EXPECT_EQ(std::to_string(events),
              One(Db(), "SELECT count(*) FROM event WHERE controller = '" + name + "'"));
    // JSON on standard output.
    r = RunPoll(with({"--format", "json"}), dir_.Path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"controller\": \"" + name + "\", \"serial\": ", 0), 0u) << r.out;
    // Never over the poller's own files, nor into a FIFO (refused without waiting), nor
    // halfway: a file that cannot be written leaves the one before.
    const std::string fleetText = ReadAll(fleetPath_);
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (const std::string& target :
         {fleetPath_, Db(), Db() + "-wal", dir_ / "fifo", dir_ / "no/such/dir/a.csv"}) {
        const Outcome refused =
            Wait(Start(with({"-o", target}), dir_.Path()), dir_.Path(), std::chrono::seconds(60));
        ASSERT_TRUE(refused.exited) << target;
        EXPECT_EQ(refused.code, 2) << target << "\n" << refused.err;
    }
    EXPECT_EQ(ReadAll(fleetPath_), fleetText);
    EXPECT_EQ(One(Db(), "PRAGMA integrity_check"), "ok");
    r = RunPoll({fleetPath_, "--export", "nobody", "--from", "2000-01-01", "--to", "2001-01-01"},
                dir_.Path());
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("the database has no controller 'nobody'"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vir05::poll::test
