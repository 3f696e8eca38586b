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

@test "hands each line to the system as its own write" {
  strace -o /dev/null true 2>/dev/null || skip "strace cannot trace processes here"
  # LeakSanitizer, in a sanitized build, cannot work under a tracer.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -qq -o "$BATS_TEST_TMPDIR/trace" -e trace=write -e signal=none "$demo" >/dev/null
  writes=$(sed -n 's/^write(1, .*) *= \(-\?[0-9]*\)$/\1/p' "$BATS_TEST_TMPDIR/trace" | paste -sd ' ')
  [ "$writes" = "1 29 28" ]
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
