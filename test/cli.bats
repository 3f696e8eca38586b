#!/usr/bin/env bats
# End-to-end checks of the recursion-demo executable named by $RECURSION_DEMO.

setup() {
  demo=${RECURSION_DEMO:?set RECURSION_DEMO to the recursion-demo executable}
  out=$BATS_TEST_TMPDIR/stdout
  err=$BATS_TEST_TMPDIR/stderr
  expected=$BATS_TEST_TMPDIR/expected
  printf '\nBefore Recursion: 0123456789\nAfter Recursion: 9876543210\n' >"$expected"
}

# Runs the command with standard output and standard error to files, and checks that it wrote the
# three lines, nothing else, and exited 0.
check_demo() {
  local status=0
  "$@" >"$out" 2>"$err" || status=$?
  [ "$status" -eq 0 ]
  cmp "$expected" "$out"
  [ ! -s "$err" ]
}

# Checks that the last run exited 1 and reported the write error with the given reason.
check_write_error() {
  [ "$status" -eq 1 ]
  printf 'recursion-demo: write error: %s\n' "$1" | cmp - "$err"
}

# Opens $writer on a pipe whose reader has gone. The reader is opened first, read-write, so that
# opening the writer does not block.
open_broken_pipe() {
  local fifo=$BATS_TEST_TMPDIR/fifo reader
  mkfifo "$fifo"
  exec {reader}<>"$fifo"
  exec {writer}>"$fifo"
  exec {reader}<&-
}

@test "writes an empty line, then the digits before and after the reversal, and exits 0" {
  check_demo "$demo"
  [ "$(wc -c <"$out")" -eq 58 ]
  [ "$(wc -l <"$out")" -eq 3 ]
}

@test "arguments, standard input and environment change nothing" {
  check_demo "$demo" --help -v 1 '' 'two words' </dev/null
  printf 'abc\n' | check_demo "$demo" -
  check_demo "$demo" <&-
  check_demo env -i "$demo"
  check_demo env LC_ALL=C.UTF-8 LANG=de_DE.UTF-8 "$demo"
}

# Skips the test where strace cannot trace processes, as in some containers.
require_strace() {
  strace -o /dev/null true 2>/dev/null || skip "strace cannot trace processes here"
}

# Runs the program under strace, writing the trace of the given system calls to $trace and passing
# on any further strace options. LeakSanitizer, in a sanitized build, cannot work under a tracer.
# Address randomisation is turned off where the system allows it: a sanitizer's runtime makes a
# varying number of calls before main as the layout changes, and the fault table below relies on
# two runs making the same calls.
traced() {
  local calls=$1 fixed_layout=()
  shift
  if setarch -R true 2>/dev/null; then
    fixed_layout=(setarch -R)
  fi
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    "${fixed_layout[@]}" strace -qq -o "$trace" -e signal=none -e trace="$calls" "$@" "$demo"
}

# Prints the calls in $trace on standard output, up to and including the first close of fd 1.
# After that close the number 1 may be given to a file that something else opens, such as the
# profile that a coverage build writes at exit.
on_fd1() {
  grep -E '^(write|close)\(1[,)]' "$trace" | sed '/^close(1)/q'
}

@test "hands each line to the system as its own write" {
  require_strace
  trace=$BATS_TEST_TMPDIR/trace
  traced write,close >/dev/null
  writes=$(on_fd1 | sed -n 's/^write(1, .*) *= \(-\?[0-9]*\)$/\1/p' | paste -sd ' ')
  [ "$writes" = "1 29 28" ]
}

@test "reports a failed write or close of standard output, whichever call fails" {
  require_strace
  trace=$BATS_TEST_TMPDIR/trace
  # Each row makes one system call on standard output fail: the n-th write or close of fd 1, with
  # the given error or return value. A write that returns more than it was asked to write leaves
  # no error number, so the message gives no reason.
  while read -r call n fault message; do
    echo "# $call $n $fault: $message"
    # Other calls of the same kind may come first (the loader closes the libraries it has read),
    # so find from a first run which of them is the n-th on fd 1, and make that one alone fail.
    traced write,close >/dev/null
    nth=$(awk -v call="$call" -v n="$n" '
      index($0, call "(") == 1 { ++all; if (index($0, call "(1,") == 1 || index($0, call "(1)") == 1) ++on_fd1 }
      on_fd1 == n { print all; exit }' "$trace")
    [ -n "$nth" ]
    status=0
    traced write,close -e inject="$call:$fault:when=$nth" >"$out" 2>"$err" || status=$?
    [ "$status" -eq 1 ]
    printf '%s\n' "$message" | cmp - "$err"
    # The message reaches standard error in a single write, so that it cannot be interleaved.
    [ "$(grep -c '^write(2,' "$trace")" -eq 1 ]
  done <<'ROWS'
write 1 error=EIO    recursion-demo: write error: Input/output error
write 2 error=EIO    recursion-demo: write error: Input/output error
write 3 error=EIO    recursion-demo: write error: Input/output error
write 1 error=ENOSPC recursion-demo: write error: No space left on device
write 2 error=ENOSPC recursion-demo: write error: No space left on device
write 3 error=ENOSPC recursion-demo: write error: No space left on device
write 2 retval=100   recursion-demo: write error
write 3 retval=100   recursion-demo: write error
close 1 error=EIO    recursion-demo: write error: Input/output error
close 1 error=EDQUOT recursion-demo: write error: Disk quota exceeded
ROWS
}

@test "closes standard output after the last write" {
  require_strace
  trace=$BATS_TEST_TMPDIR/trace
  traced write,close >/dev/null
  calls=$(on_fd1 | cut -d'(' -f1 | paste -sd ' ')
  [ "$calls" = "write write write close" ]
}

@test "reports a full device as a write error" {
  status=0
  "$demo" >/dev/full 2>"$err" || status=$?
  check_write_error "No space left on device"
}

@test "reports a closed standard output as a write error" {
  status=0
  "$demo" >&- 2>"$err" || status=$?
  check_write_error "Bad file descriptor"
}

@test "reports a broken pipe as a write error when SIGPIPE is ignored" {
  open_broken_pipe
  status=0
  env --ignore-signal=PIPE "$demo" 1>&"$writer" 2>"$err" || status=$?
  check_write_error "Broken pipe"
}

@test "is ended by SIGPIPE on a broken pipe by default" {
  open_broken_pipe
  status=0
  env --default-signal=PIPE "$demo" 1>&"$writer" 2>"$err" || status=$?
  [ "$status" -eq $((128 + 13)) ]
  [ ! -s "$err" ]
}

@test "installs its manual page" {
  [ -n "${RECURSION_DEMO_MAN_PAGE:-}" ] || skip "not an installed copy"
  [ -f "$RECURSION_DEMO_MAN_PAGE" ]
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$RECURSION_DEMO_MAN_PAGE" 2>&1 >/dev/null)
  [ -z "$warnings" ]
}
