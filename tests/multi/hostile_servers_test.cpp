// vir05poll against the test command's real PostgreSQL server and MQTT broker made hostile: a
// database server that stops answering in the middle of a round (a relay in front of it that
// freezes, as a server stopped with SIGSTOP looks from outside), one that is down when the poller
// starts, a broker that refuses the poller's password, and one that goes away and comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "../poll/poll_program.h"
#include "fleet_files.h"
#include "mqtt_client.h"
#include "poll/poller.h"
#include "services.h"

namespace vir05::poll {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Background;
using test::Eventually;
using test::FleetFile;
using test::FreezingProxy;
using test::Query;
using test::ReadFile;
using test::ScratchDatabase;
using test::StartFleet;
using test::TempDir;
using test::Write;

// The port of a postgresql://USER@HOST:PORT/DB URL, and the URL with another port.
int PortOf(const std::string& url) {
    std::smatch m;
    return std::regex_search(url, m, std::regex("@[^:/]+:([0-9]+)/")) ? std::stoi(m[1]) : 0;
}
std::string WithPort(const std::string& url, int port) {
    std::smatch m;
    if (!std::regex_search(url, m, std::regex("@[^:/]+:([0-9]+)/"))) return url;
    return url.substr(0, static_cast<std::size_t>(m.position(1))) + std::to_string(port) +
           url.substr(static_cast<std::size_t>(m.position(1) + m.length(1)));
}

// The good readings stored (0 before the poller made its tables).
int GoodReadings(const std::string& url) {
    if (Query(url, "SELECT to_regclass('reading') IS NOT NULL") != "t") return 0;
    const std::string n = Query(url, "SELECT count(*) FROM reading WHERE ok");
    return n.empty() ? 0 : std::stoi(n);
}

// Six controllers read one after another, each a whole archive: the round lasts several seconds,
// and the server freezes once the first reading is stored. Left alone, the round ends by itself
// once its waits on the server reach their bounds (the readings not stored: exit code 3); a stop
// ends it within seconds.
TEST(HostileServers, ADatabaseServerThatStopsAnsweringHoldsTheRoundOnlyForItsBound) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    const fs::path dir = TempDir("vir05-frozen");
    auto sim = StartFleet(dir, {"--tcp", "6", "--records", "3000"});
    struct Case {
        const char* what;
        bool stop;  // SIGTERM once the server froze
    };
    for (const Case& c : {Case{"a stop", true}, Case{"left alone", false}}) {
        SCOPED_TRACE(c.what);
        ScratchDatabase db;
        FreezingProxy proxy(PortOf(db.Url()));
        Write(dir / "fleet.toml", FleetFile(dir,
                                            "database = \"" + WithPort(db.Url(), proxy.Port()) +
                                                "\"\ntcp_parallel = 1\n",
                                            "h"));
        Background poller(VIR05POLL_PATH, {"fleet.toml", "--host", "h"}, dir.string(),
                          (dir / "poller.log").string());
        ASSERT_TRUE(Eventually([&] { return GoodReadings(db.Url()) >= 1; }, 180s)) << poller.Log();
        proxy.Freeze();
        if (c.stop) kill(poller.Pid(), SIGTERM);
        // The bound of the test is generous; the poller's own are 10 s after a stop, and 40 s
        // for a statement, 10 s to connect and 10 s between tries when left alone.
        const int code = poller.Wait(c.stop ? 60s : 300s);
        ASSERT_NE(code, -1) << "still waiting on the server\n" << poller.Log();
        if (c.stop) {
            EXPECT_TRUE(code == kExitNotDone || code == kExitStopped) << code << poller.Log();
        } else {
            EXPECT_EQ(code, kExitNotDone) << poller.Log();
            EXPECT_NE(poller.Log().find("no answer from the database server within 40 s"),
                      std::string::npos)
                << poller.Log();
        }
        EXPECT_LT(GoodReadings(db.Url()), 6);
        proxy.Thaw();
    }
    sim->Stop();
    fs::remove_all(dir);
}

// With --every, a database server that is down at the start is tried again after a growing
// pause, said each time; once it is up, the rounds begin.
TEST(HostileServers, ADatabaseDownAtTheStartIsWaitedForWithEvery) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    const fs::path dir = TempDir("vir05-down");
    auto sim = StartFleet(dir, {"--tcp", "2", "--records", "20"});
    ScratchDatabase db;
    const int port = test::FreePort();
    Write(dir / "fleet.toml",
          FleetFile(dir, "database = \"" + WithPort(db.Url(), port) + "\"\n", "h"));
    Background poller(VIR05POLL_PATH, {"fleet.toml", "--host", "h", "--every", "1s"}, dir.string(),
                      (dir / "poller.log").string());
    ASSERT_TRUE(Eventually(
        [&] { return poller.Log().find("; trying again in 5 s") != std::string::npos; }, 120s))
        << poller.Log();
    const FreezingProxy up(PortOf(db.Url()), port);  // the server is reachable from now on
    ASSERT_TRUE(Eventually([&] { return GoodReadings(db.Url()) >= 2; }, 180s)) << poller.Log();
    EXPECT_NE(poller.Log().find("reached; the rounds begin"), std::string::npos) << poller.Log();
    const int code = poller.Stop();
    EXPECT_TRUE(code == kExitAllRead || code == kExitStopped) << code << poller.Log();
    sim->Stop();
    fs::remove_all(dir);
}

// How often `text` holds `part`.
int Times(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++n;
    return n;
}

