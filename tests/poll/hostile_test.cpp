// vir05poll against hostile files and surroundings, through the built program: FIFOs, devices,
// directories and links where its files should be, files too large, special database names,
// one serial device on two lines, a read-only folder. Every refusal ends with exit code 2,
// within the bound of the test, before any controller is reached, with a short message that
// names the file.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "poll/options.h"
#include "poll_harness.h"
#include "poll_program.h"

namespace vir05::poll::test {
namespace {

// Where a case runs: a folder of its own and a controller that counts who calls it (no case
// may reach it: every refusal comes before the first controller is read).
struct Scene {
    TempDir dir;
    SilentServer controller;
    std::vector<std::string> mounted;
    std::function<void()> inChild;  // runs in the program's process before it starts

    ~Scene() {
        for (const std::string& m : mounted)
            Mounts::Get().Unmount(m);
    }

    std::string Path(const std::string& name) const { return dir / name; }
    std::string Controller() const {
        return "[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = " +
               std::to_string(controller.Port()) + "\naddress = 1\n";
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // The fleet file: `head` (tables before the controller) and the controller.
    void Fleet(const std::string& head = "") const { Write("fleet.toml", head + Controller()); }
    void Fifo(const std::string& name) const { ASSERT_EQ(mkfifo(Path(name).c_str(), 0644), 0); }
    void Link(const std::string& target, const std::string& name) const {
        ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0);
    }
    void Folder(const std::string& name) const { fs::create_directories(Path(name)); }
    // A database with its tables, as a poller leaves it.
    void Database(const std::string& name = "vir05.sqlite") const {
        SqliteStore store(Path(name));
        std::string error;
        ASSERT_TRUE(store.Open(error)) << error;
    }
    // Every regular file under the folder but the program's own output, with its contents.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
            const std::string name = e.path().filename().string();
            if (e.is_symlink() || !e.is_regular_file() || name == "stdout.txt" ||
                name == "stderr.txt")
                continue;
            files[e.path().string()] = ReadAll(e.path().string());
        }
        return files;
    }
    void Sized(const std::string& name, std::uintmax_t bytes) const {
        std::ofstream(Path(name)) << "";
        fs::resize_file(Path(name), bytes);
    }
    // The folder becomes read-only to the program: a read-only bind mount where the test may
    // mount; else its mode, and as root (who writes anywhere) the program runs as nobody.
    void ReadOnly(const std::string& name) {
        if (Mounts::Get().Usable() && Mounts::Get().ReadOnly(Path(name))) {
            mounted.push_back(Path(name));
            return;
        }
        ASSERT_EQ(chmod(Path(name).c_str(), 0555), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
            inChild = [] {
                if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(126);
            };
        }
    }
};

struct Refusal {
    const char* what;
    std::function<void(Scene&)> setup;
    std::vector<std::string> args;
    const char* message;  // standard error holds it
};

std::string MqttHead(const std::string& passwordFile) {
    return "[mqtt]\nbroker = \"mqtt://127.0.0.1:1\"\nuser = \"u\"\npassword_file = \"" +
           passwordFile + "\"\n";
}

const std::string kLongName(100000, 'n');

