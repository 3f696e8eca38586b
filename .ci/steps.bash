# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by .ci/run: runs the checks as named steps, times each, and keeps the list of what was
# skipped. A step that exits 77 could not run here; so could a CTest test that the step's output
# reports as "(Skipped)". Under CI=true a skip is a failure, since CI installs everything that its
# checks need; finish() then names what was skipped and fails. A failing step stops the run.

: "${scratch:?the sourcing script names its scratch folder in scratch}"
skipped=()
step_pid=

# Runs one named check, with its output passed on and kept, and says how long it took.
step() {
  local name=$1 status=0 started=$SECONDS log
  shift
  printf '\n==> %s: %s\n' "$name" "$*"
  log=$(mktemp "$scratch/step.XXXXXX") || { echo "CI: cannot make a scratch file" >&2; exit 1; }
  # The step runs in the background, so that a trapped signal is acted on at once (a trap waits
  # for a foreground command to end), and exits with its own status, whether or not pipefail is
  # set; errexit does not apply inside it.
  ( "$@" 2>&1 | tee "$log"; exit "${PIPESTATUS[0]}" ) &
  step_pid=$!
  wait "$step_pid" || status=$?
  step_pid=
  local tests
  tests=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | paste -sd ',' | sed 's/,/, /g')
  rm -f "$log"
  printf -- '--- %s: %d s\n' "$name" $((SECONDS - started))
  if ((status == 77)); then
    printf -- '--- skipped: "%s" could not run here\n' "$name"
    skipped+=("$name")
  elif ((status != 0)); then
    printf '\n*** CI failed at step "%s"\n' "$name"
    exit 1
  elif [ -n "$tests" ]; then
    printf -- '--- skipped in "%s": %s\n' "$name" "$tests"
    skipped+=("$name ($tests)")
  fi
}

# Sends TERM to the process given and to everything below it, the youngest first.
end_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    end_tree "$child"
  done
  kill -TERM "$1" 2>/dev/null || true
}

# For the traps of TERM, INT and HUP: ends the running step and everything it started, waits for
# them, and exits with the status given.
ci_stop() {
  trap - TERM INT HUP
  printf '\n*** CI stopped by a signal%s\n' "${step_pid:+, during a step}" >&2
  if [ -n "${step_pid:-}" ]; then
    end_tree "$step_pid"
  fi
  wait 2>/dev/null || true
  exit "$1"
}

# Ends the run: passes only if nothing was skipped, or, outside CI, says what was.
finish() {
  if ((${#skipped[@]} == 0)); then
    printf '\nAll checks passed in %d s.\n' "$SECONDS"
    return 0
  fi
  printf '\nSkipped: %s\n' "$(printf '%s; ' "${skipped[@]}" | sed 's/; $//')"
  if [ "${CI:-}" = true ]; then
    printf '*** CI failed: %d checks were skipped, and CI must run every check\n' "${#skipped[@]}"
    return 1
  fi
  printf 'All checks that could run passed, in %d s.\n' "$SECONDS"
}
