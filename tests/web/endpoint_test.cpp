// The endpoint over real connections: its routes, the access token, its listen addresses and
// token file, and the clients it must survive (silent, endless, slow, malformed, many at once),
// each ended in bounded time while the others are served.
#include "poll/web/endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../temp_dir.h"
#include "poll/store_sqlite.h"
#include "web_fixture.h"

namespace vir05::poll::web::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vir05::test::TempDir;

// A fleet of three ("ЦТП-1" answered with an error bit, "ЦТП-2" silent, "ЦТП-3" not read yet),
// a database with two readings and a day of records of ЦТП-1, and the endpoint over them.
class Served : public ::testing::Test {
  protected:
    void Start(const std::string& token = "") {
        const std::string db = dir_ / "fleet.sqlite";
        {
            SqliteStore store(db);
            std::string error;
            ASSERT_TRUE(store.Open(error)) << error;
            auto reading = GoodReading("ЦТП-1", image_);
            for (int h = 0; h < 30; ++h) {
                ArchiveRow r;
                r.circuit = 1;
                char t[32];
                std::snprintf(t, sizeof t, "2026-12-%02d %02d:00:00", 9 + h / 24, h % 24);
                r.time = t;
                r.t11 = 40 + h;
                r.klap = h;
                reading.records.push_back(r);
            }
            SaveCounts counts;
            ASSERT_TRUE(store.SaveReading(reading, counts, error)) << error;
            ASSERT_TRUE(store.SaveFailure(FailedReading("ЦТП-2", 1, "Нет ответа"), error));
        }
        auto reads = std::make_unique<SqliteStore>(db);
        std::string error;
        ASSERT_TRUE(reads->Open(error)) << error;
        EndpointOptions o;
        o.listen.port = 0;
        o.token = token;
        endpoint_ = std::make_unique<Endpoint>(view_, std::move(reads), o);
        ASSERT_TRUE(endpoint_->Start(error)) << error;
    }
    void SetUp() override {
        PutU16(image_.data(), CircuitField(0, rec::Errors), 0x0001);
        view_.OnReading(Timed(GoodReading("ЦТП-1", image_), 2));
        view_.OnReading(Timed(FailedReading("ЦТП-2", 1, "Нет ответа"), 9));
    }
    httplib::Client Client() {
        httplib::Client c("127.0.0.1", endpoint_->Port());
        c.set_read_timeout(30, 0);
        c.set_connection_timeout(10, 0);
        return c;
    }
    // A raw connection to the endpoint.
    int Connect() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(endpoint_->Port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return s;
    }

    TempDir dir_;
    std::vector<std::uint8_t> image_ = Image(1);
    FleetView view_{TcpFleet({"ЦТП-1", "ЦТП-2", "ЦТП-3"}), "p", 60, 1796983000};
    std::unique_ptr<Endpoint> endpoint_;
};

// Reads until the server closes the connection; the seconds that took (or -1 past `bound`).
double SecondsUntilClosed(int s, double bound, std::string* received = nullptr) {
    const auto start = Clock::now();
    char buf[4096];
    for (;;) {
        const double spent = std::chrono::duration<double>(Clock::now() - start).count();
        if (spent > bound) return -1;
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) return std::chrono::duration<double>(Clock::now() - start).count();
        if (received) received->append(buf, static_cast<std::size_t>(n));
    }
}

std::string UrlName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        char b[4];
        std::snprintf(b, sizeof b, "%%%02X", c);
        out += b;
    }
    return out;
}

