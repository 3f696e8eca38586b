#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks the tools in tools/ against bad input and failing dependencies: each must either do its
# job or write one line, "TOOL: reason", to standard error and exit non-zero, never claim what it
# did not check, never hang, never destroy a file it was not asked to write, and never run code it
# was not asked to run. $RECURSION_DEMO names a built recursion-demo; $RECURSION_DEMO_BENCH a built
# benchmark, for the case tagged "benchmark". The case tagged "uninstrumented" needs a build that
# valgrind can run. test/CMakeLists.txt leaves out the cases that a build cannot run.

load helpers

setup() {
  root=$(cd "$BATS_TEST_DIRNAME/.." && pwd)
  tools=$root/tools
  demo=${RECURSION_DEMO:?set RECURSION_DEMO to the recursion-demo executable}
  expected=${RECURSION_DEMO_EXPECTED:-$root/test/expected-output}
  out=$BATS_TEST_TMPDIR/stdout
  err=$BATS_TEST_TMPDIR/stderr
  fake=$BATS_TEST_TMPDIR/fake
  mkdir -p "$fake"
}

# Runs the tool with the given arguments, and checks that it failed with exactly one line on
# standard error that starts with "TOOL: " and matches the pattern. Set $stdout_empty=no where
# output before the failure is expected.
check_fails() {
  local pattern=$1 tool=$2 status=0
  shift 2
  "$tools/$tool" "$@" >"$out" 2>"$err" </dev/null || status=$?
  cat "$err"
  [ "$status" -ne 0 ]
  expect_equal "lines on standard error" "$(wc -l <"$err")" 1
  grep -q "^$tool: $pattern" "$err"
}

# Makes $fake/bin hold a link to every program on this machine's PATH but the ones named, and
# prints that PATH.
path_without() {
  local dir=$BATS_TEST_TMPDIR/path-without-$1 entry name
  if [ ! -d "$dir" ]; then
    mkdir "$dir"
    for entry in /usr/local/bin/* /usr/bin/* /usr/sbin/*; do
      name=${entry##*/}
      [[ " $* " == *" $name "* ]] || [ -e "$dir/$name" ] || ln -s "$entry" "$dir/$name"
    done
  fi
  echo "$dir"
}

# Writes an executable shell script with the given body to $fake/NAME.
script() {
  printf '#!/bin/sh\n%s\n' "$2" >"$fake/$1"
  chmod +x "$fake/$1"
}

# --- measure-startup ---

# bats test_tags=uninstrumented
@test "measure-startup measures the program against the floor, which writes the same bytes" {
  command -v valgrind >/dev/null || skip "valgrind is not installed"
  "$tools/measure-startup" "$demo" >"$out" 2>"$err" || true
  cat "$out" "$err"
  # Whether the goal is met depends on the build; what is measured does not.
  grep -q "^| floor: static C program writing the same $(wc -c <"$expected") bytes | [1-9]" "$out"
  grep -q '^| recursion-demo (.* link, PIE: .*) | [1-9][0-9,]* | [0-9.]* MB |$' "$out"
  if grep -q 'goal met' "$out"; then [ ! -s "$err" ]; else [ -s "$err" ]; fi
}

@test "measure-startup fails in one line on a program that fails, hangs or writes other bytes" {
  command -v valgrind >/dev/null || skip "valgrind is not installed"
  script exits-1 'echo oops >&2; exit 1'
  # shellcheck disable=SC2016 # expanded by the script, not here
  script needs-library-path '[ -n "$LD_LIBRARY_PATH" ] || exit 127; cat "$0.out"'
  script hangs 'sleep 1000'
  script other-bytes 'echo hello'
  while IFS='|' read -r program options reason; do
    echo "# $program $options: $reason"
    # shellcheck disable=SC2086 # the options are split on purpose
    check_fails "$reason" measure-startup $options "$program"
    [ ! -s "$out" ]
  done <<ROWS
$fake/no-such-program||.* is not an executable file
$fake/exits-1||program .* exited with status 1 in an empty environment: oops$
$fake/needs-library-path||program .* exited with status 127 in an empty environment: .*LD_LIBRARY_PATH
$fake/hangs|--timeout 1|program .* did not finish within 1 seconds
$fake/other-bytes||program .* does not write what test/expected-output holds
$demo|--timeout 0|--timeout takes a whole number
$demo|--timeout 99999999999999999999|--timeout takes a whole number
ROWS
}

