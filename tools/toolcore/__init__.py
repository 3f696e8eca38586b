# SPDX-License-Identifier: MIT
"""The shared core of the tools in tools/: the steps that each of them needs and that are easy to
get wrong. It provides

- run(): runs a tool from its main function, so that every failure, its own included, ends in one
  line on standard error, "TOOL: reason", and a non-zero status (a closed standard output too),
  and a TERM, INT or HUP ends the tool, and the program it runs, at once; on Linux, a janitor
  ends what is left and removes the scratch folders however the tool ends, even by SIGKILL;
- Output: a file the tool writes, checked before the long work and written beside its target,
  then renamed into place, with the mode that the umask gives; a device, a FIFO or a folder is
  never replaced;
- Child and spawn(): a program run with a time limit, which says what became of it: it timed out,
  it was killed by a named signal, it exited with a status, or it could not be started;
- scratch(): a scratch folder, removed on any exit;
- gdb_command(): gdb as a clean room, started without the user's gdb or Python settings, and
  starting the program without a shell;
- the checks of a tool's arguments: executable(), whole_number(), which().

Output is UTF-8 whatever the locale says, and the tools read every file as UTF-8 or as bytes.
"""

import argparse
import contextlib
import fcntl
import io
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

TOOL = os.path.basename(sys.argv[0]) or "tool"
TOOLS_DIR = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
ROOT = os.path.dirname(TOOLS_DIR)


class Failure(Exception):
    """The reason a tool cannot do its job; run() reports it in one line."""


def fail(reason):
    """Ends the tool: raises Failure with the reason."""
    raise Failure(reason)


class _Stopped(BaseException):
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


def _on_signal(signum, _frame):
    if _deferring:
        _deferred.append(signum)
        return
    raise _Stopped(signum)


def _act_on_deferred():
    """Raises _Stopped for the first stopping signal that came while a child was being started."""
    if _deferred:
        raise _Stopped(_deferred[0])


def one_line(text):
    """Returns the text with every run of white space made one blank, and every other control
    character escaped, so that a reason that quotes a file cannot drive the terminal."""
    return "".join(char if char.isprintable() or char == " " else "\\x%02x" % ord(char)
                   if ord(char) < 0x100 else "\\u%04x" % ord(char)
                   for char in " ".join(str(text).split()))


def printed(text, also=""):
    """The text as it can be printed among the tool's own words: as it is where every character
    is printable and none of those in `also` is there; otherwise quoted, with its escapes."""
    text = str(text)
    if text.isprintable() and not any(char in text for char in also + '"'):
        return text
    return json.dumps(text).replace("\x7f", "\\u007f")


def say_failure(reason):
    sys.stderr.write("%s: %s\n" % (TOOL, one_line(reason)))
    sys.stderr.flush()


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
    global _deferring  # pylint: disable=global-statement
    if sys.stderr is None or not _writable(2):
        # Closed: there is nowhere to say anything.
        os._exit(1)  # pylint: disable=protected-access
    sys.stderr.reconfigure(encoding="utf-8", errors="backslashreplace")
    if sys.stdout is None or not _writable(1):
        say_failure("standard output is closed")
        sys.stderr.flush()
        os._exit(1)  # pylint: disable=protected-access
    sys.stdout.flush()
    sys.stdout = _standard_output()
    for signum in STOPPING:
        # A signal ignored as the tool starts (nohup's HUP, a background job's INT) stays ignored.
        if signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, _on_signal)
    # A reader that has gone away ends the tool, as it would end any filter.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    _adopt_orphans()
    try:
        _leave_a_janitor()
        scratch_folder()
        try:
            status = main(sys.argv[1:]) or 0
        except SystemExit as done:
            # argparse's --help ends so; its text is still to be flushed, and may not go.
            if done.code is not None and not isinstance(done.code, int):
                fail(done.code)
            status = done.code or 0
        sys.stdout.flush()
    except Failure as failure:
        say_failure(failure)
        status = 1
    except _Stopped as stopped:
        # The tool is ending: another stopping signal is only noted from here on.
        _deferring = True
        say_failure("stopped by %s" % signal.Signals(stopped.status - 128).name)
        status = stopped.status
    except OSError as error:
        say_failure(describe_os_error(error))
        status = 1
    except Exception as error:  # pylint: disable=broad-except
        say_failure("failed inside the tool: %s: %s" % (type(error).__name__, error))
        status = 1
    finally:
        # The tool is ending: a signal from here on is only noted, and a scratch folder that a
        # signal left (as it was being made or removed) goes too.
        _deferring = True
        for path in list(_scratch_folders):
            _remove_scratch(path)
        _end_adopted()
    sys.exit(status)


