#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Cross-compiles the default configuration for 64-bit ARM with cmake/aarch64-linux-gnu.cmake, and
# checks the program under qemu-user: it must build without a warning, write the expected output
# whatever its arguments, and be hardened as on x86-64.

setup_file() {
  command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null ||
    return 0
  root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
  build=$BATS_FILE_TMPDIR/build
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$BATS_FILE_TMPDIR/build.log" 2>&1 &&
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
