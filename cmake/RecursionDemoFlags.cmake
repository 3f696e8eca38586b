# SPDX-License-Identifier: MIT
# Provides the project's flags: the warning, sanitizer and hardening flag sets (each hardening flag
# kept only where the toolchain accepts it), recursion_demo_instrumented (ON when sanitizer or
# coverage flags are in use, the project's own or the caller's), the debug-format flags that clang++
# needs for gdb and valgrind, the INTERFACE targets that carry
# the flags, and recursion_demo_target(), which gives one of the project's targets its standard and
# its flags.

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CMakePushCheckState)

# The one list of warning flags. .ci/run reads it from the cache, to pass it from outside.
set(RECURSION_DEMO_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  CACHE INTERNAL "The warning flags that RECURSION_DEMO_WARNINGS adds")
set(recursion_demo_sanitizer_flags
  -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# Sets out_var to those of the flags that the toolchain accepts without a warning: the compiler,
# for kind COMPILE, or the linker, for kind LINK.
function(recursion_demo_accepted_flags out_var kind)
  set(accepted)
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "RECURSION_DEMO_${kind}_ACCEPTS${flag}" var)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_QUIET ON)
    if(kind STREQUAL "COMPILE")
      set(CMAKE_REQUIRED_FLAGS -Werror)
      check_cxx_compiler_flag(${flag} ${var})
    else()
      # The flags of the check program reach its link line too.
      set(CMAKE_REQUIRED_FLAGS -Wl,--fatal-warnings)
      check_linker_flag(CXX ${flag} ${var})
    endif()
    cmake_pop_check_state()
    if(${var})
      list(APPEND accepted ${flag})
    endif()
  endforeach()
  set(${out_var} ${accepted} PARENT_SCOPE)
endfunction()

# Sets out_var to ON if the stack protector flag works here: a function that needs a canary,
# compiled and linked with it. A compiler may accept the flag and then fail at link, where the
# runtime's __stack_chk_fail is missing (MinGW without -lssp, for example).
function(recursion_demo_stack_protector_works out_var flag)
  string(MAKE_C_IDENTIFIER "RECURSION_DEMO_LINKS${flag}" var)
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_REQUIRED_FLAGS "${flag} -Werror")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${flag})
  check_cxx_source_compiles([[
    #include <cstring>
    int copied(const char* text) {
      char buffer[64];
      std::strncpy(buffer, text, sizeof buffer - 1);
      buffer[sizeof buffer - 1] = 0;
      return static_cast<int>(std::strlen(buffer));
    }
    int main(int argc, char** argv) { return argc > 1 ? copied(argv[1]) : 0; }
  ]] ${var})
  cmake_pop_check_state()
  set(${out_var} ${${var}} PARENT_SCOPE)
endfunction()

# The hardening flags, each with the pattern of the caller's flags that decide the same thing: a
# flag is left out where the caller's own flags already decide that protection, so that a caller
# can turn any of them off (-fno-stack-protector, -fcf-protection=none, -z norelro); the
# project's flags would otherwise come after the caller's and win. The compile flags come first,
# then the one link flag.
set(recursion_demo_flag_families
  "-fstack-protector-strong|-f(no-)?stack-protector"
  "-fstack-clash-protection|-f(no-)?stack-clash-protection"
  "-fcf-protection|-fcf-protection"
  "-Wl,-z,relro,-z,now|-z[, ]?(no)?relro|-z[, ]?(now|lazy)")
set(recursion_demo_hardening_compile_candidates)
foreach(family IN LISTS recursion_demo_flag_families)
  string(REGEX REPLACE "\\|.*" "" flag "${family}")
  if(NOT flag MATCHES "^-Wl,")
    list(APPEND recursion_demo_hardening_compile_candidates ${flag})
  endif()
endforeach()
# The caller's flags: those of every build, and those of the build type where one is set and has
# flags of its own (a parent project may leave it empty, and a multi-config generator does).
set(recursion_demo_build_type "")
if(DEFINED CMAKE_BUILD_TYPE)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" recursion_demo_build_type)
endif()
set(recursion_demo_caller_flags "${CMAKE_CXX_FLAGS}")
set(recursion_demo_caller_link_flags "${CMAKE_EXE_LINKER_FLAGS}")
if(DEFINED CMAKE_CXX_FLAGS_${recursion_demo_build_type})
  string(APPEND recursion_demo_caller_flags " ${CMAKE_CXX_FLAGS_${recursion_demo_build_type}}")
endif()
if(DEFINED CMAKE_EXE_LINKER_FLAGS_${recursion_demo_build_type})
  string(APPEND recursion_demo_caller_link_flags
    " ${CMAKE_EXE_LINKER_FLAGS_${recursion_demo_build_type}}")
endif()

# Sets out_var to the flags not already decided by the caller's flags (given as a string), and
# says which were left to the caller.
function(recursion_demo_without_callers out_var callers)
  set(kept)
  foreach(flag IN LISTS ARGN)
    set(decided OFF)
    foreach(family IN LISTS recursion_demo_flag_families)
      string(FIND "${family}" "|" bar)
      string(SUBSTRING "${family}" 0 ${bar} own)
      math(EXPR bar "${bar} + 1")
      string(SUBSTRING "${family}" ${bar} -1 pattern)
      if(own STREQUAL flag AND callers MATCHES "(^|[ ,])(${pattern})")
        set(decided ON)
      endif()
    endforeach()
    if(decided)
      message(STATUS "recursion-demo: leaving ${flag} to the caller's flags")
    else()
      list(APPEND kept ${flag})
    endif()
  endforeach()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()