def describe_os_error(error):
    what = error.filename if error.filename is not None else ""
    return "%s%s" % ("%s: " % what if what else "", error.strerror or error)


# --- Arguments ---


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


# --- Files ---


def scratch_folder():
    """Returns the folder that TMPDIR names, or None for the system's. A TMPDIR that is set but
    is not a writable folder is a failure, not a reason to write elsewhere; run() checks it before
    the tool starts its work."""
    folder = os.environ.get("TMPDIR") or None
    if folder is not None and not (os.path.isdir(folder) and os.access(folder, os.W_OK | os.X_OK)):
        fail("cannot make a scratch folder: TMPDIR (%s) is not a writable folder" % folder)
    return folder


def scratch():
    """Returns a new scratch folder, for a with statement that gives its path and removes the
    folder on any exit. A stopping signal that comes while the folder is being made waits until
    its path is known, and run() removes whatever folder is still there as the tool ends, so that
    a signal at any moment leaves no folder behind."""
    global _deferring  # pylint: disable=global-statement
    folder = scratch_folder()
    deferring, _deferring = _deferring, True
    try:
        path = tempfile.mkdtemp(prefix=TOOL + ".", dir=folder)
        _scratch_folders.append(path)
        tell_janitor(path)
    except OSError as error:
        fail("cannot make a scratch folder: %s" % describe_os_error(error))
    finally:
        _deferring = deferring
    if not deferring:
        _act_on_deferred()
    return _Scratch(path)


class _Scratch:
    """A scratch folder made by scratch(), removed as its with statement ends."""

    def __init__(self, path):
        self.name = path

    def __enter__(self):
        return self.name

    def __exit__(self, *_):
        _remove_scratch(self.name)


_scratch_folders = []


def _remove_scratch(path):
    shutil.rmtree(path, ignore_errors=True)
    tell_janitor(path, removed=True)
    if path in _scratch_folders:
        _scratch_folders.remove(path)


