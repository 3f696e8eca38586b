#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks the tools in tools/ against bad input, failing dependencies and hostile names: each must
# either do its job or write one line, "TOOL: reason", to standard error and exit non-zero, never
# claim what it did not check, never hang, never replace a device or a file it was not asked to
# write, and never run code it was not asked to run. $RECURSION_DEMO names a built recursion-demo;
# $RECURSION_DEMO_BENCH a built benchmark, for the case tagged "needs-benchmark". A case that needs
# an optional program is tagged "needs-PROGRAM", and test/CMakeLists.txt registers the cases of
# each such tag as a test of their own, so that one missing program skips only its own cases. The
# case tagged "uninstrumented" needs a build that valgrind can run.

load ../support/helpers

setup_file() {
  find_real_python
}

setup() {
  real_python_first
  root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
  # Every command of tools/ and bench/: the executable files there.
  mapfile -t commands < <(find "$root/tools" "$root/bench" -type f -perm -u+x | sort)
  demo=${RECURSION_DEMO:?set RECURSION_DEMO to the recursion-demo executable}
  expected=${RECURSION_DEMO_EXPECTED:-$root/test/expected-output}
  out=$BATS_TEST_TMPDIR/stdout
  err=$BATS_TEST_TMPDIR/stderr
  fake=$BATS_TEST_TMPDIR/fake
  mkdir -p "$fake"
}

