# SPDX-License-Identifier: MIT
"""The janitor. On Linux the tool's first process, the one its caller knows, stays behind as a
janitor, and a process forked from it, the worker, does the tool's work. The janitor passes each
stopping signal on to the worker, but for one that the kernel sent to the whole process group (a
terminal's Ctrl-C), which the worker has had too. It waits for the end of file on a socket that
only the worker holds, on which the worker names each folder that it makes and removes
(tell_janitor()). However the worker ends, even by SIGKILL, the janitor then kills whatever is
left below it, since it is the child subreaper of all the worker started, removes each folder
that the worker named and did not remove, and exits with the worker's status. If the janitor is
killed, the worker gets SIGTERM (its parent-death signal), ends as it would on any TERM, and says
that the tool was killed by SIGKILL, the one signal that ends the janitor first."""

import os
import shutil
import signal
import socket
import sys
import time

from . import processes, signals
from .failure import say_failure

__all__ = ["leave_a_janitor", "tell_janitor", "janitor_gone"]


_janitor = None
# The janitor's process id, in the worker.
_first = None


def leave_a_janitor():
    """Forks the worker, and returns in it; in the first process, runs the janitor to its end."""
    global _janitor, _first  # pylint: disable=global-statement
    if not sys.platform.startswith("linux"):
        return
    import ctypes  # pylint: disable=import-outside-toplevel
    held = signal.pthread_sigmask(signal.SIG_BLOCK, signals.STOPPING)
    try:
        # One noted, not raised, before the signals were blocked ends the tool before it forks.
        signals.act_on_deferred()
        kept, told = socket.socketpair()
        sys.stdout.flush()
        sys.stderr.flush()
        first = os.getpid()
        worker = os.fork()
    except OSError:
        # No janitor: the tool works on all the same, as it would where there is none.
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        return
    except signals.Stopped:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        raise
    if worker == 0:
        kept.close()
        pr_set_pdeathsig = 1
        ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, int(signal.SIGTERM), 0, 0, 0)
        if os.getppid() != first:
            # The janitor is already gone, before the death signal was asked for.
            os.kill(os.getpid(), signal.SIGTERM)
        _janitor, _first = told, first
        # A child subreaper's children are not subreapers.
        processes.adopt_orphans()
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        return
    told.close()
    _tidy_after(worker, kept)


def tell_janitor(path, removed=False):
    """Tells the janitor of a folder that the worker has made, or removed."""
    if _janitor is None:
        return
    record = (b"-" if removed else b"+") + os.fsencode(os.path.abspath(path)) + b"\0"
    try:
        _janitor.sendall(record, socket.MSG_NOSIGNAL)
    except OSError:
        pass


def janitor_gone():
    """Says whether this is a worker whose janitor has died before it: the worker then has a
    parent of another id."""
    return _janitor is not None and os.getppid() != _first


# si_code of a signal that the kernel sent, as the terminal's Ctrl-C: it went to the whole
# foreground process group, the worker included, so the janitor does not pass it on again.
SI_KERNEL = 0x80


def _tidy_after(worker, kept):
    """The janitor: passes the stopping signals on to the worker, notes the folders that it names,
    and once it has ended, ends what it left, removes those folders and exits as it did. The
    stopping signals stay blocked, and are taken by sigtimedwait(), which says who sent each."""
    passing = _Passing(worker, {signum for signum in signals.STOPPING
                                if signal.getsignal(signum) == signals.on_signal})
    folders, pending, status = set(), b"", None
    kept.settimeout(0.05)
    while status is None:
        if kept.fileno() < 0:
            # The end of file came: the worker is gone, or has run another program in its place
            # (as a tool does to run under another python3), which still gets the signals.
            status = _ended(worker)
            if status is None:
                passing.take(signal.sigtimedwait(signals.STOPPING, 0.01))
                status = passing.overdue()
            continue
        passing.take(signal.sigtimedwait(signals.STOPPING, 0))
        status = passing.overdue()
        if status is not None:
            # Killed: what it had named is all there, up to the end of file.
            kept.settimeout(1.0)
        try:
            data = kept.recv(65536)
        except socket.timeout:
            continue
        except OSError:
            data = b""
        if not data:
            kept.close()
            continue
        pending += data
        *records, pending = pending.split(b"\0")
        for record in records:
            (folders.discard if record[:1] == b"-" else folders.add)(record[1:])
    if _has_children():
        processes.end_adopted()
    for path in folders:
        shutil.rmtree(path, ignore_errors=True)
    _exit_as(status)


def _has_children():
    """Says whether the process has a child, running or not yet collected, without looking
    through /proc: a worker that ended as it should left none."""
    try:
        # Collects one that has ended, if any: the others are processes.end_adopted()'s.
        os.waitpid(-1, os.WNOHANG)
    except ChildProcessError:
        return False
    return True


class _Passing:
    """The janitor's passing on of stopping signals to the worker. A worker that has not ended
    some seconds after one is overdue: the janitor then ends it, and the tool, itself."""

    GRACE = 10.0

    def __init__(self, worker, passed_on):
        self.worker, self.passed_on, self.last, self.when = worker, passed_on, None, 0.0

    def take(self, sent):
        """Passes on the signal that sigtimedwait() took, if any, unless the tool ignores it or
        the kernel sent it to the whole group (the worker has it then too, and is given the
        same grace)."""
        if sent is None or sent.si_signo not in self.passed_on:
            return
        if self.last is None:
            self.last, self.when = sent.si_signo, time.monotonic()
        if sent.si_code != SI_KERNEL:
            try:
                os.kill(self.worker, sent.si_signo)
            except OSError:
                pass

    def overdue(self):
        """Kills a worker that has not ended within the grace after a stopping signal, and
        returns the wait status that the tool ends with, as if the worker had stopped; or None."""
        if self.last is None or time.monotonic() - self.when < self.GRACE:
            return None
        try:
            os.kill(self.worker, signal.SIGKILL)
            os.waitpid(self.worker, 0)
        except OSError:
            pass
        say_failure("stopped by %s" % signal.Signals(self.last).name)
        return (128 + self.last) << 8


def _ended(worker):
    """Returns the worker's wait status if it has ended, or None."""
    try:
        pid, status = os.waitpid(worker, os.WNOHANG)
    except ChildProcessError:
        return 1 << 8
    return status if pid else None


def _exit_as(status):
    """Ends the janitor as the worker ended, whose wait status is given."""
    if os.WIFEXITED(status):
        os._exit(os.WEXITSTATUS(status))  # pylint: disable=protected-access
    signum = os.WTERMSIG(status)
    if signum == signal.SIGPIPE:
        # A reader that went away: ended as any filter is, by the same signal.
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
    try:
        name = signal.Signals(signum).name
    except ValueError:
        name = "signal %d" % signum
    say_failure("killed by %s" % name)
    os._exit(128 + signum)  # pylint: disable=protected-access
