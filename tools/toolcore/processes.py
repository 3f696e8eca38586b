# SPDX-License-Identifier: MIT
"""The programs a tool runs: spawn() runs one, never through a shell, in a process group of its
own and with a time limit, and says what became of it (a Child); apart() and end() do the same for
a library that starts its own. The tool is the subreaper of all they start (adopt_orphans()), and
ends what they left as it ends (end_adopted())."""

import os
import signal
import subprocess
import sys
import time

from . import signals

__all__ = ["Child", "spawn", "apart", "signals_held", "end", "adopt_orphans", "end_adopted"]


class Child:
    """What became of a program run by spawn(): its status, or the signal that ended it, or that
    it timed out, or why it could not be started."""

    def __init__(self, what, status=None, not_started=None, timed_out=None):
        self.what = what
        self.status = status
        self.not_started = not_started
        self.timed_out = timed_out

    @property
    def ok(self):
        return self.status == 0

    @property
    def signal(self):
        """The name of the signal that ended the program, or None."""
        if self.status is None or self.status >= 0:
            return None
        try:
            return signal.Signals(-self.status).name
        except ValueError:
            return "signal %d" % -self.status

    def failure(self):
        """Says what went wrong, after the program's name: None if it exited 0."""
        if self.not_started is not None:
            return "%s could not be started: %s" % (self.what, self.not_started)
        if self.timed_out is not None:
            return "%s did not finish within %d seconds" % (self.what, self.timed_out)
        if self.signal == "SIGKILL":
            return "%s was killed by SIGKILL; out of memory?" % self.what
        if self.signal is not None:
            return "%s was killed by %s" % (self.what, self.signal)
        if self.status != 0:
            return "%s exited with status %d" % (self.what, self.status)
        return None


def _end(process, grace, on_end=None):
    """Ends the process and all it started: on_end() first, if given, then TERM, then KILL after
    the grace in seconds. A stopping signal meanwhile is acted on once it is done."""
    with signals.held():
        if on_end is not None:
            on_end()
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 10.0)):
            try:
                os.killpg(process.pid, sig)
            except (ProcessLookupError, PermissionError):
                pass
            if _exited(process, wait):
                break
        # The process is a zombie, not yet waited for, so its group's id is no other's yet.
        _kill_group(process.pid)
        process.wait()


def _wait_for(process, timeout):
    """Waits at most timeout seconds for the process and returns its status; raises
    subprocess.TimeoutExpired past it. A stopping signal meanwhile is only noted, and raised here,
    between two looks: raised inside Popen.wait(), it could leave that wait's lock held, and the
    wait that ends the process would then never return."""
    deadline = time.monotonic() + timeout
    with signals.held():
        while True:
            signals.act_on_deferred()
            if _exited(process, 0.1):
                return process.wait()
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(process.args, timeout)


def _exited(process, most):
    """Waits at most the seconds given for the process to exit, and says whether it did, without
    collecting its status: until that is collected, no new process can take its id."""
    deadline = time.monotonic() + most
    while True:
        if process.returncode is not None:
            return True
        try:
            if os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
                return True
        except ChildProcessError:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)