TEST_F(Served, EveryRouteAnswersAndAnUnknownOneIsNotFound) {
    Start();
    auto c = Client();
    struct Case {
        std::string path;
        int status;
        const char* type;  // start of the Content-Type
    };
    const std::string one = UrlName("ЦТП-1");
    const Case cases[] = {
        {"/", 200, "text/html"},
        {"/controller/" + one, 200, "text/html"},
        {"/controller/" + UrlName("ЦТП-9"), 404, "text/plain"},
        {"/assets/fleet.js", 200, "text/javascript"},
        {"/assets/style.css", 200, "text/css"},
        {"/assets/index.html", 404, "text/plain"},
        {"/assets/../CMakeLists.txt", 404, ""},
        {"/metrics", 200, "text/plain; version=0.0.4"},
        {"/api/v1/controllers", 200, "application/json"},
        {"/api/v1/controllers/" + one, 200, "application/json"},
        {"/api/v1/controllers/" + UrlName("нет такого"), 404, "text/plain"},
        {"/api/v1/controllers/" + one + "/archive", 200, "application/json"},
        {"/api/v1/controllers/" + one + "/archive?from=2026-12-10&to=2026-12-10", 200,
         "application/json"},
        {"/api/v1/controllers/" + one + "/archive?from=yesterday", 400, "text/plain"},
        {"/api/v1/controllers/" + UrlName("ЦТП-9") + "/archive", 404, "text/plain"},
        {"/nothing", 404, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        const auto res = c.Get(k.path);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, k.status) << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type").rfind(k.type, 0), 0u)
            << res->get_header_value("Content-Type");
        if (res->status == 200) {
            EXPECT_NE(res->get_header_value("Content-Security-Policy").find("default-src 'none'"),
                      std::string::npos);
        }
    }
    // The page's scripts and styles, and the fleet's answer, are the real ones.
    EXPECT_NE(c.Get("/")->body.find("/assets/fleet.js"), std::string::npos);
    const QJsonObject fleet = ParseObject(c.Get("/api/v1/controllers")->body);
    EXPECT_EQ(fleet["controllers"].toArray().size(), 3);
    // The archive: the last day of the records by default, the asked day otherwise.
    const QJsonObject last = ParseObject(c.Get("/api/v1/controllers/" + one + "/archive")->body);
    EXPECT_EQ(Str(last["to"]), "2026-12-10 05:00:00");
    EXPECT_EQ(Str(last["from"]), "2026-12-09 05:00:00");
    EXPECT_EQ(last["count"].toInt(), 25);
    const QJsonObject day = ParseObject(
        c.Get("/api/v1/controllers/" + one + "/archive?from=2026-12-10&to=2026-12-10")->body);
    EXPECT_EQ(day["count"].toInt(), 6);
    const QJsonObject detail = ParseObject(c.Get("/api/v1/controllers/" + one)->body);
    EXPECT_EQ(detail["recent_readings"].toArray().size(), 1);
    EXPECT_EQ(detail["stored"].toObject()["serial"].toInteger(), 500001);
}

TEST_F(Served, OnlyReadingMethodsAndNoPinEver) {
    Start();
    auto c = Client();
    for (const auto& res : {c.Post("/api/v1/controllers", "x", "text/plain"),
                            c.Put("/metrics", "x", "text/plain"), c.Delete("/")}) {
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 405);
        EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
    }
    const auto head = c.Head("/api/v1/controllers");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    // Every controller of the fleet has the PIN 4629; no answer holds it.
    for (const std::string& path :
         {std::string("/api/v1/controllers"), std::string("/metrics"),
          "/api/v1/controllers/" + UrlName("ЦТП-1"), "/api/v1/controllers/" + UrlName("ЦТП-2")}) {
        const auto res = c.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body.find("4629"), std::string::npos) << path;
    }
}

// A browser offers brotli; the library's runs at its slowest quality, so text goes gzipped and
// the API's big answers plain.
TEST_F(Served, TextIsGzippedAndTheApiPlain) {
    Start();
    auto c = Client();
    c.set_decompress(false);
    const httplib::Headers browser{{"Accept-Encoding", "gzip, deflate, br"}};
    const auto metrics = c.Get("/metrics", browser);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->get_header_value("Content-Encoding"), "gzip");
    const auto api = c.Get("/api/v1/controllers", browser);
    ASSERT_TRUE(api);
    EXPECT_EQ(api->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(ParseObject(api->body)["controllers"].toArray().size(), 3);
    const auto brOnly = c.Get("/assets/style.css", {{"Accept-Encoding", "br"}});
    ASSERT_TRUE(brOnly);
    EXPECT_EQ(brOnly->get_header_value("Content-Encoding"), "");
    EXPECT_NE(brOnly->body.find(".fleet"), std::string::npos);
}

TEST_F(Served, WithATokenEveryRequestCarriesIt) {
    const std::string token = "s3cret-token-0123456789";
    Start(token);
    auto c = Client();
    for (const char* path : {"/", "/metrics", "/api/v1/controllers", "/assets/fleet.js"}) {
        SCOPED_TRACE(path);
        const auto bare = c.Get(path);
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->status, 401);
        EXPECT_EQ(bare->body.find("ЦТП"), std::string::npos);
        EXPECT_EQ(c.Get(path, {{"Authorization", "Bearer wrong-token-0123456789"}})->status, 401);
        EXPECT_EQ(c.Get(path, {{"Authorization", "Bearer " + token}})->status, 200);
        EXPECT_EQ(c.Get(path, {{"Cookie", "a=b; vir05_token=" + token}})->status, 200);
        EXPECT_EQ(c.Get(path, {{"Cookie", "vir05_token=" + token + "x"}})->status, 401);
    }
    // A link with the token: the cookie, and the page again without the token in the address.
    const auto link = c.Get("/?token=" + token);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->status, 303);
    EXPECT_EQ(link->get_header_value("Location"), "/");
    EXPECT_NE(link->get_header_value("Set-Cookie").find("vir05_token=" + token), std::string::npos);
    EXPECT_NE(link->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
    EXPECT_EQ(c.Get("/metrics?token=" + token)->status, 200);
    EXPECT_EQ(c.Get("/metrics?token=nope")->status, 401);
}

