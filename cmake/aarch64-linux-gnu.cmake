# 64-bit Arm Linux with Debian's cross compiler (g++-aarch64-linux-gnu); the
# programs it builds run here under qemu-aarch64 (qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(B64_TARGET aarch64-linux-gnu)
set(B64_SYSROOT /usr/${B64_TARGET})

set(CMAKE_C_COMPILER ${B64_TARGET}-gcc)
set(CMAKE_CXX_COMPILER ${B64_TARGET}-g++)

# Debian's cross packages put the target's headers and libraries under
# /usr/aarch64-linux-gnu; search there for target files, on the host for tools.
set(CMAKE_FIND_ROOT_PATH ${B64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs every test binary through this; the tests hand it on to the
# children they start (tests/harness/process.cpp). The code is built with
# return-address signing (-mbranch-protection); qemu's default emulation of
# the architecture's signing cipher makes every call many times slower, so
# the emulated processor signs with its own cheaper algorithm instead: the
# signing instructions still run and still check every return.
find_program(B64_QEMU qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${B64_QEMU} -cpu max,pauth-impdef=on -L ${B64_SYSROOT})