# Runs the tool with the given arguments, and checks that it failed with exactly one line on
# standard error that starts with "TOOL: " and matches the pattern. The tool is found among the
# commands by its name, or at the path given, with the name its file has; it runs with $tool_path
# as its PATH, if set.
check_fails() {
  local pattern=$1 tool=$2 status=0
  shift 2
  [[ $tool == */* ]] || tool=$(command_named "$tool")
  PATH=${tool_path:-$PATH} "$tool" "$@" >"$out" 2>"$err" </dev/null || status=$?
  cat "$err"
  [ "$status" -ne 0 ]
  expect_equal "lines on standard error" "$(wc -l <"$err")" 1
  grep -q "^${tool##*/}: $pattern" "$err"
}

# Prints the path of the command of that name, in tools/ or bench/.
command_named() {
  local command
  for command in "${commands[@]}"; do
    [ "${command##*/}" != "$1" ] || { echo "$command"; return 0; }
  done
  echo "no command named $1 in tools/ or bench/" >&2
  return 1
}

# Makes a folder with links to only the given programs, and to the python3 that runs the tools,
# and prints its path: a PATH that hides every other program.
path_with() {
  local dir=$BATS_TEST_TMPDIR/path-with-$RANDOM program
  mkdir "$dir"
  ln -s "$(real_python)" "$dir/python3"
  for program; do
    if [ -n "$program" ] && command -v "$program" >/dev/null; then
      ln -s "$(command -v "$program")" "$dir/$program"
    fi
  done
  echo "$dir"
}

# Writes an executable shell script with the given body to $fake/NAME.
script() {
  printf '#!/bin/sh\n%s\n' "$2" >"$fake/$1"
  chmod +x "$fake/$1"
}

# Prints the files in the folder, by name, sorted, on one line.
files_in() {
  find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd ' '
}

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

# A result of the benchmark, for the JSON given to fake_bench: NAME N TIME [RUN_TYPE] [UNIT].
result() {
  printf '{"name": "%s/%s", "run_name": "%s/%s", "run_type": "%s", "real_time": %s, "time_unit": "%s"}' \
    "$1" "$2" "$1" "$2" "${4:-iteration}" "$3" "${5:-ns}"
}

good_results() {
  echo "{\"benchmarks\": [$(result a 16 100), $(result a 32 400), $(result b 16 100), $(result b 32 200)]}"
}

@test "the traced function's default name is written once, in tools/ingdb, and is the program's" {
  local name
  name=$(python3 -IB -c 'import sys; sys.path.insert(0, sys.argv[1]); import ingdb
print(ingdb.DEFAULT_FUNCTION)' "$root/tools")
  # The program declares it, so that the tools' default is the program's function.
  grep -qE "[ *&]$name\(" "$root/src/reverse.hpp" ||
    { echo "src/reverse.hpp declares no $name, the tools' default function"; return 1; }
  # No tool and no script of bench/ spells it as a literal again: each reads it from there.
  run python3 -IB - "$root" "$name" <<'PYTHON'
import os
import re
import sys

root, name = sys.argv[1:]
for top in ("tools", "bench"):
    for folder, folders, files in os.walk(os.path.join(root, top)):
        folders[:] = sorted(entry for entry in folders if entry != "__pycache__")
        for file in sorted(files):
            path = os.path.join(folder, file)
            if file.endswith(".cpp"):
                continue
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    if re.search(r"[\"']%s\b" % re.escape(name), line):
                        print("%s:%d: %s" % (os.path.relpath(path, root), number, line.strip()))
PYTHON
  expect_equal "the literals $name in tools/ and bench/" "$output" \
    "tools/ingdb/__init__.py:$(grep -n '^DEFAULT_FUNCTION = ' "$root/tools/ingdb/__init__.py" |
      cut -d: -f1): DEFAULT_FUNCTION = \"$name\""
}

# --- measure-startup ---

# bats test_tags=needs-valgrind,uninstrumented
@test "measure-startup measures the program against the floor, which writes the same bytes" {
  command -v valgrind >/dev/null || skip "valgrind is not installed"
  "$(command_named measure-startup)" "$demo" >"$out" 2>"$err" || true
  cat "$out" "$err"
  # Whether the goal is met depends on the build; what is measured does not.
  grep -q "^| floor: static C program writing the same $(wc -c <"$expected") bytes | [1-9]" "$out"
  grep -q '^| recursion-demo (.* link, PIE: .*) | [1-9][0-9,]* | [0-9.]* MB |$' "$out"
  if grep -q 'goal met' "$out"; then [ ! -s "$err" ]; else [ -s "$err" ]; fi
}

# bats test_tags=needs-valgrind
@test "measure-startup fails in one line on a program that fails, hangs, dies or writes other bytes" {
  command -v valgrind >/dev/null || skip "valgrind is not installed"
  script exits-1 'echo oops >&2; exit 1'
  # shellcheck disable=SC2016 # expanded by the script, not here
  script needs-library-path '[ -n "$LD_LIBRARY_PATH" ] || exit 127; cat "$0.out"'
  script hangs 'sleep 1000'
  script other-bytes 'echo hello'
  # shellcheck disable=SC2016 # expanded by the script, not here
  script killed 'kill -KILL $$'
  # shellcheck disable=SC2016 # expanded by the script, not here
  script crashes 'kill -SEGV $$'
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
$fake/killed||program .* was killed by SIGKILL; out of memory?$
$fake/crashes||program .* was killed by SIGSEGV$
$fake/other-bytes||program .* does not write what test/expected-output holds
$demo|--timeout 0|--timeout takes a whole number
$demo|--timeout 99999999999999999999|--timeout takes a whole number
ROWS
}

# bats test_tags=needs-valgrind
@test "measure-startup says which dependency is missing, in one line" {
  command -v valgrind >/dev/null || skip "valgrind is not installed"
  for missing in valgrind time; do
    echo "# without $missing"
    present=(readelf cc as ld valgrind time)
    tool_path=$(path_with "${present[@]/$missing/}") check_fails "$missing is not installed" \
      measure-startup "$demo"
    [ ! -s "$out" ]
  done
}

# bats test_tags=needs-valgrind
@test "measure-startup claims no goal for a program that misses one" {
  command -v valgrind >/dev/null || skip "valgrind is not installed"
  # Programs that write the expected output: not position-independent; position-independent but
  # busy before it writes; position-independent but holding much more memory than the floor.
  {
    echo '#include <stdlib.h>'
    echo '#include <unistd.h>'
    echo 'static const char text[] = {'
    od -An -v -tx1 "$expected" | sed 's/ \([0-9a-f][0-9a-f]\)/0x\1,/g'
    echo '};'
    echo 'int main(void) {'
    echo '#ifdef BUSY'
    echo '  for (volatile long i = 0; i < 200000; ++i) {}'
    echo '#endif'
    echo '#ifdef HUNGRY'
    echo '  volatile char *held = malloc(16 << 20);'
    echo '  for (long i = 0; held && i < (16 << 20); i += 4096) held[i] = 1;'
    echo '#endif'
    echo '  return write(1, text, sizeof text) == sizeof text ? 0 : 1;'
    echo '}'
  } >"$fake/writes.c"
  while IFS='|' read -r name flags missed table_row; do
    echo "# $name: $missed"
    # shellcheck disable=SC2086 # the flags are split on purpose
    cc -O0 $flags -o "$fake/$name" "$fake/writes.c"
    check_fails "start-up goal missed: $missed" measure-startup "$fake/$name"
    grep -q "$table_row" "$out"
    refute grep -q 'goal met' "$out"
  done <<'ROWS'
no-pie|-static -no-pie|the program is not position-independent$|PIE: no
busy|-static-pie -DBUSY|[0-9,]* instructions above the floor, more than 80,000$|PIE: yes
hungry|-static-pie -DHUNGRY|[0-9.]* times the floor's memory, more than 3.5$|PIE: yes
ROWS
}

# --- check-hardening ---

# bats test_tags=needs-checksec
@test "check-hardening claims nothing on its standard output for a build that is not hardened" {
  command -v checksec >/dev/null || skip "checksec is not installed"
  mkdir -p "$fake/build"
  printf 'int main(void) { return 0; }\n' >"$fake/plain.c"
  cc -O0 -fno-stack-protector -no-pie -Wl,-z,norelro -o "$fake/build/recursion-demo" "$fake/plain.c"
  touch "$fake/build/CMakeCache.txt"
  status=0
  "$(command_named check-hardening)" "$fake/build" >"$out" 2>"$err" || status=$?
  cat "$out" "$err"
  [ "$status" -ne 0 ]
  grep -q 'checksec reports relro=no, not full' "$err"
  grep -q 'checksec reports pie=no, not yes' "$err"
  # Nothing that failed is claimed on standard output.
  refute grep -q 'RELRO\|canary\|PIE' "$out"
}

@test "check-hardening fails in one line without checksec, or without a build" {
  mkdir "$fake/build"
  cp "$demo" "$fake/build/recursion-demo"
  touch "$fake/build/CMakeCache.txt"
  tool_path=$(path_with objdump cmake) check_fails "checksec is not installed" check-hardening \
    "$fake/build"
  check_fails ".* is not an executable file" check-hardening "$fake/no-such-build"
  check_fails "usage:" check-hardening a b
}

# --- plot-cost ---

# bats test_tags=needs-gnuplot
@test "plot-cost fails in one line on results it cannot plot" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  good="$(result a 8 100), $(result a 16 200), $(result b 8 50), $(result b 16 90)"
  # Deeper than Python's reader can recurse.
  deep="$(printf '%*s' 100000 '' | tr ' ' '[')$(printf '%*s' 100000 '' | tr ' ' ']')"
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
{"benchmarks": [$(result a 8 100 iteration fortnights)]}|the benchmark's results are not in the expected form
{"benchmarks": [$(result a x 100)]}|the benchmark's results are not in the expected form
{"benchmarks": [$(result a 8 100), $(result a 16 -5)]}|the benchmark reported a time that is not a positive number
{"benchmarks": [$(result a 8 100), $(result a 16 0)]}|the benchmark reported a time that is not a positive number
{"benchmarks": [$(result a 8 100), $(result a 16 5e-324)]}|the benchmark reported a time outside
{"benchmarks": [$(result a 8 100), $(result a 16 1e300)]}|the benchmark reported a time outside
{"benchmarks": [$(result a 8 100), $(result a 999999999 100)]}|the benchmark reported a length outside
{"benchmarks": [$good, $(result b 32 300)]}|the variants were not measured at the same lengths
{"benchmarks": [$(result a 8 100), $(result a 8 100)]}|the benchmark reported a/8 twice
{"benchmarks": [$deep]}|the benchmark's results are not in the expected form: they nest too deeply
{"benchmarks": [$(result a 8 100), {"name": $deep}]}|the benchmark's results are not in the expected form: they nest too deeply
ROWS
  # The same results with aggregates among them plot only the measurements.
  fake_bench "{\"benchmarks\": [$good, $(result a 16 1 iteration), $(result a 8 0.001 aggregate)]}"
  check_fails "the benchmark reported a/16 twice" plot-cost "$fake/bench" "$fake/cost.svg"
  fake_bench "{\"benchmarks\": [$good, $(result a 8 0.001 aggregate), $(result b 8 0.001 aggregate)]}"
  "$(command_named plot-cost)" "$fake/bench" "$fake/cost.svg" >"$out"
  expect_equal "rows of the table" "$(grep -c '^| [0-9]* |' "$out")" 2
  grep -q '<svg' "$fake/cost.svg"
}

# bats test_tags=needs-gnuplot
@test "plot-cost prints each time and the slope of each variant as measured" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  # a grows as n squared, b as n, c not at all, d falls as n grows.
  fake_bench "{\"benchmarks\": [$(result a 16 100), $(result a 64 1600), $(result b 16 100),
    $(result b 64 400), $(result c 16 1500 iteration us), $(result c 64 1500 iteration us),
    $(result d 16 400), $(result d 64 100)]}"
  "$(command_named plot-cost)" "$fake/bench" "$fake/cost.svg" >"$out"
  cat "$out"
  grep -qx '| 16 | 100 ns | 100 ns | 1.5 ms | 400 ns |' "$out"
  grep -qx '| 64 | 1.6 µs | 400 ns | 1.5 ms | 100 ns |' "$out"
  grep -qx '| a | 2.00 |' "$out"
  grep -qx '| b | 1.00 |' "$out"
  grep -qx '| c | 0.00 |' "$out"
  grep -qx '| d | -1.00 |' "$out"
}

