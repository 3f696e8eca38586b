# SPDX-License-Identifier: MIT
"""How a run ends: the signals of a fault, the place in the program where it stopped, and past
a limit, the untraced run to the end, with, for a stack that ran out, how deep the recursion went
and how much stack it used; a stack that ran out, or an exec, while traced; and gdb's own end by a
signal, made to show in its status."""

import ctypes
import os
import signal
import threading

import gdb  # pylint: disable=import-error

from ingdb import crash
from ingdb.common import run


__all__ = ["FAULTS", "signal_name", "where", "read_limits", "overflow", "frame_size", "run_on",
           "ran_out", "ran_another", "PROGRAM", "watch_gdb_signals"]


# The signals of a fault in the program itself.
FAULTS = ("SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT")


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def where(recorder):
    """The followed frame the program was in: its id, function and, for the traced function,
    its arguments that are numbers."""
    if not recorder.stack:
        return None
    call = recorder.stack[-1]
    place = {"frame": call.id, "function": call.function}
    numbers = {variable["name"]: variable["value"]["number"] for variable in call.variables
               if variable["kind"] == "argument" and "number" in variable.get("value", {})}
    if numbers:
        place["arguments"] = numbers
    return place


def read_limits(pid):
    """The stack's mapping and its soft limit, from /proc, for the program's process."""
    facts = {}
    try:
        with open("/proc/%d/maps" % pid, encoding="latin-1") as maps:
            for line in maps:
                if line.rstrip().endswith("[stack]"):
                    start, end = line.split()[0].split("-")
                    facts["stack_start"], facts["stack_end"] = int(start, 16), int(end, 16)
        with open("/proc/%d/limits" % pid, encoding="latin-1") as limits:
            for line in limits:
                if line.startswith("Max stack size"):
                    soft = line[len("Max stack size"):].split()[0]
                    facts["stack_limit"] = None if soft == "unlimited" else int(soft)
    except OSError:
        pass
    return facts


def overflow(recorder, frame_size):
    """At a SIGSEGV past the limit: whether the stack ran out, with what shows it."""
    pid = gdb.selected_inferior().pid
    facts = read_limits(pid)
    try:
        sp = int(gdb.parse_and_eval("$sp"))
        fault = int(gdb.parse_and_eval("$_siginfo._sifields._sigfault.si_addr"))
    except gdb.error:
        return None
    start, end = facts.get("stack_start"), facts.get("stack_end")
    # Below the stack's mapping by at most the guard gap, or by one frame where a frame is larger.
    if start is None or not start - max(1 << 20, 2 * frame_size) <= fault < start + 4096:
        return None
    facts.update({"sp": sp, "fault_address": fault, "stack_used": end - sp})
    facts.update(crash.innermost_facts(recorder, frame_size, main=recorder.stack[0].top
                                       if recorder.stack else end))
    return facts


def frame_size(recorder):
    """The size of most of the traced function's frames alive, each up to the frame it called; 0
    where there are none."""
    sizes = [call.top - call.sp for call in recorder.stack[:-1] if call.traced] or \
        [call.top - call.sp for call in recorder.stack if call.traced]
    return max(set(sizes), key=sizes.count) if sizes else 0


def run_on(recorder, ending):
    """Past a limit, or after a stack that ran out or an exec: the program runs on, untraced, to
    its end."""
    for breakpoint in gdb.breakpoints():
        breakpoint.delete()
    size = frame_size(recorder)
    while not recorder.exited and gdb.selected_inferior().pid != 0:
        recorder.last_signal = None
        run("continue")
        if recorder.last_signal is not None:
            recorder.received = {"signal": recorder.last_signal, "where": None}
        if recorder.last_signal == "SIGSEGV" and "overflow" not in ending:
            facts = overflow(recorder, size)
            if facts is not None:
                ending["overflow"] = facts


def ran_out(recorder, ending):
    """At a SIGSEGV while traced: where the stack ran out (a frame too large for what was left of
    it, within --max-depth), the overflow is written into the ending, and the program runs on
    untraced to its end; returns whether it did."""
    if recorder.last_signal != "SIGSEGV" or gdb.selected_inferior().pid == 0:
        return False
    facts = overflow(recorder, frame_size(recorder))
    if facts is None:
        return False
    ending["overflow"] = facts
    recorder.last_signal = None
    run_on(recorder, ending)
    return True


def ran_another(recorder, ending):
    """Where the program has just replaced itself with another program (an exec), whose code the
    recorder does not follow, stopped by the exec's catchpoint or by gdb's failure to put the old
    program's breakpoints into it: every breakpoint goes, the path is written into the ending, and
    the new program runs on, untraced, to its end; returns whether it did."""
    if recorder.exec_path is None or gdb.selected_inferior().pid == 0:
        return False
    ending["exec"] = {"path": recorder.exec_path}
    recorder.last_signal = None
    run_on(recorder, ending)
    return True


# The program's process, once started: the one that the end of gdb by a signal ends first.
PROGRAM = []


# The signals that end gdb, which it would take as a quit, with status 0.
ENDING_GDB = (signal.SIGTERM, signal.SIGHUP)


def watch_gdb_signals():
    """Makes gdb's end by SIGTERM or SIGHUP, whoever sent it (the tool, anyone, or the program
    to its parent), show in gdb's status, where the tool reads it: gdb would quit with status 0.
    Each such signal wakes a thread of the recorder's, which ends the program and then gdb, by
    that signal, at once, whatever gdb is doing."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    for number in ENDING_GDB:
        signal.signal(number, lambda *_: None)
    signal.set_wakeup_fd(write_end, warn_on_full_buffer=False)
    threading.Thread(target=_end_gdb, args=(read_end,), daemon=True).start()


def _end_gdb(read_end):
    """Waits for a signal that ends gdb; then kills the program, and gdb by that signal."""
    while True:
        number = os.read(read_end, 1)[0]
        if number in ENDING_GDB:
            break
    for pid in PROGRAM:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    # Only the main thread may set a handler through the signal module.
    ctypes.CDLL(None).signal(number, ctypes.c_void_p(0))
    os.kill(os.getpid(), number)
