# SPDX-License-Identifier: MIT
"""Runs inside gdb, for the scripts that toolcore.gdb_command() starts: start() starts the program
with two descriptors that the tool opened as its standard output and error, and keeps gdb's own
messages out of them. toolcore.gdb_spawn() names the two, "OUTPUT,ERRORS", in the variable
FDS_VARIABLE."""

import json
import os

import gdb  # pylint: disable=import-error

from ingdb import ENVIRONMENT_VARIABLE, FDS_VARIABLE, PID_FD_VARIABLE


def sanitized():
    """Says whether the program was built with AddressSanitizer."""
    try:
        gdb.parse_and_eval("(long) &__asan_init")
    except gdb.error:
        return False
    return True


def restore_environment():
    """Gives the program the user's environment: without the variables that the tool added for
    gdb, and with the user's ASAN_OPTIONS, except in a sanitized program."""
    added = json.loads(os.environ.get(ENVIRONMENT_VARIABLE, "{}"))
    gdb.execute("unset environment %s" % ENVIRONMENT_VARIABLE)
    if sanitized():
        added.pop("ASAN_OPTIONS", None)
    for name, value in added.items():
        if value is None:
            gdb.execute("unset environment %s" % name)
        else:
            gdb.execute("set environment %s=%s" % (name, value))


def start():
    """Starts the program and stops it at its first instruction. The program inherits gdb's
    descriptors as they are when it is started, so for that moment gdb's standard output and error
    are the program's; what gdb says meanwhile is caught as a string, and returned."""
    output, errors = (int(fd) for fd in os.environ[FDS_VARIABLE].split(","))
    gdb.execute("unset environment %s" % FDS_VARIABLE)
    told = os.environ.get(PID_FD_VARIABLE)
    if told is not None:
        gdb.execute("unset environment %s" % PID_FD_VARIABLE)
        os.set_inheritable(int(told), False)
    restore_environment()
    for descriptor in (output, errors):
        os.set_inheritable(descriptor, False)
    saved = [os.dup(1), os.dup(2)]
    try:
        os.dup2(output, 1)
        os.dup2(errors, 2)
        try:
            said = gdb.execute("starti", to_string=True)
        except UnicodeDecodeError:
            # What gdb said names a path that is not UTF-8; the program has started all the same.
            said = ""
        if told is not None:
            with os.fdopen(int(told), "w") as pid:
                pid.write("%d\n" % gdb.selected_inferior().pid)
        return said
    finally:
        os.dup2(saved[0], 1)
        os.dup2(saved[1], 2)
        for descriptor in saved:
            os.close(descriptor)
