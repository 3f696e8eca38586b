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
