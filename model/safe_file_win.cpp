// Files by name on Windows: UTF-16 names, binary streams, device names refused, symbolic links
// and junctions never followed when a file is created, whole files replaced by one rename.
#include <windows.h>
// windows.h first: the C runtime's handle functions below use its types.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "model/safe_file.h"
#include "model/wide_text_win.h"

namespace vir05 {

namespace {

const char kTextNotRegular[] = "это не обычный файл";
constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, not in mingw's headers

// The Windows error codes in the words SystemErrorText uses for the C library's ones; other
// codes in the system's own words.
std::string WinErrorText(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return SystemErrorText(ENOSPC);
        case kDiskQuotaExceeded:
            return "исчерпана дисковая квота";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD:
            return SystemErrorText(EACCES);
        case ERROR_WRITE_PROTECT:
            return SystemErrorText(EROFS);
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return SystemErrorText(ENOENT);
        case ERROR_DIRECTORY:
            return SystemErrorText(ENOTDIR);
        case ERROR_FILENAME_EXCED_RANGE:
            return SystemErrorText(ENAMETOOLONG);
        case ERROR_CRC:
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_IO_DEVICE:
            return SystemErrorText(EIO);
        case ERROR_FILE_TOO_LARGE:
            return SystemErrorText(EFBIG);
        default:
            break;
    }
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n > 0 ? Utf8FromWide(std::wstring_view(text, n)) : std::string();
    if (text) LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "ошибка " + std::to_string(error) : out;
}

// Whether the system takes the name for a device rather than a file: "COM1", "NUL", "CON",
// "\\.\pipe\x" and the like have device paths as their full names.
bool IsDeviceName(const std::wstring& name) {
    DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    full.resize(size);
    if (full.rfind(L"\\\\.\\", 0) == 0) return true;
    if (full.rfind(L"\\\\?\\", 0) != 0) return false;
    // \\?\C:\... and \\?\UNC\... are files; anything else under \\?\ is an object of the system.
    const std::wstring rest = full.substr(4);
    const bool drive = rest.size() >= 2 && rest[1] == L':';
    return !drive && rest.rfind(L"UNC\\", 0) != 0;
}

// A symbolic link or junction (a reparse point that stands for another name), as opposed to
// reparse points that are the file itself (cloud placeholders, deduplicated files).
bool IsNameLink(const std::wstring& name) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(name.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return true;  // unknown: never followed
    FindClose(find);
    return IsReparseTagNameSurrogate(data.dwReserved0);
}

NodeKind Classify(const std::wstring& name) {
    if (name.empty()) return NodeKind::Missing;
    if (IsDeviceName(name)) return NodeKind::Other;
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return NodeKind::Missing;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsNameLink(name)) return NodeKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return NodeKind::Other;
    return NodeKind::Regular;
}

// Deletes the link itself (a junction or directory link is a directory entry of its own).
bool DeleteLinkOrFile(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(name.c_str()) != 0;
    return DeleteFileW(name.c_str()) != 0;
}