@test "measure-startup says which dependency is missing, in one line" {
  for missing in valgrind time; do
    echo "# without $missing"
    PATH=$(path_without "$missing") check_fails "$missing\|GNU $missing" measure-startup "$demo"
    [ ! -s "$out" ]
  done
}

@test "measure-startup claims no goal for a program that is not position-independent" {
  command -v valgrind >/dev/null || skip "valgrind is not installed"
  # A static program that is not position-independent, writing the expected output.
  {
    echo '#include <unistd.h>'
    echo 'static const char text[] = {'
    od -An -v -tx1 "$expected" | sed 's/ \([0-9a-f][0-9a-f]\)/0x\1,/g'
    echo '};'
    echo 'int main(void) { return write(1, text, sizeof text) == sizeof text ? 0 : 1; }'
  } >"$fake/no-pie.c"
  cc -O2 -static -no-pie -o "$fake/no-pie" "$fake/no-pie.c"
  check_fails "start-up goal missed: the program is not position-independent" measure-startup \
    "$fake/no-pie"
  grep -q 'PIE: no' "$out"
  refute grep -q 'goal met' "$out"
}

# --- check-hardening ---

@test "check-hardening claims nothing on its standard output for a build that is not hardened" {
  command -v checksec >/dev/null || skip "checksec is not installed"
  mkdir -p "$fake/build"
  printf 'int main(void) { return 0; }\n' >"$fake/plain.c"
  cc -O0 -fno-stack-protector -no-pie -Wl,-z,norelro -o "$fake/build/recursion-demo" "$fake/plain.c"
  touch "$fake/build/CMakeCache.txt"
  status=0
  "$tools/check-hardening" "$fake/build" >"$out" 2>"$err" || status=$?
  cat "$out" "$err"
  [ "$status" -ne 0 ]
  grep -q 'checksec reports relro=no, not full' "$err"
  grep -q 'checksec reports pie=no, not yes' "$err"
  # Nothing that failed is claimed on standard output.
  refute grep -q 'RELRO\|canary\|PIE' "$out"
}

@test "check-hardening fails in one line without checksec, or without a build" {
  PATH=$(path_without checksec) check_fails "checksec is not installed" check-hardening
  check_fails ".* is not an executable file" check-hardening "$fake/no-such-build"
  check_fails "usage:" check-hardening a b
}

# --- plot-cost ---

# Writes to $fake/bench a benchmark that writes the given JSON as its results.
fake_bench() {
  printf '%s\n' "$1" >"$fake/results.json"
  cat >"$fake/bench" <<SCRIPT
#!/bin/sh
for option; do
  case \$option in --benchmark_out=*) cp "$fake/results.json" "\${option#*=}" ;; esac
done
SCRIPT
  chmod +x "$fake/bench"
}

# A result of the benchmark, for the JSON given to fake_bench.
result() {
  printf '{"name": "%s/%s", "run_name": "%s/%s", "run_type": "%s", "real_time": %s, "time_unit": "ns"}' \
    "$1" "$2" "$1" "$2" "${4:-iteration}" "$3"
}

@test "plot-cost fails in one line on results it cannot plot" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  good="$(result a 8 100), $(result a 16 200), $(result b 8 50), $(result b 16 90)"
  while IFS='|' read -r json reason; do
    echo "# $json: $reason"
    fake_bench "$json"
    check_fails "$reason" plot-cost "$fake/bench" "$fake/cost.svg"
    [ ! -e "$fake/cost.svg" ]
  done <<ROWS
