// The program with its window.
#pragma once

#include "app/window_session.h"

namespace vir05 {

// Runs the program with its window; returns the process's exit code.
int RunWindow(int argc, char** argv, CommandLine& commandLine, const StartupOutcome& startup,
              MemoryAreas& areas, RunLog& log);

}  // namespace vir05
