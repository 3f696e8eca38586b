#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks how .ci/run's steps (.ci/steps.bash) report: a failure stops the run and names its step;
# a step that could not run, or a CTest test that was skipped, is named at the end, and under
# CI=true fails the run; "All checks passed" is said only when nothing was skipped. Also the page
# lint's own check of the style sheets (test/project/css_check.py).

load ../support/helpers

setup() {
  root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
}

# Runs the given lines of bash after .ci/steps.bash, as .ci/run does, into $output and $status.
steps() {
  status=0
  output=$(cd "$root" && scratch=$BATS_TEST_TMPDIR bash -c '. .ci/steps.bash; '"$1" 2>&1) ||
    status=$?
  printf '%s\n' "$output"
}

# What ctest prints at the end of a run in which a test was skipped.
ctest_with_a_skip() {
  printf '%s\n' '100% tests passed, 0 tests failed out of 2' '' 'The following tests did not run:' \
    $'\t 15 - tools-gnuplot (Skipped)'
}

@test "a skipped step or a skipped CTest test fails CI, and is named at the end" {
  export -f ctest_with_a_skip
  for ci in true ''; do
    echo "# CI=$ci"
    CI=$ci steps 'step "passes" true; step "cannot run" sh -c "exit 77";
      step "ctest" ctest_with_a_skip; finish'
    grep -qx 'Skipped: cannot run; ctest (tools-gnuplot)' <<<"$output"
    refute grep -q 'All checks passed' <<<"$output"
    if [ "$ci" = true ]; then
      expect_equal "status under CI=true" "$status" 1
      grep -q '^\*\*\* CI failed: 2 checks were skipped' <<<"$output"
    else
      expect_equal "status outside CI" "$status" 0
      grep -q '^All checks that could run passed' <<<"$output"
    fi
  done
}

@test "a failing step stops the run and is named; all checks passed only when all ran" {
  CI=true steps 'step "passes" true; step "breaks" sh -c "exit 3"; echo "went on"; finish'
  expect_equal "status" "$status" 1
  grep -qx '\*\*\* CI failed at step "breaks"' <<<"$output"
  refute grep -q 'went on' <<<"$output"
  CI=true steps 'step "passes" true; step "says" echo something; finish'
  expect_equal "status" "$status" 0
  grep -q '^All checks passed in [0-9]* s\.$' <<<"$output"
  # Each step says how long it took.
  expect_equal "timed steps" "$(grep -c '^--- \(passes\|says\): [0-9]* s$' <<<"$output")" 2
}

@test "steps run at once are each shown whole and timed, in order; a failure stops the run after" {
  # The first ends last, after the second has written its lines and the third has failed.
  CI=true steps 'at_once; step "slow" sh -c "sleep 2; echo slow one; echo its end";
    step "quick" sh -c "echo quick one; echo its end"; step "breaks" sh -c "echo broken; exit 3"
    joined; echo "went on"'
  expect_equal "status" "$status" 1
  refute grep -q 'went on' <<<"$output"
  # Each step's header, then its own lines together, then its time, in the order given.
  expect_equal "the report" "$(grep -v '^$' <<<"$output" | sed 's/: [0-9]* s$/: N s/')" \
    "$(printf '%s\n' '==> slow: sh -c sleep 2; echo slow one; echo its end (at once with the others)' \
      'slow one' 'its end' '--- slow: N s' \
      '==> quick: sh -c echo quick one; echo its end (at once with the others)' \
      'quick one' 'its end' '--- quick: N s' \
      '==> breaks: sh -c echo broken; exit 3 (at once with the others)' 'broken' \
      '--- breaks: N s' '*** CI failed at step "breaks"')"
  # They ran at once: the slow one took its 2 s, the quick one none of them.
  grep -qx -- '--- slow: [23] s' <<<"$output"
  grep -qx -- '--- quick: [01] s' <<<"$output"
  # A skip among them is kept, as a step run alone's is.
  CI=true steps 'at_once; step "passes" true; step "cannot run" sh -c "exit 77"; joined; finish'
  expect_equal "status with a skip" "$status" 1
  grep -qx 'Skipped: cannot run' <<<"$output"
}

