// The live lines on a terminal while a round runs: one per worker (its line or "TCP n", how many
// of its controllers are done, the one it reads now), redrawn in place on standard error.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "poll/poller.h"

namespace vir05::poll {

class ProgressLines {
  public:
    // Draws `poller`'s workers until the object goes; nothing when standard error is no
    // terminal.
    explicit ProgressLines(const Poller& poller);
    ~ProgressLines();
    ProgressLines(const ProgressLines&) = delete;
    ProgressLines& operator=(const ProgressLines&) = delete;

  private:
    void Run();

    const Poller& poller_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace vir05::poll
