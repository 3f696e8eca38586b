# SPDX-License-Identifier: MIT
# Provides a cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu. The target's
# libraries come from the cross compiler's sysroot and from Debian's multiarch folders (such as
# /usr/lib/aarch64-linux-gnu, where libgtest-dev:arm64 puts GoogleTest), which CMake searches
# under / by the library architecture that it reads from the compiler. Its programs, and the tests
# that run them, run here under qemu-user (Debian's qemu-user) where it is installed; configure with
# -DCMAKE_CROSSCOMPILING_EMULATOR= to build without it, and those tests then skip, saying why.
# Usage: cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(RECURSION_DEMO_QEMU_AARCH64 qemu-aarch64)
  if(RECURSION_DEMO_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RECURSION_DEMO_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
  endif()
endif()
