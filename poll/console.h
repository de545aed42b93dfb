// What the poller says on its standard error: one line, after its name.
#pragma once

#include <iostream>
#include <string_view>

namespace vir05::poll {

inline void Warn(std::string_view message) {
    std::cerr << "vir05poll: " << message << "\n";
}

}  // namespace vir05::poll
