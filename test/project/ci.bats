#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks how .ci/run's steps (.ci/steps.bash) report: a failure stops the run and names its step;
# a step that could not run, or a CTest test that was skipped, is named at the end, and under
# CI=true fails the run; "All checks passed" is said only when nothing was skipped.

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
