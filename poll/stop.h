// Stopping the poller: SIGINT, SIGTERM and SIGHUP become stop requests. The first starts no
// more readings and gives those in progress kStopGrace to finish; then, or at a second request,
// they are cut short (stored as cancelled). Waits on servers (poll/server_wait.h) end by the
// same time, so that a stop ends the poller within seconds in every state.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "poll/poller.h"
#include "poll/server_wait.h"

namespace vir05::poll {

inline constexpr std::chrono::seconds kStopGrace{10};

// The stop requests of a run, and the round they reach.
class StopRequests {
  public:
    // From any thread: one more request, passed on to the round that runs.
    void Request();
    int Count() const;
    bool Any() const;

    // Waits until `until` or a request; true when a request came.
    bool WaitUntil(std::chrono::system_clock::time_point until);
    bool WaitFor(std::chrono::milliseconds time) {
        return WaitUntil(std::chrono::system_clock::now() + time);
    }

    // The poller whose round runs now (null: none). A request that came before reaches it at
    // once.
    void Follow(Poller* poller);

  private:
    void PassOn();  // under mutex_

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    int requests_ = 0;
    Poller* poller_ = nullptr;
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every thread it starts
// from then on: main calls it first, so that only the SignalWatch takes them.
void BlockStopSignals();

// Takes SIGINT, SIGTERM and SIGHUP (blocked by BlockStopSignals) as stop requests, on a thread
// of its own that ends with the object; kStopGrace after the first, it makes the second itself.
class SignalWatch {
  public:
    explicit SignalWatch(StopRequests& stops);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    void Run(StopRequests& stops);

    int signals_ = -1;        // signalfd of SIGINT, SIGTERM and SIGHUP
    int wake_[2] = {-1, -1};  // a pipe that ends the thread's wait
    std::thread thread_;
};

}  // namespace vir05::poll