def _kill_group(group, most=2.0):
    """Kills what is left of a process group whose leader has exited, such as a browser's helpers
    that outlive their driver for a moment, and waits at most the seconds given until none is
    left, so that nothing of it writes into a folder about to be removed."""
    deadline = time.monotonic() + most
    while True:
        try:
            os.killpg(group, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            return
        if not _running_in(group) or time.monotonic() > deadline:
            return
        time.sleep(0.02)


def _processes():
    """Yields (process id, state, parent, process group) of each process that /proc shows;
    raises OSError where there is no /proc."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as stat_file:
                fields = stat_file.read().rsplit(b")", 1)[1].split()
        except (OSError, IndexError):
            continue
        # After the command's closing parenthesis: state, parent, process group.
        if len(fields) > 2:
            yield int(entry), fields[0], int(fields[1]), int(fields[2])


def _running_in(group):
    """Says whether a process of the group still runs: a zombie, which waits only for its parent
    to collect its status, does not. Where /proc cannot tell, says yes."""
    try:
        return any(pgrp == group and state != b"Z" for _, state, _, pgrp in _processes())
    except OSError:
        return True


def adopt_orphans():
    """On Linux, makes the tool the parent of whatever its children leave behind, such as a
    process that moved into a session of its own, once that one's parent dies
    (PR_SET_CHILD_SUBREAPER), so that end_adopted() can end it."""
    if sys.platform.startswith("linux"):
        import ctypes  # pylint: disable=import-outside-toplevel
        pr_set_child_subreaper = 36
        ctypes.CDLL(None, use_errno=True).prctl(pr_set_child_subreaper, 1, 0, 0, 0)


def end_adopted():
    """Kills and collects every process that is still the tool's child as the tool ends. Each
    child that the tool started has been ended and waited for by then, so these are what those
    left behind, adopted. A killed one's own children are adopted in turn: a few rounds."""
    for _ in range(20):
        try:
            found = [pid for pid, _, parent, _ in _processes() if parent == os.getpid()]
        except OSError:
            return
        if not found:
            return
        for pid in found:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in found:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass


def _dying_with(tool):
    """Returns what the child runs before it executes the program: on Linux, it asks for SIGKILL
    when the tool dies, even by SIGKILL (prctl's PR_SET_PDEATHSIG), and exits at once if the tool
    is already gone."""
    prctl = None
    if sys.platform.startswith("linux"):
        import ctypes  # pylint: disable=import-outside-toplevel
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    pr_set_pdeathsig, kill = 1, int(signal.SIGKILL)

    def in_the_child():
        if prctl is not None:
            prctl(pr_set_pdeathsig, kill, 0, 0, 0)
        if os.getppid() != tool:
            os._exit(1)  # pylint: disable=protected-access
    return in_the_child


def apart():
    """Returns the options of subprocess.Popen that start a child as spawn() does, for a library
    that starts its own: in a process group of its own, dying with the tool. End it with end()."""
    return {"start_new_session": True, "preexec_fn": _dying_with(os.getpid())}


def signals_held():
    """Holds back a stopping signal while the block starts a child apart(), and acts on it once
    the block is done, when the child can be ended."""
    return signals.held()


def end(process, grace=2):
    """Ends a child started apart() and all it started: TERM, then KILL after the grace."""
    _end(process, grace)


def spawn(argv, what, timeout, stdin=subprocess.DEVNULL, stdout=None, stderr=None, env=None,
          pass_fds=(), cwd=None, on_end=None, after_start=None):
    """Runs the program (argv, never through a shell) in a process group of its own, and waits at
    most timeout seconds for it. Its output goes to the files given, or is passed on unchanged.
    A TERM, INT or HUP to the tool ends the program before the tool ends, even one that comes
    while the program is being started, and the program dies with the tool if the tool is
    killed. on_end, if given, is called first whenever the program has to be ended, and
    after_start once Popen has returned. Returns a Child."""
    in_the_child = _dying_with(os.getpid())
    process = None
    try:
        # A stopping signal while the child is being started is acted on once it exists, here,
        # where the child is then ended.
        with signals.held():
            try:
                process = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=stderr,
                                           env=env, pass_fds=pass_fds, cwd=cwd,
                                           start_new_session=True, preexec_fn=in_the_child)
            except OSError as error:
                not_started = error.strerror or str(error)
            finally:
                if after_start is not None:
                    after_start()
        if process is None:
            return Child(what, not_started=not_started)
        status = _wait_for(process, timeout)
    except subprocess.TimeoutExpired:
        _end(process, 5, on_end)
        return Child(what, timed_out=timeout)
    except BaseException:
        if process is not None:
            _end(process, 2, on_end)
        raise
    return Child(what, status=status)
