# CMake toolchain for 64-bit Windows programs built on Debian with mingw-w64 (the posix thread
# model, so that std::thread and std::mutex work). Programs (moc, rcc, uic, the compilers) are
# the build machine's; libraries, headers and packages come only from the Windows sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VIR05_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VIR05_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VIR05_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VIR05_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VIR05_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