std::vector<Refusal> Refusals() {
    return {
        {"fleet file /dev/zero", [](Scene&) {}, {"/dev/zero"}, "/dev/zero: not a regular file"},
        {"fleet file /dev/null", [](Scene&) {}, {"/dev/null"}, "/dev/null: not a regular file"},
        {"fleet file the working folder", [](Scene&) {}, {"."}, ".: not a regular file"},
        {"fleet file a folder",
         [](Scene& s) { s.Folder("fleet.toml"); },
         {"fleet.toml"},
         "fleet.toml: not a regular file"},
        {"fleet file a link to /dev/zero",
         [](Scene& s) { s.Link("/dev/zero", "fleet.toml"); },
         {"fleet.toml"},
         "fleet.toml: not a regular file"},
        {"fleet file larger than 16 MiB",
         [](Scene& s) { s.Sized("fleet.toml", 17u << 20); },
         {"fleet.toml"},
         "fleet.toml: larger than 16384 KiB"},
        {"fleet file empty",
         [](Scene& s) { s.Write("fleet.toml", ""); },
         {"fleet.toml"},
         "fleet.toml:1: no [[controller]] is given"},
        {"fleet without controllers",
         [](Scene& s) { s.Write("fleet.toml", "[poll]\n"); },
         {"fleet.toml"},
         "no [[controller]] is given: the fleet has nothing to poll"},
        {"a controller name of 100 kB",
         [](Scene& s) {
             s.Write("fleet.toml",
                     "[[controller]]\nname = \"" + kLongName + "\"\nhost = \"h\"\naddress = 1\n");
         },
         {"fleet.toml"},
         "fleet.toml:1: [[controller]] 'nnnnnnnnnn"},
        // The TOML library takes such a header apart recursively: it overflowed the stack.
        {"a table header 100,000 keys deep",
         [](Scene& s) {
             std::string header = "[";
             for (int i = 0; i < 100000; ++i)
                 header += "a.";
             s.Write("fleet.toml", header + "b]\n" + s.Controller());
         },
         {"fleet.toml"},
         "fleet.toml:1: more than 64 dots outside quotes"},
        {"an address of 100 kB after --listen",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--listen", kLongName},
         "--listen: 'nnnnnnnnnn"},
        // A lease's holder is HOST/PID/TOKEN: a '/' in the name would make another host of it.
        {"a host name with a slash",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--host", "north/2"},
         "--host: 'north/2' is no host name"},
        {"a name of 100 kB after --only",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--only", kLongName},
         "has no controller 'nnnnnnnnnn"},
        {"database in memory",
         [](Scene& s) { s.Fleet("[poll]\ndatabase = \":memory:\"\n"); },
         {"fleet.toml"},
         "fleet.toml:2: [poll]: key 'database': ':memory:' keeps nothing"},
        {"database as a URI",
         [](Scene& s) { s.Fleet("[poll]\ndatabase = \"file:x.sqlite?mode=memory\"\n"); },
         {"fleet.toml"},
         "fleet.toml:2: [poll]: key 'database': 'file:x.sqlite?mode=memory'"},
        {"database a FIFO",
         [](Scene& s) {
             s.Fleet();
             s.Fifo("vir05.sqlite");
         },
         {"fleet.toml"},
         "vir05.sqlite: not a regular file"},
        {"database a folder",
         [](Scene& s) {
             s.Fleet();
             s.Folder("vir05.sqlite");
         },
         {"fleet.toml"},
         "vir05.sqlite: not a regular file"},
        {"database's write-ahead log a FIFO",
         [](Scene& s) {
             s.Fleet();
             s.Fifo("vir05.sqlite-wal");
         },
         {"fleet.toml"},
         "vir05.sqlite-wal: not a regular file"},
        {"database a link to /dev/zero",
         [](Scene& s) {
             s.Fleet();
             s.Link("/dev/zero", "vir05.sqlite");
         },
         {"fleet.toml"},
         "vir05.sqlite: not a regular file"},
        {"database in a read-only folder",
         [](Scene& s) {
             s.Fleet("[poll]\ndatabase = \"ro/x.sqlite\"\n");
             s.Folder("ro");
             s.ReadOnly("ro");
         },
         {"fleet.toml"},
         "ro/x.sqlite: cannot be opened: unable to open database file (the folder"},
        {"a good database on a read-only file system",
         [](Scene& s) {
             s.Fleet("[poll]\ndatabase = \"ro/x.sqlite\"\n");
             s.Folder("ro");
             SqliteStore store(s.Path("ro/x.sqlite"));
             std::string error;
             ASSERT_TRUE(store.Open(error)) << error;
             s.ReadOnly("ro");
         },
         {"fleet.toml"},
         "ro/x.sqlite: cannot be written"},
        {"password file /dev/zero",
         [](Scene& s) { s.Fleet(MqttHead("/dev/zero")); },
         {"fleet.toml"},
         "key 'password_file': /dev/zero: not a regular file"},
        {"password file a folder",
         [](Scene& s) {
             s.Fleet(MqttHead("pass"));
             s.Folder("pass");
         },
         {"fleet.toml"},
         "pass: not a regular file"},
        {"password file larger than 4 KiB",
         [](Scene& s) {
             s.Fleet(MqttHead("pass"));
             s.Write("pass", std::string(5000, 'p'));
         },
         {"fleet.toml"},
         "pass: larger than 4 KiB"},
        {"password file empty",
         [](Scene& s) {
             s.Fleet(MqttHead("pass"));
             s.Write("pass", "\n");
         },
         {"fleet.toml"},
         "pass: the first line holds no password"},
        {"COM1 and /dev/ttyS0 on two lines",
         [](Scene& s) {
             s.Fleet(
                 "[[line]]\nname = \"a\"\nport = \"COM1\"\n"
                 "[[line]]\nname = \"b\"\nport = \"/dev/ttyS0\"\n");
         },
         {"fleet.toml"},
         "fleet.toml:4: [[line]] 'b': key 'port': '/dev/ttyS0' is the device '/dev/ttyS0', "
         "already the line 'a' on line 1"},
        {"a COMn mapped by the settings and its device",
         [](Scene& s) {
             s.Write("vir05.ini", "[Setting]\r\nCOM3=/dev/ttyUSB7\r\n");
             s.Fleet(
                 "[[line]]\nname = \"a\"\nport = \"/dev/ttyUSB7\"\n"
                 "[[line]]\nname = \"b\"\nport = \"com3\"\n");
         },
         {"fleet.toml"},
         "[[line]] 'b': key 'port': 'com3' is the device '/dev/ttyUSB7'"},
        // Outputs that are the poller's own inputs, or another output, or no file to replace.
        {"--json the fleet file",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--json", "fleet.toml"},
         "--json: fleet.toml is the fleet file: an output never replaces what the poller reads"},
        {"--metrics the fleet file",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--metrics", "./fleet.toml"},
         "--metrics: ./fleet.toml is the fleet file"},
        {"--json a link to the fleet file",
         [](Scene& s) {
             s.Fleet();
             s.Link(s.Path("fleet.toml"), "r.json");
         },
         {"fleet.toml", "--json", "r.json"},
         "--json: r.json is the fleet file"},
        {"--metrics the database",
         [](Scene& s) {
             s.Fleet();
             s.Database();
         },
         {"fleet.toml", "--metrics", "vir05.sqlite"},
         "--metrics: vir05.sqlite is the database:"},
        {"--json the database",
         [](Scene& s) {
             s.Fleet();
             s.Database();
         },
         {"fleet.toml", "--json", "vir05.sqlite"},
         "is the database:"},
        {"--json the write-ahead log",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--json", "vir05.sqlite-wal"},
         "is the database's write-ahead log"},
        {"--json the shared memory file",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--json", "vir05.sqlite-shm"},
         "is the database's shared memory file"},
        {"--metrics the rollback journal",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--metrics", "vir05.sqlite-journal"},
         "is the database's rollback journal"},
        {"--json the settings file",
         [](Scene& s) {
             s.Fleet();
             s.Write("vir05.ini", "[Setting]\r\nCOM3=/dev/ttyUSB0\r\n");
         },
         {"fleet.toml", "--json", "vir05.ini"},
         "--json: vir05.ini is the settings file"},
        {"--metrics the MQTT password file",
         [](Scene& s) {
             s.Fleet(MqttHead("pass"));
             s.Write("pass", "secret\n");
         },
         {"fleet.toml", "--metrics", "pass"},
         "--metrics: pass is the MQTT password file"},
        {"--json and --metrics one file",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--json", "r.txt", "--metrics", "r.txt"},
         "--metrics: r.txt is also --json"},
        {"--metrics a FIFO",
         [](Scene& s) {
             s.Fleet();
             s.Fifo("m.prom");
         },
         {"fleet.toml", "--metrics", "m.prom"},
         "--metrics: m.prom: not a regular file"},
        {"--json a folder",
         [](Scene& s) {
             s.Fleet();
             s.Folder("r.json");
         },
         {"fleet.toml", "--json", "r.json"},
         "--json: r.json: not a regular file"},
        {"--json /dev/zero",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--json", "/dev/zero"},
         "--json: /dev/zero: it lies among the system's devices"},
        {"--json a link to /dev/null",
         [](Scene& s) {
             s.Fleet();
             s.Link("/dev/null", "r.json");
         },
         {"fleet.toml", "--json", "r.json"},
         "--json: r.json: not a regular file"},
        {"--metrics in /proc",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--metrics", "/proc/self/vir05.prom"},
         "--metrics: /proc/self/vir05.prom: it lies among the system's devices"},
        // The system's link to standard output, a regular file here: replacing the link would
        // take /dev/stdout from every program of the machine when run as root.
        {"--json /dev/stdout",
         [](Scene& s) { s.Fleet(); },
         {"fleet.toml", "--json", "/dev/stdout"},
         "--json: /dev/stdout: it lies among the system's devices and kernel files"},
        {"--metrics in a folder that is a link to /dev",
         [](Scene& s) {
             s.Fleet();
             s.Link("/dev", "devices");
         },
         {"fleet.toml", "--metrics", "devices/stderr"},
         "--metrics: devices/stderr: it lies among the system's devices"},
        {"--json in a read-only folder",
         [](Scene& s) {
             s.Fleet();
             s.Folder("ro");
             s.ReadOnly("ro");
         },
         {"fleet.toml", "--json", "ro/r.json"},
         "--json: ro/r.json: its folder ro cannot be written"},
        {"the output folder the fleet file",
         [](Scene& s) { s.Fleet("[poll]\noutput = \"fleet.toml\"\n"); },
         {"fleet.toml"},
         "[poll]: key 'output': "},
        {"the output folder /proc/self",
         [](Scene& s) { s.Fleet("[poll]\noutput = \"/proc/self\"\n"); },
         {"fleet.toml"},
         "key 'output': /proc/self: it lies among the system's devices"},
        {"the database in /dev",
         [](Scene& s) { s.Fleet("[poll]\ndatabase = \"/dev/vir05.sqlite\"\n"); },
         {"fleet.toml"},
         "key 'database': /dev/vir05.sqlite: it lies among the system's devices"},
        {"the output folder in /dev",
         [](Scene& s) { s.Fleet("[poll]\noutput = \"/dev/vir05-out\"\n"); },
         {"fleet.toml"},
         "key 'output': /dev/vir05-out: it lies among the system's devices"},
        {"a controller's text output the settings file",
         [](Scene& s) {
             s.Folder("out/a");
             s.Write("out/a/def.txt", "[Setting]\r\n");
             s.Fleet("[poll]\noutput = \"out\"\nsettings = \"out/a/def.txt\"\n");
         },
         {"fleet.toml"},
         "the file def.txt of 'a' would be the settings file"},
        {"a link and the device it names",
         [](Scene& s) {
             s.Write("device", "");
             s.Link(s.Path("device"), "by-id");
             s.Fleet("[[line]]\nname = \"a\"\nport = \"" + s.Path("device") +
                     "\"\n[[line]]\nname = \"b\"\nport = \"" + s.Path("by-id") + "\"\n");
         },
         {"fleet.toml"},
         "already the line 'a' on line 1"},
    };
}