// A broker that takes only its user with the right password: a wrong one is said once and the
// run ends with exit code 3 (its messages never went out); the right one delivers them.
TEST(HostileServers, ABrokerThatRefusesThePollerIsSaidOnceAndFailsTheRun) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    VIR05_NEED_SERVICE("VIR05_MQTT_AUTH_PORT");
    const fs::path dir = TempDir("vir05-refused");
    auto sim = StartFleet(dir, {"--tcp", "2", "--records", "20"});
    ScratchDatabase db;
    const std::string prefix = "refused" + std::to_string(getpid());
    Write(dir / "fleet.toml",
          FleetFile(dir, "database = \"" + db.Url() + "\"\n", "h",
                    "\n[mqtt]\nbroker = \"mqtt://127.0.0.1:" + test::Env("VIR05_MQTT_AUTH_PORT") +
                        "\"\nuser = \"" + test::Env("VIR05_MQTT_USER") +
                        "\"\npassword_file = \"pass\"\nprefix = \"" + prefix + "\"\n"));
    test::Subscriber sub(std::stoi(test::Env("VIR05_MQTT_PORT")), prefix + "/#");

    Write(dir / "pass", "wrong\n");
    Background refused(VIR05POLL_PATH, {"fleet.toml", "--host", "h", "--archive", "none"},
                       dir.string(), (dir / "refused.log").string());
    EXPECT_EQ(refused.Wait(120s), kExitNotDone) << refused.Log();
    EXPECT_EQ(Times(refused.Log(),
                    "refuses the poller: Connection Refused: not authorised.; "
                    "messages wait for it"),
              1)
        << refused.Log();
    EXPECT_NE(refused.Log().find("messages were not delivered"), std::string::npos)
        << refused.Log();
    EXPECT_EQ(GoodReadings(db.Url()), 2) << "the readings are stored all the same";

    Write(dir / "pass", test::Env("VIR05_MQTT_PASSWORD") + "\n");
    Background taken(VIR05POLL_PATH, {"fleet.toml", "--host", "h", "--archive", "none"},
                     dir.string(), (dir / "taken.log").string());
    EXPECT_EQ(taken.Wait(120s), kExitAllRead) << taken.Log();
    EXPECT_TRUE(sub.WaitFor(
        [&](const auto& m) {
            int states = 0;
            for (const auto& [topic, payload] : m)
                states += topic.size() > 6 && topic.substr(topic.size() - 6) == "/state";
            return states == 2;
        },
        120s));
    EXPECT_EQ(taken.Log().find("MQTT"), std::string::npos) << taken.Log();
    sim->Stop();
    fs::remove_all(dir);
}

// A broker that goes away under a poller with --every and comes back: both are said once, the
// messages replaced while it was away are counted as dropped in the metrics, and the poller is
// connected again.
TEST(HostileServers, ABrokerGoneAndBackIsSaidAndItsDroppedMessagesCounted) {
    VIR05_NEED_SERVICE("VIR05_PG_URL");
    VIR05_NEED_SERVICE("VIR05_MQTT_STOP");
    VIR05_NEED_SERVICE("VIR05_MQTT_START");
    const fs::path dir = TempDir("vir05-broker-away");
    auto sim = StartFleet(dir, {"--tcp", "2", "--records", "20"});
    ScratchDatabase db;
    const std::string port = test::Env("VIR05_MQTT_PORT");
    const std::string prefix = "away" + std::to_string(getpid());
    Write(dir / "fleet.toml", FleetFile(dir, "database = \"" + db.Url() + "\"\n", "h",
                                        "\n[mqtt]\nbroker = \"mqtt://127.0.0.1:" + port +
                                            "\"\nprefix = \"" + prefix + "\"\n"));
    Background poller(
        VIR05POLL_PATH,
        {"fleet.toml", "--host", "h", "--every", "1s", "--archive", "none", "--metrics", "m.prom"},
        dir.string(), (dir / "poller.log").string());
    const auto metric = [&](const std::string& name) {
        std::smatch m;
        const std::string text = ReadFile(dir / "m.prom");
        return std::regex_search(text, m, std::regex("\n" + name + "\\{[^}]*\\} ([0-9]+)"))
                   ? std::stoi(m[1])
                   : -1;
    };
    ASSERT_TRUE(Eventually([&] { return metric("vir05_poller_broker_connected") == 1; }, 120s))
        << poller.Log();

    ASSERT_EQ(std::system(test::Env("VIR05_MQTT_STOP").c_str()), 0);
    // The broker is back for the tests after this one, whatever happens (starting it again
    // when it runs changes nothing).
    struct Restart {
        ~Restart() { (void)!std::system(test::Env("VIR05_MQTT_START").c_str()); }
    } restart;
    ASSERT_TRUE(Eventually(
        [&] {
            return metric("vir05_poller_broker_connected") == 0 &&
                   metric("vir05_poller_messages_dropped_total") > 0;
        },
        180s))
        << poller.Log();
    ASSERT_EQ(std::system(test::Env("VIR05_MQTT_START").c_str()), 0);
    ASSERT_TRUE(Eventually(
        [&] {
            return metric("vir05_poller_broker_connected") == 1 &&
                   poller.Log().find("takes messages again") != std::string::npos;
        },
        180s))
        << poller.Log();
    const int code = poller.Stop();
    EXPECT_TRUE(code == kExitAllRead || code == kExitStopped) << code << poller.Log();
    const std::string log = poller.Log();
    EXPECT_EQ(Times(log, "was lost (The connection was lost.); messages wait for it"), 1) << log;
    EXPECT_EQ(Times(log, "takes messages again"), 1) << log;
    EXPECT_LE(Times(log, "cannot reach the broker"), 1) << log;
    sim->Stop();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vir05::poll
