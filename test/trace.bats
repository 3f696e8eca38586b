#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks of tools/trace-recursion ($RECURSION_DEMO_TRACE) on the recursion-demo executable named by
# $RECURSION_DEMO, a build with debug information.

setup() {
  demo=${RECURSION_DEMO:?set RECURSION_DEMO to a recursion-demo built with debug information}
  trace_tool=${RECURSION_DEMO_TRACE:?set RECURSION_DEMO_TRACE to tools/trace-recursion}
  out=$BATS_TEST_TMPDIR/stdout
  err=$BATS_TEST_TMPDIR/stderr
}

# Fails if the command succeeds; a plain `! command` never fails a bats test.
refute() {
  if "$@"; then
    return 1
  fi
}

# Skips the test where gdb cannot run a program under its control, as in some containers.
require_tracing() {
  "${GDB:-gdb}" -nx -batch -ex run --args true >/dev/null 2>&1 ||
    skip "gdb cannot trace processes here"
}

@test "traces eleven calls going down and eleven returns coming back up" {
  require_tracing
  "$trace_tool" "$demo" >"$out" 2>"$err"
  [ ! -s "$err" ]
  # Calls, in the order they are entered, each indented by its depth.
  calls=$(sed -n 's/^\( *\)call x=\(-\?[0-9]*\) .*/\1x=\2/p' "$out" | paste -sd '|')
  expected=$(for x in 9 8 7 6 5 4 3 2 1 0 -1; do
    printf '%*sx=%s\n' $((2 * (9 - x))) '' "$x"
  done | paste -sd '|')
  [ "$calls" = "$expected" ]
  # Returns, innermost first, each with the reversal of positions 0 to its x.
  returns=$(sed -n 's/^\( *\)return \(.*\)/\1\2/p' "$out" | paste -sd '|')
  expected=$(for r in '' 0 10 210 3210 43210 543210 6543210 76543210 876543210 9876543210; do
    printf '%*s"%s"\n' $((2 * (10 - ${#r}))) '' "$r"
  done | paste -sd '|')
  [ "$returns" = "$expected" ]
  # Every level has its own copy of the whole string, at its own address.
  [ "$(grep -c '^ *call x=-\?[0-9]* str="0123456789" at 0x[0-9a-f]*$' "$out")" -eq 11 ]
  [ "$(grep -o 'at 0x[0-9a-f]*' "$out" | sort -u | wc -l)" -eq 11 ]
  grep -q '^ \{20\}11 copies of str alive, [1-9][0-9]* bytes of stack in use$' "$out"
}

@test "shows the program's own output after the trace, apart from it" {
  require_tracing
  "$trace_tool" "$demo" >"$out"
  # Every line before the first empty one belongs to the trace.
  refute grep -qv -e '^ *call ' -e '^ *return ' -e '^ *[0-9]* copies ' -e '^$' <(sed '/^$/q' "$out")
  sed '1,/^$/d' "$out" >"$BATS_TEST_TMPDIR/program-part"
  printf 'The program wrote:\n\nBefore Recursion: 0123456789\nAfter Recursion: 9876543210\n' |
    cmp - "$BATS_TEST_TMPDIR/program-part"
}

# Checks that a run that ended with the given status failed, printed nothing, and gave the reason
# on standard error.
check_refused() {
  [ "$1" -ne 0 ]
  [ ! -s "$out" ]
  grep -q "^trace-recursion: $2" "$err"
}

@test "refuses a build without debug information" {
  require_tracing
  objcopy --strip-debug "$demo" "$BATS_TEST_TMPDIR/no-debug"
  status=0
  "$trace_tool" "$BATS_TEST_TMPDIR/no-debug" >"$out" 2>"$err" || status=$?
  check_refused "$status" "the program has no debug information"
}

@test "refuses to run without gdb, or without a program" {
  status=0
  GDB=$BATS_TEST_TMPDIR/no-such-gdb "$trace_tool" "$demo" >"$out" 2>"$err" || status=$?
  check_refused "$status" "gdb is not installed"
  status=0
  "$trace_tool" "$BATS_TEST_TMPDIR/no-such-program" >"$out" 2>"$err" || status=$?
  check_refused "$status" ".* is not an executable file"
  status=0
  "$trace_tool" >"$out" 2>"$err" || status=$?
  check_refused "$status" "usage:"
}

@test "fails, printing no trace, where the system does not allow tracing" {
  require_tracing
  strace -o /dev/null true 2>/dev/null || skip "strace cannot trace processes here"
  # A process that strace already traces cannot be traced by gdb as well.
  status=0
  strace -f -o /dev/null "$trace_tool" "$demo" >"$out" 2>"$err" || status=$?
  check_refused "$status" "the system does not allow tracing"
}