TEST(Hostile, InputsThatAreNoFilesOrWouldKeepNothingAreRefusedBeforeAnyPoll) {
    for (const Refusal& c : Refusals()) {
        SCOPED_TRACE(c.what);
        Scene s;
        c.setup(s);
        if (HasFatalFailure()) return;
        const auto before = s.Files();
        const Outcome r =
            Wait(Start(c.args, s.dir.Path(), s.inChild), s.dir.Path(), std::chrono::seconds(60));
        ASSERT_TRUE(r.exited) << "it did not end on its own: " << r.err.substr(0, 500);
        EXPECT_EQ(r.code, 2) << r.err.substr(0, 500) << r.out.substr(0, 500);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 500);
        // The usage may follow the message; what it names never adds more than a little.
        EXPECT_LT(r.err.size(), std::strlen(kUsage) + 1000)
            << "a message quotes what it names cut short";
        EXPECT_EQ(s.controller.Accepted(), 0) << "a controller was called";
        // What was there is there as it was (what a refused run may have made is new).
        const auto after = s.Files();
        for (const auto& [name, text] : before) {
            ASSERT_TRUE(after.count(name)) << name << " is gone";
            EXPECT_EQ(after.at(name), text) << name << " was changed";
        }
    }
    // Nothing was made beside a device it was handed, nor among the system's devices.
    EXPECT_FALSE(fs::exists("/dev/vir05.sqlite"));
    EXPECT_FALSE(fs::exists("/dev/vir05-out"));
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
    EXPECT_TRUE(fs::is_symlink("/dev/stderr"));
}