@test "plot-cost fails in one line on bad options, before it runs anything" {
  fake_bench '{"benchmarks": []}'
  while IFS='|' read -r args reason; do
    echo "# $args: $reason"
    # Split on spaces, then @fake named: the folder's own path may hold spaces.
    read -ra words <<<"$args"
    check_fails "$reason" plot-cost "${words[@]//@fake/$fake}"
  done <<'ROWS'
--max-n 4611686018427387904 @fake/bench|--max-n takes a whole number from 8 to 8192
--max-n 4 @fake/bench|--max-n takes a whole number from 8 to 8192
--max-n 8193 @fake/bench|--max-n takes a whole number from 8 to 8192
--max-n x @fake/bench|--max-n takes a whole number from 8 to 8192
--timeout 0 @fake/bench|--timeout takes a whole number
|usage:
@fake/no-such-bench|.* is not an executable file
@fake/bench @fake/bench|.* is the benchmark itself
@fake/bench @fake|cannot write .*: it is a folder
ROWS
  # The benchmark is left as it was.
  grep -q benchmark_out "$fake/bench"
}

# bats test_tags=needs-gnuplot
@test "plot-cost says how a failing, hanging or killed benchmark ended, in one line" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  script failing 'echo "something broke" >&2; exit 3'
  script hanging 'sleep 1000'
  # shellcheck disable=SC2016 # expanded by the script, not here
  script killed 'kill -KILL $$'
  while IFS='|' read -r args reason; do
    echo "# $args: $reason"
    # Split on spaces, then @fake named: the folder's own path may hold spaces.
    read -ra words <<<"$args"
    check_fails "$reason" plot-cost "${words[@]//@fake/$fake}"
  done <<'ROWS'
@fake/failing @fake/cost.svg|the benchmark exited with status 3: something broke
@fake/killed @fake/cost.svg|the benchmark was killed by SIGKILL; out of memory?
--timeout 1 @fake/hanging @fake/cost.svg|the benchmark did not finish within 1 seconds
ROWS
}

@test "plot-cost checks that it can write the plot before it runs the benchmark" {
  # shellcheck disable=SC2016 # expanded by the script, not here
  script bench 'touch "$0.ran"'
  check_fails "cannot write .*no-such-folder/cost.svg" plot-cost "$fake/bench" \
    "$fake/no-such-folder/cost.svg"
  [ ! -e "$fake/bench.ran" ]
}

# bats test_tags=needs-gnuplot
@test "plot-cost replaces the plot whole, follows no link, and leaves nothing behind when killed" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  fake_bench "$(good_results)"
  mkdir "$fake/plots"
  # An old plot is replaced.
  echo "the old plot" >"$fake/plots/old.svg"
  "$(command_named plot-cost)" "$fake/bench" "$fake/plots/old.svg" >"$out"
  grep -q '<svg' "$fake/plots/old.svg"
  refute grep -q 'the old plot' "$fake/plots/old.svg"
  rm "$fake/plots/old.svg"
  # A link is replaced, not written through.
  echo "someone else's file" >"$fake/victim"
  ln -s "$fake/victim" "$fake/plots/cost.svg.tmp"
  ln -s "$fake/victim" "$fake/plots/cost.svg"
  "$(command_named plot-cost)" "$fake/bench" "$fake/plots/cost.svg" >"$out"
  expect_equal "the linked file" "$(cat "$fake/victim")" "someone else's file"
  [ ! -L "$fake/plots/cost.svg" ]
  grep -q '<svg' "$fake/plots/cost.svg"
  expect_equal "files beside the plot" "$(files_in "$fake/plots")" "cost.svg cost.svg.tmp"
  # Killed while the benchmark runs: the plot is as it was, and neither a scratch file nor the
  # benchmark is left.
  # shellcheck disable=SC2016 # expanded by the script, not here
  script hanging 'echo $$ >"$0.pid"; sleep 1000'
  cp "$fake/plots/cost.svg" "$fake/before.svg"
  for signal in TERM INT; do
    rm -f "$fake/hanging.pid"
    # A background job starts with INT and QUIT ignored, which a tool leaves ignored: they are
    # set back to their defaults for it, as an interactive shell's job would have them.
    env --default-signal=INT,QUIT "$(command_named plot-cost)" "$fake/hanging" \
      "$fake/plots/cost.svg" >/dev/null 2>&1 &
    tool=$!
    int_at_default "$tool"
    for _ in $(seq 50); do [ -s "$fake/hanging.pid" ] && break; sleep 0.1; done
    kill "-$signal" "$tool"
    ended "$tool"
    expect_equal "status after SIG$signal" "$status" $((128 + $(kill -l "$signal")))
    refute kill -0 "$(cat "$fake/hanging.pid")" 2>/dev/null
    cmp "$fake/before.svg" "$fake/plots/cost.svg"
    expect_equal "files beside the plot" "$(files_in "$fake/plots")" "cost.svg cost.svg.tmp"
  done
}

# bats test_tags=signals
@test "a tool signalled at any moment of its own code, even as its child starts, ends in one line" {
  # The benchmark never ends; its process carries a name of its own, to be found by.
  printf '#!/bin/bash\nexec -a "%s-running" sleep 1000\n' "$fake/hanging" >"$fake/hanging"
  chmod +x "$fake/hanging"
  mkdir "$fake/scratch" "$fake/plots"
  signals=(TERM INT HUP)
  for run in $(seq 60); do
    signal=${signals[run % 3]}
    # Spread over 300 ms from the moment its handlers are in place, so that some signals land
    # while the tool imports what it needs, forks its worker, and starts its child.
    signal_once_handled "run $run" "$signal" 300 env TMPDIR="$fake/scratch" \
      "$(command_named plot-cost)" "$fake/hanging" "$fake/plots/cost.svg"
    left=$(running_as "$fake/hanging-running")
    expect_equal "processes left by run $run (SIG$signal)" "$left" ""
  done
  expect_equal "scratch folders left" "$(files_in "$fake/scratch")" ""
  expect_equal "files beside the plot" "$(files_in "$fake/plots")" ""
}

# bats test_tags=signals
@test "a tool given SIGINT as it starts ends, and leaves nothing" {
  printf '#!/bin/bash\nexec -a "%s-running" sleep 1000\n' "$fake/hanging" >"$fake/hanging"
  chmod +x "$fake/hanging"
  mkdir "$fake/scratch"
  for run in $(seq 60); do
    # Within the first 60 ms: as Python checks the script and the tool imports the core, before
    # and as its handlers go in. The tool runs with -S, as its line #! has it but without the
    # site module: the .pth files of the machine's site-packages run code of their own before
    # the tool's, which may import much (and where a SIGINT is Python's to lose, not the tool's).
    signal_at_random "run $run" INT 60 env TMPDIR="$fake/scratch" \
      python3 -IBS "$(command_named plot-cost)" "$fake/hanging" "$fake/cost.svg"
    expect_equal "processes left by run $run" "$(running_as "$fake/hanging-running")" ""
  done
  expect_equal "scratch folders left" "$(files_in "$fake/scratch")" ""
}

