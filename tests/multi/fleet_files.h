// The simulated fleet of the multi-poller tests: vir05sim fleet started beside the test, its
// fleet file made the test's own, and the small file helpers around them.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "background.h"
#include "services.h"

namespace vir05::poll::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path TempDir(const std::string& name) {
    const fs::path d = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

inline std::string ReadFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the simulated fleet and waits for its fleet file.
inline std::unique_ptr<Background> StartFleet(const fs::path& dir,
                                              const std::vector<std::string>& args) {
    std::vector<std::string> all{"fleet"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-o", (dir / "sim.toml").string()});
    auto sim =
        std::make_unique<Background>(VIR05SIM_PATH, all, dir.string(), (dir / "sim.log").string());
    EXPECT_TRUE(Eventually([&] { return fs::exists(dir / "sim.toml"); }, 120s)) << sim->Log();
    return sim;
}

// The simulator's fleet file with our [poll] settings and the bus given to host `busHost`.
inline std::string FleetFile(const fs::path& dir, const std::string& poll,
                             const std::string& busHost, const std::string& extra = "") {
    std::string text = ReadFile(dir / "sim.toml");
    text = std::regex_replace(text, std::regex("database = \"fleet.sqlite\"\n"), poll);
    text = std::regex_replace(text, std::regex("(\\[\\[line\\]\\]\n)"),
                              "$1host = \"" + busHost + "\"\n");
    return text + extra;
}

inline void Write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::trunc);
    out << text;
}

}  // namespace vir05::poll::test
