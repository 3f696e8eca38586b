# SPDX-License-Identifier: MIT
"""Runs inside gdb, for the scripts that toolcore.gdb_command() starts: start() starts the program
with two descriptors that the tool opened as its standard output and error, and with the tool's
environment as it is, and keeps gdb's own messages out of them. toolcore.gdb_spawn() names the
two, "OUTPUT,ERRORS", in the variable FDS_VARIABLE, and what the launcher needs in
START_VARIABLE."""

import os

import gdb  # pylint: disable=import-error

from ingdb import FDS_VARIABLE, PID_FD_VARIABLE, START_VARIABLE

__all__ = ["FDS_VARIABLE", "start", "launch", "sanitized", "floor_settings"]


def sanitized():
    """Says whether the program was built with AddressSanitizer."""
    try:
        gdb.parse_and_eval("(long) &__asan_init")
    except gdb.error:
        return False
    return True


def _said(command):
    """Runs the gdb command, and returns what it said; "" where that names a path that is not
    UTF-8, which gdb cannot hand to Python as text (the command has run all the same)."""
    try:
        return gdb.execute(command, to_string=True)
    except UnicodeDecodeError:
        return ""


def launch():
    """Runs the launcher (launch.py) in the program's place, under the tool's own python3, to the
    moment it has become the program: gdb has then read the program's symbols afresh, as its own
    run would have, and the program stands at its first instruction. gdb's commands hold only
    descriptors' numbers; the program's path and environment reach the launcher through a file.
    Raises gdb.error where the program could not be run."""
    interpreter, launcher, program_start = (
        int(fd) for fd in os.environ[START_VARIABLE].split(","))
    asan = "1" if sanitized() else "0"
    # The program's symbols go until it runs: what gdb read of them would be placed at the
    # launcher's addresses.
    gdb.execute("symbol-file", to_string=True)
    gdb.execute("exec-file /proc/self/fd/%d" % interpreter, to_string=True)
    gdb.execute("set args -I -S /proc/self/fd/%d %s %d %d %d"
                % (launcher, asan, program_start, interpreter, launcher), to_string=True)
    gdb.execute("catch exec", to_string=True)
    caught = int(gdb.parse_and_eval("$bpnum"))
    # The shared libraries loaded before the exec are the interpreter's, whose symbols are never
    # looked at (where its libpython was built with debug information, reading them took a
    # tenth of a short run's time): gdb reads symbols again from the exec on, as the program
    # loads its own libraries.
    gdb.execute("set auto-solib-add off", to_string=True)
    try:
        said = _said("starti")
        said += _said("continue")
    finally:
        gdb.execute("set auto-solib-add on", to_string=True)
        gdb.execute("delete %d" % caught, to_string=True)
    if gdb.selected_inferior().pid == 0:
        raise gdb.error("the program could not be run")
    return said


def floor_settings():
    """Sets what the floors' bare gdb loops run with: nothing asked, paged or printed of the
    program's threads and processes, steps over functions without lines, no source read."""
    for setting in ("pagination off", "confirm off", "print inferior-events off",
                    "backtrace past-main on", "step-mode off", "print thread-events off",
                    "source open off"):
        gdb.execute("set " + setting)


def start():
    """Starts the program and stops it at its first instruction. The program inherits gdb's
    descriptors as they are when it is started, so for that moment gdb's standard output and error
    are the program's; what gdb says meanwhile is caught as a string, and returned."""
    output, errors = (int(fd) for fd in os.environ[FDS_VARIABLE].split(","))
    told = os.environ.get(PID_FD_VARIABLE)
    if told is not None:
        os.set_inheritable(int(told), False)
    for descriptor in (output, errors):
        os.set_inheritable(descriptor, False)
    saved = [os.dup(1), os.dup(2)]
    try:
        os.dup2(output, 1)
        os.dup2(errors, 2)
        said = launch()
        if told is not None:
            with os.fdopen(int(told), "w") as pid:
                pid.write("%d\n" % gdb.selected_inferior().pid)
        return said
    finally:
        os.dup2(saved[0], 1)
        os.dup2(saved[1], 2)
        for descriptor in saved:
            os.close(descriptor)