// A fleet file saved with a byte-order mark (as editors on Windows do) is read like any other.
class HostileFleet : public FleetFixture {
  protected:
    // A small simulated fleet of `tcp` controllers on TCP with a few archive records each.
    void StartSmallFleet(int tcp = 2, int records = 10, const std::string& poll = "") {
        sim::FleetOptions o;
        o.tcp = tcp;
        o.archiveRecords = records;
        StartFleet(o, poll);
    }
};

TEST_F(HostileFleet, AFleetFileWithAByteOrderMarkIsRead) {
    StartSmallFleet();
    const std::string text = ReadAll(fleetPath_);
    std::ofstream(fleetPath_, std::ios::binary) << "\xEF\xBB\xBF" << text;
    const Outcome r = RunPoll({fleetPath_, "--archive", "none"}, dir_.Path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM reading WHERE ok=1"), "2");
}

// Outputs that cannot be written while the poller runs: a full file system (a small tmpfs), a
// controller's folder that is a link to elsewhere. The readings are stored; the round is not a
// success (exit code 3), and standard error says what was not written.
struct FailingOutput {
    const char* what;
    bool fullDisk;                   // needs the small file system at "small"
    std::string poll;                // [poll] keys of the fleet file
    std::vector<std::string> extra;  // options after the fleet file
    std::function<void()> setup;
    const char* table;   // standard output holds it ("" none)
    const char* said;    // standard error holds it
    const char* stored;  // good readings in the database
};

TEST_F(HostileFleet, OutputsNotWrittenMakeTheRoundNotASuccess) {
    StartSmallFleet(2, 20);
    const std::string base = ReadAll(fleetPath_);
    const auto fill = [](const std::string& folder) {
        // Everything the file system has left goes to one file.
        std::ofstream f(folder + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (f.write(block.data(), block.size()) && f.flush()) {
        }
    };
    const std::vector<FailingOutput> cases = {
        {"a controller's folder a link to elsewhere",
         false,
         "output = \"out\"\n",
         {},
         [this] {
             fs::create_directories(dir_ / "out");
             fs::create_directories(dir_ / "elsewhere");
             fs::create_directory_symlink(dir_ / "elsewhere",
                                          dir_ / ("out/" + sim_->Units()[0].name));
         },
         "it is a link, and the poller writes into no folder a link leads to",
         "the output folder's files of 1 controller(s) were not written",
         "2"},
        {"the output folder on a full file system",
         true,
         "output = \"small/out\"\n",
         {},
         {},
         "cannot write the files in",
         "the output folder's files of 2 controller(s) were not written",
         "2"},
        {"--json on a full file system",
         true,
         "",
         {"--json", "small/r.json"},
         [&] { fill(dir_ / "small"); },
         "2 read, 0 failed",
         "--json: small/r.json: cannot be written",
         "2"},
        {"--metrics on a full file system",
         true,
         "",
         {"--metrics", "small/m.prom"},
         [&] { fill(dir_ / "small"); },
         "2 read, 0 failed",
         "--metrics: small/m.prom: ",
         "2"},
        {"the database on a full file system",
         true,
         "",
         {},
         {},
         "database or disk is full",
         "database: ",
         "0"},
    };
    for (const FailingOutput& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fullDisk && !Mounts::Get().Usable())
            GTEST_SKIP() << "a small file system cannot be mounted here (" << Mounts::Get().Why()
                         << "); the cases of a full disk are not tried";
        std::error_code ec;
        for (const char* leftover :
             {"out", "elsewhere", "fleet.sqlite", "fleet.sqlite-wal", "fleet.sqlite-shm", "small"})
            fs::remove_all(dir_ / leftover, ec);
        std::string text = base;
        if (std::string(c.what).find("database") != std::string::npos)
            text.replace(text.find("database = \"fleet.sqlite\""), 25,
                         "database = \"small/db.sqlite\"");
        if (!c.poll.empty()) text.replace(text.find("[poll]\n") + 7, 0, c.poll);
        std::ofstream(fleetPath_) << text;
        if (c.fullDisk) {
            fs::create_directories(dir_ / "small");
            // The database's case has room for its schema (and the WAL that makes it), not for
            // the round's readings.
            const bool database = std::string(c.what).find("database") != std::string::npos;
            ASSERT_TRUE(Mounts::Get().Tmpfs(dir_ / "small", database ? "384k" : "128k"))
                << Mounts::Get().Why();
        }
        if (c.setup) c.setup();
        std::vector<std::string> args{fleetPath_};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Outcome r = Wait(Start(args, dir_.Path()), dir_.Path(), std::chrono::seconds(120));
        if (c.fullDisk) Mounts::Get().Unmount(dir_ / "small");
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.code, kExitNotDone) << r.err << r.out;
        EXPECT_NE(r.out.find(c.table), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (std::string(c.stored) != "0") {
            EXPECT_EQ(One(Db(), "SELECT count(*) FROM reading WHERE ok=1"), c.stored);
        }
        // A link led nowhere: nothing was written where it pointed.
        if (fs::exists(dir_ / "elsewhere")) {
            EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
        }
    }
}

// --json: a link at the name is replaced by the report, never written through; with "-" standard
// output holds the JSON report and nothing else (the table goes to standard error).
TEST_F(HostileFleet, TheJsonReportReplacesALinkAndAloneFillsStandardOutput) {
    StartSmallFleet();
    std::ofstream(dir_ / "victim.json") << "keep";
    fs::create_symlink(dir_ / "victim.json", dir_ / "r.json");
    const Outcome linked =
        RunPoll({fleetPath_, "--json", "r.json", "--archive", "none"}, dir_.Path());
    ASSERT_TRUE(linked.exited);
    EXPECT_EQ(linked.code, kExitAllRead) << linked.err;
    EXPECT_EQ(ReadAll(dir_ / "victim.json"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir_ / "r.json"));
    EXPECT_EQ(ReadAll(dir_ / "r.json").rfind("[\n  {\"name\": ", 0), 0u)
        << ReadAll(dir_ / "r.json");

    const Outcome piped = RunPoll({fleetPath_, "--json", "-", "--archive", "none"}, dir_.Path());
    ASSERT_TRUE(piped.exited);
    EXPECT_EQ(piped.code, kExitAllRead) << piped.err;
    ASSERT_GE(piped.out.size(), 4u);
    EXPECT_EQ(piped.out.rfind("[\n  {\"name\": ", 0), 0u) << piped.out;
    EXPECT_EQ(piped.out.substr(piped.out.size() - 3), "\n]\n") << piped.out;
    EXPECT_EQ(piped.out.find("controller "), std::string::npos) << "the table is not in it";
    EXPECT_NE(piped.err.find("2 read, 0 failed"), std::string::npos) << piped.err;
}

// --json - into a standard output that takes nothing: the report asked for was not written, so
// the round is not a success (exit code 3); a closed pipe does not end the poller before it says
// so, and the readings are stored.
TEST_F(HostileFleet, AJsonReportStandardOutputDidNotTakeFailsTheRound) {
    StartSmallFleet();
    struct Sink {
        const char* what;
        std::function<void()> inChild;  // replaces standard output
    };
    const Sink cases[] = {
        {"a full disk",
         [] {
             const int full = open("/dev/full", O_WRONLY);
             if (full < 0 || dup2(full, 1) < 0) _exit(126);
         }},
        {"a pipe nobody reads",
         [] {
             int ends[2];
             if (pipe(ends) != 0 || dup2(ends[1], 1) < 0) _exit(126);
             close(ends[0]);
         }},
    };
    int stored = 0;
    for (const Sink& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r =
            Wait(Start({fleetPath_, "--json", "-", "--archive", "none"}, dir_.Path(), c.inChild),
                 dir_.Path(), std::chrono::seconds(120));
        ASSERT_TRUE(r.exited) << "ended by a signal";
        EXPECT_EQ(r.code, kExitNotDone) << r.err;
        EXPECT_NE(r.err.find("--json -: standard output cannot be written"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("2 read, 0 failed"), std::string::npos) << r.err;
        stored += 2;
        EXPECT_EQ(One(Db(), "SELECT count(*) FROM reading WHERE ok=1"), std::to_string(stored));
    }
}

// A database server that accepts and never answers: a run gives up within its bound and says
// so, never with the URL's password; with --every it tries again after a growing pause, and a
// stop ends it at once.
TEST(HostileServers, AHungDatabaseServerIsGivenUpWithinItsBound) {
    SilentServer database;
    Scene s;
    s.Fleet("[poll]\ndatabase = \"postgresql://vir05:s3cret@127.0.0.1:" +
            std::to_string(database.Port()) + "/vir05?password=s3cret2&sslmode=disable\"\n");
    const Outcome once =
        Wait(Start({"fleet.toml"}, s.dir.Path()), s.dir.Path(), std::chrono::seconds(120));
    ASSERT_TRUE(once.exited) << "still waiting on the server";
    EXPECT_EQ(once.code, kExitUnusable) << once.err;
    EXPECT_NE(once.err.find("no answer from the database server within 10 s of connecting"),
              std::string::npos)
        << once.err;
    EXPECT_NE(once.err.find("postgresql://vir05:***@127.0.0.1:"), std::string::npos) << once.err;
    EXPECT_GE(database.Accepted(), 1);

    const pid_t pid = Start({"fleet.toml", "--every", "1h"}, s.dir.Path());
    ASSERT_TRUE(WaitFor([&] {
        return ReadAll(s.dir / "stderr.txt").find("; trying again in 5 s") != std::string::npos;
    })) << ReadAll(s.dir / "stderr.txt");
    kill(pid, SIGTERM);
    const Outcome every = Wait(pid, s.dir.Path(), std::chrono::seconds(60));
    ASSERT_TRUE(every.exited) << "SIGTERM did not end it";
    EXPECT_EQ(every.code, kExitStopped) << every.err;
    for (const std::string& text : {once.out, once.err, every.out, every.err})
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(s.controller.Accepted(), 0) << "a controller was read without a database";
}

// Stops, as systemd and an operator give them: the run ends with exit code 4 (stopped), not 1
// (controllers failed) nor 0. The first stop lets the reading in progress run for a grace of
// seconds, a second one (or the grace's end) cuts it; SIGHUP stops like SIGTERM. Two
// controllers behind one gateway that never answers: the first is being read when the stop
// comes, the second is never taken. A poller with --every stopped while it waits for its first
// round (the next whole day) was stopped too: a stop is never a success.
TEST(HostileServers, AStoppedRoundEndsWithinSecondsWithItsOwnExitCode) {
    struct StopCase {
        const char* what;
        std::vector<int> signals;
        bool inRound;  // the stop comes while the first controller is being read
    };
    const StopCase cases[] = {
        {"SIGTERM", {SIGTERM}, true},
        {"SIGTERM twice", {SIGTERM, SIGTERM}, true},
        {"SIGHUP twice", {SIGHUP, SIGHUP}, true},
        {"SIGTERM before the first round of --every", {SIGTERM}, false},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        const std::string port = std::to_string(s.controller.Port());
        s.Write("fleet.toml", "[[controller]]\nname = \"a\"\nhost = \"127.0.0.1\"\nport = " + port +
                                  "\naddress = 1\n[[controller]]\nname = \"b\"\nhost = "
                                  "\"127.0.0.1\"\nport = " +
                                  port + "\naddress = 2\n");
        std::vector<std::string> args{"fleet.toml", "--archive", "none"};
        if (!c.inRound) args.insert(args.end(), {"--every", "1d"});
        const pid_t pid = Start(args, s.dir.Path());
        if (c.inRound) {
            ASSERT_TRUE(WaitFor([&] { return s.controller.Accepted() >= 1; }));
        } else {
            // The database is made when the outputs open, just before the wait for the round.
            ASSERT_TRUE(WaitFor([&] { return fs::exists(s.Path("vir05.sqlite")); }));
        }
        for (int signal : c.signals)
            kill(pid, signal);
        const Outcome r = Wait(pid, s.dir.Path(), std::chrono::seconds(60));
        ASSERT_TRUE(r.exited) << "the stop did not end it";
        EXPECT_EQ(r.code, kExitStopped) << r.err << r.out;
        if (c.inRound) {
            EXPECT_NE(r.out.find("stopped before the end"), std::string::npos) << r.out;
        }
        EXPECT_EQ(One(s.dir / "vir05.sqlite", "SELECT count(*) FROM reading WHERE controller='b'"),
                  "0");
    }
}

// A broker that accepts and never answers, and one that refuses: the readings are stored, the
// messages that never went out make the one-shot run fail with exit code 3 within its bound, and
// standard error says why once.
TEST_F(HostileFleet, ABrokerThatTakesNoMessagesFailsTheRunAndIsSaidOnce) {
    StartSmallFleet();
    const std::string base = ReadAll(fleetPath_);
    SilentServer hung;
    struct BrokerCase {
        const char* what;
        int port;
        const char* said;  // standard error holds it once
    };
    const BrokerCase cases[] = {
        {"a broker that never answers", hung.Port(), "messages were not delivered"},
        {"nothing listening", 1, "cannot reach the broker 127.0.0.1:1: Connection refused"},
    };
    for (const BrokerCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(fleetPath_) << base << "[mqtt]\nbroker = \"mqtt://127.0.0.1:" << c.port
                                  << "\"\n";
        const Outcome r = Wait(Start({fleetPath_, "--archive", "none"}, dir_.Path()), dir_.Path(),
                               std::chrono::seconds(120));
        ASSERT_TRUE(r.exited) << "still waiting on the broker";
        EXPECT_EQ(r.code, kExitNotDone) << r.err << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.said), r.err.rfind(c.said)) << "said more than once\n" << r.err;
        EXPECT_NE(r.err.find("MQTT: "), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("2 read, 0 failed"), std::string::npos) << r.out;
    }
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM reading WHERE ok=1"), "4");
    EXPECT_GE(hung.Accepted(), 1);
}

