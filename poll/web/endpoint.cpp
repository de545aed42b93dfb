#include "poll/web/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <vector>

#include "poll/fleet.h"
#include "poll/web/api.h"
#include "poll/web/assets.h"
#include "poll/web/metrics_page.h"

namespace vir05::poll::web {

namespace {

using Clock = std::chrono::steady_clock;

double NowUnix() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool IsAddress(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool SameSecret(std::string_view a, std::string_view b) {
    // Compares every byte whatever the first difference, so that the time taken tells nothing.
    unsigned diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

constexpr const char* kCookie = "vir05_token";

// Set while the accept loop itself runs a connection that found the workers' queue full.
thread_local bool tRefuse = false;
// When the connection a worker runs was accepted: its first request is due within the request
// time from then, however long it waited in the queue, so that a crowd of silent clients
// drains in one request time, not in one per worker.
thread_local Clock::time_point tAccepted{};

// The connection's bytes, read through a buffer of its own that outlives one request (a client
// may send the next request with the last one), with a deadline and a budget per request.
class GuardedStream : public httplib::Stream {
  public:
    GuardedStream(int sock, const std::atomic<bool>& stopping) : sock_(sock), stopping_(stopping) {}

    void StartRequest(Clock::time_point deadline, std::size_t budget) {
        deadline_ = deadline;
        budget_ = budget;
    }
    bool Buffered() const { return at_ < end_; }
    // A read or write ran out of time or budget, or the connection failed: the library does
    // not always say so (it answers 400 and carries on), so the connection ends here.
    bool Failed() const { return failed_; }
    // Waits for a byte or the end of the connection; false at the deadline or a stop.
    bool WaitReadable(Clock::time_point until) const { return Buffered() || Wait(POLLIN, until); }
    // Bytes that are there already, whatever the time.
    bool ReadableNow() const {
        pollfd p{sock_, POLLIN, 0};
        return Buffered() || ::poll(&p, 1, 0) > 0;
    }

    bool is_readable() const override { return WaitReadable(deadline_); }
    bool is_writable() const override { return Wait(POLLOUT, deadline_); }

    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) return 0;
        if (budget_ == 0) return Fail();  // the request is larger than a request may be
        while (!Buffered()) {
            if (!Wait(POLLIN, deadline_)) return Fail();
            const ssize_t n = ::recv(sock_, buf_, sizeof buf_, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n == 0) {
                failed_ = true;  // the client closed: no further request can come
                return 0;
            }
            if (n < 0) return Fail();
            at_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min({size, end_ - at_, budget_});
        std::memcpy(ptr, buf_ + at_, n);
        at_ += n;
        budget_ -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!Wait(POLLOUT, deadline_)) return Fail();
        const ssize_t n = ::send(sock_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        return n < 0 ? Fail() : n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(::getsockname, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    ssize_t Fail() {
        failed_ = true;
        return -1;
    }
    // Polls in short slices so that a stop is seen at once.
    bool Wait(short events, Clock::time_point until) const {
        for (;;) {
            if (stopping_.load()) return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{sock_, events, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            if (r > 0) return true;  // ready, or closed / failed (the next call says which)
            if (r < 0 && errno != EINTR) return false;
        }
    }
    template <typename F>
    void Address(F get, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ip.clear();
        port = 0;
        if (get(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            const auto* s = reinterpret_cast<const sockaddr_in*>(&a);
            inet_ntop(AF_INET, &s->sin_addr, text, sizeof text);
            port = ntohs(s->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto* s = reinterpret_cast<const sockaddr_in6*>(&a);
            inet_ntop(AF_INET6, &s->sin6_addr, text, sizeof text);
            port = ntohs(s->sin6_port);
        }
        ip = text;
    }

    int sock_;
    const std::atomic<bool>& stopping_;
    char buf_[4096];
    std::size_t at_ = 0, end_ = 0;
    Clock::time_point deadline_{};
    std::size_t budget_ = 0;
    bool failed_ = false;
};

// The workers: a fixed number of threads and a bounded queue of accepted connections. A
// connection that finds the queue full is run at once by the accept loop in refusal mode (a
// short 503 and close), so that neither memory nor the accept loop waits on a crowd.
class Workers : public httplib::TaskQueue {
  public:
    Workers(int threads, std::size_t limit) : limit_(limit) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { Run(); });
    }
    void enqueue(std::function<void()> fn) override {
        {
            std::unique_lock lock(mutex_);
            if (jobs_.size() < limit_) {
                jobs_.push_back(Job{std::move(fn), Clock::now()});
                wake_.notify_one();
                return;
            }
        }
        tRefuse = true;
        tAccepted = Clock::now();
        fn();
        tRefuse = false;
    }
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

  private:
    void Run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return done_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            tAccepted = job.accepted;
            job.run();
        }
    }
    std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    struct Job {
        std::function<void()> run;
        Clock::time_point accepted;
    };
    std::deque<Job> jobs_;
    bool done_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

std::string ListenAddress::Text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ListenAddress> ParseListen(std::string_view text, std::string& error) {
    ListenAddress a;
    if (text.empty()) return error = "an empty address", std::nullopt;
    std::string_view host, port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return error = QuotedShort(text) + ": no ]", std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return error = QuotedShort(text) + " is not [ADDRESS]:PORT", std::nullopt;
            port = rest.substr(1);
        }
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    } else if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
        port = text;
    } else {
        host = text;
    }
    if (!host.empty()) a.host = host == "localhost" ? "127.0.0.1" : std::string(host);
    if (!IsAddress(a.host))
        return error = QuotedShort(host) + " is not an IP address (or localhost)", std::nullopt;
    if (!port.empty() || text.back() == ':') {
        int p = -1;
        const auto r = std::from_chars(port.data(), port.data() + port.size(), p);
        if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || p < 0 ||
            p > 65535)
            return error = "port " + QuotedShort(port) + " is not 0..65535", std::nullopt;
        a.port = p;
    }
    a.loopback = IsLoopback(a.host);
    return a;
}

bool ReadAccessToken(const std::string& path, std::string& token, std::string& error) {
    std::string text;
    if (!ReadInputFile(path, 4096, text, error)) return false;
    const std::size_t eol = text.find_first_of("\r\n");
    std::string_view line(text.data(), eol == std::string::npos ? text.size() : eol);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.size() < 16)
        return error = path + ": the token must be at least 16 characters on the first line", false;
    for (char c : line)
        if (c <= ' ' || c > '~' || c == ';' || c == ',')
            return error = path + ": the token must be printable ASCII without blanks, ';' or ','",
                   false;
    token = std::string(line);
    return true;
}

