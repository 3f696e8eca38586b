#!/usr/bin/env bats
# Checks that the README stays true to the code and readable in a terminal.

setup() {
  readme=$BATS_TEST_DIRNAME/../README.md
  reverse=$BATS_TEST_DIRNAME/../src/reverse.cpp
}

@test "the README shows getReverse as it is in src/reverse.cpp" {
  function_of() {
    sed -n '/^std::string getReverse(/,/^}/p' "$1"
  }
  [ -n "$(function_of "$reverse")" ]
  diff <(function_of "$reverse") <(function_of "$readme")
}

@test "every code block of the README fits 80 columns" {
  wide=$(awk '/^```/ { inside = !inside; next }
    inside && length($0) > 80 { print FILENAME ":" FNR ": " length($0) " columns" }' "$readme")
  echo "$wide"
  [ -z "$wide" ]
}
