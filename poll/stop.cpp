#include "poll/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "poll/console.h"
#include "poll/server_wait.h"

namespace vir05::poll {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);  // the terminal gone, or a reload asked for: the poller ends
    return set;
}

}  // namespace

void StopRequests::Request() {
    std::lock_guard lock(mutex_);
    ++requests_;
    // Waits on servers end by the time the readings in progress are cut.
    LimitServerWaits(SteadyClock::now() + (requests_ == 1 ? kStopGrace : SteadyClock::duration()));
    PassOn();
    wake_.notify_all();
}

int StopRequests::Count() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool StopRequests::Any() const {
    std::lock_guard lock(mutex_);
    return requests_ > 0;
}

bool StopRequests::WaitUntil(std::chrono::system_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, until, [this] { return requests_ > 0; });
}

void StopRequests::Follow(Poller* poller) {
    std::lock_guard lock(mutex_);
    poller_ = poller;
    PassOn();
}

void StopRequests::PassOn() {
    if (!poller_ || requests_ == 0) return;
    if (requests_ == 1)
        poller_->StopAfterCurrent();
    else
        poller_->Cancel();
}

void BlockStopSignals() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(StopRequests& stops) {
    const sigset_t set = StopSignals();
    signals_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (signals_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        // Left blocked and untaken, the signals would be lost: let them end the program as
        // they do by default instead.
        Warn("cannot watch for SIGINT, SIGTERM and SIGHUP; they end the poller at once");
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    thread_ = std::thread([this, &stops] { Run(stops); });
}

SignalWatch::~SignalWatch() {
    if (thread_.joinable()) {
        const char c = 1;
        if (::write(wake_[1], &c, 1) < 0) {
            // Cannot fail on a new pipe that holds nothing yet; the join below would tell.
        }
        thread_.join();
    }
    for (int fd : {signals_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void SignalWatch::Run(StopRequests& stops) {
    std::optional<SteadyClock::time_point> cutAt;  // kStopGrace after the first request
    for (;;) {
        int timeout = -1;
        if (cutAt) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*cutAt - SteadyClock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd fds[2] = {{signals_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // cannot wait any more: the stops already taken stay in force
        }
        if (n == 0) {
            // The grace is over: what still runs is cut short.
            Warn("still running " + std::to_string(kStopGrace.count()) +
                 " s after the stop: the readings in progress are cut short");
            cutAt.reset();
            stops.Request();
            continue;
        }
        if (fds[1].revents != 0) return;
        signalfd_siginfo info{};
        if (fds[0].revents == 0 || ::read(signals_, &info, sizeof info) != sizeof info) continue;
        stops.Request();
        if (stops.Count() == 1)
            cutAt = SteadyClock::now() + kStopGrace;
        else
            cutAt.reset();
    }
}

}  // namespace vir05::poll
