#include "poll/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "poll/console.h"

namespace vir05::poll {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

void StopRequests::Request() {
    std::lock_guard lock(mutex_);
    ++requests_;
    PassOn();
    wake_.notify_all();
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
        Warn("cannot watch for SIGINT and SIGTERM; they end the poller at once");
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
    for (;;) {
        pollfd fds[2] = {{signals_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;  // cannot wait any more: the stops already taken stay in force
        }
        if (fds[1].revents != 0) return;
        signalfd_siginfo info{};
        if (fds[0].revents != 0 && ::read(signals_, &info, sizeof info) == sizeof info)
            stops.Request();
    }
}

}  // namespace vir05::poll