|the benchmark wrote no readable results
{"benchmarks": [|the benchmark wrote no readable results
{"benchmarks": {}}|the benchmark wrote no readable results
{"benchmarks": []}|the benchmark measured nothing
{"benchmarks": [$(result a 8 100 aggregate)]}|the benchmark measured nothing
{"benchmarks": [{"name": "a"}]}|the benchmark's results are not in the expected form
{"benchmarks": [$(result a 8 100), $(result a 16 -5)]}|the benchmark reported a time that is not a positive number
{"benchmarks": [$(result a 8 100), $(result a 16 0)]}|the benchmark reported a time that is not a positive number
{"benchmarks": [$good, $(result b 32 300)]}|the variants were not measured at the same lengths
{"benchmarks": [$(result a 8 100), $(result a 8 100)]}|the benchmark reported a/8 twice
ROWS
  # The same results with aggregates among them plot only the measurements.
  fake_bench "{\"benchmarks\": [$good, $(result a 16 1 iteration), $(result a 8 0.001 aggregate)]}"
  check_fails "the benchmark reported a/16 twice" plot-cost "$fake/bench" "$fake/cost.svg"
  fake_bench "{\"benchmarks\": [$good, $(result a 8 0.001 aggregate), $(result b 8 0.001 aggregate)]}"
  "$tools/plot-cost" "$fake/bench" "$fake/cost.svg" >"$out"
  expect_equal "rows of the table" "$(grep -c '^| [0-9]* |' "$out")" 2
  grep -q '<svg' "$fake/cost.svg"
}

@test "plot-cost fails in one line on bad options, a failing or hanging benchmark" {
  script failing 'echo "something broke" >&2; exit 3'
  script hanging 'sleep 1000'
  fake_bench '{"benchmarks": []}'
  while IFS='|' read -r args reason; do
    echo "# $args: $reason"
    # shellcheck disable=SC2086 # the arguments are split on purpose
    check_fails "$reason" plot-cost $args
  done <<ROWS
--max-n 4611686018427387904 $fake/bench|--max-n takes a whole number from 8 to 8192
--max-n 4 $fake/bench|--max-n takes a whole number from 8 to 8192
--max-n 8193 $fake/bench|--max-n takes a whole number from 8 to 8192
--max-n x $fake/bench|--max-n takes a whole number from 8 to 8192
--timeout 0 $fake/bench|--timeout takes a whole number
|usage:
$fake/no-such-bench|.* is not an executable file
$fake/failing $fake/cost.svg|the benchmark failed (status 3): something broke
--timeout 1 $fake/hanging $fake/cost.svg|the benchmark did not finish within 1 seconds
$fake/bench $fake/bench|.* is the benchmark itself
$fake/bench $fake|cannot write .*: it is a folder
ROWS
  # The benchmark is left as it was.
  grep -q benchmark_out "$fake/bench"
}

@test "plot-cost checks that it can write the plot before it runs the benchmark" {
  # shellcheck disable=SC2016 # expanded by the script, not here
  script bench 'touch "$0.ran"'
  check_fails "cannot write .*no-such-folder/cost.svg" plot-cost "$fake/bench" \
    "$fake/no-such-folder/cost.svg"
  [ ! -e "$fake/bench.ran" ]
}

@test "plot-cost follows no link beside the plot, and leaves nothing behind when killed" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  fake_bench "{\"benchmarks\": [$(result a 8 100), $(result a 16 200)]}"
  mkdir "$fake/plots"
  echo "someone else's file" >"$fake/victim"
  ln -s "$fake/victim" "$fake/plots/cost.svg.tmp"
  ln -s "$fake/victim" "$fake/plots/cost.svg"
  "$tools/plot-cost" "$fake/bench" "$fake/plots/cost.svg" >"$out"
  expect_equal "the linked file" "$(cat "$fake/victim")" "someone else's file"
  [ ! -L "$fake/plots/cost.svg" ]
  grep -q '<svg' "$fake/plots/cost.svg"
  expect_equal "files beside the plot" "$(find "$fake/plots" -mindepth 1 -printf '%f\n' | sort | paste -sd ' ')" "cost.svg cost.svg.tmp"
  # Killed while the benchmark runs: the plot is as it was, and no scratch file is left.
  script hanging 'sleep 1000'
  cp "$fake/plots/cost.svg" "$fake/before.svg"
  "$tools/plot-cost" "$fake/hanging" "$fake/plots/cost.svg" >/dev/null 2>&1 &
  sleep 1
  kill -TERM $!
  wait $! || true
  cmp "$fake/before.svg" "$fake/plots/cost.svg"
  expect_equal "files beside the plot" "$(find "$fake/plots" -mindepth 1 -printf '%f\n' | sort | paste -sd ' ')" "cost.svg cost.svg.tmp"
}

