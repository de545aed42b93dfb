// Small helpers shared by the core tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "model/safe_file.h"

namespace vir05::test {

// A fresh directory that is the working directory for the life of the object.
class ScopedTempDir {
  public:
    ScopedTempDir() {
        // A new directory of a name no other test uses, for this user only.
        std::random_device random;
        do {
            path_ =
                std::filesystem::temp_directory_path() / ("vir05-test-" + std::to_string(random()));
        } while (!std::filesystem::create_directory(path_));
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~ScopedTempDir() {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const {
        return Utf8FromPath(path_ / PathFromUtf8(name));
    }

  private:
    std::filesystem::path path_;
    std::filesystem::path old_;
};

// A name in the working directory that stands for something other than a file: a FIFO on Linux,
// the null device (which every folder has) on Windows. Empty when it could not be made.
std::string PlantSpecialNode();
// Whether what PlantSpecialNode made is still there, untouched.
bool SpecialNodeIntact(const std::string& name);

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> SplitCrlf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

}  // namespace vir05::test
