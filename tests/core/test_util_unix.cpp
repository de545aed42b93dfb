#include <sys/stat.h>

#include <filesystem>

#include "test_util.h"

namespace vir05::test {

std::string PlantSpecialNode() {
    return mkfifo("fifo", 0666) == 0 ? "fifo" : "";
}

bool SpecialNodeIntact(const std::string& name) {
    return std::filesystem::is_fifo(name);
}

}  // namespace vir05::test
