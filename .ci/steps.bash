# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by .ci/run: runs the checks as named steps, times each, and keeps the list of what was
# skipped. A step that exits 77 could not run here; so could a CTest test that the step's output
# reports as "(Skipped)". Under CI=true a skip is a failure, since CI installs everything that its
# checks need; finish() then names what was skipped and fails. A failing step stops the run.
# Between at_once and joined, the steps run at once, each reported whole when all have ended; a
# step given as behind COMMAND runs at a lower priority than the others.

: "${scratch:?the sourcing script names its scratch folder in scratch}"
skipped=()
# The processes of the steps that run, and, between at_once and joined, what each step is.
step_pids=()
together=
together_names=()
together_commands=()
together_logs=()
together_started=()

# Runs one named check, with its output passed on and kept, and says how long it took; between
# at_once and joined, starts it and returns, its output kept apart.
step() {
  local name=$1 status=0 started log
  shift
  started=$(date +%s)
  log=$(mktemp "$scratch/step.XXXXXX") || { echo "CI: cannot make a scratch file" >&2; exit 1; }
  if [ -n "$together" ]; then
    # The step's end is written beside its output: it is reported only once all have ended. As
    # in a step run alone, errexit does not apply inside it.
    ( ended=0; "$@" >"$log" 2>&1 || ended=$?; date +%s >"$log.ended"; exit "$ended" ) &
    step_pids+=($!)
    together_names+=("$name")
    together_commands+=("$*")
    together_logs+=("$log")
    together_started+=("$started")
    return 0
  fi
  printf '\n==> %s: %s\n' "$name" "$*"
  # The step runs in the background, so that a trapped signal is acted on at once (a trap waits
  # for a foreground command to end), and exits with its own status, whether or not pipefail is
  # set; errexit does not apply inside it.
  ( "$@" 2>&1 | tee "$log"; exit "${PIPESTATUS[0]}" ) &
  step_pids=($!)
  wait "${step_pids[0]}" || status=$?
  step_pids=()
  reported "$name" "$status" "$log" $(($(date +%s) - started)) || exit 1
}

# Says how the step given by its name, status, kept output and seconds ended, and keeps it among
# the skipped where it could not run; returns 1 where it failed.
reported() {
  local name=$1 status=$2 log=$3 seconds=$4 tests
  tests=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | paste -sd ',' | sed 's/,/, /g')
  rm -f "$log" "$log.ended"
  printf -- '--- %s: %d s\n' "$name" "$seconds"
  if ((status == 77)); then
    printf -- '--- skipped: "%s" could not run here\n' "$name"
    skipped+=("$name")
  elif ((status != 0)); then
    printf '\n*** CI failed at step "%s"\n' "$name"
    return 1
  elif [ -n "$tests" ]; then
    printf -- '--- skipped in "%s": %s\n' "$name" "$tests"
    skipped+=("$name ($tests)")
  fi
}

# The steps from here to joined run at once: for checks that each leave a processor idle much of
# the time, such as a bats file's cases run one after another.
at_once() {
  together=1
  together_names=() together_commands=() together_logs=() together_started=()
}

# Waits for every step started since at_once, then reports each in turn, its output whole, in the
# order they were started: a step that failed stops the run once all are reported.
joined() {
  local at statuses=() status failed=0
  together=
  for at in "${!step_pids[@]}"; do
    status=0
    wait "${step_pids[at]}" || status=$?
    statuses+=("$status")
  done
  step_pids=()
  for at in "${!statuses[@]}"; do
    printf '\n==> %s: %s (at once with the others)\n' "${together_names[at]}" \
      "${together_commands[at]}"
    cat "${together_logs[at]}"
    reported "${together_names[at]}" "${statuses[at]}" "${together_logs[at]}" \
      $(($(cat "${together_logs[at]}.ended" 2>/dev/null || date +%s) - together_started[at])) ||
      failed=1
  done
  ((failed == 0)) || exit 1
}

# Runs the command at the lowest priority (nice 19), for a step that runs at once with another:
# the other keeps the processors that it needs, and this one takes what the other leaves.
behind() {
  renice -n 19 -p "$BASHPID" >/dev/null && "$@"
}

# Sends TERM to the process given and to everything below it, the youngest first.
end_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    end_tree "$child"
  done
  kill -TERM "$1" 2>/dev/null || true
}

# For the traps of TERM, INT and HUP: ends the running steps and everything they started, waits
# for them, and exits with the status given.
ci_stop() {
  local pid
  trap - TERM INT HUP
  printf '\n*** CI stopped by a signal%s\n' "${step_pids[0]:+, during a step}" >&2
  for pid in "${step_pids[@]}"; do
    end_tree "$pid"
  done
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
