#include "poll/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace vir05::poll {

namespace {

std::string Line(const WorkerView& v) {
    const std::string count = v.total > 0 ? std::to_string(v.done) + "/" + std::to_string(v.total)
                                          : std::to_string(v.done);
    const char* doing = !v.controller.empty()              ? v.controller.c_str()
                        : v.total > 0 && v.done == v.total ? "done"
                                                           : "";
    char line[256];
    std::snprintf(line, sizeof line, "\x1b[2K%-12s %7s  %s\n", v.label.c_str(), count.c_str(),
                  doing);
    return line;
}

}  // namespace

ProgressLines::ProgressLines(const Poller& poller) : poller_(poller) {
    if (isatty(STDERR_FILENO) != 0) thread_ = std::thread([this] { Run(); });
}

ProgressLines::~ProgressLines() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ProgressLines::Run() {
    std::size_t drawn = 0;
    std::unique_lock lock(mutex_);
    while (!done_) {
        lock.unlock();
        const auto views = poller_.Views();
        std::string out;
        if (drawn > 0) out += "\x1b[" + std::to_string(drawn) + "A";  // back to the first line
        for (const WorkerView& v : views)
            out += Line(v);
        drawn = views.size();
        // Lines a terminal cannot take are only lost: the table at the round's end says it all.
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return done_; });
    }
}

}  // namespace vir05::poll
