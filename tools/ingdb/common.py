# SPDX-License-Identifier: MIT
"""What every part of the recorder shares: its two exceptions (a reason the recording cannot be
made, a limit reached), its bounds on what is read, its words for a program it cannot follow
truly, and gdb's commands run quietly."""


import gdb  # pylint: disable=import-error

__all__ = ["MAX_TEXT", "MAX_SOURCE", "SECOND_THREAD", "TraceError", "Limit", "OPTIMISED",
           "as_text", "run", "said", "local", "stack_pointer"]


# The longest string whose characters are recorded whole; a longer one is marked as cut.
MAX_TEXT = 4096


# The largest source file read.
MAX_SOURCE = 1 << 20


# Why a program of more than one thread is refused.
SECOND_THREAD = ("the program started a second thread; the recorder follows a program of one "
                 "thread only")


class TraceError(Exception):
    """A reason the recording cannot be made."""


class Limit(Exception):
    """A limit of the recording reached: the option that sets it."""


OPTIMISED = ("the program is optimised, so gdb cannot show every copy of str (it cannot read %s); "
             "trace an unoptimised build, such as the trace preset's: cmake --preset trace && "
             "cmake --build --preset trace")


def as_text(data):
    """Bytes as a JSON string: each byte is the character of that code point, 0 to 255."""
    return bytes(data).decode("latin-1")


def run(command):
    """Runs the gdb command, keeping what it says out of the program's output. What it says may
    name a path that is not UTF-8, which gdb cannot hand to Python as text; it is not needed."""
    try:
        gdb.execute(command, to_string=True)
    except UnicodeDecodeError:
        pass


def said(command):
    """What the gdb command says, or "" where it cannot be had as text."""
    try:
        return gdb.execute(command, to_string=True)
    except UnicodeDecodeError:
        return ""


def local(path):
    """A path as gdb gives it (one character for each byte, gdb's host charset being
    ISO-8859-1), as the bytes that name the file."""
    return path.encode("latin-1")


def stack_pointer(frame):
    return int(frame.read_register("sp"))
