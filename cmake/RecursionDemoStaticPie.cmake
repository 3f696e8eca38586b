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
# DYN, with no INTERP segment, which would name a dynamic loader), or to "" if it is one.
function(recursion_demo_static_pie_problem out_var file)
  file(READ "${file}" header LIMIT 64 HEX)
  string(LENGTH "${header}" length)
  if(length LESS 128 OR NOT header MATCHES "^7f454c46")
    set(${out_var} "what it linked is not an ELF file" PARENT_SCOPE)
    return()
  endif()
  # The fields are little-endian on every target this program is for; ELFCLASS64 is 2.
  string(SUBSTRING "${header}" 8 2 class)
  string(SUBSTRING "${header}" 10 2 data)
  if(NOT class STREQUAL "02" OR NOT data STREQUAL "01")
    set(${out_var} "what it linked is not a 64-bit little-endian ELF file" PARENT_SCOPE)
    return()
  endif()
  # Reads the little-endian number of the given bytes at the given offset into the hex text.
  macro(recursion_demo_elf_number var hex offset bytes)
    set(${var} 0)
    foreach(byte RANGE ${bytes})
      if(byte LESS ${bytes})
        math(EXPR at "(${offset} + ${bytes} - 1 - ${byte}) * 2")
        string(SUBSTRING "${hex}" ${at} 2 digits)
        math(EXPR ${var} "(${${var}} << 8) + 0x${digits}")
      endif()
    endforeach()
  endmacro()
  recursion_demo_elf_number(type "${header}" 16 2)
  if(NOT type EQUAL 3)
    set(${out_var} "the ELF file it linked is of type ${type}, not DYN (3): not position-independent (EXEC is 2)" PARENT_SCOPE)
    return()
  endif()
  recursion_demo_elf_number(phoff "${header}" 32 8)
  recursion_demo_elf_number(phentsize "${header}" 54 2)
  recursion_demo_elf_number(phnum "${header}" 56 2)
  math(EXPR size "${phentsize} * ${phnum}")
  file(READ "${file}" headers OFFSET ${phoff} LIMIT ${size} HEX)
  foreach(index RANGE ${phnum})
    if(index LESS phnum)
      math(EXPR offset "${index} * ${phentsize}")
      recursion_demo_elf_number(segment "${headers}" ${offset} 4)
      if(segment EQUAL 3)
        set(${out_var} "the ELF file it linked has an INTERP segment: it needs a dynamic loader" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out_var} "" PARENT_SCOPE)
endfunction()

# Sets out_var to ON if a program compiled with -fPIE and compile_flags, and linked with
# recursion_demo_static_pie_link_flags and link_flags, links into a static position-independent
# executable, as its ELF headers show, and, where the target's programs can be run here, runs and
# writes what it should; otherwise to OFF, saying why.
function(recursion_demo_can_link_static_pie out_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMPILE_FLAGS;LINK_FLAGS")
  set(check_flags -fPIE ${arg_COMPILE_FLAGS})
  set(check_link_flags ${recursion_demo_static_pie_link_flags} ${arg_LINK_FLAGS})
  # The result of the check holds only for the compiler and the flags it was taken with.
  string(JOIN "|" signature "${CMAKE_CXX_COMPILER}" "${CMAKE_CXX_COMPILER_VERSION}"
    "${CMAKE_CXX_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}" "${check_flags}" "${check_link_flags}"
    "${CMAKE_CROSSCOMPILING_EMULATOR}")
  if(signature STREQUAL "${RECURSION_DEMO_STATIC_PIE_SIGNATURE}" AND
     DEFINED RECURSION_DEMO_CAN_LINK_STATIC_PIE)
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
  if(problem STREQUAL "" AND NOT (CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR))
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${dir}/check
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
