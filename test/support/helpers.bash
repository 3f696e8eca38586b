# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Helpers that the bats files load: `load helpers`.

# Fails if the command succeeds; a plain `! command` never fails a bats test.
refute() {
  if "$@"; then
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
