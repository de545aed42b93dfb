// vir05poll against hostile files and surroundings, through the built program: FIFOs, devices,
// directories and links where its files should be, files too large, special database names,
// one serial device on two lines, a read-only folder. Every refusal ends with exit code 2,
// within the bound of the test, before any controller is reached, with a short message that
// names the file.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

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
        const Outcome r =
            Wait(Start(c.args, s.dir.Path(), s.inChild), s.dir.Path(), std::chrono::seconds(60));
        ASSERT_TRUE(r.exited) << "it did not end on its own: " << r.err.substr(0, 500);
        EXPECT_EQ(r.code, 2) << r.err.substr(0, 500) << r.out.substr(0, 500);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 500);
        EXPECT_LT(r.err.size(), 2000u) << "a message quotes what it names cut short";
        EXPECT_EQ(s.controller.Accepted(), 0) << "a controller was called";
    }
    // Nothing was made beside a device it was handed.
    EXPECT_FALSE(fs::exists("/dev/vir05.sqlite"));
}

// A fleet file saved with a byte-order mark (as editors on Windows do) is read like any other.
class HostileFleet : public FleetFixture {};

TEST_F(HostileFleet, AFleetFileWithAByteOrderMarkIsRead) {
    sim::FleetOptions o;
    o.tcp = 2;
    o.archiveRecords = 10;
    StartFleet(o);
    const std::string text = ReadAll(fleetPath_);
    std::ofstream(fleetPath_, std::ios::binary) << "\xEF\xBB\xBF" << text;
    const Outcome r = RunPoll({fleetPath_, "--archive", "none"}, dir_.Path());
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_EQ(One(Db(), "SELECT count(*) FROM reading WHERE ok=1"), "2");
}

}  // namespace
}  // namespace vir05::poll::test
