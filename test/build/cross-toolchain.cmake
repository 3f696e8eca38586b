# SPDX-License-Identifier: MIT
# A toolchain file that makes CMake treat the build as cross-compiling, for this same machine: no
# program built for the target may be run at configure time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
