# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Sourced by the tools that run a program for a long time: run_child runs a command in the
# background and waits for it, so that an INT or TERM to the tool is handled at once, and passed
# on to the command, instead of after the command ends. Sets the tool's INT and TERM traps.

child=
run_child() {
  local status=0
  "$@" &
  child=$!
  wait "$child" || status=$?
  child=
  return "$status"
}

on_signal() {
  [ -z "$child" ] || kill -TERM "$child" 2>/dev/null || true
  exit "$1"
}
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