// A file the user marked read-only is not replaced, emptied or written, as Windows itself does
// (a program running with every right, as under wine's root, would otherwise do it).
bool IsReadOnly(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// Whether an open handle is a regular file on a disk (not a directory, pipe or device).
bool IsRegularHandle(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HandleIsNameLink(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           IsReparseTagNameSurrogate(tag.ReparseTag);
}

// The error of a failed open: a directory or device at the name is "not a regular file".
std::string OpenErrorText(const std::wstring& name, DWORD error) {
    if (error == ERROR_ACCESS_DENIED && Classify(name) == NodeKind::Other) return kTextNotRegular;
    return WinErrorText(error);
}

// A C stream over a handle, in binary mode; the handle is closed on failure.
std::FILE* Stream(HANDLE h, bool write, std::string& error) {
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(h), (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        error = SystemErrorText(errno);
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, write ? "wb" : "rb");
    if (!f) {
        error = SystemErrorText(errno);
        _close(fd);
    }
    return f;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::wstring TempNameFor(const std::wstring& name) {
    static std::atomic<unsigned> serial{0};
    return name + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial++) +
           L".part";
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
    return narrow;
}

std::filesystem::path PathFromUtf8(const std::string& name) {
    return std::filesystem::path(WideFromUtf8(name));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return Utf8FromWide(path.native());
}

std::string PlatformErrorText(int error) {
    return std::strerror(error);  // the disk quota comes as a Windows code (WinErrorText)
}

NodeKind ClassifyNode(const std::string& path) {
    return Classify(WideFromUtf8(path));
}

bool RemoveIfReplaceable(const std::string& path) {
    const std::wstring name = WideFromUtf8(path);
    const NodeKind kind = Classify(name);
    if (kind == NodeKind::Missing) return true;
    if (!Replaceable(kind)) return false;
    return DeleteLinkOrFile(name) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::FILE* CreateForWriting(const std::string& path, std::string& error) {
    const std::wstring name = WideFromUtf8(path);
    if (name.empty()) {
        error = SystemErrorText(ENOENT);
        return nullptr;
    }
    if (IsDeviceName(name)) {
        error = kTextNotRegular;
        return nullptr;
    }
    if (IsReadOnly(name)) {
        error = WinErrorText(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The link itself is opened, not what it points at; a regular file is emptied below.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE && HandleIsNameLink(h)) {
        // A planted link: it goes, and the file is created in its place, exclusively, so that
        // a link put back in between is not followed either.
        CloseHandle(h);
        if (!DeleteLinkOrFile(name)) {
            error = WinErrorText(GetLastError());
            return nullptr;
        }
        h = CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = OpenErrorText(name, GetLastError());
        return nullptr;
    }
    if (!IsRegularHandle(h)) {
        error = kTextNotRegular;
        CloseHandle(h);
        return nullptr;
    }
    if (!SetEndOfFile(h)) {
        error = WinErrorText(GetLastError());
        CloseHandle(h);
        return nullptr;
    }
    return Stream(h, true, error);
}

std::FILE* OpenRegularForReading(const std::string& path, std::string& error, std::size_t maxSize) {
    const std::wstring name = WideFromUtf8(path);
    if (name.empty()) {
        error = SystemErrorText(ENOENT);
        return nullptr;
    }
    if (IsDeviceName(name)) {
        error = kTextNotRegular;
        return nullptr;
    }
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = OpenErrorText(name, GetLastError());
        return nullptr;
    }
    if (!IsRegularHandle(h)) {
        error = kTextNotRegular;
        CloseHandle(h);
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (maxSize > 0 &&
        (!GetFileSizeEx(h, &size) || static_cast<unsigned long long>(size.QuadPart) > maxSize)) {
        error = SystemErrorText(EFBIG);
        CloseHandle(h);
        return nullptr;
    }
    return Stream(h, false, error);
}

bool ReplaceFileWith(const std::string& path, std::string_view bytes, std::string& error) {
    const std::wstring name = WideFromUtf8(path);
    if (name.empty()) {
        error = SystemErrorText(ENOENT);
        return false;
    }
    if (!Replaceable(Classify(name))) {
        error = kTextNotRegular;
        return false;
    }
    if (IsReadOnly(name)) {
        error = WinErrorText(ERROR_ACCESS_DENIED);
        return false;
    }
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD failure = 0;
    for (int tries = 0; h == INVALID_HANDLE_VALUE && tries < 100; ++tries) {
        temp = TempNameFor(name);
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            failure = GetLastError();
            if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        error = WinErrorText(failure);
        return false;
    }
    failure = 0;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0 && failure == 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr))
            failure = GetLastError();
        else if (written == 0)
            failure = ERROR_DISK_FULL;
        p += written;
        left -= written;
    }
    if (!CloseHandle(h) && failure == 0) failure = GetLastError();
    // The name is checked again just before it is replaced: what came there meanwhile (a
    // directory, a device name) is left alone.
    bool notRegular = false;
    if (failure == 0 && !Replaceable(Classify(name))) notRegular = true;
    if (failure == 0 && !notRegular &&
        !MoveFileExW(temp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING))
        failure = GetLastError();
    if (failure != 0 || notRegular) {
        DeleteFileW(temp.c_str());
        error = notRegular ? kTextNotRegular : WinErrorText(failure);
        return false;
    }
    return true;
}

}  // namespace vir05
