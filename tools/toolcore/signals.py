# SPDX-License-Identifier: MIT
"""The stopping signals (TERM, INT, HUP): each ends the tool by raising Stopped where it runs, so
that every clean-up on the way out runs; held() holds them back while a child or a folder is being
made or ended, and acts on them once it exists or is gone."""

import contextlib
import signal

__all__ = ["STOPPING", "Stopped", "on_signal", "install", "held", "act_on_deferred", "ending"]


class Stopped(BaseException):
    """Raised by the signal handlers, so that every clean-up on the way out runs."""

    def __init__(self, signum):
        super().__init__(signum)
        self.status = 128 + signum


# The signals that end a tool: TERM, INT, and HUP, which a closed terminal sends.
STOPPING = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


# While a child is being started or ended, a stopping signal is only noted, and acted on once the
# child exists or is gone, so that it is always ended: raised inside subprocess.Popen, or in the
# middle of ending a child, it would leave that child running.
_deferring = False
_deferred = []


def on_signal(signum, _frame):
    if _deferring:
        _deferred.append(signum)
        return
    raise Stopped(signum)


def act_on_deferred():
    """Raises Stopped for the first stopping signal that came while a child was being started."""
    if _deferred:
        raise Stopped(_deferred[0])


def install():
    """Makes each stopping signal end the tool; one ignored as the tool starts (nohup's HUP, a
    background job's INT) stays ignored."""
    for signum in STOPPING:
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, on_signal)


@contextlib.contextmanager
def held():
    """Holds back a stopping signal while the block runs, and acts on it once the block is done,
    unless an outer block holds it still."""
    global _deferring  # pylint: disable=global-statement
    deferring, _deferring = _deferring, True
    try:
        yield
    finally:
        _deferring = deferring
        if not deferring:
            act_on_deferred()


def ending():
    """The tool is ending: a stopping signal from here on is only noted."""
    global _deferring  # pylint: disable=global-statement
    _deferring = True
