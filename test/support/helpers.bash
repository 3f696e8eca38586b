# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Helpers that the bats files load: `load helpers`.

# Fails if the command succeeds; a plain `! command` never fails a bats test.
refute() {
  if "$@"; then
    return 1
  fi
}

# Fails, saying what was expected, unless the command after it (a test such as [ -s FILE ], or a
# grep) succeeds.
expect() {
  local what=$1
  shift
  if ! "$@"; then
    printf 'expected %s\n  (failed: %s)\n' "$what" "$*" >&2
    return 1
  fi
}

# Fails, showing both, unless the second argument, the value named by the first, equals the third.
expect_equal() {
  if [ "$2" != "$3" ]; then
    printf '%s\n  expected: %s\n  actual:   %s\n' "$1" "$3" "$2" >&2
    return 1
  fi
}

# Fails, showing the lines that differ, unless the second file holds what the first holds (the
# expected output), byte for byte. A file given as - is standard input.
expect_same_output() {
  local actual=$2
  if [ "$actual" = - ]; then
    actual=$BATS_TEST_TMPDIR/expect_same_output.stdin
    cat >"$actual"
  fi
  if ! cmp -s "$1" "$actual"; then
    echo "the output differs from what was expected (- expected, + actual):" >&2
    diff -u --label expected --label actual "$1" "$actual" | sed 1,2d | head -n 20 >&2
    return 1
  fi
}

# Fails, saying in words what was expected, unless a line of the file matches the pattern (grep's
# basic regular expressions).
expect_line() {
  if ! grep -q -- "$1" "$2"; then
    printf 'no line of the output says %s\n  (a line matching: %s)\n' "$3" "$1" >&2
    return 1
  fi
}

# Fails, saying what was expected, unless CMake's output in the file given second says the text
# given first (grep's basic regular expressions), read with each message's lines joined: CMake
# wraps a warning or an error at its line width, so that a long path can move the rest of a
# sentence to the next line, indented.
cmake_said() {
  if ! tr -s ' \n' '  ' <"$2" | grep -q -- "$1"; then
    printf 'CMake did not say: %s\n' "$1" >&2
    return 1
  fi
}

# Prints the system's own text for the error named, such as EIO, as its C library's strerror()
# gives it: glibc says "Input/output error", musl "I/O error".
strerror() {
  perl -MPOSIX -e 'no strict "refs"; print strerror(&{"POSIX::" . $ARGV[0]}())' "$1"
}

# Runs the command with the signal named, such as PIPE, ignored (IGNORE) or at its default
# (DEFAULT), whatever the caller's disposition: what POSIX sh's trap cannot do for a signal that
# was ignored when the shell started.
with_signal() {
  local name=$1 disposition=$2
  shift 2
  perl -e '$SIG{$ARGV[0]} = $ARGV[1]; shift; shift; exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' \
    "$name" "$disposition" "$@"
}

# Succeeds if the process is running, or stopped: neither gone nor a zombie that its parent has
# yet to reap.
alive() {
  [ -e "/proc/$1/stat" ] && ! sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^Z'
}

