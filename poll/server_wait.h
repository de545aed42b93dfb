// Every wait of the poller on a server (the PostgreSQL server, the MQTT broker, a lock of the
// SQLite database held by another process) has a bound, and a stop shortens it: once stop
// requests have set a limit, no such wait lasts beyond it. A server that accepts and never
// answers, or one stopped in the middle of an exchange, then holds the poller no longer than its
// bound, and never past a stop's limit.
#pragma once

#include <chrono>

namespace vir05::poll {

using SteadyClock = std::chrono::steady_clock;

// From any thread: waits on servers end by `until` at the latest, from now on (the limit only
// ever moves earlier).
void LimitServerWaits(SteadyClock::time_point until);

// When a wait that would last until `deadline` ends: `deadline`, or a stop's limit if earlier.
SteadyClock::time_point WaitEnd(SteadyClock::time_point deadline);

// True once a stop's limit has passed: waits on servers end at once.
bool ServerWaitsCut();

enum class SocketWait {
    Ready,     // the socket can be read (or written)
    TimedOut,  // the deadline passed
    Stopped,   // a stop's limit passed
    Failed,    // the socket itself failed
};

// Waits until `fd` can be read (or written, `forWrite`), until `deadline` at the latest, or a
// stop's limit if that comes first.
SocketWait WaitForSocket(int fd, bool forWrite, SteadyClock::time_point deadline);

}  // namespace vir05::poll
