# SPDX-License-Identifier: MIT
"""A tool's command line and its run: run(), which runs a tool's main function so that every
failure ends in one line and a non-zero status, and a stopping signal ends it at once; the checks
of its arguments (Parser, executable(), whole_number(), operands(), which()); and its standard
output, whose failure is one line too."""

import argparse
import fcntl
import io
import os
import shutil
import signal
import sys

from . import files, janitor, processes, signals
from .failure import Failure, describe_os_error, fail, say_failure

__all__ = ["TOOLS_DIR", "ROOT", "run", "executable", "whole_number", "operands", "Parser",
           "which"]

TOOLS_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
ROOT = os.path.dirname(TOOLS_DIR)


def _writable(fd):
    """Says whether the descriptor is open for writing. A launcher that ran with it closed may
    have left a file of its own there, open only for reading."""
    try:
        mode = fcntl.fcntl(fd, fcntl.F_GETFL) & os.O_ACCMODE
    except OSError:
        return False
    return mode in (os.O_WRONLY, os.O_RDWR)


class _StandardOutput(io.RawIOBase):
    """Descriptor 1, whose first failed write ends the tool in one line naming standard output.
    The descriptor is then pointed at /dev/null: what is still buffered goes nowhere at exit, so
    that Python says nothing more of it."""

    def writable(self):
        return True

    def fileno(self):
        return 1

    def write(self, data):
        try:
            return os.write(1, data)
        except OSError as error:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.close(null)
            raise Failure("cannot write to standard output: %s"
                          % (error.strerror or error)) from None


def _standard_output():
    """sys.stdout over _StandardOutput: UTF-8, line by line to a terminal."""
    return io.TextIOWrapper(io.BufferedWriter(_StandardOutput()), encoding="utf-8",
                            errors="backslashreplace", line_buffering=os.isatty(1))


def run(main):
    """Runs main(arguments) as the tool's whole work and exits with its status (0 for None)."""
    if sys.stderr is None or not _writable(2):
        # Closed: there is nowhere to say anything.
        os._exit(1)  # pylint: disable=protected-access
    # A stopping signal that came in the middle would leave the stream unable to write the tool's
    # one line: it is acted on once the stream is set up.
    with signals.held():
        sys.stderr.reconfigure(encoding="utf-8", errors="backslashreplace")
    if sys.stdout is None or not _writable(1):
        say_failure("standard output is closed")
        sys.stderr.flush()
        os._exit(1)  # pylint: disable=protected-access
    sys.stdout.flush()
    sys.stdout = _standard_output()
    # A reader that has gone away ends the tool, as it would end any filter.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    processes.adopt_orphans()
    try:
        # A stopping signal that came as the tool started, and that Python could only note.
        signals.act_on_deferred()
        janitor.leave_a_janitor()
        files.remove_left_behind(files.scratch_folder())
        status = _main_status(main)
        # One that came where it could not be raised, and was noted, still ends the tool.
        signals.act_on_deferred()
        sys.stdout.flush()
    except Failure as failure:
        say_failure(failure)
        status = 1
    except signals.Stopped as stopped:
        # The tool is ending: another stopping signal is only noted from here on.
        signals.ending()
        status = _say_stopped(stopped)
    except OSError as error:
        say_failure(describe_os_error(error))
        status = 1
    except Exception as error:  # pylint: disable=broad-except
        say_failure("failed inside the tool: %s: %s" % (type(error).__name__, error))
        status = 1
    finally:
        # The tool is ending: a signal from here on is only noted, and a scratch folder that a
        # signal left (as it was being made or removed) goes too.
        signals.ending()
        files.remove_scratch_folders()
        processes.end_adopted()
    sys.exit(status)


def _say_stopped(stopped):
    """Says why the tool stopped, and returns its status. A worker whose janitor is gone (its
    parent-death signal, TERM, is what stopped it) was killed with it, by SIGKILL, the one
    signal that ends the janitor before the worker."""
    if janitor.janitor_gone():
        say_failure("killed by SIGKILL")
        return 128 + signal.SIGKILL
    say_failure("stopped by %s" % signals.name(stopped.signum))
    return stopped.status


def _main_status(main):
    """main's status; argparse's --help ends with SystemExit, and its text is still to be
    flushed, which may fail."""
    try:
        return main(sys.argv[1:]) or 0
    except SystemExit as done:
        if done.code is not None and not isinstance(done.code, int):
            fail(done.code)
        return done.code or 0


def executable(path, what="program"):
    """Returns the path of an executable file named on the command line; a name without a slash
    is the file in the current folder, never one found on PATH."""
    if "/" not in path:
        path = "./" + path
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        fail("%s is not an executable file" % path)
    return path


def whole_number(text, option, low, high):
    """Returns the option's value as a whole number from low to high, or fails naming the range."""
    if not text.isdigit() or not text.isascii() or len(text) > 12 or not low <= int(text) <= high:
        fail("%s takes a whole number%s, %d to %d"
             % (option, " of seconds" if option == "--timeout" else "", low, high))
    return int(text)


def operands(arguments, usage, least, most):
    """Returns the tool's operands: the arguments, after a -- that lets one start with a dash,
    with no option among them, and from least to most of them; fails with the usage otherwise."""
    if arguments[:1] == ["--"]:
        arguments = arguments[1:]
    elif any(argument.startswith("-") for argument in arguments):
        fail(usage)
    if not least <= len(arguments) <= most:
        fail(usage)
    return arguments


class Parser(argparse.ArgumentParser):
    """A tool's command line, with --help; a mistake in it is one line, the usage given, and
    status 1. An option is taken only as spelled in full."""

    def __init__(self, usage, **options):
        super().__init__(allow_abbrev=False, **options)
        self.one_line_usage = usage

    def error(self, message):
        fail(self.one_line_usage)


def which(program, package):
    """Returns the path of the program found on PATH, or fails saying which package has it."""
    path = shutil.which(program)
    if path is None:
        fail("%s is not installed (Debian: apt-get install %s)" % (program, package))
    return path
