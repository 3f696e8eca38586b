#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks of the build itself, off the presets' paths: configurations a user, a packager or a
# parent project may choose. Each configures a build of its own under $BATS_TEST_TMPDIR.

setup() {
  root=$(cd "$BATS_TEST_DIRNAME/.." && pwd)
  build=$BATS_TEST_TMPDIR/build
}

# Fails if the command succeeds; a plain `! command` never fails a bats test.
refute() {
  if "$@"; then
    return 1
  fi
}

# Configures the project into $build with the given cache settings, the tests left out.
configure() {
  cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=OFF "$@" >"$BATS_TEST_TMPDIR/configure.log"
}

# Succeeds if the cache of $build holds the entry, given as NAME:TYPE=VALUE.
cached() {
  grep -qxF "$1" "$build/CMakeCache.txt"
}

# Succeeds if the program built in $build is a static position-independent executable.
static_pie() {
  cmake --build "$build" --target recursion-demo >/dev/null
  refute grep -q INTERP <(readelf -l "$build/recursion-demo")
  readelf -h "$build/recursion-demo" | grep -q 'Type: *DYN'
}

@test "the README's run command needs only CMake, Ninja and a compiler" {
  # The first shell block under the README's "Build and run".
  command=$(awk '/^## Build and run/ { section = 1 } section && /^```sh/ { inside = 1; next }
    inside && /^```/ { exit } inside' "$root/README.md")
  [[ $command == "cmake --preset program "* ]]
  # A PATH with nothing but CMake, Ninja and the compiler with its assembler, linker and archiver.
  mkdir "$BATS_TEST_TMPDIR/bin"
  for tool in cmake ninja c++ as ld ar ranlib; do
    ln -s "$(command -v "$tool")" "$BATS_TEST_TMPDIR/bin/$tool"
  done
  mkdir "$BATS_TEST_TMPDIR/clone"
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$BATS_TEST_TMPDIR/clone" -xf -
  cd "$BATS_TEST_TMPDIR/clone"
  env -i HOME="$HOME" PATH="$BATS_TEST_TMPDIR/bin" /bin/sh -c "$command" >"$BATS_TEST_TMPDIR/out"
  printf '\nBefore Recursion: 0123456789\nAfter Recursion: 9876543210\n' |
    cmp - <(tail -n 3 "$BATS_TEST_TMPDIR/out")
  # No test dependency was even looked for.
  refute grep -qE '^(GTest_DIR|RECURSION_DEMO_BATS|RECURSION_DEMO_VALGRIND|benchmark_DIR)[:=]' \
    build/program/CMakeCache.txt
}

@test "a parent project gets the program and the library, but none of the tests" {
  cmake -S "$root/test/parent" -B "$build" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    >"$BATS_TEST_TMPDIR/configure.log"
  cached "RECURSION_DEMO_TESTS:BOOL=OFF"
  cached "RECURSION_DEMO_WARNINGS:BOOL=OFF"
  cmake --build "$build" >/dev/null
  [ -x "$build/recursion-demo/recursion-demo" ]
  tests=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd ' ')
  [ "$tests" = "parent-uses-reverse" ]
  ctest --test-dir "$build" --output-on-failure >/dev/null
}

@test "CMAKE_POSITION_INDEPENDENT_CODE keeps the program a static PIE" {
  configure -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  static_pie
}

@test "the static-PIE check is taken again when the flags change" {
  # A loader that does not exist: the check's program links, but cannot run.
  configure -DCMAKE_EXE_LINKER_FLAGS=-Wl,-dynamic-linker,/nonexistent 2>"$BATS_TEST_TMPDIR/warnings"
  grep -q 'cannot build a working static PIE' "$BATS_TEST_TMPDIR/warnings"
  configure -DCMAKE_EXE_LINKER_FLAGS=
  static_pie
  # Sanitizer flags from outside make the build dynamic, until they are taken away.
  configure -DCMAKE_CXX_FLAGS=-fsanitize=address -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
  cmake --build "$build" --target recursion-demo >/dev/null
  readelf -l "$build/recursion-demo" | grep -q INTERP
  configure -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS=
  static_pie
}

@test "cross-compiling checks the static PIE by linking it, without running it" {
  configure -DCMAKE_TOOLCHAIN_FILE="$root/test/cross-toolchain.cmake"
  cached "RECURSION_DEMO_CAN_LINK_STATIC_PIE:INTERNAL=1"
  # A check that ran its program would have cached the program's exit code.
  refute grep -q RECURSION_DEMO_CAN_LINK_STATIC_PIE_EXITCODE "$build/CMakeCache.txt"
  static_pie
}

@test "a single-config generator builds Release even with CMAKE_CONFIGURATION_TYPES set" {
  configure "-DCMAKE_CONFIGURATION_TYPES=Debug;Release"
  cached "CMAKE_BUILD_TYPE:STRING=Release"
}

@test "every compile command names the language standard" {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DRECURSION_DEMO_BENCHMARKS=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$BATS_TEST_TMPDIR/configure.log"
  commands=$(grep -c '"command":' "$build/compile_commands.json")
  [ "$commands" -ge 6 ]
  [ "$(grep -c '"command":.* -std=c++17 ' "$build/compile_commands.json")" -eq "$commands" ]
}

@test "the fuzzing session takes only a positive number of seconds" {
  for seconds in 0 -5 1.5 ten ''; do
    refute configure -DRECURSION_DEMO_FUZZ_SECONDS="$seconds" 2>"$BATS_TEST_TMPDIR/errors"
    grep -q 'RECURSION_DEMO_FUZZ_SECONDS must be a whole number of seconds' "$BATS_TEST_TMPDIR/errors"
  done
}

@test "the installed-copy tests install into a fresh stage and write nothing outside the build" {
  live=$BATS_TEST_TMPDIR/live
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_INSTALL_MANDIR="$live/man" \
    >"$BATS_TEST_TMPDIR/configure.log"
  cmake --build "$build" --target recursion-demo >/dev/null
  mkdir -p "$build/stage/stale"
  DESTDIR=$BATS_TEST_TMPDIR/destdir ctest --test-dir "$build" -R '^(install|cli-installed)$' \
    --output-on-failure >"$BATS_TEST_TMPDIR/ctest.log"
  [ ! -e "$live" ]
  [ ! -e "$BATS_TEST_TMPDIR/destdir" ]
  [ ! -e "$build/stage/stale" ]
  [ -f "$build/stage$live/man/man1/recursion-demo.1" ]
  [ -x "$build/stage/usr/local/bin/recursion-demo" ]
}
