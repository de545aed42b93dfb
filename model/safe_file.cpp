#include "model/safe_file.h"

#include <cerrno>
#include <system_error>

namespace vir05 {

std::string SystemErrorText(int error) {
    switch (error) {
        case ENOSPC:
            return "нет места на диске";
        case EACCES:
        case EPERM:
            return "нет доступа";
        case EROFS:
            return "файловая система только для чтения";
        case ENOENT:
            return "нет такого файла или каталога";
        case ENOTDIR:
            return "часть пути не является каталогом";
        case EISDIR:
            return "это каталог";
        case ENAMETOOLONG:
            return "слишком длинное имя";
        case EIO:
            return "ошибка ввода-вывода";
        case EFBIG:
            return "файл слишком велик";
        default:
            return PlatformErrorText(error);
    }
}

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