@test "a step run behind the others runs, with all it starts, at the lowest priority" {
  # CI itself may run at any priority; the others keep it.
  local own
  for own in 0 4; do
    status=0
    output=$(cd "$root" && scratch=$BATS_TEST_TMPDIR nice -n "$own" bash -c '. .ci/steps.bash
      at_once; step "front" nice; step "back" behind sh -c "nice; sh -c nice"; joined' 2>&1) ||
      status=$?
    printf '%s\n' "$output"
    expect_equal "status" "$status" 0
    expect_equal "the front step's and the step behind's nice, and its child's" \
      "$(grep -x -- '-*[0-9][0-9]*' <<<"$output" | paste -sd ' ')" \
      "$(nice -n "$own" nice) 19 19"
  done
}

@test "a TERM, INT or HUP to CI ends the running steps and all they started, at once" {
  # The step's grandchild writes its process id, then waits.
  # shellcheck disable=SC2016 # expanded by the scripts, not here
  printf '#!/bin/sh\nsh -c %s sh "$1" &\nwait\n' "'echo \$\$ >\"\$1\"; exec sleep 100'" \
    >"$BATS_TEST_TMPDIR/hangs"
  chmod +x "$BATS_TEST_TMPDIR/hangs"
  export hangs=$BATS_TEST_TMPDIR/hangs pid=$BATS_TEST_TMPDIR/pid other=$BATS_TEST_TMPDIR/other
  # A step alone, and two steps at once.
  local run left
  # shellcheck disable=SC2016 # expanded by the inner shell
  for run in 'step "hangs" "$hangs" "$pid"' \
    'at_once; step "hangs" "$hangs" "$pid"; step "hangs too" "$hangs" "$other"; joined'; do
    for signal in TERM INT HUP; do
      echo "# SIG$signal: $run"
      rm -f "$pid" "$other"
      [[ $run == at_once* ]] || echo 0 >"$other"
      # INT at its default in the background job, as an interactive shell would have it.
      # shellcheck disable=SC2016 # expanded by the inner shell
      (cd "$root" && exec env --default-signal=INT scratch="$BATS_TEST_TMPDIR" bash -c \
        '. .ci/steps.bash; trap "ci_stop 130" INT; trap "ci_stop 143" TERM; trap "ci_stop 129" HUP
         '"$run"'; echo "went on"') >"$BATS_TEST_TMPDIR/out" 2>&1 &
      ci=$!
      for _ in $(seq 100); do [ -s "$pid" ] && [ -s "$other" ] && break; sleep 0.1; done
      [ -s "$pid" ] && [ -s "$other" ]
      kill "-$signal" "$ci"
      for _ in $(seq 50); do kill -0 "$ci" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$ci" 2>/dev/null; then
        kill -KILL "$ci"
        echo "CI was still running 5 s after SIG$signal" >&2
        return 1
      fi
      status=0
      wait "$ci" || status=$?
      cat "$BATS_TEST_TMPDIR/out"
      expect_equal "status after SIG$signal" "$status" $((128 + $(kill -l "$signal")))
      refute grep -q 'went on' "$BATS_TEST_TMPDIR/out"
      for left in "$(cat "$pid")" "$(cat "$other")"; do
        ((left > 0)) || continue
        for _ in $(seq 20); do alive "$left" || break; sleep 0.1; done
        if alive "$left"; then
          kill -KILL "$left"
          echo "a step's grandchild was left running after SIG$signal" >&2
          return 1
        fi
      done
    done
  done
}

@test "the page lint's style-sheet check names each fault by file and line, and passes the rest" {
  /usr/bin/python3 -IB -c 'import tinycss2' 2>/dev/null || skip "python3-tinycss2 is not installed"
  tree=$BATS_TEST_TMPDIR/tree
  mkdir -p "$tree/sub"
  git -C "$tree" init -q
  printf 'a { color: red; }\n@media (max-width: 1px) { b { margin: 0; } }\n' >"$tree/sound.css"
  printf '%s\n' 'a { color: red; color: blue; }' 'b { }' 'c { color: ; }' \
    '@media (max-width: 1px) {' '  d { x: 1; x: 2; }' '}' '@import "x.css";' >"$tree/sub/bad.css"
  git -C "$tree" add sound.css sub/bad.css
  run /usr/bin/python3 -IB "$root/test/project/css_check.py" "$tree"
  expect_equal "status with a faulty sheet" "$status" 1
  expect_equal "the faults named" "$output" "$(printf '%s\n' \
    'sub/bad.css:1: color is declared twice in one rule' 'sub/bad.css:2: an empty rule' \
    'sub/bad.css:3: color has no value' 'sub/bad.css:5: x is declared twice in one rule' \
    'sub/bad.css:7: @import, which the page does not use')"
  git -C "$tree" rm -q --cached sub/bad.css
  run /usr/bin/python3 -IB "$root/test/project/css_check.py" "$tree"
  expect_equal "status with a sound sheet" "$status" 0
  expect_equal "what it says" "$output" "1 style sheets, no fault"
}
