// Where an installed or portable copy keeps its files on Windows: beside the program, or, for a
// copy under Program Files (or one in a folder it may not write), in %APPDATA%\vir05.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "model/locations.h"
#include "model/wide_text_win.h"

namespace vir05 {

namespace {

// Inside the program every directory is written with '/', as the toolkit writes them.
std::string Forward(std::string dir) {
    for (char& c : dir)
        if (c == '\\') c = '/';
    return dir;
}

std::string WithSlash(std::string dir) {
    dir = Forward(std::move(dir));
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// "C:/..." or "//server/share/...".
bool IsAbsolute(const std::string& dir) {
    return (dir.size() >= 3 && dir[1] == ':' && dir[2] == '/') || dir.rfind("//", 0) == 0;
}

std::string Environment(const char* name) {
    const wchar_t* v = _wgetenv(WideFromUtf8(name).c_str());
    return v ? Utf8FromWide(v) : std::string();
}

// Case-insensitive, as Windows compares names: whether `dir` lies in `folder`.
bool Inside(const std::string& dir, const std::string& folder) {
    if (folder.empty()) return false;
    const std::wstring d = WideFromUtf8(WithSlash(dir));
    const std::wstring f = WideFromUtf8(WithSlash(folder));
    return d.size() >= f.size() &&
           CompareStringOrdinal(d.c_str(), static_cast<int>(f.size()), f.c_str(),
                                static_cast<int>(f.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

FileLocations DecideLocations(const LocationFacts& f) {
    const std::string programDir = WithSlash(f.programDir);
    FileLocations portable{false, programDir, programDir, programDir};
    if (f.programDirWritable && !f.installedTree) return portable;
    const std::string appData = WithSlash(f.env ? f.env("APPDATA") : std::string());
    if (!IsAbsolute(appData)) return portable;
    FileLocations l;
    l.installed = true;
    l.settingsDir = appData + kFilesFolder + "/";
    l.dataDir = l.settingsDir;
    l.helpDir = programDir;
    return l;
}

std::string InstalledShareDir(const std::string& binDir) {
    return WithSlash(binDir);
}

bool IsInstalledTree(const std::string& dir) {
    for (const char* v : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"})
        if (Inside(dir, Environment(v))) return true;
    return false;
}

bool DirectoryWritable(const std::string& dir) {
    // The permissions of a folder are lists of rules; the one sure answer is a file made there.
    const std::wstring probe = WideFromUtf8(WithSlash(dir) + "vir05-probe-" +
                                            std::to_string(GetCurrentProcessId()) + ".tmp");
    HANDLE h = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

FileLocations ProgramLocations(const std::string& programDir) {
    LocationFacts f;
    f.programDir = programDir;
    f.programDirWritable = DirectoryWritable(programDir);
    f.installedTree = IsInstalledTree(programDir);
    f.env = [](const char* name) { return Environment(name); };
    return DecideLocations(f);
}

}  // namespace vir05
