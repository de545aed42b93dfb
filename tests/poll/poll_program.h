// vir05poll run as a program, as a scheduler or a unit runs it, and the hostile surroundings it
// must stand: a server that accepts and never answers, a read-only folder, a small file system.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vir05::poll::test {

struct Outcome {
    bool exited = false;  // false: it had to be killed at the limit
    int code = -1;
    std::string out, err;
};

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts vir05poll in `cwd`; standard output and error go to stdout.txt and stderr.txt in
// `outputDir` (default `cwd`). `inChild` runs in the child just before the program starts.
inline pid_t Start(const std::vector<std::string>& args, const std::string& cwd,
                   const std::function<void()>& inChild = {}, std::string outputDir = {}) {
    if (outputDir.empty()) outputDir = cwd;
    const std::string outPath = outputDir + "/stdout.txt", errPath = outputDir + "/stderr.txt";
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    dup2(out, 1);
    dup2(err, 2);
    dup2(in, 0);
    // The test's own blocked signals are not the program's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (inChild) inChild();
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(VIR05POLL_PATH)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VIR05POLL_PATH, argv.data());
    _exit(127);
}

// Waits for the program; the limit only ends a hung run, it is no measure of speed.
inline Outcome Wait(pid_t pid, const std::string& outputDir,
                    std::chrono::seconds limit = std::chrono::seconds(300)) {
    Outcome r;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.out = ReadAll(outputDir + "/stdout.txt");
            r.err = ReadAll(outputDir + "/stderr.txt");
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.exited = WIFEXITED(status);
    r.code = r.exited ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(outputDir + "/stdout.txt");
    r.err = ReadAll(outputDir + "/stderr.txt");
    return r;
}

inline Outcome RunPoll(const std::vector<std::string>& args, const std::string& cwd) {
    return Wait(Start(args, cwd), cwd);
}

// Waits up to `limit` for `condition`, checking every 20 ms.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A loopback port where nothing listens now (it may be taken later).
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A listening socket on 127.0.0.1:`port` (0: a free port); `port` becomes the port it got.
// -1 when it cannot listen.
inline int ListenOnLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// A TCP server on 127.0.0.1 that accepts every connection and never sends a byte: a hung
// database server or broker, or a controller's gateway that took the call and died.
class SilentServer {
  public:
    SilentServer() {
        listen_ = ListenOnLoopback(port_);
        if (listen_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~SilentServer() {
        if (thread_.joinable()) {
            const char x = 0;
            (void)!write(wake_[1], &x, 1);
            thread_.join();
        }
        for (int fd : accepted_)
            close(fd);
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int Port() const { return port_; }
    int Accepted() const { return count_.load(); }

  private:
    void Run() {
        for (;;) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (fds[0].revents != 0) {
                const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    accepted_.push_back(fd);  // held open, never answered
                    ++count_;
                }
            }
        }
    }

    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::vector<int> accepted_;
    std::atomic<int> count_{0};
    std::thread thread_;
};

// A TCP relay on 127.0.0.1 to a server on another loopback port that can be frozen: while
// frozen it passes no byte either way (the connections stay open), as a server stopped with
// SIGSTOP in the middle of an exchange looks from outside; thawed, it relays what waited.
class FreezingProxy {
  public:
    // Listens on `port` (0: a free one).
    explicit FreezingProxy(int serverPort, int port = 0) : server_(serverPort), port_(port) {
        listen_ = ListenOnLoopback(port_);
        if (listen_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        thread_ = std::thread([this] { Run(); });
    }
    ~FreezingProxy() {
        stop_ = true;
        Wake();
        if (thread_.joinable()) thread_.join();
        for (const Pair& p : pairs_) {
            close(p.client);
            close(p.server);
        }
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }
    FreezingProxy(const FreezingProxy&) = delete;
    FreezingProxy& operator=(const FreezingProxy&) = delete;

    int Port() const { return port_; }
    void Freeze() {
        frozen_ = true;
        Wake();
    }
    void Thaw() {
        frozen_ = false;
        Wake();
    }

  private:
    struct Pair {
        int client, server;
    };
    void Wake() {
        const char x = 0;
        (void)!write(wake_[1], &x, 1);
    }
    static bool Relay(int from, int to) {
        char buf[65536];
        const ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0) return false;
        for (ssize_t at = 0; at < n;) {
            const ssize_t w = write(to, buf + at, static_cast<std::size_t>(n - at));
            if (w <= 0) return false;
            at += w;
        }
        return true;
    }
    void Run() {
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (!frozen_)
                for (const Pair& p : pairs_) {
                    fds.push_back({p.client, POLLIN, 0});
                    fds.push_back({p.server, POLLIN, 0});
                }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) {
                char buf[64];
                while (read(wake_[0], buf, sizeof buf) > 0) {
                }
            }
            if (fds[0].revents != 0) {
                const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<std::uint16_t>(server_));
                if (c >= 0 && s >= 0 &&
                    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                    pairs_.push_back({c, s});
                } else {
                    if (c >= 0) close(c);
                    if (s >= 0) close(s);
                }
            }
            std::vector<Pair> open;
            for (std::size_t i = 2; i < fds.size(); i += 2) {
                const Pair& p = pairs_[(i - 2) / 2];
                const bool ok = (fds[i].revents == 0 || Relay(p.client, p.server)) &&
                                (fds[i + 1].revents == 0 || Relay(p.server, p.client));
                if (ok) {
                    open.push_back(p);
                } else {
                    close(p.client);
                    close(p.server);
                }
            }
            if (fds.size() > 2) {
                // Connections accepted in this pass come after the ones polled.
                for (std::size_t k = (fds.size() - 2) / 2; k < pairs_.size(); ++k)
                    open.push_back(pairs_[k]);
                pairs_ = std::move(open);
            }
        }
    }

    int server_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::vector<Pair> pairs_;
    std::atomic<bool> frozen_{false}, stop_{false};
    std::thread thread_;
};

// Mounts for the hostile cases (a small tmpfs, a read-only folder). They are made in a mount
// namespace of the test's main thread, so they vanish with the test even when it crashes, and
// the programs it starts inherit them. Needs root (CAP_SYS_ADMIN); `Why()` says what failed.
class Mounts {
  public:
    static Mounts& Get() {
        static Mounts m;
        return m;
    }
    bool Usable() const { return usable_; }
    const std::string& Why() const { return why_; }

    bool Tmpfs(const std::string& dir, const std::string& size) {
        return Mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str());
    }
    bool ReadOnly(const std::string& dir) {
        return Mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) &&
               Mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
    }
    bool Unmount(const std::string& dir) { return umount2(dir.c_str(), MNT_DETACH) == 0; }

  private:
    Mounts() {
        if (unshare(CLONE_NEWNS) != 0) {
            why_ = std::string("no mount namespace of its own: ") + std::strerror(errno) +
                   (geteuid() != 0 ? " (not root)" : "");
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("mounts cannot be made private: ") + std::strerror(errno);
            return;
        }
        usable_ = true;
    }
    bool Mount(const char* source, const char* target, const char* type, unsigned long flags,
               const char* data) {
        if (mount(source, target, type, flags, data) == 0) return true;
        why_ = std::string("mount ") + target + ": " + std::strerror(errno);
        return false;
    }

    bool usable_ = false;
    std::string why_;
};

}  // namespace vir05::poll::test