// A broker that takes the connection and never answers, under a poller that runs for good: the
// keepalive ends each try, and standard error says so once, not at every try.
TEST_F(HostileFleet, AHungBrokerUnderALongRunningPollerIsSaidOnce) {
    StartSmallFleet(1);
    SilentServer hung;
    std::ofstream(fleetPath_, std::ios::app)
        << "[mqtt]\nbroker = \"mqtt://127.0.0.1:" << hung.Port() << "\"\n";
    const pid_t pid = Start({fleetPath_, "--every", "1d", "--archive", "none"}, dir_.Path());
    // The third connection: the first two tries have ended at their keepalive.
    const bool tried = WaitFor([&] { return hung.Accepted() >= 3; }, std::chrono::seconds(300));
    kill(pid, SIGTERM);
    const Outcome r = Wait(pid, dir_.Path(), std::chrono::seconds(60));
    ASSERT_TRUE(tried) << r.err;
    ASSERT_TRUE(r.exited) << "the stop did not end it";
    const std::string said = "takes connections but does not answer them";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << "said more than once\n" << r.err;
    EXPECT_TRUE(r.code == kExitStopped || r.code == kExitNotDone) << r.code << r.err;
}

// The database file removed, then written over, under a poller that runs rounds: each is found
// and said; a removed file is made anew and the rounds go on into it; a file that is no longer a
// database is found before a round reads anything, and the run ends as one that could not do
// its job (exit code 3).
TEST_F(HostileFleet, ADatabaseRemovedOrWrittenOverUnderARunningPollerIsFound) {
    StartSmallFleet();
    store_.reset();  // only the program uses the database
    const pid_t pid = Start({fleetPath_, "--every", "1s", "--archive", "none"}, dir_.Path());
    const auto readings = [&] {
        const std::string n = One(Db(), "SELECT count(*) FROM reading WHERE ok=1");
        return n.find_first_not_of("0123456789") == std::string::npos ? std::stoi(n) : 0;
    };
    ASSERT_TRUE(WaitFor([&] { return readings() >= 2; })) << ReadAll(dir_ / "stderr.txt");
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(Db() + suffix);
    ASSERT_TRUE(WaitFor([&] {
        return ReadAll(dir_ / "stderr.txt")
                       .find(
                           "was removed while the poller had it open; it "
                           "is opened anew") != std::string::npos &&
               readings() >= 2;
    })) << ReadAll(dir_ / "stderr.txt");

    // Written over in place: the same file, no longer a database.
    {
        std::ofstream over(Db(), std::ios::binary | std::ios::in | std::ios::out);
        over << std::string(fs::file_size(Db()), 'x');
    }
    const auto sawBad = [&] {
        return ReadAll(dir_ / "stderr.txt")
                   .find(
                       "file is not a database: it was written over while the poller had it "
                       "open (found before the round)") != std::string::npos;
    };
    ASSERT_TRUE(WaitFor(sawBad)) << ReadAll(dir_ / "stderr.txt");
    const std::size_t atBad = ReadAll(dir_ / "stdout.txt").size();
    // The next round reads nothing either.
    ASSERT_TRUE(WaitFor([&] {
        return ReadAll(dir_ / "stdout.txt").find("0 read, 0 failed", atBad) != std::string::npos;
    }));
    kill(pid, SIGTERM);
    const Outcome r = Wait(pid, dir_.Path(), std::chrono::seconds(60));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, kExitNotDone) << r.err;
}