# bats test_tags=signals
@test "a SIGINT inside a callback, or as standard error is set up, still ends the tool in one line" {
  # In a weak reference's callback, as it may come in the one that drops an import's lock while
  # the tool starts: Python reports what such a callback raises, and goes on.
  cat >"$fake/in-a-callback" <<'PYTHON'
import os, signal, sys, time, weakref
sys.path.insert(0, sys.argv[1])
import toolcore
class Thing:
    pass
thing = Thing()
ref = weakref.ref(thing, lambda _: os.kill(os.getpid(), signal.SIGINT))
del thing
toolcore.run(lambda _: time.sleep(30))
PYTHON
  # As run() sets up standard error's encoding, at the first Python line of the codec that it
  # makes: stopped there, the stream would be left unable to write the tool's one line.
  cat >"$fake/as-stderr-is-set-up" <<'PYTHON'
import os, signal, sys, time
sys.path.insert(0, sys.argv[1])
import toolcore
def interrupted(frame, event, _):
    if event == "call" and frame.f_code.co_filename == "<frozen codecs>":
        sys.settrace(None)
        os.kill(os.getpid(), signal.SIGINT)
sys.settrace(interrupted)
toolcore.run(lambda _: time.sleep(30))
PYTHON
  for script in in-a-callback as-stderr-is-set-up; do
    echo "# $script"
    status=0
    timeout 20 python3 -IB "$fake/$script" "$root/tools" >"$out" 2>"$err" || status=$?
    expect_equal "status" "$status" 130
    expect_equal "what it said" "$(cat "$err")" "$script: stopped by SIGINT"
  done
}

# Prints the start time of the process, in clock ticks after boot (/proc/PID/stat), in hexadecimal.
start_time() {
  printf '%x' "$(sed 's/^.*) //' "/proc/$1/stat" | cut -d' ' -f20)"
}

# bats test_tags=signals
@test "after a SIGKILL of a tool's whole group, the next tool removes what it left, and only that" {
  # shellcheck disable=SC2016 # expanded by the script, not here
  printf '#!/bin/bash\ntouch "$0.started"\nexec sleep 1000\n' >"$fake/hanging"
  chmod +x "$fake/hanging"
  mkdir "$fake/scratch"
  # In a group of its own, which is killed whole: the janitor, the worker and the benchmark.
  TMPDIR=$fake/scratch setsid "$(command_named plot-cost)" "$fake/hanging" "$fake/cost.svg" \
    >/dev/null 2>&1 &
  tool=$!
  for _ in $(seq 100); do [ -e "$fake/hanging.started" ] && break; sleep 0.1; done
  worker=$(ps -o pid= --ppid "$tool" | tr -d ' ')
  [ -n "$worker" ]
  # The worker's mark, as its folders' names give it: its id and start time, in hexadecimal.
  made=$(printf 'p%x-%s' "$worker" "$(start_time "$worker")")
  live=$(printf 'p%x-%s' $$ "$(start_time $$)")
  kill -KILL -- "-$tool"
  ended "$tool"
  expect_equal "status" "$status" 137
  left=$(files_in "$fake/scratch")
  [[ $left == "plot-cost.$made."???????? ]] ||
    expect_equal "the folder left" "$left" "plot-cost.$made.XXXXXXXX"
  # What a browser would have left, then what is not a dead tool's: a live one's folder, a
  # folder of a process that the id now names but that started at another time (its maker is
  # gone), a maker of unknown start, a file and a link, and a folder that is not the caller's.
  mkdir "$fake/scratch/rd-cr.$made.abcd_123" "$fake/scratch/plot-cost.$live.abcd_123" \
    "$fake/scratch/plot-cost.${live}0.abcd_123" "$fake/scratch/plot-cost.${made%-*}-0.abcd_123" \
    "$fake/other"
  touch "$fake/scratch/plot-cost.$made.file_123" "$fake/scratch/rd-cr.$made.abcd_123/profile"
  ln -s "$fake/other" "$fake/scratch/plot-cost.$made.link_123"
  kept="plot-cost.$live.abcd_123 plot-cost.$made.file_123 plot-cost.$made.link_123"
  kept="$kept plot-cost.${made%-*}-0.abcd_123"
  if [ "$(id -u)" -eq 0 ]; then
    mkdir "$fake/scratch/time-page.$made.nobody12"
    chown nobody "$fake/scratch/time-page.$made.nobody12"
    kept="$kept time-page.$made.nobody12"
  fi
  # Any tool's next run, even one that fails on its options.
  TMPDIR=$fake/scratch check_fails "usage:" check-hardening --no-such-option
  expect_equal "folders kept" "$(files_in "$fake/scratch")" \
    "$(tr ' ' '\n' <<<"$kept" | sort | paste -sd ' ')"
  [ -d "$fake/other" ]
}

# bats test_tags=signals
@test "a tool ends what its child left behind, even a process in a session of its own" {
  # The benchmark starts a process that leaves its group and session, and exits.
  cat >"$fake/bench" <<SCRIPT
#!/bin/bash
setsid bash -c 'exec -a "$fake/daemon-running" sleep 1000' </dev/null >/dev/null 2>&1 &
for _ in \$(seq 50); do [ -n "\$(ps -eo args= | grep -F "$fake/daemon-running")" ] && break; sleep 0.1; done
exit 3
SCRIPT
  chmod +x "$fake/bench"
  check_fails "the benchmark exited with status 3" plot-cost "$fake/bench" "$fake/cost.svg"
  expect_equal "processes left" "$(running_as "$fake/daemon-running")" ""
}

# bats test_tags=signals
@test "Ctrl-C on a terminal ends a tool once, in one line, and leaves nothing" {
  # shellcheck disable=SC2016 # expanded by the script, not here
  printf '#!/bin/bash\ntouch "$0.started"\nexec -a "%s-running" sleep 1000\n' "$fake/hanging" \
    >"$fake/hanging"
  chmod +x "$fake/hanging"
  mkdir "$fake/scratch"
  # The terminal sends INT to its whole foreground group: the tool's janitor and its worker.
  python3 -IB - "$fake" "$(command_named plot-cost)" <<'PYTHON'
import os, pty, select, sys, time
fake, tool = sys.argv[1:]
pid, terminal = pty.fork()
if pid == 0:
    os.environ["TMPDIR"] = fake + "/scratch"
    os.execv("/usr/bin/env", ["env", "--default-signal=INT", tool, fake + "/hanging",
                              fake + "/cost.svg"])
for _ in range(100):
    if os.path.exists(fake + "/hanging.started"):
        break
    time.sleep(0.1)
os.write(terminal, b"\x03")
said, deadline = b"", time.monotonic() + 20
while time.monotonic() < deadline:
    if select.select([terminal], [], [], 0.1)[0]:
        try:
            said += os.read(terminal, 1024)
        except OSError:
            pass
    ended, status = os.waitpid(pid, os.WNOHANG)
    if ended:
        break
else:
    sys.exit("the tool is still running after Ctrl-C")
print(repr(said), os.waitstatus_to_exitcode(status))
sys.exit(0 if os.waitstatus_to_exitcode(status) == 130 and
         said.decode().count("plot-cost: stopped by SIGINT") == 1 else 1)
PYTHON
  expect_equal "processes left" "$(running_as "$fake/hanging-running")" ""
  expect_equal "scratch left" "$(files_in "$fake/scratch")" ""
}

