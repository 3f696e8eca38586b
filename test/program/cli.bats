#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# End-to-end checks of the recursion-demo executable named by $RECURSION_DEMO, against the output
# in $RECURSION_DEMO_EXPECTED (test/expected-output). The cases tagged "tracer" need strace
# ("needs-strace") or gdb ("needs-gdb") to trace the program; test/CMakeLists.txt runs each kind
# apart from the others, so that a machine without one skips only its cases.

load ../support/helpers

setup() {
  demo=${RECURSION_DEMO:?set RECURSION_DEMO to the recursion-demo executable}
  expected=${RECURSION_DEMO_EXPECTED:-$BATS_TEST_DIRNAME/../expected-output}
  out=$BATS_TEST_TMPDIR/stdout
  err=$BATS_TEST_TMPDIR/stderr
  trace=$BATS_TEST_TMPDIR/trace
}

# Runs the command with standard output and standard error to files, and checks that it wrote the
# expected lines, nothing else, and exited 0.
check_demo() {
  local status=0
  "$@" >"$out" 2>"$err" || status=$?
  expect_equal "exit status" "$status" 0
  expect_same_output "$expected" "$out"
  [ ! -s "$err" ]
}

# Checks that the last run exited 1 and reported the write error with the given reason.
check_write_error() {
  expect_equal "exit status" "$status" 1
  printf 'recursion-demo: write error: %s\n' "$1" | expect_same_output - "$err"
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

@test "writes the expected lines, and exits 0" {
  check_demo "$demo"
  expect_equal "lines written" "$(wc -l <"$out")" 3
  expect_equal "first line" "$(head -n 1 "$out")" ""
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
  command -v strace >/dev/null || skip "strace is not installed (Debian: strace)"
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

# bats test_tags=tracer,needs-strace
@test "hands each line to the system as its own write, then closes standard output" {
  require_strace
  traced write,close >/dev/null
  # The calls on fd 1, up to its close: after that, the number 1 may be given to a file that
  # something else opens, such as the profile that a coverage build writes at exit.
  calls=$(grep -E '^(write|close)\(1[,)]' "$trace" | sed '/^close(1)/q' |
    sed -E 's/^write\(1, .*\) *= (-?[0-9]+)$/write=\1/; s/^close\(1\).*/close/' | paste -sd ' ')
  expected_calls=$(LC_ALL=C awk '{ printf "write=%d ", length($0) + 1 } END { print "close" }' \
    "$expected")
  expect_equal "system calls on standard output" "$calls" "$expected_calls"
}

# bats test_tags=tracer,needs-strace
@test "reports a failed write or close of standard output, whichever call fails" {
  require_strace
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
    expect_equal "exit status" "$status" 1
    printf '%s\n' "$message" | expect_same_output - "$err"
    # The message reaches standard error in a single write, so that it cannot be interleaved.
    expect_equal "writes to standard error" "$(grep -c '^write(2,' "$trace")" 1
  done < <(while read -r call n fault; do
    # The reason is the C library's own text for the error, whatever library it is.
    reason=
    [[ $fault != error=* ]] || reason=": $(strerror "${fault#error=}")"
    echo "$call $n $fault recursion-demo: write error$reason"
  done <<'ROWS'
write 1 error=EIO
write 2 error=EIO
write 3 error=EIO
write 1 error=ENOSPC
write 2 error=ENOSPC
write 3 error=ENOSPC
write 2 retval=100
write 3 retval=100
close 1 error=EIO
close 1 error=EDQUOT
ROWS
)
}

# bats test_tags=tracer,needs-gdb
@test "a short write on standard output loses nothing" {
  gdb=${GDB:-gdb}
  command -v "$gdb" >/dev/null || skip "gdb is not installed (Debian: gdb)"
  "$gdb" -nx -batch -ex run --args true >/dev/null 2>&1 || skip "gdb cannot trace processes here"
  [ "$(uname -m)" = x86_64 ] || skip "the short write is made through x86-64 registers"
  # short-write, and what it runs inside gdb, are Python.
  command -v python3 >/dev/null || skip "python3 is not installed (Debian: python3)"
  # Each row lowers the byte count of the n-th write on fd 1 before the system sees it, so that the
  # system really writes, and returns, only that many bytes; the rest must follow in later writes.
  # The program writes each line of its output with a write of its own (strace shows it), so the
  # rows follow from the expected output: each line of more than one byte is written short to
  # one byte, to half of it, and to all of it but the last byte.
  local rows=() n=0 line bytes
  while IFS= read -r line; do
    n=$((n + 1))
    bytes=$(($(LC_ALL=C; echo "${#line}") + 1))
    ((bytes > 1)) && rows+=("$n 1" "$n $((bytes / 2))" "$n $((bytes - 1))")
  done <"$expected"
  ((${#rows[@]})) || { echo "the expected output has no line to write short"; return 1; }
  for row in "${rows[@]}"; do
    read -r n bytes <<<"$row"
    echo "# write $n: only $bytes bytes"
    status=0
    GDB=$gdb "$BATS_TEST_DIRNAME/short-write" "$n" "$bytes" "$demo" "$out" \
      >"$BATS_TEST_TMPDIR/gdb.log" 2>"$err" </dev/null || status=$?
    cat "$err"
    cat "$BATS_TEST_TMPDIR/gdb.log"
    case $status in
      98) echo "the program made no write $n on its standard output (rows: ${rows[*]})"; return 1 ;;
      99) echo "the program did not exit normally after write $n was cut to $bytes bytes"; return 1 ;;
    esac
    expect_equal "exit status after write $n was cut to $bytes bytes" "$status" 0
    expect_same_output "$expected" "$out"
  done
}

@test "reports a full device as a write error" {
  status=0
  "$demo" >/dev/full 2>"$err" || status=$?
  check_write_error "$(strerror ENOSPC)"
}

@test "reports a closed standard output as a write error" {
  status=0
  "$demo" >&- 2>"$err" || status=$?
  check_write_error "$(strerror EBADF)"
}

@test "reports a broken pipe as a write error when SIGPIPE is ignored" {
  open_broken_pipe
  status=0
  with_signal PIPE IGNORE "$demo" 1>&"$writer" 2>"$err" || status=$?
  check_write_error "$(strerror EPIPE)"
}

@test "is ended by SIGPIPE on a broken pipe by default" {
  open_broken_pipe
  status=0
  with_signal PIPE DEFAULT "$demo" 1>&"$writer" 2>"$err" || status=$?
  expect_equal "exit status" "$status" $((128 + 13))
  [ ! -s "$err" ]
}
