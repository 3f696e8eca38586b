# SPDX-License-Identifier: MIT
"""Checks that every move of a string on the stack is told as a move: each call of the string's
move constructor and of its move assignment that gdb stops at, in a run of its own, is one that
the recording notes as "moved", between the same two strings (as offsets from main's stack
pointer, which do not change from run to run, as addresses do), in the same order; and the model
tells each of them as a move, in the sentence that every view shows. Prints the moves it checked;
exits 1, saying what differs, otherwise.

Usage: python3 -IB test/trace/moves_agree.py RECORDING PROGRAM      (uses $GDB, or gdb)
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
# pylint: disable=wrong-import-position
import toolcore  # noqa: E402
from recursion_trace import recording as recordings  # noqa: E402


def from_gdb(program):
    """The moves as gdb stops at them: (into, from), each an offset from main's sp."""
    said = toolcore.gdb_said(os.path.join(HERE, "moves-gdb.py"), program, 120)
    return [(-int(match[1]), -int(match[2]))
            for match in re.finditer(r"^moved (-?\d+) (-?\d+)$", said, re.M)]


def from_recording(recording):
    """The moves as the recording notes them, with how the model tells each: (into, from), each
    an offset from main's sp; and the events noted as moves that the model told otherwise."""
    moves, mistold = [], []
    for step in recording.steps:
        noted = step.get("objects", [])
        told = recording.string_events(step)[:len(noted)]
        main_sp = step["frames"][0]["sp"] if step["frames"] else None
        for event, (kind, address, sentence) in zip(noted, told):
            if event["event"] == "moved" or kind == "moved":
                if kind != "moved" or event["event"] != "moved" or " is moved into " not in \
                        sentence or address != event["address"]:
                    mistold.append((step["index"], event["event"], kind, sentence))
                if event["event"] == "moved" and main_sp is not None:
                    moves.append((event["address"] - main_sp, event["from"] - main_sp))
    return moves, mistold


def main():
    if len(sys.argv) != 3:
        sys.exit("moves_agree: usage: moves_agree.py RECORDING PROGRAM")
    recording = recordings.Recording.load(sys.argv[1])
    noted, mistold = from_recording(recording)
    seen = from_gdb(sys.argv[2])
    for into, source in seen:
        print("moved into main's sp%+d from main's sp%+d" % (into, source))
    failed = False
    if not seen:
        print("moves_agree: gdb saw no move of a string on the stack", file=sys.stderr)
        failed = True
    if noted != seen:
        print("moves_agree: the recording notes the moves %s; gdb saw %s" % (noted, seen),
              file=sys.stderr)
        failed = True
    for index, event, kind, sentence in mistold:
        print("moves_agree: step %d: a move (noted %s) is told as %s: %s"
              % (index, event, kind, sentence), file=sys.stderr)
        failed = True
    sys.exit(1 if failed else 0)


main()
