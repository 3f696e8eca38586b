#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Cross-compiles the default configuration for 64-bit ARM with cmake/aarch64-linux-gnu.cmake, its
# tests included (GoogleTest from Debian's libgtest-dev:arm64), and checks the program under
# qemu-user: it must build without a warning, write the expected output whatever its arguments,
# pass its own tests under the emulator, and be hardened as on x86-64. Without an emulator, the
# tests that run the target's programs skip, saying why.

load ../support/helpers

setup_file() {
  command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null ||
    return 0
  root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
  build=$BATS_FILE_TMPDIR/build
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$BATS_FILE_TMPDIR/build.log" 2>&1 &&
    cmake --build "$build" >>"$BATS_FILE_TMPDIR/build.log" 2>&1 ||
    echo failed >"$BATS_FILE_TMPDIR/build-failed"
}

setup() {
  command -v aarch64-linux-gnu-g++ >/dev/null ||
    skip "no cross compiler (Debian: apt-get install g++-aarch64-linux-gnu)"
  command -v qemu-aarch64 >/dev/null || skip "no qemu-aarch64 (Debian: apt-get install qemu-user)"
  program=$BATS_FILE_TMPDIR/build/recursion-demo
  expected=${RECURSION_DEMO_EXPECTED:-$BATS_TEST_DIRNAME/../expected-output}
}

@test "configures and builds for aarch64 without a warning" {
  cat "$BATS_FILE_TMPDIR/build.log"
  [ ! -e "$BATS_FILE_TMPDIR/build-failed" ]
  [ "$(grep -ci warning "$BATS_FILE_TMPDIR/build.log")" -eq 0 ]
  readelf -h "$program" | grep -q 'Machine: *AArch64'
}

@test "writes the expected output under qemu, whatever the arguments" {
  for args in "" "--help" "-v 1 two"; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    qemu-aarch64 -L /usr/aarch64-linux-gnu "$program" $args >"$BATS_TEST_TMPDIR/out"
    cmp "$expected" "$BATS_TEST_TMPDIR/out"
  done
}

@test "is position-independent, with full RELRO and a non-executable stack" {
  readelf -h "$program" | grep -q 'Type: *DYN'
  readelf -l "$program" | grep -q GNU_RELRO
  readelf -d "$program" | grep -q 'FLAGS.*BIND_NOW'
  readelf -lW "$program" | grep GNU_STACK | grep -qv 'RWE'
}

@test "its own tests pass under qemu; those of a native build only skip, saying so" {
  [ ! -e "$BATS_FILE_TMPDIR/build-failed" ]
  grep -q '^GTest_DIR:PATH=/usr/lib/aarch64-linux-gnu/' "$BATS_FILE_TMPDIR/build/CMakeCache.txt"
  status=0
  ctest --test-dir "$BATS_FILE_TMPDIR/build" -L program -V >"$BATS_TEST_TMPDIR/ctest.log" 2>&1 ||
    status=$?
  tail -n 30 "$BATS_TEST_TMPDIR/ctest.log"
  expect_equal "ctest's status" "$status" 0
  # What ran under the emulator: GoogleTest's cases and the program end to end.
  grep -q 'qemu-aarch64' "$BATS_TEST_TMPDIR/ctest.log"
  grep -q '\[  PASSED  \]' "$BATS_TEST_TMPDIR/ctest.log"
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$BATS_TEST_TMPDIR/ctest.log" |
    paste -sd ' ')
  expect_equal "skipped" "$skipped" \
    "cli-faults cli-short-writes cli-installed-faults cli-installed-short-writes valgrind-memcheck"
  grep -q 'a cross build: what gdb, valgrind, strace' "$BATS_TEST_TMPDIR/ctest.log"
}

@test "without an emulator, each test that runs the target's programs skips, saying why" {
  build=$BATS_TEST_TMPDIR/no-emulator
  cmake -S "$BATS_TEST_DIRNAME/../.." -B "$build" -G Ninja -DCMAKE_CROSSCOMPILING_EMULATOR= \
    -DCMAKE_TOOLCHAIN_FILE="$BATS_TEST_DIRNAME/../../cmake/aarch64-linux-gnu.cmake" \
    >"$BATS_TEST_TMPDIR/configure.log" 2>&1 || { cat "$BATS_TEST_TMPDIR/configure.log"; return 1; }
  # Configured only: a skipped test needs no build, and -FA leaves out the install that the
  # installed program's tests would need.
  status=0
  ctest --test-dir "$build" -R '^(reverse-test|cli|cli-installed|fuzz-replay)$' -FA '.*' -V \
    >"$BATS_TEST_TMPDIR/ctest.log" 2>&1 || status=$?
  expect_equal "ctest's status" "$status" 0
  expect_equal "tests skipped" "$(grep -c '(Skipped)$' "$BATS_TEST_TMPDIR/ctest.log")" 4
  grep -q 'has no CMAKE_CROSSCOMPILING_EMULATOR, so the target.s programs cannot run here' \
    "$BATS_TEST_TMPDIR/ctest.log"
}
