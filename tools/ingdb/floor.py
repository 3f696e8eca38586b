# SPDX-License-Identifier: MIT
# The floor of the recorder's cost, run inside gdb by tools/maintainers/time-recording: the same
# stepping as the recorder's (each line of the program's own sources from main's first line to its
# end, every frame outside them left at once), reading only the newest frame's stack pointer at
# each stop and recording nothing. It prints the number of stops, as "stops N".

import os
import sys

import gdb  # pylint: disable=import-error

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
import ingdb  # noqa: E402 pylint: disable=wrong-import-position
from ingdb import start as gdbstart  # noqa: E402 pylint: disable=wrong-import-position


def main():
    gdbstart.floor_settings()
    symbols = [gdb.lookup_global_symbol(name) for name in ("main", ingdb.DEFAULT_FUNCTION)]
    root = os.path.commonpath([os.path.dirname(symbol.symtab.fullname()) for symbol in symbols])
    own_cache = {}

    def own(frame):
        symtab = frame.find_sal().symtab if frame is not None else None
        if symtab is None:
            return False
        if symtab.filename not in own_cache:
            own_cache[symtab.filename] = symtab.objfile.filename == program and \
                symtab.fullname().startswith(root + "/")
        return own_cache[symtab.filename]

    exited = []
    gdb.events.exited.connect(exited.append)
    gdbstart.start()
    # Read as the program started: its symbols, under the name its exec gave.
    program = gdb.current_progspace().filename
    gdb.execute("tbreak main", to_string=True)
    gdb.execute("continue", to_string=True)
    stops = 0
    while not exited:
        int(gdb.newest_frame().read_register("sp"))
        stops += 1
        gdb.execute("step", to_string=True)
        while not exited and not own(gdb.newest_frame()):
            gdb.execute("finish", to_string=True)
            if not exited and own(gdb.newest_frame()):
                gdb.execute("step", to_string=True)
    print("stops %d" % stops)


main()
