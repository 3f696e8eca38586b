#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The README's experiments, each tried as the README writes it (test/project/experiments.py), and
# the same script against a README that has drifted from the code or from what the check says.
# Each experiment runs the learner's check in a copy of the sources: CI runs this file once.

load ../support/helpers

setup() {
  root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
  experiments=$root/test/project/experiments.py
  export TMPDIR=$BATS_TEST_TMPDIR
}

# Writes the README, changed by the sed expression given, to $changed, and checks that it changed.
changed_readme() {
  changed=$BATS_TEST_TMPDIR/README.md
  sed "$1" "$root/README.md" >"$changed"
  ! cmp -s "$root/README.md" "$changed"
}

@test "every experiment of the README does what the README says" {
  python3 -IB "$experiments" "$root"
}

@test "a README that quotes another message fails, naming the experiment and the message" {
  changed_readme 's/each level of the recursion is meant to get/each level is meant to get/'
  run python3 -IB "$experiments" --readme "$changed" --only const-reference "$root"
  echo "$output"
  [ "$status" -eq 1 ]
  [ "${#lines[@]}" -eq 1 ]
  [[ $output == 'experiments.py: experiment const-reference: the README quotes "each level is meant to get'* ]]
}

@test "a README whose code is not in the sources fails before anything is built" {
  # shellcheck disable=SC2016 # the backticks are the README's, for sed
  changed_readme 's/`reversed.insert(reversed.begin(), c);` with/`reversed.insert(reversed.end(), c);` with/'
  run python3 -IB "$experiments" --readme "$changed" --only push-back "$root"
  echo "$output"
  [ "$status" -eq 1 ]
  [ "${#lines[@]}" -eq 1 ]
  [[ $output == *"experiment push-back: src/reverse.cpp holds 0 copies of the text it replaces"* ]]
  # Nothing was left behind: the scratch copy is gone.
  expect_equal "files left" "$(find "$BATS_TEST_TMPDIR" -mindepth 1 ! -name README.md | wc -l)" 0
}

@test "a README that states no outcome, or loses an experiment, fails in one line" {
  changed_readme 's/^  The check passes\./  It works./'
  run python3 -IB "$experiments" --readme "$changed" --only longer-string "$root"
  [ "$status" -eq 1 ]
  [[ $output == *"experiment longer-string states no outcome"* ]]
  changed_readme 's/^- \*\*Write it as a loop\.\*\*/- **Loop it.**/'
  run python3 -IB "$experiments" --readme "$changed" --only loop "$root"
  [ "$status" -eq 1 ]
  [[ $output == *'has no bullet "Write it as a loop"'* ]]
}

@test "a README with an experiment that the check does not try fails before anything is built" {
  # shellcheck disable=SC2016 # the backticks are the README's, for sed
  changed_readme '/^- \*\*A longer string\.\*\*/i - **Rename it.** In `src/reverse.cpp`, replace `getReverse` with `reverse`. The check passes.'
  run python3 -IB "$experiments" --readme "$changed" --only push-back "$root"
  echo "$output"
  expect_equal "exit status" "$status" 1
  expect_equal "lines" "${#lines[@]}" 1
  [[ $output == 'experiments.py: the README'"'"'s experiment "Rename it." is not in this check'"'"'s table, so nothing tries it' ]]
  expect_equal "files left" "$(find "$BATS_TEST_TMPDIR" -mindepth 1 ! -name README.md | wc -l)" 0
}

@test "a README that states another figure of a comparison fails, naming the figure" {
  changed_readme 's/1584 bytes of stack in/1585 bytes of stack in/'
  run python3 -IB "$experiments" --readme "$changed" --only const-reference "$root"
  echo "$output"
  expect_equal "exit status" "$status" 1
  expect_equal "lines" "${#lines[@]}" 1
  [[ $output == 'experiments.py: experiment const-reference: the README says the table gives 1585 bytes of stack in use against 1936, but it says '* ]]
}