// A temperature input without a value: the text output writes its code as the controller's
// documentation prescribes (-327.68), but what the poller stores is no value, never a number.
TEST_F(HostileFleet, ATemperatureWithoutAValueIsStoredAsNone) {
    StartSmallFleet(4, 10, "output = \"out\"\n");
    const Outcome r = RunPoll({fleetPath_, "--archive", "none"}, dir_.Path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, kExitAllRead) << r.err << r.out;
    int withoutValue = 0;
    for (auto& u : sim_->Units()) {
        const std::string text = ReadAll(dir_ / ("out/" + u.name + "/def.txt"));
        if (text.find("S2T5=-327.68\r\n") == std::string::npos) continue;
        ++withoutValue;
        // S2T5 is circuit 2's t21: NULL, while the values it has are there.
        const std::string circuit2 =
            "FROM circuit_value v JOIN reading r ON r.id = v.reading WHERE r.controller = '" +
            u.name + "' AND v.circuit = 2";
        EXPECT_EQ(One(Db(), "SELECT count(*) " + circuit2 + " AND v.t21 IS NOT NULL"), "0")
            << u.name;
        EXPECT_NE(One(Db(), "SELECT count(*) " + circuit2 + " AND v.t11 IS NOT NULL"), "0")
            << u.name << ": the values it has are there";
    }
    EXPECT_GT(withoutValue, 0) << "the simulated fleet has no input without a value";
    EXPECT_EQ(One(Db(),
                  "SELECT count(*) FROM circuit_value WHERE -327.68 IN (t11, t2, tk, tn, t21, "
                  "base, real, base2, real2)"),
              "0");
}

// A round that overruns its interval (a controller behind a gateway that never answers takes
// its reading's retries, longer than the interval): the next round starts on the interval after,
// never on top of it, and the skipped rounds are said.
TEST(HostileServers, ARoundThatOverrunsItsIntervalSaysWhatItSkipped) {
    Scene s;
    s.Fleet();
    const pid_t pid = Start({"fleet.toml", "--every", "2s", "--archive", "none"}, s.dir.Path());
    ASSERT_TRUE(WaitFor([&] {
        return ReadAll(s.dir / "stderr.txt").find("took longer than its interval of 2 s: ") !=
               std::string::npos;
    })) << ReadAll(s.dir / "stderr.txt");
    kill(pid, SIGTERM);
    kill(pid, SIGTERM);
    const Outcome r = Wait(pid, s.dir.Path(), std::chrono::seconds(60));
    ASSERT_TRUE(r.exited);
    EXPECT_TRUE(std::regex_search(
        r.err,
        std::regex("[1-9][0-9]* rounds? skipped, the next one starts on the interval after")))
        << r.err;
}

}  // namespace
}  // namespace vir05::poll::test
