#include <windows.h>
// windows.h first: shellapi.h builds on its types.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "app/platform.h"
#include "model/wide_text_win.h"

namespace vir05 {

namespace {

UINT consoleCodePage = 0;

void RestoreConsoleCodePage() {
    if (consoleCodePage != 0) SetConsoleOutputCP(consoleCodePage);
}

// No standard handle, or one that leads nowhere (a console handle the program did not get).
bool Missing(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
}

}  // namespace

std::vector<std::string> ProgramArguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i)
        args.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    return args;
}

std::string ExecutableDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return "./";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::string dir = Utf8FromWide(path);
    for (char& c : dir)
        if (c == '\\') c = '/';
    return dir.substr(0, dir.rfind('/') + 1);
}

bool HasDisplay() {
    return true;
}

void ConnectConsole() {
    const bool out = Missing(STD_OUTPUT_HANDLE), err = Missing(STD_ERROR_HANDLE);
    if (!out && !err) return;  // redirected by the caller: written as they are
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (out) std::freopen("CONOUT$", "w", stdout);
    if (err) std::freopen("CONOUT$", "w", stderr);
    // The messages are UTF-8 text; the console shows them so while the program runs.
    consoleCodePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(RestoreConsoleCodePage);
}

}  // namespace vir05