TEST(ListenAddress, FormsTheOptionTakes) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:9000", "127.0.0.1", 9000, true},
        {"9000", "127.0.0.1", 9000, true},
        {":9000", "127.0.0.1", 9000, true},
        {"127.0.0.2", "127.0.0.2", kDefaultPort, true},
        {"localhost:80", "127.0.0.1", 80, true},
        {"[::1]:9000", "::1", 9000, true},
        {"[::1]", "::1", kDefaultPort, true},
        {"0.0.0.0:9000", "0.0.0.0", 9000, false},
        {"[::]:9000", "::", 9000, false},
        {"192.168.1.5", "192.168.1.5", kDefaultPort, false},
        {"127.0.0.1:0", "127.0.0.1", 0, true},
        {"127.0.0.1:65536", nullptr, 0, false},
        {"127.0.0.1:", nullptr, 0, false},
        {"127.0.0.1:-1", nullptr, 0, false},
        {"example.org:80", nullptr, 0, false},
        {"[::1:9000", nullptr, 0, false},
        {"[::1]x", nullptr, 0, false},
        {"1.2.3.4.5", nullptr, 0, false},
        {"", nullptr, 0, false},
        {":", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto a = ParseListen(c.text, error);
        if (!c.host) {
            EXPECT_FALSE(a);
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
        EXPECT_EQ(a->loopback, c.loopback);
    }
}

