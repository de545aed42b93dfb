#include "poll/server_wait.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace vir05::poll {

namespace {

// The stop's limit in the steady clock's ticks; the largest value while there is none.
std::atomic<SteadyClock::rep> stopLimit{SteadyClock::duration::max().count()};

SteadyClock::time_point StopLimit() {
    return SteadyClock::time_point(SteadyClock::duration(stopLimit.load()));
}

}  // namespace

void LimitServerWaits(SteadyClock::time_point until) {
    const SteadyClock::rep wanted = until.time_since_epoch().count();
    SteadyClock::rep now = stopLimit.load();
    while (wanted < now && !stopLimit.compare_exchange_weak(now, wanted)) {
    }
}

SteadyClock::time_point WaitEnd(SteadyClock::time_point deadline) {
    return std::min(deadline, StopLimit());
}

bool ServerWaitsCut() {
    return SteadyClock::now() >= StopLimit();
}

SocketWait WaitForSocket(int fd, bool forWrite, SteadyClock::time_point deadline) {
    for (;;) {
        const auto now = SteadyClock::now();
        if (now >= StopLimit()) return SocketWait::Stopped;
        if (now >= deadline) return SocketWait::TimedOut;
        // In slices, so that a limit set meanwhile by a stop takes effect within one.
        const auto slice = std::min<SteadyClock::duration>(WaitEnd(deadline) - now,
                                                           std::chrono::milliseconds(200));
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = ::poll(
            &p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (n < 0 && errno != EINTR) return SocketWait::Failed;
        if (n > 0) return (p.revents & POLLNVAL) != 0 ? SocketWait::Failed : SocketWait::Ready;
    }
}

}  // namespace vir05::poll