# -fcf-protection exists only on x86, for example; each flag is kept where it works.
set(recursion_demo_hardening_flags)
set(recursion_demo_hardening_link_flags)
if(RECURSION_DEMO_HARDEN)
  recursion_demo_without_callers(wanted "${recursion_demo_caller_flags}"
    ${recursion_demo_hardening_compile_candidates})
  set(stack_protector)
  if("-fstack-protector-strong" IN_LIST wanted)
    list(REMOVE_ITEM wanted -fstack-protector-strong)
    recursion_demo_stack_protector_works(stack_protector_works -fstack-protector-strong)
    if(stack_protector_works)
      set(stack_protector -fstack-protector-strong)
    endif()
  endif()
  recursion_demo_accepted_flags(recursion_demo_hardening_flags COMPILE ${wanted})
  list(PREPEND recursion_demo_hardening_flags ${stack_protector})
  recursion_demo_without_callers(wanted_link "${recursion_demo_caller_link_flags}"
    -Wl,-z,relro,-z,now)
  recursion_demo_accepted_flags(recursion_demo_hardening_link_flags LINK ${wanted_link})
  # The stack protector's runtime is linked in too, where the toolchain needs to be told.
  list(APPEND recursion_demo_hardening_link_flags ${stack_protector})
  list(JOIN recursion_demo_hardening_flags " " flags)
  list(JOIN recursion_demo_hardening_link_flags " " link_flags)
  message(STATUS "recursion-demo: hardening with ${flags} ${link_flags}")
endif()

# clang 14 writes DWARF 5 unless told otherwise, which valgrind 3.19 cannot read, and leaves out
# the standard library's types unless given -fstandalone-debug, so that gdb cannot read a
# std::string. Every clang++ build with debug information gets both, whatever its preset, unless
# the caller's flags decide the same thing (-gdwarf-5, -fno-standalone-debug).
set(recursion_demo_debug_format_flags)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  if(NOT recursion_demo_caller_flags MATCHES "-fdebug-default-version=|-gdwarf-[0-9]")
    list(APPEND recursion_demo_debug_format_flags -fdebug-default-version=4)
  endif()
  if(NOT recursion_demo_caller_flags MATCHES "-f(no-)?standalone-debug")
    list(APPEND recursion_demo_debug_format_flags -fstandalone-debug)
  endif()
endif()

if(RECURSION_DEMO_COVERAGE AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "RECURSION_DEMO_COVERAGE needs clang++")
endif()

# Sanitizers may also come from outside, in the flags that distributions and fuzzing services pass.
set(recursion_demo_instrumented OFF)
if("${recursion_demo_caller_flags} ${recursion_demo_caller_link_flags}" MATCHES
   "-fsanitize=|-fprofile-instr-generate|--coverage")
  set(recursion_demo_instrumented ON)
endif()
if(RECURSION_DEMO_SANITIZE OR RECURSION_DEMO_COVERAGE)
  set(recursion_demo_instrumented ON)
endif()

# Compile options of every target of the project, and the link options that whoever links the
# instrumented library needs too.
add_library(recursion_demo_options INTERFACE)
# Link options for the project's own executables only: a static library passes on even its PRIVATE
# link options to whoever links it, so these never go on the library.
add_library(recursion_demo_executable_options INTERFACE)

if(RECURSION_DEMO_WARNINGS)
  target_compile_options(recursion_demo_options INTERFACE ${RECURSION_DEMO_WARNING_FLAGS})
endif()
target_compile_options(recursion_demo_options INTERFACE ${recursion_demo_debug_format_flags})
if(RECURSION_DEMO_HARDEN)
  target_compile_options(recursion_demo_options INTERFACE ${recursion_demo_hardening_flags})
  target_link_options(recursion_demo_executable_options INTERFACE
    ${recursion_demo_hardening_link_flags})
  # The checked library functions need the optimiser, and AddressSanitizer checks by itself. A level
  # that the caller's flags set, such as a distribution's 3, or their -U_FORTIFY_SOURCE, is kept.
  set(fortify_configs)
  foreach(config IN ITEMS Release RelWithDebInfo MinSizeRel)
    string(TOUPPER ${config} upper)
    if(NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}" MATCHES "_FORTIFY_SOURCE")
      list(APPEND fortify_configs ${config})
    endif()
  endforeach()
  if(fortify_configs AND NOT RECURSION_DEMO_SANITIZE)
    list(JOIN fortify_configs "," fortify_configs)
    target_compile_options(recursion_demo_options INTERFACE
      "$<$<CONFIG:${fortify_configs}>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endif()
if(RECURSION_DEMO_SANITIZE)
  target_compile_options(recursion_demo_options INTERFACE ${recursion_demo_sanitizer_flags})
  target_link_options(recursion_demo_options INTERFACE ${recursion_demo_sanitizer_flags})
endif()
if(RECURSION_DEMO_COVERAGE)
  # Each run of a program writes its own profile, named by its process id, in the build tree.
  target_compile_options(recursion_demo_options INTERFACE
    -fprofile-instr-generate=${PROJECT_BINARY_DIR}/profiles/%p.profraw -fcoverage-mapping)
  target_link_options(recursion_demo_options INTERFACE -fprofile-instr-generate)
endif()

# Gives one of the project's targets its language standard, without compiler extensions, so that
# every compile command names it, and the project's flags.
function(recursion_demo_target target)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_compile_features(${target} PRIVATE cxx_std_17)
  target_link_libraries(${target} PRIVATE recursion_demo_options)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE recursion_demo_executable_options)
  endif()
endfunction()