# bats test_tags=signals
@test "a tool killed by SIGKILL, or its worker, leaves no process and no scratch folder" {
  # The benchmark starts a process in a session of its own, then hangs.
  cat >"$fake/hanging" <<SCRIPT
#!/bin/bash
setsid bash -c 'exec -a "$fake/daemon-running" sleep 1000' </dev/null >/dev/null 2>&1 &
touch "\$0.started"
exec -a "$fake/hanging-running" sleep 1000
SCRIPT
  chmod +x "$fake/hanging"
  mkdir "$fake/scratch"
  # The process that the caller started, then the one below it that does the tool's work.
  for victim in tool worker; do
    rm -f "$fake/hanging.started"
    TMPDIR=$fake/scratch "$(command_named plot-cost)" "$fake/hanging" "$fake/cost.svg" \
      >/dev/null 2>"$fake/stderr" &
    tool=$!
    for _ in $(seq 50); do
      [ -e "$fake/hanging.started" ] && [ -n "$(running_as "$fake/daemon-running")" ] && break
      sleep 0.1
    done
    worker=$(ps -o pid= --ppid "$tool" | tr -d ' ')
    if [ -z "$(running_as "$fake/hanging-running")" ] || [ -z "$worker" ]; then
      kill -KILL "$tool"
      echo "the benchmark, or the tool's worker, is not seen running" >&2
      return 1
    fi
    if [ "$victim" = tool ]; then kill -KILL "$tool"; else kill -KILL "$worker"; fi
    ended "$tool"
    expect_equal "status with the $victim killed" "$status" 137
    for _ in $(seq 50); do
      [ -z "$(running_as "$fake/hanging-running")$(running_as "$fake/daemon-running")" ] &&
        [ -z "$(files_in "$fake/scratch")" ] && ! alive "$worker" && break
      sleep 0.1
    done
    refute alive "$worker"
    # The tool's end is said once, as it was, by the janitor or, once it is gone, the worker.
    expect_equal "what the tool says with the $victim killed" "$(cat "$fake/stderr")" \
      "plot-cost: killed by SIGKILL"
    expect_equal "processes left with the $victim killed" \
      "$(running_as "$fake/hanging-running")$(running_as "$fake/daemon-running")" ""
    expect_equal "scratch left with the $victim killed" "$(files_in "$fake/scratch")" ""
  done
}

@test "every tool with its standard output closed fails in one line, and with its standard error, quietly" {
  for tool in "${commands[@]}"; do
    echo "# ${tool##*/}"
    status=0
    "$tool" --no-such-option >&- 2>"$err" || status=$?
    expect_equal "status with standard output closed" "$status" 1
    expect_equal "what it said" "$(cat "$err")" "${tool##*/}: standard output is closed"
    status=0
    "$tool" --no-such-option >"$out" 2>&- || status=$?
    expect_equal "status with standard error closed" "$status" 1
    expect_equal "what it wrote" "$(cat "$out")" ""
  done
}

# bats test_tags=needs-gnuplot
@test "plot-cost gives the plot the mode that the umask gives" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  fake_bench "$(good_results)"
  for mask in 022 027 002; do
    (umask "$mask" && "$(command_named plot-cost)" "$fake/bench" "$fake/cost-$mask.svg" >/dev/null)
    expect_equal "mode under umask $mask" "$(stat -c %a "$fake/cost-$mask.svg")" \
      "$(printf '%o' $((0666 & ~0$mask)))"
  done
}

# bats test_tags=needs-gnuplot
@test "plot-cost puts no name into gnuplot's commands, and reports gnuplot's own reason" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  # A folder and a variant whose names would run a command if gnuplot read them.
  # shellcheck disable=SC2016 # not to be expanded
  dir=$fake/'x`touch PWNED`y" system("touch PWNED2") "'
  mkdir -p "$dir"
  # shellcheck disable=SC2016 # not to be expanded
  fake_bench "{\"benchmarks\": [$(result 'a`touch PWNED3`' 16 100), $(result 'a`touch PWNED3`' 32 400)]}"
  cd "$fake"
  "$(command_named plot-cost)" "$fake/bench" "$dir/cost.svg" >"$out"
  grep -q '<svg' "$dir/cost.svg"
  expect_equal "files made by gnuplot commands" "$(find "$fake" "$BATS_TEST_TMPDIR" -name 'PWNED*')" ""
  # gnuplot's message begins with a blank line; its reason is the first line that is not.
  mkdir "$fake/bin"
  printf '#!/bin/sh\nprintf "\\n         plot x\\n              ^\\n line 1: undefined variable: x\\n\\n" >&2\nexit 1\n' \
    >"$fake/bin/gnuplot"
  chmod +x "$fake/bin/gnuplot"
  tool_path=$fake/bin:$PATH check_fails "gnuplot exited with status 1: plot x" plot-cost "$fake/bench" \
    "$fake/cost.svg"
}

# bats test_tags=needs-gnuplot
@test "plot-cost quotes a benchmark's name that would drive the terminal or break the table" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  # A title sequence (ESC ] 0 ; ... BEL) and a bar, as JSON escapes.
  fake_bench "{\"benchmarks\": [$(result 'a\u001b]0;TITLE\u0007' 16 100),
    $(result 'a\u001b]0;TITLE\u0007' 32 400), $(result 'b|c' 16 100), $(result 'b|c' 32 200)]}"
  "$(command_named plot-cost)" "$fake/bench" "$fake/cost.svg" >"$out"
  cat "$out"
  if LC_ALL=C grep -q "[[:cntrl:]]" <(tr -d '\n' <"$out"); then
    echo "a control character reached standard output" >&2
    return 1
  fi
  grep -qF '| n | "a\u001b]0;TITLE\u0007" | "b|c" |' "$out"
}

@test "every tool with a full standard output fails in one line naming it, and replaces nothing" {
  [ -w /dev/full ] || skip "there is no /dev/full here"
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  fake_bench "$(good_results)"
  echo old >"$fake/cost.svg"
  status=0
  "$(command_named plot-cost)" "$fake/bench" "$fake/cost.svg" >/dev/full 2>"$err" || status=$?
  expect_equal "plot-cost's status" "$status" 1
  expect_equal "what it said" "$(cat "$err")" \
    "plot-cost: cannot write to standard output: No space left on device"
  expect_equal "the plot" "$(cat "$fake/cost.svg")" old
  # Every tool that has a --help: its text is short enough to be still buffered at the exit.
  for tool in "${commands[@]}"; do
    "$tool" --help >/dev/null 2>&1 || continue
    echo "# ${tool##*/} --help"
    status=0
    "$tool" --help >/dev/full 2>"$err" || status=$?
    expect_equal "status" "$status" 1
    expect_equal "what it said" "$(cat "$err")" \
      "${tool##*/}: cannot write to standard output: No space left on device"
  done
}

