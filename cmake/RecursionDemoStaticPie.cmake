# SPDX-License-Identifier: MIT
# Provides recursion_demo_static_pie_link_flags, the flags that link the program as a static
# position-independent executable, and recursion_demo_can_link_static_pie(), which says whether
# this toolchain, with the flags the build really uses, links such a program that works.

include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CMakePushCheckState)

# The program runs for a fraction of a millisecond, so its cost is the loader binding the C++
# runtime. Linking that runtime statically, as a position-independent executable so that address
# randomisation is kept, removes most of it. Packed relative relocations shrink what it applies to
# itself at start, where the linker supports them for the target.
recursion_demo_accepted_flags(recursion_demo_pack_relocs LINK -Wl,-z,pack-relative-relocs)
set(recursion_demo_static_pie_link_flags
  -static-pie ${recursion_demo_pack_relocs} -Wl,--gc-sections)

# Sets out_var to ON if a program compiled with -fPIE and compile_flags, and linked with
# recursion_demo_static_pie_link_flags and link_flags, links and, where the target's programs can
# be run here, runs; otherwise to OFF.
function(recursion_demo_can_link_static_pie out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMPILE_FLAGS;LINK_FLAGS")
  set(check_flags -fPIE ${arg_COMPILE_FLAGS})
  set(check_link_flags ${recursion_demo_static_pie_link_flags} ${arg_LINK_FLAGS})
  # The result of the check holds only for the compiler and the flags it was taken with.
  string(JOIN "|" signature "${CMAKE_CXX_COMPILER}" "${CMAKE_CXX_COMPILER_VERSION}"
    "${CMAKE_CXX_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}" "${check_flags}" "${check_link_flags}"
    "${CMAKE_CROSSCOMPILING_EMULATOR}")
  if(NOT signature STREQUAL "${RECURSION_DEMO_STATIC_PIE_SIGNATURE}")
    unset(RECURSION_DEMO_CAN_LINK_STATIC_PIE CACHE)
    set(RECURSION_DEMO_STATIC_PIE_SIGNATURE "${signature}"
      CACHE INTERNAL "Compiler and flags the static-PIE check was taken with")
  endif()
  cmake_push_check_state(RESET)
  list(JOIN check_flags " " CMAKE_REQUIRED_FLAGS)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${check_link_flags})
  set(source [[
    #include <iostream>
    int main() { std::cout << "static" << std::endl; }
  ]])
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    # Nothing here can run the target's programs, so linking is all that can be checked.
    check_cxx_source_compiles("${source}" RECURSION_DEMO_CAN_LINK_STATIC_PIE)
  else()
    # Run the result too: some flags, such as a sanitizer's, link this way into a program that
    # crashes.
    check_cxx_source_runs("${source}" RECURSION_DEMO_CAN_LINK_STATIC_PIE)
  endif()
  cmake_pop_check_state()
  if(RECURSION_DEMO_CAN_LINK_STATIC_PIE)
    set(${out_var} ON PARENT_SCOPE)
  else()
    set(${out_var} OFF PARENT_SCOPE)
  endif()
endfunction()
