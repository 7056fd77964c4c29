# Cross-building the Windows converter on Linux with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64-posix); the result runs under Wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# The -posix compiler has std::thread, std::mutex and std::condition_variable
# (through winpthreads, linked in statically); the -win32 one lacks them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NSQUANT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NSQUANT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NSQUANT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NSQUANT_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NSQUANT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built here run under Wine (the tests' discovery and runs).
find_program(NSQUANT_WINE wine)
if(NSQUANT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NSQUANT_WINE})
endif()
