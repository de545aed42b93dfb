#include "small_tmpfs.h"

namespace vir05::test {

SmallTmpfs::SmallTmpfs(std::size_t) : reason_("no small file system of its own on Windows") {}

SmallTmpfs::~SmallTmpfs() = default;

bool SmallTmpfs::MakeReadOnly() {
    return false;
}

}  // namespace vir05::test