# bats test_tags=needs-gnuplot
@test "plot-cost writes UTF-8 whatever the locale's encoding" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  command -v localedef >/dev/null || skip "localedef is not installed"
  mkdir "$BATS_TEST_TMPDIR/locale"
  localedef -i en_US -f ISO-8859-1 "$BATS_TEST_TMPDIR/locale/en_US.ISO-8859-1" 2>/dev/null ||
    skip "localedef cannot make an ISO-8859-1 locale here"
  fake_bench "{\"benchmarks\": [$(result a 16 1500), $(result a 32 3000)]}"
  LOCPATH=$BATS_TEST_TMPDIR/locale LC_ALL=en_US.ISO-8859-1 \
    "$(command_named plot-cost)" "$fake/bench" "$fake/cost.svg" >"$out" 2>"$err"
  cat "$err"
  grep -qx '| 16 | 1.5 µs |' "$out"
  grep -q '<svg' "$fake/cost.svg"
}

# bats test_tags=needs-gnuplot
@test "plot-cost runs getReverse again with freed memory kept, and prints what each reversal did" {
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  # A benchmark whose getReverse faults only while the allocator gives memory back.
  counted() { printf '%s, "page_faults": %s, "allocations": 9, "allocated_bytes": 90}' "${1%\}}" "$2"; }
  printf '{"benchmarks": [%s, %s]}\n' "$(counted "$(result getReverse 16 100)" 0)" \
    "$(counted "$(result getReverse 32 900)" 250)" >"$fake/freed.json"
  printf '{"benchmarks": [%s, %s]}\n' "$(counted "$(result getReverse 16 100)" 0)" \
    "$(counted "$(result getReverse 32 200)" 0)" >"$fake/kept.json"
  cat >"$fake/bench" <<SCRIPT
#!/bin/sh
results="$fake/freed.json"
case \$GLIBC_TUNABLES in *glibc.malloc.trim_threshold=1000000000*) results="$fake/kept.json" ;; esac
for option; do
  case \$option in
    --benchmark_out=*) cp "\$results" "\${option#*=}" ;;
    --benchmark_filter=*) echo "\$option" >>"$fake/filters" ;;
  esac
done
SCRIPT
  chmod +x "$fake/bench"
  GLIBC_TUNABLES=glibc.malloc.check=0 "$(command_named plot-cost)" "$fake/bench" "$fake/cost.svg" >"$out"
  cat "$out"
  grep -qx '| n | getReverse | getReverse, freed memory kept |' "$out"
  grep -qx '| 32 | 900 ns | 200 ns |' "$out"
  grep -qx '| 32 | 250.0 | 9 | 90 | 0.0 |' "$out"
  grep -q 'getReverse, freed memory kept' "$fake/cost.svg"
  expect_equal "filters" "$(cat "$fake/filters")" "--benchmark_filter=^getReverse/"
}

# bats test_tags=needs-benchmark
@test "plot-cost measures once per length whatever the caller's BENCHMARK_ variables say" {
  bench=${RECURSION_DEMO_BENCH:?set RECURSION_DEMO_BENCH to the benchmark}
  command -v gnuplot >/dev/null || skip "gnuplot is not installed"
  BENCHMARK_REPETITIONS=3 BENCHMARK_FILTER=nothing "$(command_named plot-cost)" --max-n 16 "$bench" \
    "$fake/cost.svg" >"$out"
  cat "$out"
  expect_equal "lengths in the table of times" \
    "$(sed '/^$/q' "$out" | sed -n 's/^| \([0-9]*\) |.*/\1/p' | paste -sd ' ')" "8 16"
  # The benchmark's own counters, per reversal, for getReverse with and without memory kept.
  grep -qx '| 16 | [0-9.]* | 18 | [0-9]* | [0-9.]* |' "$out"
}

# --- coverage-report ---

# bats test_tags=needs-llvm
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

# bats test_tags=needs-llvm
@test "coverage-report fails on a stale profile, and on a file of src/ that no program covers" {
  command -v llvm-profdata-14 >/dev/null || skip "llvm-profdata-14 is not installed"
  command -v clang++ >/dev/null || skip "clang++ is not installed"
  # Two programs of getReverse alone, whose main functions differ: the profile of the first does
  # not match the second, and neither covers src/main.cpp.
  printf '#include "reverse.hpp"\nint main() { return getReverse("ab", 1).size() == 2 ? 0 : 1; }\n' \
    >"$fake/first.cpp"
  printf '#include "reverse.hpp"\nint main(int c, char **) { if (c > 5) return 3; return getReverse("ab", 1).empty(); }\n' \
    >"$fake/second.cpp"
  for name in first second; do
    clang++ -fprofile-instr-generate -fcoverage-mapping -I "$root/src" -o "$fake/$name" \
      "$fake/$name.cpp" "$root/src/reverse.cpp"
  done
  mkdir -p "$fake/build/profiles"
  LLVM_PROFILE_FILE=$fake/build/profiles/first.profraw "$fake/first"
  check_fails "the report has no figures for src/main.cpp" coverage-report "$fake/build" \
    "$fake/first"
  check_fails "llvm-cov .*mismatched data .*older build" coverage-report "$fake/build" "$fake/second"
}

# --- screenshot-page ---

# Skips the case where this machine cannot run the browser.
require_browser() {
  if ! command -v chromium >/dev/null || ! command -v chromedriver >/dev/null; then
    skip "Chromium or its driver is not installed"
  fi
  /usr/bin/python3 -c 'import selenium' 2>/dev/null || skip "python3-selenium is not installed"
}

# bats test_tags=needs-chromium
# Starts screenshot-page in the background, as $tool, on the page $fake/hangs.html with TMPDIR
# $short, and waits until the browser's renderer runs there; fails if it never does.
start_hanging_page() {
  TMPDIR=$short "$(command_named screenshot-page)" "$fake/hangs.html" "$fake/page.png" \
    >"$out" 2>"$err" &
  tool=$!
  for _ in $(seq 100); do
    pgrep -f -- "$short/rd-cr\..*renderer" >/dev/null && return 0
    sleep 0.1
  done
  echo "the browser's renderer is not seen running in a folder under $short" >&2
  return 1
}

