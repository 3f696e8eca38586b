# SPDX-License-Identifier: MIT
"""The shared core of the tools in tools/: the steps that each of them needs and that are easy to
get wrong, one concern a module:

- commandline: run(), which runs a tool from its main function, so that every failure, its own
  included, ends in one line on standard error, "TOOL: reason", and a non-zero status (a closed
  or failing standard output too), and a TERM, INT or HUP ends the tool, and the program it runs,
  at once; and the checks of a tool's arguments: Parser, executable(), whole_number(),
  operands(), which();
- failure: fail() and the one line that says why;
- signals: how a stopping signal ends the tool, from the moment the core is imported, and is
  held back while a child is started;
- files: Output, a file the tool writes, checked before the long work and written beside its
  target, then renamed into place, with the mode that the umask gives (a device, a FIFO or a
  folder is never replaced); write_all(); scratch(), a scratch folder removed on any exit;
- processes: spawn(), a program run with a time limit, which says what became of it (a Child):
  it timed out, it was killed by a named signal, it exited with a status, or it could not be
  started;
- janitor: on Linux, the first process that ends what is left and removes the scratch folders
  however the tool ends, even by SIGKILL;
- debugger: gdb_command(), gdb as a clean room, and gdb_spawn(), which gives the program the
  tool's standard output and error and its environment as they were.
- browser (imported apart): Chromium under its driver, for the page's tools and tests.

Output is UTF-8 whatever the locale says, and the tools read every file as UTF-8 or as bytes.
Every name below is the core's whole interface: a tool reads it as toolcore.NAME. A tool imports
the core before anything else, and signals comes first here: its import installs the handlers.
"""

from .signals import Stopped  # first: the stopping signals' handlers
from .commandline import ROOT, TOOLS_DIR, Parser, executable, operands, run, which, whole_number
from .debugger import (DEFAULT_FUNCTION, gdb_command, gdb_said, gdb_spawn, given_environment,
                       tracing_allowed)
from .failure import TOOL, Failure, describe_os_error, fail, one_line, printed, say_failure
from .files import Output, capped, first_line, last_line, no_room, scratch, write_all
from .janitor import tell_janitor
from .processes import Child, apart, end, signals_held, spawn

__all__ = ["ROOT", "TOOLS_DIR", "Parser", "executable", "operands", "run", "which",
           "whole_number", "DEFAULT_FUNCTION", "gdb_command", "gdb_said", "gdb_spawn",
           "given_environment", "tracing_allowed",
           "TOOL", "Failure", "describe_os_error", "fail", "one_line", "printed", "say_failure",
           "Output", "capped", "first_line", "last_line", "no_room", "scratch", "write_all",
           "tell_janitor", "Child", "apart", "end", "signals_held", "spawn", "Stopped"]