TEST(AccessTokenFile, OnlyASmallRegularFileWithALongEnoughToken) {
    TempDir dir;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    const std::string good = write("good", "  0123456789abcdefXYZ \nsecond line\n");
    fs::create_symlink(good, dir / "link");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    struct Case {
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        {good, true},
        {dir / "link", true},  // the operator's link to the file
        {write("short", "0123456789abcde\n"), false},
        {write("blank", "0123456789 abcdefgh\n"), false},
        {write("empty", ""), false},
        {write("crlf", "0123456789abcdef0\r\n"), true},
        {write("huge", std::string(5000, 'a')), false},
        {dir / "fifo", false},  // never waited on
        {"/dev/zero", false},
        {dir / "folder", false},
        {dir / "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string token, error;
        auto read =
            std::async(std::launch::async, [&] { return ReadAccessToken(c.path, token, error); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(read.get(), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(token.substr(0, 16), "0123456789abcdef");
            EXPECT_EQ(token.find_first_of(" \r\n"), std::string::npos);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST_F(Served, MalformedRequestsAreAnsweredAndTheConnectionEnds) {
    Start();
    const char* requests[] = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET /api/v1/controllers/%ZZ HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    for (const char* r : requests) {
        SCOPED_TRACE(r);
        const int s = Connect();
        ASSERT_GT(send(s, r, std::strlen(r), MSG_NOSIGNAL), 0);
        shutdown(s, SHUT_WR);
        std::string answer;
        const double seconds = SecondsUntilClosed(s, Endpoint::kRequestSeconds + 20, &answer);
        close(s);
        EXPECT_GE(seconds, 0) << "still open";
        if (!answer.empty()) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer;
        }
    }
    auto c = Client();
    EXPECT_EQ(c.Get("/metrics")->status, 200);
}

TEST_F(Served, ASilentClientIsDroppedWhileOthersAreServed) {
    Start();
    const int silent = Connect();
    auto c = Client();
    const auto start = Clock::now();
    EXPECT_EQ(c.Get("/api/v1/controllers")->status, 200);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(),
              Endpoint::kRequestSeconds);
    const double closed = SecondsUntilClosed(silent, Endpoint::kRequestSeconds + 20);
    close(silent);
    EXPECT_GE(closed, 0) << "a client that sends nothing is never dropped";
}

TEST_F(Served, AHugeOrEndlessRequestIsCutAtItsBudget) {
    Start();
    // A header line without end: the endpoint stops reading at its budget and closes.
    const int s = Connect();
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Long: ";
    ASSERT_GT(send(s, head.data(), head.size(), MSG_NOSIGNAL), 0);
    const std::string chunk(64 * 1024, 'a');
    std::size_t sent = 0;
    for (int i = 0; i < 256; ++i) {  // up to 16 MiB offered
        const ssize_t n = send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{s, POLLOUT, 0};
            if (::poll(&p, 1, 2000) == 0) break;  // the server no longer reads
            continue;
        }
        if (n <= 0) break;  // closed
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_LT(sent, 8u * 1024 * 1024) << "the endpoint read on and on";
    EXPECT_GE(SecondsUntilClosed(s, Endpoint::kRequestSeconds + 20), 0);
    close(s);

    // Many short header lines, as many as the budget holds: the same.
    const int t = Connect();
    std::string many = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 20000; ++i)
        many += "X-" + std::to_string(i) + ": y\r\n";
    send(t, many.data(), many.size(), MSG_NOSIGNAL);
    std::string answer;
    EXPECT_GE(SecondsUntilClosed(t, Endpoint::kRequestSeconds + 20, &answer), 0);
    EXPECT_EQ(answer.find("200 OK"), std::string::npos);
    close(t);
    auto c = Client();
    EXPECT_EQ(c.Get("/metrics")->status, 200);
}

// A byte at a time, each just before the read would give up: the request time still ends it.
TEST_F(Served, ASlowClientIsCutAtTheRequestTime) {
    Start();
    const int s = Connect();
    const auto start = Clock::now();
    std::atomic<bool> closed{false};
    std::thread trickle([&] {
        const std::string r = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(1000, 'a');
        for (char ch : r) {
            if (closed.load() || send(s, &ch, 1, MSG_NOSIGNAL) <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const double seconds = SecondsUntilClosed(s, Endpoint::kRequestSeconds + 30);
    closed = true;
    trickle.join();
    close(s);
    EXPECT_GE(seconds, 0) << "a trickling request is never cut";
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(),
              Endpoint::kRequestSeconds - 1);
}

TEST_F(Served, ManyClientsAtOnceAreAnsweredOrTurnedAwayInBoundedTime) {
    Start();
    // More silent connections than the workers and their queue hold.
    std::vector<int> silent;
    for (int i = 0; i < 150; ++i)
        silent.push_back(Connect());
    // Real clients meanwhile: each answered or turned away with 503, none left hanging.
    std::vector<std::future<int>> answers;
    for (int i = 0; i < 20; ++i)
        answers.push_back(std::async(std::launch::async, [this] {
            httplib::Client c("127.0.0.1", endpoint_->Port());
            c.set_read_timeout(60, 0);
            const auto res = c.Get("/api/v1/controllers");
            return res ? res->status : -1;
        }));
    for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(std::chrono::seconds(Endpoint::kRequestSeconds + 40)),
                  std::future_status::ready);
        const int status = a.get();
        EXPECT_TRUE(status == 200 || status == 503) << status;
    }
    // Every silent connection is closed by the endpoint within about one request time.
    const auto start = Clock::now();
    for (int s : silent) {
        const double left = Endpoint::kRequestSeconds + 40 -
                            std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GE(SecondsUntilClosed(s, std::max(left, 1.0)), 0);
        close(s);
    }
    auto c = Client();
    EXPECT_EQ(c.Get("/api/v1/controllers")->status, 200);
}

TEST_F(Served, StopEndsEveryConnectionPromptly) {
    Start();
    const int silent = Connect();
    const int half = Connect();
    const std::string part = "GET / HTTP/1.1\r\nHost: x\r\n";
    send(half, part.data(), part.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the workers take them
    const auto start = Clock::now();
    endpoint_->Stop();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
    EXPECT_GE(SecondsUntilClosed(silent, 5), 0);
    EXPECT_GE(SecondsUntilClosed(half, 5), 0);
    close(silent);
    close(half);
    // Nothing listens any more.
    httplib::Client c("127.0.0.1", endpoint_->Port());
    c.set_connection_timeout(5, 0);
    EXPECT_FALSE(c.Get("/metrics"));
}

TEST(Endpoint, AnAddressInUseIsReported) {
    FleetView view(TcpFleet({"A"}), "p", 0, 0);
    EndpointOptions o;
    o.listen.port = 0;
    Endpoint first(view, nullptr, o);
    std::string error;
    ASSERT_TRUE(first.Start(error)) << error;
    o.listen.port = first.Port();
    Endpoint second(view, nullptr, o);
    EXPECT_FALSE(second.Start(error));
    EXPECT_NE(error.find(std::to_string(first.Port())), std::string::npos) << error;
    // Without a store the pages still work; a controller's history says why it is missing.
    httplib::Client c("127.0.0.1", first.Port());
    const auto res = c.Get("/api/v1/controllers/A");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(ParseObject(res->body)["store_error"].isNull());
    EXPECT_EQ(c.Get("/api/v1/controllers/A/archive")->status, 503);
}

}  // namespace
}  // namespace vir05::poll::web::test