@test "screenshot-page ends a browser that does not answer, or a signal, and leaves none of it" {
  require_browser
  # A page whose script never returns, and a TMPDIR short enough for the browser's folder, to
  # find what is left of it by.
  printf '<!DOCTYPE html><button id="deepest" onclick="for (;;) {}">x</button>\n' >"$fake/hangs.html"
  short=$(mktemp -d /tmp/rd-test.XXXXXX)
  TMPDIR=$short check_fails "the browser did not answer within 2 seconds: does a script" \
    screenshot-page --timeout 2 "$fake/hangs.html" "$fake/page.png"
  [ ! -e "$fake/page.png" ]
  expect_equal "processes of the browser" "$(pgrep -af -- "$short" || true)" ""
  expect_equal "files left in TMPDIR" "$(files_in "$short")" ""
  # TERM while the click hangs: the tool ends at once, the browser with it.
  start_hanging_page
  sleep 1
  kill -TERM "$tool"
  ended "$tool"
  cat "$err"
  expect_equal "status" "$status" 143
  expect_equal "standard error" "$(cat "$err")" "screenshot-page: stopped by SIGTERM"
  expect_equal "processes of the browser" "$(pgrep -af -- "$short" || true)" ""
  expect_equal "files left in TMPDIR" "$(files_in "$short")" ""
  # SIGKILL of the process that does the work, the last screenshot-page below the tool: its
  # janitor ends the browser and removes its folder.
  start_hanging_page
  worker=$tool
  while child=$(ps -o pid=,args= --ppid "$worker" | awk '/screenshot-page/ { print $1; exit }') &&
    [ -n "$child" ]; do
    worker=$child
  done
  [ "$worker" != "$tool" ]
  kill -KILL "$worker"
  ended "$tool"
  expect_equal "status" "$status" 137
  expect_equal "standard error" "$(cat "$err")" "screenshot-page: killed by SIGKILL"
  expect_equal "processes of the browser" "$(pgrep -af -- "$short" || true)" ""
  expect_equal "files left in TMPDIR" "$(files_in "$short")" ""
  rmdir "$short"
}

