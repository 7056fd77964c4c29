# Cross-builds nsquant for 32-bit x86 Linux with Debian's g++-i686-linux-gnu:
#
#   cmake -S . -B build-i386 --toolchain cmake/i686-linux-gnu.cmake
#
# The project's CMakeLists.txt adds -msse2 -mfpmath=sse for this target: the
# x87 unit would keep intermediate results in 80 bits and change the output.
# The program is linked statically, so qemu-i386 runs it on an x86-64 machine
# without an i386 system root (make cross).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
