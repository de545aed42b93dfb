// A small file system of its own for tests of full disks and read-only directories: a tmpfs
// mounted on a fresh directory for the life of the object. Mounting needs root (or the right
// capability); where it is not allowed, Mounted() is false and Reason() says why, for the test
// to skip with that text. Windows has no such thing: there the tests that need one skip.
#pragma once

#include <cstddef>
#include <string>

namespace vir05::test {

class SmallTmpfs {
  public:
    explicit SmallTmpfs(std::size_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Reason() const { return reason_; }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

    // Makes the whole file system read-only: even root cannot write there then.
    bool MakeReadOnly();

  private:
    std::string path_;
    std::string reason_;
    bool mounted_ = false;
};

}  // namespace vir05::test
