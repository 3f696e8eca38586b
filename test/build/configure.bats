#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks of the build itself, off the presets' paths: configurations a user, a packager or a
# parent project may choose. Each configures a build of its own under $BATS_TEST_TMPDIR.

load ../support/helpers

setup() {
  root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
  build=$BATS_TEST_TMPDIR/build
  expected=${RECURSION_DEMO_EXPECTED:-$root/test/expected-output}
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

# Prints the first shell block under the README's section with the given heading.
readme_commands() {
  awk -v heading="## $1" '$0 == heading { section = 1; next } section && /^```sh/ { inside = 1; next }
    inside && /^```/ { exit } inside' "$root/README.md"
}

# Copies the tree, without its builds, to $BATS_TEST_TMPDIR/clone, and makes $BATS_TEST_TMPDIR/bin
# a folder with links to only the given programs.
bare_machine() {
  local tool
  mkdir "$BATS_TEST_TMPDIR/bin" "$BATS_TEST_TMPDIR/clone"
  for tool; do
    ln -s "$(command -v "$tool")" "$BATS_TEST_TMPDIR/bin/$tool"
  done
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$BATS_TEST_TMPDIR/clone" -xf -
}

# Succeeds if the build's cache shows that no test dependency was even looked for.
no_test_dependency() {
  refute grep -qE '^(GTest_DIR|RECURSION_DEMO_BATS|RECURSION_DEMO_VALGRIND|benchmark_DIR)[:=]' "$1"
}

@test "the README's run command needs only CMake, Ninja and a compiler" {
  command=$(readme_commands "Build and run")
  [[ $command == "cmake --preset program "* ]]
  # A PATH with nothing but CMake, Ninja and the compiler with its assembler, linker and archiver.
  bare_machine cmake ninja c++ as ld ar ranlib
  cd "$BATS_TEST_TMPDIR/clone"
  env -i HOME="$HOME" PATH="$BATS_TEST_TMPDIR/bin" /bin/sh -c "$command" >"$BATS_TEST_TMPDIR/out"
  tail -n "$(wc -l <"$expected")" "$BATS_TEST_TMPDIR/out" | cmp "$expected" -
  no_test_dependency build/program/CMakeCache.txt
}

@test "the README's trace commands need only CMake, Ninja, a compiler, gdb and python3" {
  "${GDB:-gdb}" -nx -batch -ex run --args true >/dev/null 2>&1 || skip "gdb cannot trace processes here"
  command=$(readme_commands "Watch it run")
  [[ $command == "cmake --preset trace "* ]]
  # The tools above, the python3 that the tools run on, and the shell that runs the commands.
  bare_machine cmake ninja c++ as ld ar ranlib gdb sh
  ln -s "$(python3 -I -c 'import sys; print(sys.executable)')" "$BATS_TEST_TMPDIR/bin/python3"
  cd "$BATS_TEST_TMPDIR/clone"
  env -i HOME="$HOME" PATH="$BATS_TEST_TMPDIR/bin" /bin/sh -c "$command" >"$BATS_TEST_TMPDIR/out"
  grep -q '^ \{20\}11 copies of str alive' "$BATS_TEST_TMPDIR/out"
  sed '1,/^The program wrote/d' "$BATS_TEST_TMPDIR/out" | cmp "$expected" -
  no_test_dependency build/trace/CMakeCache.txt
}

@test "a parent project gets the program and the library, but none of the tests" {
  cmake -S "$root/test/build/parent" -B "$build" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    >"$BATS_TEST_TMPDIR/configure.log"
  cached "RECURSION_DEMO_TESTS:BOOL=OFF"
  cached "RECURSION_DEMO_WARNINGS:BOOL=OFF"
  cached "RECURSION_DEMO_INSTALL:BOOL=OFF"
  cmake --build "$build" >/dev/null
  [ -x "$build/recursion-demo/recursion-demo" ]
  tests=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | paste -sd ' ')
  [ "$tests" = "parent-uses-reverse" ]
  ctest --test-dir "$build" --output-on-failure >/dev/null
  # The parent's own program carries none of the project's flags, at compile or at link: its
  # compile command and its link command, the two that make parent-uses-reverse.
  commands=$(ninja -C "$build" -t commands parent-uses-reverse |
    grep -E 'CMakeFiles/parent-uses-reverse\.dir/main\.cpp\.o -c |-o parent-uses-reverse( |$)')
  echo "$commands"
  expect_equal "the parent's compile and link commands" "$(wc -l <<<"$commands")" 2
  grep -q 'librecursion_demo_reverse.a' <<<"$commands"
  refute grep -qE 'relro|-z,now|stack-protector|stack-clash|cf-protection|FORTIFY' <<<"$commands"
  # Its install holds none of recursion-demo.
  DESTDIR=$BATS_TEST_TMPDIR/destdir cmake --install "$build" >/dev/null
  expect_nothing=$(find "$BATS_TEST_TMPDIR/destdir" -type f 2>/dev/null || true)
  echo "$expect_nothing"
  [ -z "$expect_nothing" ]
}

@test "a parent project that holds the project, with no build type, gets no uninitialized warning" {
  # CMake's --warn-uninitialized looks only at the files of the parent's own tree: the project is
  # put inside it, as a project that vendors it does.
  parent=$BATS_TEST_TMPDIR/parent
  cp -r "$root/test/build/parent" "$parent"
  ln -s "$root" "$parent/recursion-demo"
  cmake -S "$parent" -B "$build" -G Ninja --warn-uninitialized \
    -DRECURSION_DEMO_SOURCE_DIR="$parent/recursion-demo" >"$BATS_TEST_TMPDIR/configure.log" 2>&1
  cached "CMAKE_BUILD_TYPE:STRING="
  refute grep -A 3 'CMake Warning' "$BATS_TEST_TMPDIR/configure.log"
}

# Succeeds if the program built in $build is a dynamically linked position-independent
# executable.
dynamic_pie() {
  cmake --build "$build" --target recursion-demo >/dev/null
  readelf -l "$build/recursion-demo" | grep -q INTERP
  readelf -h "$build/recursion-demo" | grep -q 'Type: *DYN'
}

@test "a plain build links dynamically, as a PIE; the static PIE is asked for" {
  configure
  cached "RECURSION_DEMO_STATIC:BOOL=OFF"
  dynamic_pie
  configure -DRECURSION_DEMO_STATIC=ON
  static_pie
}

@test "CMAKE_POSITION_INDEPENDENT_CODE keeps the program a static PIE" {
  configure -DRECURSION_DEMO_STATIC=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  static_pie
}

@test "the static-PIE check is taken again when the flags change" {
  # A loader that does not exist: the check's program links, but cannot run.
  configure -DRECURSION_DEMO_STATIC=ON -DCMAKE_EXE_LINKER_FLAGS=-Wl,-dynamic-linker,/nonexistent \
    2>"$BATS_TEST_TMPDIR/warnings"
  cmake_said 'cannot build a working static PIE' "$BATS_TEST_TMPDIR/warnings"
  configure -DCMAKE_EXE_LINKER_FLAGS=
  static_pie
  # Sanitizer flags from outside make the build dynamic, until they are taken away.
  configure -DCMAKE_CXX_FLAGS=-fsanitize=address -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address
  cmake --build "$build" --target recursion-demo >/dev/null
  readelf -l "$build/recursion-demo" | grep -q INTERP
  configure -DCMAKE_CXX_FLAGS= -DCMAKE_EXE_LINKER_FLAGS=
  static_pie
}

@test "the static-PIE check reads what it linked: a compiler that drops -static-pie fails it" {
  # A compiler wrapper that links as if -static-pie had not been given.
  mkdir "$BATS_TEST_TMPDIR/wrapper"
  # shellcheck disable=SC2016 # expanded by the wrapper, not here
  printf '#!/bin/sh\nfor a; do shift; [ "$a" = -static-pie ] || set -- "$@" "$a"; done\nexec g++ "$@"\n' \
    >"$BATS_TEST_TMPDIR/wrapper/c++"
  chmod +x "$BATS_TEST_TMPDIR/wrapper/c++"
  configure -DRECURSION_DEMO_STATIC=ON -DCMAKE_CXX_COMPILER="$BATS_TEST_TMPDIR/wrapper/c++" \
    2>"$BATS_TEST_TMPDIR/warnings"
  cat "$BATS_TEST_TMPDIR/warnings"
  cmake_said 'cannot build a working static PIE' "$BATS_TEST_TMPDIR/warnings"
  cmake_said 'has an INTERP segment' "$BATS_TEST_TMPDIR/warnings"
  dynamic_pie
}

@test "the static-PIE check needs the toolchain's readelf, and says so where it cannot run" {
  configure -DRECURSION_DEMO_STATIC=ON -DCMAKE_READELF="$BATS_TEST_TMPDIR/no-readelf" \
    2>"$BATS_TEST_TMPDIR/warnings"
  cat "$BATS_TEST_TMPDIR/warnings"
  cmake_said 'cannot build a working static PIE' "$BATS_TEST_TMPDIR/warnings"
  cmake_said "no-readelf cannot read what it linked" "$BATS_TEST_TMPDIR/warnings"
  dynamic_pie
}

@test "cross-compiling checks the static PIE by linking it, without running it" {
  configure -DRECURSION_DEMO_STATIC=ON -DCMAKE_TOOLCHAIN_FILE="$root/test/build/cross-toolchain.cmake"
  cached "RECURSION_DEMO_CAN_LINK_STATIC_PIE:INTERNAL=ON"
  cached "RECURSION_DEMO_STATIC_PIE_PROBLEM:INTERNAL="
  static_pie
}

@test "the caller's flags turn the project's hardening off, flag by flag" {
  configure "-DCMAKE_CXX_FLAGS=-fno-stack-protector -fcf-protection=none" \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,norelro -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  cmake_said 'leaving -fstack-protector-strong to the caller' "$BATS_TEST_TMPDIR/configure.log"
  refute grep -qE -- '-fstack-protector-strong|-fcf-protection( |")' "$build/compile_commands.json"
  grep -q -- '-fstack-clash-protection' "$build/compile_commands.json"
  commands=$(ninja -C "$build" -t commands recursion-demo)
  refute grep -q -- '-z,now' <<<"$commands"
  cmake --build "$build" --target recursion-demo >/dev/null
  refute grep -q GNU_RELRO <(readelf -l "$build/recursion-demo")
}

@test "with tests off nothing test-only is looked for; a missing one fails one test, naming -DBUILD_TESTING=OFF" {
  configure
  no_test_dependency "$build/CMakeCache.txt"
  with_tests=$BATS_TEST_TMPDIR/with-tests
  status=0
  cmake -S "$root" -B "$with_tests" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    >/dev/null 2>"$BATS_TEST_TMPDIR/errors" || status=$?
  cat "$BATS_TEST_TMPDIR/errors"
  expect_equal "configure's status without GoogleTest" "$status" 0
  cmake_said 'the tests need GoogleTest' "$BATS_TEST_TMPDIR/errors"
  # The test run fails, with one line that names what is missing and how to do without it.
  status=0
  ctest --test-dir "$with_tests" >"$BATS_TEST_TMPDIR/ctest" 2>&1 || status=$?
  cat "$BATS_TEST_TMPDIR/ctest"
  [ "$status" -ne 0 ]
  expect_equal "tests registered" "$(ctest --test-dir "$with_tests" -N | grep -c 'Test *#')" 1
  ctest --test-dir "$with_tests" --output-on-failure 2>&1 |
    grep -q '^recursion-demo: the tests need GoogleTest.*-DBUILD_TESTING=OFF'
}

@test "configure refuses a system that is not POSIX, in words that say so" {
  status=0
  configure -DCMAKE_SYSTEM_NAME=Windows 2>"$BATS_TEST_TMPDIR/errors" || status=$?
  [ "$status" -ne 0 ]
  cmake_said 'recursion-demo is for POSIX systems' "$BATS_TEST_TMPDIR/errors"
}

@test "the licence's install can be left out by component" {
  configure
  cmake --build "$build" --target recursion-demo >/dev/null
  DESTDIR=$BATS_TEST_TMPDIR/program cmake --install "$build" --component program >/dev/null
  expect_equal "files installed" "$(cd "$BATS_TEST_TMPDIR/program" && find . -type f | sort | paste -sd ' ')" \
    "./usr/local/bin/recursion-demo ./usr/local/share/man/man1/recursion-demo.1"
}

@test "the caller's fortify level is kept; the project adds its own only where there is none" {
  CXXFLAGS=-D_FORTIFY_SOURCE=3 cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$BATS_TEST_TMPDIR/configure.log"
  grep -q '"command":.*reverse.cpp' "$build/compile_commands.json"
  # Every source is compiled with the caller's level alone.
  [ "$(grep -c '"command":.* -D_FORTIFY_SOURCE=3 ' "$build/compile_commands.json")" -eq \
    "$(grep -c '"command":' "$build/compile_commands.json")" ]
  refute grep -q '_FORTIFY_SOURCE=2' "$build/compile_commands.json"
  cmake --build "$build" --target recursion-demo >/dev/null
  configure -DCMAKE_CXX_FLAGS= -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  grep -q '"command":.* -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 ' "$build/compile_commands.json"
}

@test "a missing man skips the manual page's rendering, and says so" {
  cmake -S "$root" -B "$build" -G Ninja -DRECURSION_DEMO_MAN=/nonexistent/man \
    >"$BATS_TEST_TMPDIR/configure.log"
  cmake --build "$build" >/dev/null
  status=0
  ctest --test-dir "$build" -R '^(install|installed-files|installed-man)$' \
    >"$BATS_TEST_TMPDIR/ctest.log" || status=$?
  cat "$BATS_TEST_TMPDIR/ctest.log"
  [ "$status" -eq 0 ]
  grep -q 'installed-man .*Skipped' "$BATS_TEST_TMPDIR/ctest.log"
  grep -q 'installed-files .*Passed' "$BATS_TEST_TMPDIR/ctest.log"
}

@test "a single-config generator builds Release even with CMAKE_CONFIGURATION_TYPES set" {
  configure "-DCMAKE_CONFIGURATION_TYPES=Debug;Release"
  cached "CMAKE_BUILD_TYPE:STRING=Release"
}

@test "the build's test target, a package's test step, runs the program's tests alone" {
  cmake -S "$root" -B "$build" -G Ninja >"$BATS_TEST_TMPDIR/configure.log"
  ninja -C "$build" -t commands test >"$BATS_TEST_TMPDIR/commands"
  cat "$BATS_TEST_TMPDIR/commands"
  grep -q '/ctest .*--label-regex program' "$BATS_TEST_TMPDIR/commands"
  # The label picks the program's tests, and none of the project's own.
  names=$(ctest --test-dir "$build" -N -L program | sed -n 's/^ *Test *#[0-9]*: //p')
  echo "$names"
  grep -qx 'reverse-test' <<<"$names"
  grep -qx 'cli' <<<"$names"
  refute grep -qxE 'docs|tools|trace|page|views|ci' <<<"$names"
}

@test "builds in a folder whose path holds spaces, an apostrophe and non-ASCII; refuses a double quote" {
  odd=$BATS_TEST_TMPDIR/"a b's é"/build
  cmake -S "$root" -B "$odd" -G Ninja -DBUILD_TESTING=OFF >"$BATS_TEST_TMPDIR/configure.log"
  cmake --build "$odd" >/dev/null
  cmp "$expected" <("$odd/recursion-demo")
  quoted=$BATS_TEST_TMPDIR/'a"b'
  refute cmake -S "$root" -B "$quoted" -G Ninja -DBUILD_TESTING=OFF >"$BATS_TEST_TMPDIR/out" 2>&1
  cat "$BATS_TEST_TMPDIR/out"
  cmake_said "recursion-demo: the build folder's path holds a double quote" "$BATS_TEST_TMPDIR/out"
  refute grep -q "Parse error" "$BATS_TEST_TMPDIR/out"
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
    cmake_said 'RECURSION_DEMO_FUZZ_SECONDS must be a whole number of seconds' "$BATS_TEST_TMPDIR/errors"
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

@test "a release tarball, as git archive makes it, builds outside git and passes its tests" {
  [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ] || skip "not a git clone"
  git -C "$root" archive --prefix=recursion-demo-release/ HEAD | tar -x -C "$BATS_TEST_TMPDIR"
  tree=$BATS_TEST_TMPDIR/recursion-demo-release
  [ ! -e "$tree/.git" ]
  cmake -S "$tree" -B "$build" -G Ninja >"$BATS_TEST_TMPDIR/configure.log"
  cmake --build "$build" >/dev/null
  ctest --test-dir "$build" -L program -LE tracer -E faults --output-on-failure \
    >"$BATS_TEST_TMPDIR/ctest.log" || { cat "$BATS_TEST_TMPDIR/ctest.log"; return 1; }
  ctest --test-dir "$build" -R '^docs$' --output-on-failure >"$BATS_TEST_TMPDIR/ctest.log" ||
    { cat "$BATS_TEST_TMPDIR/ctest.log"; return 1; }
}

# Runs the command given with gdb hidden: its file, wherever PATH or CMake would find it, made
# unusable in a mount namespace of the command's own. Skips where that cannot be done.
without_gdb() {
  local gdb
  gdb=$(command -v gdb) || skip "gdb is not installed, so there is nothing to hide"
  unshare -m true 2>/dev/null || skip "cannot make a mount namespace here (needs root)"
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' sh "$gdb" "$@"
}

@test "without gdb the learner's check names the trace's tests as skipped, saying why" {
  without_gdb cmake -S "$root" -B "$build" --preset learn >"$BATS_TEST_TMPDIR/configure.log"
  status=0
  without_gdb ctest --test-dir "$build" -R '^(trace-learn|trace|page)$' --verbose \
    >"$BATS_TEST_TMPDIR/ctest" 2>&1 || status=$?
  cat "$BATS_TEST_TMPDIR/ctest"
  expect_equal "ctest's status" "$status" 0
  for name in trace-learn trace page; do
    expect_line "^[[:space:]]*[0-9]* - $name (Skipped)\$" "$BATS_TEST_TMPDIR/ctest" \
      "that $name was skipped"
  done
  expect_line '^[0-9]*: gdb is not found, and the trace needs it' "$BATS_TEST_TMPDIR/ctest" "why"
}

@test "a Debug build configured by hand with clang++ is one that the trace reads" {
  command -v clang++ >/dev/null || skip "clang++ is not installed"
  command -v gdb >/dev/null || skip "gdb is not installed"
  "${GDB:-gdb}" -nx -batch -ex run --args true >/dev/null 2>&1 || skip "gdb cannot trace processes here"
  configure -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$build" --target recursion-demo >/dev/null
  "$root/tools/trace-recursion" "$build/recursion-demo" >"$BATS_TEST_TMPDIR/trace"
  expect_equal "calls traced" "$(grep -c '^ *call x=' "$BATS_TEST_TMPDIR/trace")" 11
}
