# SPDX-License-Identifier: MIT
# Provides recursion_demo_static_pie_link_flags, the flags that link the program as a static
# position-independent executable, and recursion_demo_can_link_static_pie(), which says whether
# this toolchain, with the flags the build really uses, links such a program that works.


# The program runs for a fraction of a millisecond, so its cost is the loader binding the C++
# runtime. Linking that runtime statically, as a position-independent executable so that address
# randomisation is kept, removes most of it. Packed relative relocations shrink what it applies to
# itself at start, where the linker supports them for the target.
recursion_demo_accepted_flags(recursion_demo_pack_relocs LINK -Wl,-z,pack-relative-relocs)
set(recursion_demo_static_pie_link_flags
  -static-pie ${recursion_demo_pack_relocs} -Wl,--gc-sections)

# Sets out_var to the reason the ELF file is not a static position-independent executable (of type
# DYN, with no INTERP segment, which would name a dynamic loader), or to "" if it is one, as the
# toolchain's readelf shows its headers.
function(recursion_demo_static_pie_problem out_var file)
  if(NOT CMAKE_READELF)
    set(${out_var} "readelf, which reads what it linked, is not found (CMAKE_READELF)" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_READELF} --file-header --program-headers ${file}
    RESULT_VARIABLE status OUTPUT_VARIABLE headers ERROR_VARIABLE errors TIMEOUT 30)
  if(NOT status EQUAL 0)
    # The status is a number if readelf ran, and the reason otherwise.
    string(STRIP "${errors}" errors)
    if(errors STREQUAL "")
      set(errors "${status}")
    endif()
    set(${out_var} "${CMAKE_READELF} cannot read what it linked: ${errors}" PARENT_SCOPE)
  elseif(NOT headers MATCHES "\n *Type: +DYN ")
    string(REGEX MATCH "\n *Type: +[^\n]*" type "${headers}")
    string(STRIP "${type}" type)
    set(${out_var} "the ELF file it linked is not of type DYN, so not position-independent (${type})" PARENT_SCOPE)
  elseif(headers MATCHES "\n *INTERP ")
    set(${out_var} "the ELF file it linked has an INTERP segment: it needs a dynamic loader" PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()

# Sets out_var to ON if a program compiled with -fPIE and compile_flags, and linked with
# recursion_demo_static_pie_link_flags and link_flags, links into a static position-independent
# executable, as its ELF headers show, and, where the target's programs can be run here, runs and
# writes what it should; otherwise to OFF, saying why.
function(recursion_demo_can_link_static_pie out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMPILE_FLAGS;LINK_FLAGS")
  set(check_flags -fPIE ${arg_COMPILE_FLAGS})
  set(check_link_flags ${recursion_demo_static_pie_link_flags} ${arg_LINK_FLAGS})
  # The result of the check holds only for the compiler and the flags it was taken with, and the
  # emulator that runs its program, if any.
  set(emulator)
  if(DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  string(JOIN "|" signature "${CMAKE_CXX_COMPILER}" "${CMAKE_CXX_COMPILER_VERSION}"
    "${CMAKE_CXX_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}" "${check_flags}" "${check_link_flags}"
    "${emulator}")
  if(DEFINED RECURSION_DEMO_CAN_LINK_STATIC_PIE AND
     signature STREQUAL RECURSION_DEMO_STATIC_PIE_SIGNATURE)
    set(${out_var} ${RECURSION_DEMO_CAN_LINK_STATIC_PIE} PARENT_SCOPE)
    return()
  endif()
  set(dir ${PROJECT_BINARY_DIR}/CMakeFiles/recursion-demo-static-pie)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/check.cpp [[
    #include <iostream>
    int main() { std::cout << "static" << std::endl; }
  ]])
  message(CHECK_START "recursion-demo: linking a static PIE")
  try_compile(linked ${dir}/build SOURCES ${dir}/check.cpp
    COMPILE_DEFINITIONS ${check_flags}
    LINK_OPTIONS ${check_link_flags}
    CXX_STANDARD 17
    OUTPUT_VARIABLE log
    COPY_FILE ${dir}/check)
  set(problem "")
  if(NOT linked)
    set(problem "it does not link")
  else()
    recursion_demo_static_pie_problem(problem ${dir}/check)
  endif()
  # Run the result too, where the target's programs can be run here: some flags, such as a
  # sanitizer's, link this way into a program that crashes.
  if(problem STREQUAL "" AND NOT (CMAKE_CROSSCOMPILING AND NOT emulator))
    execute_process(COMMAND ${emulator} ${dir}/check
      RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_QUIET TIMEOUT 30)
    if(NOT status EQUAL 0 OR NOT said STREQUAL "static\n")
      set(problem "the program it linked does not run (${status})")
    endif()
  endif()
  if(problem STREQUAL "")
    message(CHECK_PASS "works")
    set(result ON)
  else()
    message(CHECK_FAIL "failed: ${problem}")
    set(result OFF)
  endif()
  set(RECURSION_DEMO_STATIC_PIE_SIGNATURE "${signature}"
    CACHE INTERNAL "Compiler and flags the static-PIE check was taken with")
  set(RECURSION_DEMO_CAN_LINK_STATIC_PIE ${result} CACHE INTERNAL "Whether a static PIE links and runs")
  set(RECURSION_DEMO_STATIC_PIE_PROBLEM "${problem}" CACHE INTERNAL "Why a static PIE cannot be made")
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()
