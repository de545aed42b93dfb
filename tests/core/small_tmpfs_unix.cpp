#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "small_tmpfs.h"

namespace vir05::test {

SmallTmpfs::SmallTmpfs(std::size_t bytes) {
    char tmpl[] = "/tmp/vir05-tmpfs-XXXXXX";
    if (!mkdtemp(tmpl)) {
        reason_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    path_ = tmpl;
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason_ = "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) + ")";
        return;
    }
    mounted_ = true;
}

SmallTmpfs::~SmallTmpfs() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) rmdir(path_.c_str());
}

bool SmallTmpfs::MakeReadOnly() {
    return mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                 nullptr) == 0;
}

}  // namespace vir05::test