// A socket closed with bytes of the client's unread is reset, and the reset can reach the
// client before it has read the answer. So the refusal reads what the client sends: for a
// moment (a client's request follows its connect at once), at most a request's size, in the
// accept loop (a silent client costs it that moment).
static void TakeTheRequest(int sock) {
    constexpr int kMomentMs = 100;
    char sink[4096];
    std::size_t taken = 0;
    const auto until = Clock::now() + std::chrono::milliseconds(kMomentMs);
    while (taken < Endpoint::kRequestBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        pollfd p{sock, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return;
        const ssize_t n = ::recv(sock, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) return;  // the client's end, or an error: nothing more to take
        taken += static_cast<std::size_t>(n);
    }
}

// The endpoint's server: cpp-httplib's parsing, routing and answers; connections run through
// GuardedStream.
class Endpoint::Server : public httplib::Server {
  public:
    Server(const FleetView& view, std::unique_ptr<Store> reads, const EndpointOptions& options)
        : view_(view), reads_(std::move(reads)), options_(options) {
        new_task_queue = [this] {
            return new Workers(options_.workers, static_cast<std::size_t>(options_.queued));
        };
        // The library's default also sets SO_REUSEPORT, with which a second poller on the same
        // port would share it silently (the kernel handing each connection to either); only
        // SO_REUSEADDR, so that a restart is not kept off its port by old connections.
        set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        set_read_timeout(kRequestSeconds, 0);
        set_write_timeout(kRequestSeconds, 0);
        set_payload_max_length(kRequestBytes);
        set_default_headers({
            {"X-Content-Type-Options", "nosniff"},
            {"Referrer-Policy", "no-referrer"},
            {"Content-Security-Policy",
             "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
             "connect-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
        });
        set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                 std::exception_ptr) { Text(res, 500, "внутренняя ошибка"); });
        set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return Admit(req, res);
        });
        Routes();
    }

    void LoadChartJs(std::string& warning) {
        std::string error;
        if (!ReadInputFile(options_.chartJs, 8 << 20, chartJs_, error)) {
            chartJs_.clear();
            warning =
                "the chart library is missing (" + error + "): the controller page shows no chart";
        }
    }

    void Stopping() { stopping_ = true; }

  private:
    bool process_and_close_socket(socket_t sock) override {
        if (tRefuse || stopping_.load()) {
            static constexpr char kBusy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n"
                "Retry-After: 1\r\n\r\n";
            if (!stopping_.load()) {
                ::send(sock, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
                ::shutdown(sock, SHUT_WR);
                TakeTheRequest(sock);
            }
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
            return false;
        }
        GuardedStream stream(sock, stopping_);
        bool ok = true;
        for (int n = 0; n < kKeepAliveRequests && ok; ++n) {
            // The first request has the request time from the accept to arrive, the next ones
            // the idle time.
            const auto until = n == 0 ? tAccepted + std::chrono::seconds(kRequestSeconds)
                                      : Clock::now() + std::chrono::seconds(kIdleSeconds);
            // A first request that waited in the queue beyond its time is answered all the
            // same: only a client that sent nothing in time is dropped.
            if (!stream.WaitReadable(until) && !(n == 0 && stream.ReadableNow())) break;
            stream.StartRequest(Clock::now() + std::chrono::seconds(kRequestSeconds),
                                kRequestBytes);
            bool closed = false;
            ok = process_request(stream, n + 1 == kKeepAliveRequests || stopping_.load(), closed,
                                 nullptr) &&
                 !closed && !stream.Failed();
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    static void Text(httplib::Response& res, int status, const std::string& text) {
        res.status = status;
        res.set_header("Cache-Control", "no-store");
        res.set_content(text + "\n", "text/plain; charset=utf-8");
    }
    // The API's answers go uncompressed: the fleet's 1.5 MB for 2000 controllers cost the
    // library's gzip tens of milliseconds each refresh, more than they take on a LAN. (The
    // library compresses "application/json" only when spelt without a charset.)
    static void Json(httplib::Response& res, std::string body) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(body), "application/json; charset=utf-8");
    }
    static void Page(httplib::Response& res, const char* name) {
        const Asset* a = FindAsset(name);
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::string(a->body), std::string(a->type));
    }

    // Only reading methods, and with a token every request must carry it: in the Authorization
    // header ("Bearer TOKEN"), the cookie a page gets, or once as ?token= (which sets the
    // cookie; a page is then loaded again without it, so that it does not stay in the address).
    httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        NoBrotli(req);
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            Text(res, 405, "только чтение: GET и HEAD");
            return R::Handled;
        }
        const std::string& token = options_.token;
        if (token.empty()) return R::Unhandled;
        const std::string auth = req.get_header_value("Authorization");
        if (auth.size() > 7 && strncasecmp(auth.c_str(), "Bearer ", 7) == 0 &&
            SameSecret(std::string_view(auth).substr(7), token))
            return R::Unhandled;
        const std::string cookies = req.get_header_value("Cookie");
        for (std::size_t at = 0; at < cookies.size();) {
            std::size_t end = cookies.find(';', at);
            if (end == std::string::npos) end = cookies.size();
            std::string_view c(cookies.data() + at, end - at);
            while (!c.empty() && c.front() == ' ')
                c.remove_prefix(1);
            const std::string_view name = kCookie;
            if (c.size() > name.size() && c.substr(0, name.size()) == name &&
                c[name.size()] == '=' && SameSecret(c.substr(name.size() + 1), token))
                return R::Unhandled;
            at = end + 1;
        }
        if (req.has_param("token") && SameSecret(req.get_param_value("token"), token)) {
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
            if (req.path == "/" || req.path.rfind("/controller/", 0) == 0) {
                const std::size_t q = req.target.find('?');
                res.set_redirect(req.target.substr(0, q), 303);
                return R::Handled;
            }
            return R::Unhandled;
        }
        res.set_header("WWW-Authenticate", "Bearer");
        Text(res, 401,
             "нужен ключ доступа: заголовок Authorization: Bearer КЛЮЧ или адрес с ?token=КЛЮЧ");
        return R::Handled;
    }

    // The library's brotli runs at its highest quality: seconds of processor time for the
    // 4 MB of /metrics of a big fleet. Its gzip does as well for text at a fraction of that, so
    // a client that offers both gets gzip. (The request is the library's own object, handed to
    // the handlers as const; this is the one change made to it.)
    static void NoBrotli(const httplib::Request& req) {
        auto& headers = const_cast<httplib::Request&>(req).headers;
        const auto it = headers.find("Accept-Encoding");
        if (it == headers.end()) return;
        std::string kept;
        std::string_view offered = it->second;
        while (!offered.empty()) {
            const std::size_t comma = offered.find(',');
            std::string_view token = offered.substr(0, comma);
            offered =
                comma == std::string_view::npos ? std::string_view() : offered.substr(comma + 1);
            while (!token.empty() && token.front() == ' ')
                token.remove_prefix(1);
            if (token.substr(0, 2) == "br" &&
                (token.size() == 2 || token[2] == ';' || token[2] == ' '))
                continue;
            if (!kept.empty()) kept += ", ";
            kept += token;
        }
        it->second = kept;
    }

    void Routes() {
        Get("/", [](const httplib::Request&, httplib::Response& res) { Page(res, "index.html"); });
        Get("/controller/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
            if (!view_.Find(req.matches[1].str())) return Text(res, 404, "нет такого контроллера");
            Page(res, "controller.html");
        });
        Get("/assets/([A-Za-z0-9_.-]+)",
            [this](const httplib::Request& req, httplib::Response& res) {
                const std::string name = req.matches[1].str();
                res.set_header("Cache-Control", "no-cache");
                if (name == "chart.js") {
                    if (chartJs_.empty())
                        return Text(res, 404, "библиотека графиков не установлена");
                    return res.set_content(chartJs_, "text/javascript; charset=utf-8");
                }
                const Asset* a = name.ends_with(".html") ? nullptr : FindAsset(name);
                if (!a) return Text(res, 404, "нет такого файла");
                res.set_content(std::string(a->body), std::string(a->type));
            });
        Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(MetricsText(view_.Take()), "text/plain; version=0.0.4; charset=utf-8");
        });
        Get("/api/v1/controllers", [this](const httplib::Request&, httplib::Response& res) {
            Json(res, FleetJson(view_.Take(), NowUnix()));
        });
        Get("/api/v1/controllers/([^/]+)", [this](const httplib::Request& req,
                                                  httplib::Response& res) {
            const ControllerPtr c = view_.Find(req.matches[1].str());
            if (!c) return Text(res, 404, "нет такого контроллера");
            StoredDetails stored;
            WithStore(stored.error, [&](Store& s) {
                return s.ControllerRecord(c->name, stored.row, stored.error) &&
                       s.RecentReadings(c->name, kRecentReadings, stored.readings, stored.error);
            });
            Json(res, ControllerJson(*c, stored, NowUnix()));
        });
        Get("/api/v1/controllers/([^/]+)/archive",
            [this](const httplib::Request& req, httplib::Response& res) { Archive(req, res); });
    }

    // Runs `read` on the endpoint's store, one request at a time; a request that would wait
    // longer than a few seconds for another's is told the store is busy.
    template <typename F>
    bool WithStore(std::string& error, F read) {
        if (!reads_) return error = "the poller keeps no database for this endpoint", false;
        std::unique_lock lock(storeMutex_, std::chrono::seconds(5));
        if (!lock.owns_lock()) return error = "the database is busy; try again", false;
        return read(*reads_);
    }

    void Archive(const httplib::Request& req, httplib::Response& res) {
        const ControllerPtr c = view_.Find(req.matches[1].str());
        if (!c) return Text(res, 404, "нет такого контроллера");
        ArchiveAnswer a;
        a.controller = c->name;
        std::optional<std::string> from, to;
        if (req.has_param("from") && !(from = ParseArchiveTime(req.get_param_value("from"), false)))
            return Text(res, 400, "from: дата и время YYYY-MM-DD[THH:MM[:SS]]");
        if (req.has_param("to") && !(to = ParseArchiveTime(req.get_param_value("to"), true)))
            return Text(res, 400, "to: дата и время YYYY-MM-DD[THH:MM[:SS]]");
        std::string error;
        const bool read = WithStore(error, [&](Store& s) {
            // Without a period: the last day of the records (by the controller's clock, which
            // need not be the poller's).
            if (!to) {
                std::string newest;
                if (!s.NewestRecordTime(c->name, newest, error)) return false;
                to = newest.empty() ? std::string("0000-00-00 00:00:00") : newest;
            }
            if (!from) from = ShiftArchiveTime(*to, -86400);
            a.from = *from;
            a.to = *to;
            return s.ArchiveRecords(c->name, a.from, a.to, kArchiveLimit, a.rows, a.truncated,
                                    error);
        });
        if (!read) return Text(res, 503, "архив не прочитан: " + error);
        Json(res, ArchiveJson(a));
    }

    const FleetView& view_;
    std::unique_ptr<Store> reads_;
    std::timed_mutex storeMutex_;
    const EndpointOptions& options_;
    std::string chartJs_;
    std::atomic<bool> stopping_{false};
};

Endpoint::Endpoint(const FleetView& view, std::unique_ptr<Store> reads, EndpointOptions options)
    : view_(view), options_(std::move(options)) {
    server_ = std::make_unique<Server>(view_, std::move(reads), options_);
}

Endpoint::~Endpoint() {
    Stop();
}

bool Endpoint::Start(std::string& error) {
    server_->LoadChartJs(warning_);
    const ListenAddress& l = options_.listen;
    if (l.port == 0) {
        port_ = server_->bind_to_any_port(l.host);
        if (port_ <= 0) return error = "cannot listen on " + l.Text(), false;
    } else {
        if (!server_->bind_to_port(l.host, l.port))
            return error = "cannot listen on " + l.Text() + ": " + std::strerror(errno), false;
        port_ = l.port;
    }
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        ended_ = true;
    });
    return true;
}

void Endpoint::Stop() {
    if (!thread_.joinable()) return;
    server_->Stopping();
    // The library stops only a server that has begun to run (and only once).
    while (!server_->is_running() && !ended_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!ended_.load()) server_->stop();
    thread_.join();
}

}  // namespace vir05::poll::web
