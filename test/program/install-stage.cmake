# SPDX-License-Identifier: MIT
# Installs the build tree BUILD_DIR, configuration CONFIG, stripped, into STAGE by DESTDIR, after
# emptying STAGE, so that the tests of the installed copy see only what this install put there.
# Usage: cmake -DBUILD_DIR=... -DCONFIG=... -DSTAGE=... -P install-stage.cmake
foreach(var IN ITEMS BUILD_DIR STAGE)
  if(NOT IS_ABSOLUTE "${${var}}")
    message(FATAL_ERROR "install-stage: ${var} must be an absolute path")
  endif()
endforeach()
file(REMOVE_RECURSE "${STAGE}")
set(ENV{DESTDIR} "${STAGE}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --config "${CONFIG}" --strip
  COMMAND_ERROR_IS_FATAL ANY)
