// What the program's start needs from the system; one file per platform (platform_unix.cpp,
// platform_win.cpp).
#pragma once

#include <string>
#include <vector>

namespace vir05 {

// The command line's arguments as UTF-8 text, without the program's own name. On Windows they
// come from the system's UTF-16 command line, so names with any letters arrive whole.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The directory of this executable, with a trailing '/'.
std::string ExecutableDir();

// Whether a window can be shown: on Linux an X or Wayland display, or a platform chosen
// explicitly (offscreen, say); a Windows session always has its desktop.
bool HasDisplay();

// Windows: the program is a window program, so it has no console of its own. When started from
// a console without redirected output it writes its messages (a hidden run's outcome) into that
// console, in UTF-8. Nothing to do on Linux.
void ConnectConsole();

}  // namespace vir05
