# SPDX-License-Identifier: MIT
"""gdb as the tools run it: gdb_command(), a clean room that reads none of the user's gdb or
Python settings and starts the program without a shell, and gdb_spawn(), which runs it with the
program's standard output and error, and its environment, as the tool was given them."""

import os
import signal
import subprocess
import sys
import tempfile

from ingdb import FDS_VARIABLE as PROGRAM_FDS_VARIABLE
from ingdb import PID_FD_VARIABLE as PROGRAM_PID_FD_VARIABLE
from ingdb import START_VARIABLE as PROGRAM_START_VARIABLE
from ingdb import DEFAULT_FUNCTION

from .commandline import TOOLS_DIR
from .failure import fail
from .processes import spawn

__all__ = ["DEFAULT_FUNCTION", "gdb_command", "gdb_spawn", "gdb_said", "given_environment",
           "tracing_allowed"]


LAUNCHER = os.path.join(TOOLS_DIR, "ingdb", "launch.py")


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


def gdb_command(gdb, script, program):
    """Returns the command that runs the gdb script on the program in a clean room: without the
    user's gdb settings (-nx) or Python settings (PYTHONPATH, PYTHONHOME and the like), and with
    the program started without a shell, so that no character of its path is ever interpreted.
    The script starts the program with gdbstart.start(); run it with gdb_spawn()."""
    return [gdb, "-nx", "-batch", "-q",
            "-eiex", "set python ignore-environment on",
            "-eiex", "set startup-with-shell off",
            # No separate debug files (a distribution's libc6-dbg and the like): the recording
            # reads the program's own debug information only, and is the same without them,
            # and gdb's reading of libc's took a third of a short run's time.
            "-iex", "set debug-file-directory",
            # gdb's worker threads share out the indexing of the program's debug information;
            # on its own thread it is the same work, without theirs: a run of the demonstration
            # takes 7% less processor time, in as long.
            "-iex", "maint set worker-threads 0",
            "-eiex", "set python dont-write-bytecode on",
            # Paths are bytes: gdb hands them to Python one character for each byte, whatever
            # the locale, and a script takes the bytes back with .encode("latin-1").
            "-eiex", "set host-charset ISO-8859-1",
            "-x", script, "--args", program]


def gdb_said(script, program, timeout):
    """Runs the gdb script on the program as gdb_command() does, without the program's own
    descriptors (the tests' scripts that look at a run print what they find), and returns what
    gdb and the script said, as text; raises subprocess.TimeoutExpired past the timeout."""
    gdb = os.environ.get("GDB") or "gdb"
    return subprocess.run(gdb_command(gdb, script, program), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
                          check=False).stdout.decode("utf-8", "replace")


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