# Waits until the process given no longer ignores INT, as a background job starts out doing: an
# INT that came sooner would be lost, as it would be for any program started so.
int_at_default() {
  local _ mask
  for _ in $(seq 500); do
    mask=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
    [ -n "$mask" ] || return 0
    (((16#$mask & 2) == 0)) && return 0
    sleep 0.01
  done
}

# Says whether the background job with the process id given still runs after the seconds given.
# It reads the shell's own list of its jobs still running, written to a file, since in a pipe or
# a command substitution `jobs` would run in a subshell.
running_job() {
  local _ running=$BATS_TEST_TMPDIR/running
  for _ in $(seq $(($2 * 10))); do
    jobs -rp >"$running"
    grep -qx -- "$1" "$running" || return 1
    sleep 0.1
  done
}

# Waits at most 20 seconds for the background job with the process id given to end, and sets
# $status to its status; a job still running then is killed, and $status says so. It waits with
# `wait`, which knows the job even once it is reaped, and never tests the id by itself: under load
# the id of a job that has ended is soon another process's.
# shellcheck disable=SC2034 # $status is for the caller
ended() {
  status=0
  if ! running_job "$1" 20; then
    wait "$1" || status=$?
    return 0
  fi
  # Still running: what it is doing, for the failure to say.
  grep -E '^(Name|State|SigIgn|SigBlk|SigCgt):' "/proc/$1/status" >&2 || true
  echo "waiting in: $(cat "/proc/$1/wchan" 2>/dev/null)" >&2
  ps -o pid=,stat=,args= --ppid "$1" >&2 || true
  local pid
  for pid in "$1" $(ps -o pid= --ppid "$1"); do
    echo "where $pid waits:" >&2
    timeout 20 gdb -p "$pid" -batch -nx -ex "bt 12" -ex "py-bt" 2>/dev/null |
      grep -E '^#|^  File|^    ' >&2 || true
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  status="still running after 20 s"
}

# Prints the processes, not yet reaped or not, that still run a program whose name starts with the
# path given: a process that is only a zombie has ended.
running_as() {
  ps -eo stat=,args= | awk -v name="$1" '{ stat = $1; sub(/^ *[^ ]+ +/, "") }
    stat !~ /^Z/ && index($0, name) == 1 { print }'
}

# Prints the path of the interpreter that python3 on PATH runs: the program itself, where python3
# is a version manager's shim, a shell script. A file's setup_file that calls find_real_python
# finds it once for all of its cases (a shim takes a tenth of a second to start).
real_python() {
  if [ -n "${REAL_PYTHON:-}" ]; then
    echo "$REAL_PYTHON"
  else
    python3 -I -c 'import sys; print(sys.executable)'
  fi
}

# Finds real_python's interpreter once, for every case of the file: call it from setup_file.
find_real_python() {
  if REAL_PYTHON=$(real_python); then
    export REAL_PYTHON
  fi
}

# Puts a folder first on PATH whose python3 is real_python's, so that the tools run under the
# interpreter itself: a shim's shell that waits for a child of its own drops a SIGINT sent to
# its pid once that child exits normally.
real_python_first() {
  local dir=$BATS_TEST_TMPDIR/real-python
  mkdir -p "$dir"
  ln -sfn "$(real_python)" "$dir/python3"
  PATH=$dir:$PATH
}

# Waits at most 10 s until the process catches TERM, INT and HUP, as a tool does from the moment
# its own code runs (SigCgt in /proc/PID/status: bits 15, 2 and 1), unless one was ignored as it
# started; fails if it never does. A process that has ended (a zombie) fails at once.
handlers_seen() {
  local until=$((SECONDS + 10))
  while ((SECONDS < until)); do
    [ -e "/proc/$1/status" ] || return 1
    ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null || return 1
    handlers_in_place "$1" && return 0
    sleep 0.01
  done
  return 1
}

# Says whether the process catches TERM, INT and HUP now, as a tool does once its own handlers
# are in place (SigCgt in /proc/PID/status: bits 15, 2 and 1). A job that this shell started is a
# fork of it, holding the shell's own handlers, until it runs its program: not yet the tool.
handlers_in_place() {
  local mask exe
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) && [ "$exe" != "$(readlink "/proc/$$/exe")" ] ||
    return 1
  mask=$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null)
  [ -n "$mask" ] && (((16#$mask & 0x4003) == 0x4003))
}

# Runs the command in the background as signal_at_random does, but sends the signal only once
# the tool's handlers are seen, then after a random delay of less than the milliseconds given;
# fails unless it ended with 128 plus the signal's number and said one line, "TOOL: stopped by
# SIG...".
signal_once_handled() {
  local label=$1 signal=$2 most=$3 tool said=$BATS_TEST_TMPDIR/signalled.stderr
  shift 3
  env --default-signal "$@" >/dev/null 2>"$said" &
  tool=$!
  if ! handlers_seen "$tool"; then
    # How far it got: its state and signal masks, or that it had ended, and what it said.
    echo "$label: the tool's handlers were never seen" >&2
    grep -E '^(Name|State|SigBlk|SigIgn|SigCgt):' "/proc/$tool/status" >&2 2>/dev/null ||
      echo "$label: the tool had ended" >&2
    kill -KILL "$tool" 2>/dev/null || true
    wait "$tool" 2>/dev/null || echo "$label: status $?" >&2
    echo "$label said: $(cat "$said")" >&2
    return 1
  fi
  sleep "0.$(printf '%03d' $((RANDOM % most)))"
  kill "-$signal" "$tool"
  ended "$tool"
  # What it said tells which way a wrong status came.
  [ "$status" = "$((128 + $(kill -l "$signal")))" ] || echo "$label said: $(cat "$said")" >&2
  expect_equal "status of $label after SIG$signal" "$status" $((128 + $(kill -l "$signal")))
  if [ "$(wc -l <"$said")" -ne 1 ] || ! grep -qx "[^ ]*: stopped by SIG$signal" "$said"; then
    expect_equal "what $label said after SIG$signal" "$(cat "$said")" "TOOL: stopped by SIG$signal"
  fi
}

# Runs the command in the background, with every signal at its default as for a job of an
# interactive shell (a background job here has INT and QUIT ignored, and under nohup HUP too, each
# of which a tool leaves ignored), sends it the signal named after a random delay of less than the
# milliseconds given (at most 1000), so that some signals land as the tool and its child start, and
# waits for it to end, setting $status. Fails, naming the run by the label given, unless it ended
# with 128 plus the signal's number, or with Python's own 1 (signalled as Python starts, before the
# tool's code runs): never with success. A SIGINT that came before the tool's handlers were in place
# may have been Python's to lose: its own handler's KeyboardInterrupt, raised inside a callback as
# an import lock goes, is reported as "Exception ignored", and the tool runs on. Then, once the
# tool's handlers are in place, it is sent again.
signal_at_random() {
  local label=$1 signal=$2 most=$3 tool early=
  shift 3
  env --default-signal "$@" >/dev/null 2>&1 &
  tool=$!
  int_at_default "$tool"
  sleep "0.$(printf '%03d' $((RANDOM % most)))"
  [ "$signal" != INT ] || handlers_in_place "$tool" || early=1
  kill "-$signal" "$tool"
  if [ -n "$early" ] && running_job "$tool" 3 && handlers_seen "$tool"; then
    echo "$label: SIGINT again, once the tool's handlers are in place" >&2
    kill -INT "$tool"
  fi
  ended "$tool"
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || [ "$status" -eq 1 ] ||
    expect_equal "status of $label after SIG$signal" "$status" $((128 + $(kill -l "$signal")))
}
