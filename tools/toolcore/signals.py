# SPDX-License-Identifier: MIT
"""The stopping signals (TERM, INT, HUP): each ends the tool by raising Stopped where it runs, so
that every clean-up on the way out runs; held() holds them back while a child or a folder is being
made or ended, and acts on them once it exists or is gone.

The handlers are installed as this module is first imported, before it imports anything that
Python has not already loaded, and a tool imports the core first: from then on a stopping signal
is never Python's KeyboardInterrupt. Each is noted as well as raised: Python goes on after a
Stopped raised where it can only report it (inside a weak reference's callback, such as the one
that drops an import's lock, or a __del__), and the next act_on_deferred() raises it again; run()
calls that first of all, before the janitor forks, and after the tool's main function. So is a
KeyboardInterrupt that Python reported before the tool's code ran. A Stopped that reaches the top
of a tool before run() ends it in one line."""

import _signal
import os
import sys

__all__ = ["STOPPING", "Stopped", "name", "on_signal", "install", "held", "act_on_deferred",
           "ending"]


# The signals that end a tool: TERM, INT, and HUP, which a closed terminal sends.
STOPPING = (_signal.SIGTERM, _signal.SIGINT, _signal.SIGHUP)
_NAMES = {_signal.SIGTERM: "SIGTERM", _signal.SIGINT: "SIGINT", _signal.SIGHUP: "SIGHUP"}


def name(signum):
    """The stopping signal's name, such as SIGINT."""
    return _NAMES.get(signum, "signal %d" % signum)


class Stopped(BaseException):
    """Raised by the signal handlers, so that every clean-up on the way out runs."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum
        self.status = 128 + signum


# While a child is being started or ended, a stopping signal is only noted, and acted on once the
# child exists or is gone, so that it is always ended: raised inside subprocess.Popen, or in the
# middle of ending a child, it would leave that child running. Every stopping signal is noted
# here, even one that was raised.
_deferring = False
_deferred = []


def on_signal(signum, _frame):
    # Noted even when raised: Python may lose what a handler raises (in a callback, or in C code
    # that clears any error), and the next act_on_deferred() then raises it again.
    _deferred.append(signum)
    if not _deferring:
        raise Stopped(signum)


def act_on_deferred():
    """Raises Stopped for the first stopping signal that came while a child was being started,
    or that was raised where it could not end the tool."""
    if _deferred:
        raise Stopped(_deferred[0])


def _on_unraisable(unraisable):
    """sys.unraisablehook: says nothing of a Stopped that Python would only print and forget (it
    came inside a callback), which on_signal() has noted; reports any other such exception as
    Python does."""
    if isinstance(unraisable.exc_value, Stopped):
        return
    sys.__unraisablehook__(unraisable)


def _on_uncaught(kind, value, traceback):
    """sys.excepthook: a Stopped that ends the tool before run() does (as it imports what it
    needs) is its one line and status; any other exception is Python's own report."""
    if not issubclass(kind, Stopped):
        sys.__excepthook__(kind, value, traceback)
        return
    try:
        tool = os.path.basename(sys.argv[0]) or "tool"
        sys.stderr.write("%s: stopped by %s\n" % (tool, name(value.signum)))
        sys.stderr.flush()
    finally:
        os._exit(value.status)  # pylint: disable=protected-access


def install():
    """Makes each stopping signal end the tool; one ignored as the tool starts (nohup's HUP, a
    background job's INT) stays ignored."""
    sys.unraisablehook = _on_unraisable
    sys.excepthook = _on_uncaught
    # Python reports a KeyboardInterrupt raised as it checks whether the script is a zip
    # ("Failed checking if argv[0] is an import path entry"), then runs the script all the same;
    # the report leaves it in sys.last_value.
    if isinstance(getattr(sys, "last_value", None), KeyboardInterrupt):
        _deferred.append(_signal.SIGINT)
    for signum in STOPPING:
        if _signal.getsignal(signum) != _signal.SIG_IGN:
            _signal.signal(signum, on_signal)


install()


class held:  # pylint: disable=invalid-name
    """A with block that holds back a stopping signal while it runs, and acts on it once it is
    done, unless an outer block holds it still."""

    def __init__(self):
        self.outer = False

    def __enter__(self):
        global _deferring  # pylint: disable=global-statement
        self.outer, _deferring = _deferring, True

    def __exit__(self, *_):
        global _deferring  # pylint: disable=global-statement
        _deferring = self.outer
        if not self.outer:
            act_on_deferred()


def ending():
    """The tool is ending: a stopping signal from here on is only noted."""
    global _deferring  # pylint: disable=global-statement
    _deferring = True
