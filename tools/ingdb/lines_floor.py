# SPDX-License-Identifier: MIT
# The second floor of the recorder's cost, run inside gdb by tools/maintainers/time-recording: the
# recorder's own way of stopping (breakpoints.Lines: a breakpoint at each line of the program's own
# sources and where each of their calls returns, the program run on between them, every frame
# outside them left at once, a stop taken inside the breakpoint's condition where the recorder
# takes it there), reading only the newest frames' stack pointers at each stop and recording
# nothing. It prints the number of stops, as "stops N".

import os
import sys

import gdb  # pylint: disable=import-error

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
import ingdb  # noqa: E402 pylint: disable=wrong-import-position
from ingdb import start as gdbstart  # noqa: E402 pylint: disable=wrong-import-position
from ingdb.breakpoints import (  # noqa: E402 pylint: disable=wrong-import-position
    Lines, ReturnPoint, line_table)
from ingdb.common import stack_pointer  # noqa: E402 pylint: disable=wrong-import-position
from ingdb.frames import Program  # noqa: E402 pylint: disable=wrong-import-position


class Follower:
    """What the stopping needs of the recorder: the program, whether it has ended, and the tops
    of the program's own frames alive, the newest last, with a breakpoint where each returns."""

    def __init__(self, program):
        self.program = program
        self.threads = self.exited = False
        self.last_signal = self.exec_path = None
        self.lines = None
        self.tops = []
        self.return_points = {}
        self.stops = 0

    def follow(self):
        self.stops += 1
        newest = gdb.newest_frame()
        older = newest.older()
        top = stack_pointer(older) if older is not None else stack_pointer(newest)
        while self.tops and self.tops[-1] < top:
            self.tops.pop()
        if self.tops and self.tops[-1] == top:
            return
        self.tops.append(top)
        if older is not None and older.pc() not in self.return_points:
            self.return_points[older.pc()] = ReturnPoint(older.pc(), self)

    def returning(self):
        """At a return address: the top of the frame followed that has just returned, if any."""
        sp = stack_pointer(gdb.newest_frame())
        for top in reversed(self.tops):
            if top == sp:
                return top
            if top > sp:
                return None
        return None


def main():
    gdbstart.floor_settings()
    symbols = [gdb.lookup_global_symbol(name) for name in ("main", ingdb.DEFAULT_FUNCTION)]
    follower = Follower(Program(ingdb.DEFAULT_FUNCTION))
    follower.program.find_root(symbols)
    starts, main_address = line_table(), int(symbols[0].value().address)
    gdb.events.exited.connect(lambda _: setattr(follower, "exited", True))
    gdbstart.start()
    # Read as the program started: its symbols, under the name its exec gave.
    follower.program.path = gdb.current_progspace().filename
    gdb.execute("tbreak main", to_string=True)
    gdb.execute("continue", to_string=True)
    follower.lines = Lines(follower, follower.follow)
    follower.lines.insert(starts, int(gdb.lookup_global_symbol("main").value().address) -
                          main_address)
    while not follower.exited:
        follower.follow()
        follower.lines.advance()
        while not follower.exited and not follower.program.own(gdb.newest_frame()):
            gdb.execute("finish", to_string=True)
            if not follower.exited and follower.program.own(gdb.newest_frame()):
                gdb.execute("step", to_string=True)
    print("stops %d" % follower.stops)


main()