# bats test_tags=benchmark
@test "plot-cost measures once per length whatever the caller's BENCHMARK_ variables say" {
  bench=${RECURSION_DEMO_BENCH:?set RECURSION_DEMO_BENCH to the benchmark}
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  BENCHMARK_REPETITIONS=3 BENCHMARK_FILTER=nothing "$tools/plot-cost" --max-n 16 "$bench" \
    "$fake/cost.svg" >"$out"
  cat "$out"
  expect_equal "lengths in the table" "$(sed -n 's/^| \([0-9]*\) |.*/\1/p' "$out" | paste -sd ' ')" "8 16"
}

# --- coverage-report ---

@test "coverage-report counts no empty profile, and fails in one line when there is nothing else" {
  command -v llvm-profdata-14 >/dev/null || skip "llvm-profdata-14 is not installed"
  mkdir -p "$fake/build/profiles"
  : >"$fake/build/profiles/1.profraw"
  : >"$fake/build/profiles/2.profraw"
  check_fails "all 2 profiles in .* are empty" coverage-report "$fake/build" "$demo"
  rm "$fake/build/profiles/1.profraw" "$fake/build/profiles/2.profraw"
  check_fails "no profiles in" coverage-report "$fake/build" "$demo"
  check_fails "usage:" coverage-report "$fake/build"
}

# --- test/run-bats ---

@test "run-bats passes a run that passed, reports skips as 77, and fails a failure or an empty run" {
  printf '%s\n' '@test "passes" { true; }' '# bats test_tags=skips' '@test "skips" { skip "here"; }' \
    '# bats test_tags=fails' '@test "fails" { false; }' >"$fake/cases.bats"
  while read -r filter expected; do
    echo "# --filter-tags $filter: $expected"
    status=0
    "$root/test/run-bats" bats --filter-tags "$filter" "$fake/cases.bats" >"$out" 2>&1 || status=$?
    cat "$out"
    expect_equal "status" "$status" "$expected"
  done <<'ROWS'
!skips,!fails 0
!fails 77
!skips 1
nothing 1
ROWS
}

# --- every tool ---

@test "the tools take paths with spaces, and a leading dash only after --" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  dir="$fake/with space/-folder"
  mkdir -p "$dir"
  printf '#!/bin/sh\necho oops >&2\nexit 1\n' >"$dir/-program"
  chmod +x "$dir/-program"
  cd "$dir"
  check_fails "program ./-program exited with status 1" measure-startup -- -program
  check_fails "usage:" measure-startup -program
  check_fails "usage:" check-hardening -build
  check_fails "usage:" trace-recursion -program
  fake_bench "{\"benchmarks\": [$(result a 8 100), $(result a 16 200)]}"
  cp "$fake/bench" "$dir/-bench"
  "$tools/plot-cost" -- -bench "$dir/-cost plot.svg" >"$out"
  grep -q '<svg' "$dir/-cost plot.svg"
}

@test "no tool imports Python from the current folder" {
  command -v checksec >/dev/null || skip "checksec is not installed"
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  mkdir "$fake/here" "$fake/build"
  for module in json collections math sys os re shlex xml; do
    printf 'open("%s", "w").write("imported")\n' "$fake/imported-$module" >"$fake/here/$module.py"
  done
  cp "$demo" "$fake/build/recursion-demo"
  touch "$fake/build/CMakeCache.txt"
  fake_bench "{\"benchmarks\": [$(result a 8 100), $(result a 16 200)]}"
  cd "$fake/here"
  "$tools/check-hardening" "$fake/build" >/dev/null 2>&1 || true
  "$tools/plot-cost" "$fake/bench" "$fake/cost.svg" >/dev/null
  # The trace's script runs inside gdb, whether or not the build can be traced.
  if command -v gdb >/dev/null; then
    "$tools/trace-recursion" --timeout 30 "$demo" >/dev/null 2>&1 || true
  fi
  expect_equal "modules imported from the current folder" "$(find "$fake" -maxdepth 1 -name 'imported-*')" ""
}