def _kind(mode):
    for test, name in ((stat.S_ISDIR, "a folder"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return name
    return "not a regular file"


def _leads_to_a_descriptor(path):
    """Says whether the path is a link that leads, through any number of links, into /dev or
    /proc, as /dev/stdout and /dev/fd/N do: replacing such a link would break the system."""
    for _ in range(40):
        if not os.path.islink(path):
            return False
        path = os.path.join(os.path.dirname(path), os.readlink(path))
        if os.path.normpath(path).startswith(("/proc/", "/dev/")):
            return True
    return True


class Output:
    """A file that the tool writes. Made, it checks what can be checked before the long work: the
    folder can be written, and the target is absent, a regular file, or a link (which is replaced,
    never written through) to a regular file or to nothing, outside /dev and /proc; it is none of
    the files in not_same_as, a dict from a path to what that file is. write() writes the whole
    contents beside the target and renames them into place, so that a failed run leaves the target
    as it was."""

    def __init__(self, path, not_same_as=()):
        self.path = path
        self.folder = os.path.dirname(path) or "."
        if _leads_to_a_descriptor(path):
            fail("cannot write %s: it is a link to a device or to a process's descriptor, not a "
                 "regular file" % path)
        try:
            target = os.stat(path)
        except FileNotFoundError:
            target = None
        except OSError as error:
            fail("cannot write %s: %s" % (path, error.strerror))
        if target is not None and not stat.S_ISREG(target.st_mode):
            fail("cannot write %s: it is %s, not a regular file" % (path, _kind(target.st_mode)))
        for other, what in dict(not_same_as).items():
            if target is not None and os.path.exists(other) and os.path.samefile(path, other):
                fail("%s is the %s itself; name another file" % (path, what))
        if not (os.path.isdir(self.folder) and os.access(self.folder, os.W_OK | os.X_OK)):
            fail("cannot write %s: %s is not a writable folder" % (path, self.folder))

    def write(self, data):
        """Writes the bytes (or UTF-8 text) to the target, replacing it whole; fails naming the
        target where it cannot, and leaves the target as it was."""
        write_all([(self, data)])

    def _staged(self, data):
        """Writes the contents beside the target; returns the scratch file's path."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        try:
            descriptor, scratch_path = tempfile.mkstemp(
                prefix="." + os.path.basename(self.path) + ".", dir=self.folder)
        except OSError as error:
            fail("cannot write %s: %s" % (self.path, error.strerror or error))
        try:
            with os.fdopen(descriptor, "wb") as out:
                out.write(data)
                umask = os.umask(0)
                os.umask(umask)
                os.fchmod(out.fileno(), 0o666 & ~umask)
        except BaseException as error:
            _unlink(scratch_path)
            if isinstance(error, OSError):
                fail("cannot write %s: %s" % (self.path, error.strerror or error))
            raise
        return scratch_path


def _unlink(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def no_room(folder, least=64 << 10):
    """Says whether the file system that holds the folder has less than `least` bytes left for
    the tool: a write there may have failed for want of space."""
    try:
        found = os.statvfs(folder)
    except OSError:
        return False
    return found.f_bavail * found.f_frsize < least


def write_all(outputs, before=None):
    """Writes each (Output, contents) pair: every file beside its target first, and only when all
    are written, and before() has run, if given, each renamed into place; so a full disk, a
    signal or a failure of before() leaves every target as it was."""
    staged = []
    try:
        for output, data in outputs:
            staged.append((output, output._staged(data)))  # pylint: disable=protected-access
        if before is not None:
            before()
        for output, _ in staged:
            # Checked again just before the renames: something may have taken its place.
            Output(output.path)
        for output, scratch_path in staged:
            os.replace(scratch_path, output.path)
    finally:
        for _, scratch_path in staged:
            if os.path.lexists(scratch_path):
                _unlink(scratch_path)


# --- Programs ---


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
    global _deferring  # pylint: disable=global-statement
    deferring, _deferring = _deferring, True
    try:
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
    finally:
        _deferring = deferring
        if not deferring:
            _act_on_deferred()


def _wait_for(process, timeout):
    """Waits at most timeout seconds for the process and returns its status; raises
    subprocess.TimeoutExpired past it. A stopping signal meanwhile is only noted, and raised here,
    between two looks: raised inside Popen.wait(), it could leave that wait's lock held, and the
    wait that ends the process would then never return."""
    global _deferring  # pylint: disable=global-statement
    deadline = time.monotonic() + timeout
    deferring, _deferring = _deferring, True
    try:
        while True:
            _act_on_deferred()
            if _exited(process, 0.1):
                return process.wait()
            if time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(process.args, timeout)
    finally:
        _deferring = deferring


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


def _adopt_orphans():
    """On Linux, makes the tool the parent of whatever its children leave behind, such as a
    process that moved into a session of its own, once that one's parent dies
    (PR_SET_CHILD_SUBREAPER), so that _end_adopted() can end it."""
    if sys.platform.startswith("linux"):
        import ctypes  # pylint: disable=import-outside-toplevel
        pr_set_child_subreaper = 36
        ctypes.CDLL(None, use_errno=True).prctl(pr_set_child_subreaper, 1, 0, 0, 0)


def _end_adopted():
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


# --- The janitor ---
# On Linux the tool's first process, the one its caller knows, stays behind as a janitor, and a
# process forked from it, the worker, does the tool's work. The janitor passes each stopping
# signal on to the worker, but for one that the kernel sent to the whole process group (a
# terminal's Ctrl-C), which the worker has had too. It waits for the end of file on a socket
# that only the worker holds, on which the worker names each folder that it makes and removes.
# However the worker ends, even
# by SIGKILL, the janitor then kills whatever is left below it, since it is the child subreaper
# of all the worker started, removes each folder that the worker named and did not remove, and
# exits with the worker's status. If the janitor is killed, the worker gets SIGTERM (its
# parent-death signal) and ends as it would on any TERM.

_janitor = None


def _leave_a_janitor():
    """Forks the worker, and returns in it; in the first process, runs the janitor to its end."""
    global _janitor  # pylint: disable=global-statement
    if not sys.platform.startswith("linux"):
        return
    import ctypes  # pylint: disable=import-outside-toplevel
    held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING)
    try:
        kept, told = socket.socketpair()
        sys.stdout.flush()
        sys.stderr.flush()
        first = os.getpid()
        worker = os.fork()
    except OSError:
        # No janitor: the tool works on all the same, as it would where there is none.
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        return
    if worker == 0:
        kept.close()
        pr_set_pdeathsig = 1
        ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, int(signal.SIGTERM), 0, 0, 0)
        if os.getppid() != first:
            # The janitor is already gone, before the death signal was asked for.
            os.kill(os.getpid(), signal.SIGTERM)
        _janitor = told
        # A child subreaper's children are not subreapers.
        _adopt_orphans()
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


# si_code of a signal that the kernel sent, as the terminal's Ctrl-C: it went to the whole
# foreground process group, the worker included, so the janitor does not pass it on again.
SI_KERNEL = 0x80


def _tidy_after(worker, kept):
    """The janitor: passes the stopping signals on to the worker, notes the folders that it names,
    and once it has ended, ends what it left, removes those folders and exits as it did. The
    stopping signals stay blocked, and are taken by sigtimedwait(), which says who sent each."""
    passing = _Passing(worker, {signum for signum in STOPPING
                                if signal.getsignal(signum) == _on_signal})
    folders, pending, status = set(), b"", None
    kept.settimeout(0.05)
    while status is None:
        if kept.fileno() < 0:
            # The end of file came: the worker is gone, or has run another program in its place
            # (as a tool does to run under another python3), which still gets the signals.
            status = _ended(worker)
            if status is None:
                passing.take(signal.sigtimedwait(STOPPING, 0.01))
                status = passing.overdue()
            continue
        passing.take(signal.sigtimedwait(STOPPING, 0))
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
        _end_adopted()
    for path in folders:
        shutil.rmtree(path, ignore_errors=True)
    _exit_as(status)


def _has_children():
    """Says whether the process has a child, running or not yet collected, without looking
    through /proc: a worker that ended as it should left none."""
    try:
        # Collects one that has ended, if any: the others are _end_adopted()'s.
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


@contextlib.contextmanager
def signals_held():
    """Holds back a stopping signal while the block starts a child apart(), and acts on it once
    the block is done, when the child can be ended."""
    global _deferring  # pylint: disable=global-statement
    deferring, _deferring = _deferring, True
    try:
        yield
    finally:
        _deferring = deferring
        if not deferring:
            _act_on_deferred()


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
    global _deferring  # pylint: disable=global-statement
    in_the_child = _dying_with(os.getpid())
    _deferring = True
    try:
        process = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=stderr, env=env,
                                   pass_fds=pass_fds, cwd=cwd, start_new_session=True,
                                   preexec_fn=in_the_child)
    except OSError as error:
        _deferring = False
        _act_on_deferred()
        return Child(what, not_started=error.strerror or str(error))
    except BaseException:
        _deferring = False
        raise
    finally:
        if after_start is not None:
            after_start()
    try:
        _deferring = False
        _act_on_deferred()
        status = _wait_for(process, timeout)
    except subprocess.TimeoutExpired:
        _end(process, 5, on_end)
        return Child(what, timed_out=timeout)
    except BaseException:
        _end(process, 2, on_end)
        raise
    return Child(what, status=status)


def _punch_hole(fd, offset, length):
    """Frees the file's blocks from offset on, for length bytes, keeping its size (fallocate's
    PUNCH_HOLE); says whether the file system could."""
    import ctypes  # pylint: disable=import-outside-toplevel
    libc = ctypes.CDLL(None, use_errno=True)
    libc.fallocate.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_long, ctypes.c_long]
    keep_size, punch_hole = 0x01, 0x02
    return libc.fallocate(fd, keep_size | punch_hole, offset, length) == 0


@contextlib.contextmanager
def capped(files, most, every=0.05):
    """While the block runs (a program writing to the files, open for writing), frees what each
    holds past its first `most` bytes, several times a second, so that an endless writer does not
    fill the disk: each file keeps its size, which counts every byte written, and reads as zeros
    past what was kept. Where the file system cannot free a file's blocks, that file is left as
    it is."""
    done = threading.Event()
    freed = {file.fileno(): most for file in files}

    def trim():
        for fd, start in list(freed.items()):
            size = os.fstat(fd).st_size
            if size > start:
                if _punch_hole(fd, start, size - start):
                    freed[fd] = size
                else:
                    del freed[fd]

    def keep_trimming():
        while not done.wait(every):
            trim()
    if sys.platform.startswith("linux"):
        trimmer = threading.Thread(target=keep_trimming, name="capped", daemon=True)
        trimmer.start()
    try:
        yield
    finally:
        done.set()
        if sys.platform.startswith("linux"):
            trimmer.join()
            trim()


def first_line(path, limit=200):
    """Returns the first line of the file that is not blank, cut to the limit, or ""."""
    try:
        with open(path, "rb") as text:
            for line in text:
                line = line.decode("utf-8", "backslashreplace").strip()
                if line:
                    return line[:limit]
    except OSError:
        pass
    return ""


def tracing_allowed():
    """Says whether the system lets a child of this process be traced, as a debugger traces the
    program it starts: a forked child asks to be traced (PTRACE_TRACEME) and says whether it was
    refused."""
    import ctypes  # pylint: disable=import-outside-toplevel
    libc = ctypes.CDLL(None, use_errno=True)
    pid = os.fork()
    if pid == 0:
        os._exit(0 if libc.ptrace(0, 0, None, None) == 0 else 1)  # pylint: disable=protected-access
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) == 0


def last_line(path, limit=200):
    """Returns the last line of the file that is not blank, cut to the limit, or ""."""
    try:
        with open(path, "rb") as text:
            lines = [line.strip() for line in text if line.strip()]
    except OSError:
        return ""
    return lines[-1].decode("utf-8", "backslashreplace")[:limit] if lines else ""


def gdb_command(gdb, script, program):
    """Returns the command that runs the gdb script on the program in a clean room: without the
    user's gdb settings (-nx) or Python settings (PYTHONPATH, PYTHONHOME and the like), and with
    the program started without a shell, so that no character of its path is ever interpreted.
    The script starts the program with gdbstart.start(); run it with gdb_spawn()."""
    return [gdb, "-nx", "-batch", "-q",
            "-eiex", "set python ignore-environment on",
            "-eiex", "set startup-with-shell off",
            "-eiex", "set python dont-write-bytecode on",
            # Paths are bytes: gdb hands them to Python one character for each byte, whatever
            # the locale, and a script takes the bytes back with .encode("latin-1").
            "-eiex", "set host-charset ISO-8859-1",
            "-x", script, "--args", program]


# pylint: disable=wrong-import-position
from ingdb import FDS_VARIABLE as PROGRAM_FDS_VARIABLE  # noqa: E402
from ingdb import PID_FD_VARIABLE as PROGRAM_PID_FD_VARIABLE  # noqa: E402
from ingdb import START_VARIABLE as PROGRAM_START_VARIABLE  # noqa: E402

LAUNCHER = os.path.join(TOOLS_DIR, "ingdb", "launch.py")


def given_environment():
    """The environment that the tool was given, as bytes, each variable ended by a NUL byte: as
    the system handed it to the tool's process, before Python set anything in it (such as
    LC_CTYPE, which it sets under the C locale)."""
    try:
        with open("/proc/self/environ", "rb") as environment:
            return environment.read()
    except OSError:
        return b"".join(b"%s=%s\0" % item for item in os.environb.items())


def gdb_spawn(argv, what, timeout, log, program_output, program_errors, env=None):
    """Runs gdb_command()'s argv with gdb's own messages to the open file log, and the program's
    standard output and error to the open files given, named to gdbstart by PROGRAM_FDS_VARIABLE.
    gdb runs with the environment env (the tool's by default); the program, whatever env holds,
    with exactly the environment that the tool was given. Returns a Child."""
    env = {name: value for name, value in (os.environ if env is None else env).items()
           if not name.startswith("TOOLCORE_PROGRAM_")}
    # gdb's Python would run the user's site customisation (usercustomize.py, .pth files under
    # ~/.local), which the tools' own python3 -I leaves out: gdb gets a HOME that does not exist.
    # The program gets the user's HOME all the same.
    env["HOME"] = "/nonexistent"
    program = argv[argv.index("--args") + 1]
    if not sys.executable:
        fail("cannot tell which python3 runs this tool, to start the program with")
    with open(sys.executable, "rb") as interpreter, open(LAUNCHER, "rb") as launcher, \
            tempfile.TemporaryFile() as program_start:
        program_start.write(os.fsencode(program) + b"\0" + given_environment())
        program_start.flush()
        started = (interpreter.fileno(), launcher.fileno(), program_start.fileno())
        env[PROGRAM_START_VARIABLE] = "%d,%d,%d" % started
        return _gdb_spawn(argv, what, timeout, log, (program_output, program_errors), env,
                          started)


def _gdb_spawn(argv, what, timeout, log, streams, env, started):
    """gdb_spawn() once the launcher's descriptors are open."""
    fds = tuple(stream.fileno() for stream in streams)
    env[PROGRAM_FDS_VARIABLE] = "%d,%d" % fds
    # gdb puts the program in a process group of its own: start.py says which, so that ending
    # gdb ends that group too, with whatever the program started in it.
    told, tell = os.pipe()
    env[PROGRAM_PID_FD_VARIABLE] = str(tell)
    os.set_blocking(told, False)

    def end_program():
        try:
            pid = int(os.read(told, 32) or b"0")
            group = os.getpgid(pid) if pid > 0 else 0
        except (OSError, ValueError):
            return
        if group > 0 and group != os.getpgrp():
            try:
                os.killpg(group, signal.SIGKILL)
            except OSError:
                pass
    try:
        return spawn(argv, what, timeout, stdout=log, stderr=log, env=env,
                     pass_fds=fds + started + (tell,), on_end=end_program,
                     after_start=lambda: os.close(tell))
    finally:
        os.close(told)