# bats test_tags=needs-chromium
@test "screenshot-page keeps the page's text in the picture, fails in one line on another page" {
  require_browser
  printf '<!DOCTYPE html><p>Step 1 of 1 \xc3\xa9</p><button id="deepest">Deepest point</button>\n' \
    >"$fake/page.html"
  "$(command_named screenshot-page)" "$fake/page.html" "$fake/page.png" >"$out"
  expect_equal "said" "$(cat "$out")" "screenshot-page: wrote $fake/page.png"
  kept=$(/usr/bin/python3 -IB -c 'import sys; sys.path.insert(0, sys.argv[1])
from toolcore import browser
print(browser.text_of(open(sys.argv[2], "rb").read()))' "$root/tools" "$fake/page.png")
  expect_equal "the text kept" "$kept" "$(printf 'Step 1 of 1 \xc3\xa9\n\nDeepest point')"
  # A page without the control for the deepest point: one line, no picture.
  printf '<!DOCTYPE html><p>Step 1 of 1</p>\n' >"$fake/other.html"
  check_fails "$fake/other.html has no control for the deepest point (id \"deepest\"): is it a page" \
    screenshot-page "$fake/other.html" "$fake/other.png"
  [ ! -e "$fake/other.png" ]
  check_fails "usage:" screenshot-page --time 2 "$fake/page.html" "$fake/other.png"
  check_fails "--timeout takes a whole number of seconds, 1 to 3600" screenshot-page --timeout 0 \
    "$fake/page.html" "$fake/other.png"
  [ ! -e "$fake/other.png" ]
}

# --- outputs ---

@test "no tool replaces a device, a FIFO or a folder with its output" {
  mkfifo "$fake/fifo"
  mkdir "$fake/folder"
  echo '<!DOCTYPE html>' >"$fake/page.html"
  fake_bench "$(good_results)"
  before=$(stat -c %F:%t:%T /dev/null)
  for target in /dev/null "$fake/fifo" /dev/stdout "$fake/folder"; do
    while read -r tool args; do
      echo "# $tool $args, into $target"
      # Split on spaces, then the paths named, which may hold spaces.
      read -ra words <<<"$args"
      words=("${words[@]//@fake/$fake}")
      words=("${words[@]//@demo/$demo}")
      check_fails "cannot write $target: it is a" "$tool" "${words[@]//TARGET/$target}"
    done <<'ROWS'
plot-cost @fake/bench TARGET
trace-recursion --svg TARGET @demo
screenshot-page @fake/page.html TARGET
ROWS
  done
  expect_equal "/dev/null afterwards" "$(stat -c %F:%t:%T /dev/null)" "$before"
  [ -p "$fake/fifo" ]
  [ -d "$fake/folder" ]
}

# --- every tool ---

@test "every tool fails in one line, before it starts, where it has no scratch folder" {
  fake_bench "$(good_results)"
  # shellcheck disable=SC2016 # expanded by the script, not here
  script bench 'touch "$0.ran"'
  for tool in "${commands[@]}"; do
    echo "# ${tool##*/}"
    TMPDIR=$fake/no-such-folder check_fails "cannot make a scratch folder: TMPDIR" "$tool" \
      "$fake/bench"
  done
  [ ! -e "$fake/bench.ran" ]
}

@test "every tool runs through a link, from anywhere" {
  mkdir "$fake/bin" "$fake/elsewhere"
  cd "$fake/elsewhere"
  for tool in "${commands[@]}"; do
    name=${tool##*/}
    echo "# $name"
    ln -s "$tool" "$fake/bin/$name"
    check_fails "usage:" "$fake/bin/$name" --no-such-option --and-another
  done
}

@test "the tools take paths with spaces, and a leading dash only after --" {
  dir="$fake/with space/-folder"
  mkdir -p "$dir"
  printf '#!/bin/sh\necho oops >&2\nexit 1\n' >"$dir/-program"
  chmod +x "$dir/-program"
  cd "$dir"
  # Each tool takes the name after -- as a file, in the current folder.
  touch -- -not-a-program
  check_fails "\./-not-a-program is not an executable file" measure-startup -- -not-a-program
  check_fails "\./-not-a-program is not an executable file" trace-recursion -- -not-a-program
  check_fails "usage:" measure-startup -program
  check_fails "usage:" check-hardening -build
  check_fails "usage:" trace-recursion -program
  check_fails "usage:" plot-cost -bench
  # A path with spaces and dashes reaches the checks of the output whole.
  mkdir "$dir/-plots here"
  check_fails "cannot write \./-plots here: it is a folder" plot-cost -- -program "./-plots here"
}

@test "no tool reads Python from the current folder, PYTHONPATH or PYTHONHOME" {
  mkdir "$fake/here" "$fake/planted"
  for module in json collections math sys os re glob stat signal shutil subprocess tempfile \
    ctypes time toolcore; do
    printf 'open("%s", "w").write("imported")\n' "$fake/imported-$module" >"$fake/planted/$module.py"
  done
  cp "$fake/planted/"*.py "$fake/here"
  cd "$fake/here"
  for tool in "${commands[@]}"; do
    echo "# ${tool##*/}"
    PYTHONPATH=$fake/planted PYTHONHOME=$fake/no-python-here check_fails "usage:" "$tool" \
      --no-such-option --and-another
  done
  expect_equal "modules imported from planted files" "$(find "$fake" -maxdepth 1 -name 'imported-*')" ""
}

# --- test/support/helpers.bash ---

# bats test_tags=signals
@test "signal_at_random sends a SIGINT that Python dropped as the tool started once more" {
  # A tool that, before its own handlers are in place, is in a weak reference's callback for a
  # second, as it may be when an import lock goes: Python reports a KeyboardInterrupt raised there
  # as ignored, and goes on. A signal that comes before, as Python starts, ends it at once.
  cat >"$fake/drops" <<'PYTHON'
import sys, time, weakref
class Thing:
    pass
thing = Thing()
ref = weakref.ref(thing, lambda _: time.sleep(1))
del thing
sys.path.insert(0, sys.argv[1])
import toolcore
toolcore.run(lambda _: time.sleep(30))
PYTHON
  local again=0
  for run in 1 2 3; do
    signal_at_random "run $run" INT 1000 python3 -IBS "$fake/drops" "$root/tools" 2>"$err" ||
      { cat "$err"; return 1; }
    cat "$err"
    ! grep -qx "run $run: SIGINT again, once the tool's handlers are in place" "$err" ||
      again=$((again + 1))
  done
  expect "the SIGINT sent again in a run" [ "$again" -gt 0 ]
}

# bats test_tags=signals
@test "the signal helpers give a tool HUP at its default where their caller ignores it, as nohup" {
  # A tool leaves a signal ignored that was ignored as it started, so under nohup it would never
  # take HUP: the helpers start it as an interactive shell's job would be, every signal at its
  # default.
  printf '#!/bin/bash\nexec -a "%s-running" sleep 1000\n' "$fake/hanging" >"$fake/hanging"
  chmod +x "$fake/hanging"
  mkdir "$fake/scratch"
  (
    trap '' HUP
    signal_once_handled "once handled" HUP 100 env TMPDIR="$fake/scratch" \
      "$(command_named plot-cost)" "$fake/hanging" "$fake/cost.svg"
    signal_at_random "at random" HUP 300 env TMPDIR="$fake/scratch" \
      "$(command_named plot-cost)" "$fake/hanging" "$fake/cost.svg"
    expect_equal "status at random" "$status" 129
  )
  expect_equal "processes left" "$(running_as "$fake/hanging-running")" ""
  expect_equal "scratch folders left" "$(files_in "$fake/scratch")" ""
}

# bats test_tags=signals
@test "handlers_in_place takes a fork of the test's shell, with the shell's handlers, for no tool" {
  # Just after the fork, a job is this shell, catching what it catches, until it runs its
  # program: a tool signalled then would be signalled before its own handlers are in place. The
  # shell's executable, catching the three, stands for it (a subshell could not trap a signal
  # ignored as this one started, as HUP is under nohup).
  # shellcheck disable=SC2016 # expanded by the inner shell
  env --default-signal "$(readlink "/proc/$$/exe")" -c \
    'trap "kill \$!; exit 1" TERM INT HUP; sleep 30 & wait' &
  local job=$! mask=0
  for _ in $(seq 100); do
    mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$job/status" 2>/dev/null) || mask=0
    (((16#${mask:-0} & 0x4003) == 0x4003)) && break
    sleep 0.05
  done
  status=0
  handlers_in_place "$job" || status=$?
  kill "$job"
  wait "$job" || true
  expect "the shell to catch TERM, INT and HUP (SigCgt $mask)" \
    [ $((16#${mask:-0} & 0x4003)) -eq $((0x4003)) ]
  expect_equal "handlers_in_place on the fork" "$status" 1
}

# --- test/support/run-bats ---

@test "run-bats passes a run that passed, reports skips as 77, and fails a failure or an empty run" {
  # With --halves waits, the two first cases each wait for the other to have started ($MEET), so
  # they pass only if the halves run at once; run whole, they do not wait.
  # shellcheck disable=SC2016 # expanded by bats, not here
  printf '%s\n' '# bats test_tags=waits' \
    '@test "waits" { touch "${MEET:-.}/a"; for _ in $(seq 100); do [ -n "${MEET:-}" ] && [ ! -e "$MEET/b" ] || return 0; sleep 0.1; done; false; }' \
    '@test "meets" { touch "${MEET:-.}/b"; for _ in $(seq 100); do [ -n "${MEET:-}" ] && [ ! -e "$MEET/a" ] || return 0; sleep 0.1; done; false; }' \
    '# bats test_tags=skips' '@test "skips" { skip "here"; }' \
    '# bats test_tags=fails' '@test "fails" { false; }' >"$fake/cases.bats"
  local halves
  for halves in '' '--halves waits'; do
    while read -r filter expected; do
      echo "# $halves --filter-tags $filter: $expected"
      rm -rf "$fake/meet" && mkdir "$fake/meet"
      status=0
      # shellcheck disable=SC2086 # the option and its value are split on purpose
      (cd "$fake/meet" && MEET=${halves:+$fake/meet} "$root/test/support/run-bats" bats $halves \
        --filter-tags "$filter" "$fake/cases.bats") >"$out" 2>&1 || status=$?
      cat "$out"
      expect_equal "status" "$status" "$expected"
      if [ -n "$halves" ] && [ "$filter" != nothing ]; then
        grep -qx '\[waits\] ok 1 waits' "$out"
        grep -qx '\[!waits\] ok 1 meets' "$out"
      fi
    done <<'ROWS'
!skips,!fails 0
!fails 77
!skips 1
nothing 1
ROWS
  done
  # A tag that could not be one, or none.
  for bad in '' 'a/b'; do
    status=0
    "$root/test/support/run-bats" bats --halves "$bad" "$fake/cases.bats" >"$out" 2>&1 ||
      status=$?
    expect_equal "status for --halves '$bad'" "$status" 2
    grep -qx 'run-bats: usage: .*' "$out"
  done
}

@test "run-bats reads a long TAP to its end: a pass, a skip after much output, whole or in halves" {
  # A bats that passes one case, writes far more than a pipe holds, then passes or skips another.
  # shellcheck disable=SC2016 # expanded by the fake bats, not here
  printf '%s\n' '#!/bin/sh' 'echo 1..2; echo "ok 1 first"' \
    'yes "# what the case wrote" | head -n 20000; echo "ok 2 second${SKIP:-}"' >"$fake/long-tap"
  chmod +x "$fake/long-tap"
  local halves skip expected
  for halves in '' '--halves x'; do
    for skip in '' ' # skip'; do
      expected=$([ -n "$skip" ] && echo 77 || echo 0)
      status=0
      # shellcheck disable=SC2086 # the option and its value are split on purpose
      SKIP=$skip "$root/test/support/run-bats" "$fake/long-tap" $halves "$fake/cases.bats" \
        >"$out" 2>&1 || status=$?
      grep -v '^\(\[!\?x\] \)\?# what' "$out" || true
      expect_equal "status ${halves:-whole}${skip:+, skipped}" "$status" "$expected"
    done
  done
}

@test "run-bats shows the cases that ran before a time limit stopped it" {
  printf '%s\n' '@test "quick" { true; }' '@test "hangs" { sleep 1000; }' >"$fake/cases.bats"
  status=0
  timeout 2 "$root/test/support/run-bats" bats "$fake/cases.bats" >"$out" 2>&1 || status=$?
  cat "$out"
  expect_equal "status" "$status" 124
  grep -qx 'ok 1 quick' "$out"
}
