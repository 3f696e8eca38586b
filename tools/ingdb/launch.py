# SPDX-License-Identifier: MIT
"""The program's launcher: the first image of the process that gdb starts, in the program's place.
gdb cannot give a program an environment without parsing it as a command, and adds LINES and
COLUMNS of its own; so start.py has gdb run this, under the python3 that runs the tool, and this
replaces itself with the program (execve), with exactly the environment that the tool was given.

Usage, from start.py: python3 -I -S launch.py SANITIZED START DESCRIPTOR...
SANITIZED is 1 for a program built with AddressSanitizer, whose ASAN_OPTIONS get detect_leaks=0:
LeakSanitizer cannot run under a debugger. START is a descriptor open on what
toolcore.gdb_spawn() wrote: the program's path, then each variable of the environment, each ended
by a NUL byte. START and the other descriptors named (the interpreter's and this script's) are
closed before the program runs. Where the program cannot be run, one line on standard error, and
status 127."""

import os
import sys


def _read_whole(fd):
    """The file's whole contents, read from its start whatever the descriptor's offset."""
    chunks, offset = [], 0
    while True:
        chunk = os.pread(fd, 1 << 16, offset)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)
        offset += len(chunk)


def _environment(entries, sanitized):
    """The environment from its entries, as bytes; a sanitized program keeps no leak check."""
    environment = {}
    for entry in entries:
        name, _, value = entry.partition(b"=")
        environment[name] = value
    if sanitized:
        environment[b"ASAN_OPTIONS"] = b":".join(
            filter(None, [environment.get(b"ASAN_OPTIONS"), b"detect_leaks=0"]))
    return environment


def main():
    sanitized, start = sys.argv[1] == "1", int(sys.argv[2])
    fields = _read_whole(start).split(b"\0")
    program, entries = fields[0], fields[1:-1]
    # Nothing of the launch is left open in the program.
    for descriptor in sys.argv[2:]:
        try:
            os.close(int(descriptor))
        except OSError:
            pass
    try:
        os.execve(program, [program], _environment(entries, sanitized))
    except OSError as error:
        os.write(2, b"cannot run %s: %s\n" % (program, (error.strerror or "").encode()))
    os._exit(127)  # pylint: disable=protected-access


main()
