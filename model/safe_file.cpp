#include "model/safe_file.h"

#include <system_error>

namespace vir05 {

bool SameExistingFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() &&
           std::filesystem::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec) && !ec;
}

bool MakeDirectories(const std::string& dir) {
    std::error_code ec;
    const std::filesystem::path path = PathFromUtf8(dir);
    std::filesystem::create_directories(path, ec);
    return std::filesystem::is_directory(path, ec);
}

}  // namespace vir05
