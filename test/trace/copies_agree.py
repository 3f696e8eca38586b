# SPDX-License-Identifier: MIT
"""Checks that the views of one recording agree on where each copy of str lives, and that gdb
agrees with them: for each call of getReverse at the deepest point, the frame that holds its copy
(its caller's) and the copy's offset from that frame's stack pointer, as the recording gives them,
as the text trace shows them (by address), as the stack picture draws them (by offset, inside the
caller's box), and as gdb reads them in a run of its own (offsets do not change from run to run,
addresses do). The recorder's own notes agree too: each copy was made, by the string's copy
constructor, at the address where gdb reads it, and each string returned was moved from the
callee's result into the value the caller receives. Prints the table it checked; exits 1, saying
what differs, otherwise.

Usage: python3 -IB test/trace/copies_agree.py RECORDING TEXT SVG PROGRAM      (uses $GDB, or gdb)
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
# pylint: disable=wrong-import-position
import toolcore  # noqa: E402
from recursion_trace import recording as recordings  # noqa: E402


def from_recording(recording):
    step = recording.deepest()
    rows = []
    for frame, variable, owner in recording.copies(step):
        rows.append((recording.frame_name(frame), recording.frame_name(owner),
                     variable["address"] - owner["sp"]))
    return rows, {recording.frame_name(frame): frame["sp"] for frame in step["frames"]}


def from_text(path, sps):
    rows = []
    with open(path, encoding="utf-8") as text:
        for line in text:
            match = re.match(r" *call x=(-?\d+) str=.* at (0x[0-9a-f]+) in (.*)'s frame$", line)
            if match:
                owner = match[3] if match[3] == "main" else "getReverse(%s)" % match[3]
                rows.append(("getReverse(x=%s)" % match[1], owner, int(match[2], 16) - sps[owner]))
    return rows


def from_svg(path):
    rows, box = [], None
    with open(path, encoding="utf-8") as picture:
        for line in picture:
            title = re.search(r'font-weight="bold">([^<:]+): \d+ bytes, from 0x', line)
            if title:
                box = title[1]
            row = re.search(r'>sp\+(\d+)</tspan><tspan x="\d+">str of ([^ ]+) = ', line)
            if row:
                rows.append((row[2], box, int(row[1])))
    return rows


def from_gdb(program):
    said = toolcore.gdb_said(os.path.join(HERE, "copies-gdb.py"), program, 60)
    rows = []
    for line in said.splitlines():
        match = re.fullmatch(r"(getReverse\(x=-?\d+\)) (\S+) (\d+)", line)
        if match:
            rows.append((match[1], match[2], int(match[3])))
    return rows


def assigned(recording, step, address):
    """Whether the string at the address was made before the step: a move into it is then its
    move assignment (as main's newString takes the result), not a return's move."""
    before = recording.steps[step["index"] - 1] if step["index"] else None
    return before is not None and any(
        variable["made"] and variable.get("address") == address
        for frame in before["frames"] for variable in frame["variables"])


def from_events(recording):
    """The copies as the recorder noted them being made, each at the address that the string's
    copy constructor was given (rdi), named by the call that the copy was made for; and the
    moves by the move constructor, each as (the string moved from, the string moved into), by
    address."""
    rows, moves = [], []
    for step in recording.steps:
        for event in step.get("objects", []):
            if event["event"] == "copied" and step["event"] == "call":
                frame = step["frames"][-1]
                owner = recording.owner(step, event["address"])
                if owner is not None:
                    rows.append((recording.frame_name(frame), recording.frame_name(owner),
                                 event["address"] - owner["sp"]))
            elif event["event"] == "moved" and not assigned(recording, step, event["address"]):
                moves.append((event["from"], event["address"]))
    return rows, moves


def returned_moves(recording):
    """For each return of a string by the traced function: (where the callee's result was, at the
    step before, and where the value landed, as gdb read them)."""
    found = []
    for index, step in enumerate(recording.steps):
        returned = step.get("returned")
        if not returned or "address" not in returned or index == 0:
            continue
        callee = recording.frame_by_id(recording.steps[index - 1], returned["frame"])
        result = recording.variable(callee, "reversed") if callee is not None else None
        if result is not None and result["made"]:
            found.append((result["address"], returned["address"]))
    return found


def main():
    if len(sys.argv) != 5:
        sys.exit("copies_agree: usage: copies_agree.py RECORDING TEXT SVG PROGRAM")
    recording = recordings.Recording.load(sys.argv[1])
    expected, sps = from_recording(recording)
    for frame, owner, offset in expected:
        print("%-18s in %-18s at sp+%d" % (frame, owner, offset))
    if len(expected) < 2:
        sys.exit("copies_agree: the recording has %d copies at its deepest point" % len(expected))
    failed = False
    for view, rows in (("the text trace", from_text(sys.argv[2], sps)),
                       ("the stack picture", from_svg(sys.argv[3])),
                       ("gdb", from_gdb(sys.argv[4]))):
        if rows != expected:
            print("copies_agree: %s differs from the recording: expected %s, got %s"
                  % (view, expected, rows), file=sys.stderr)
            failed = True
    # The recorder's notes, read from the library's registers, against gdb's own variables: the
    # copies made, at the deepest point's calls, and each move at a return.
    made, moves = from_events(recording)
    deepest = {row[0] for row in expected}
    made = [row for row in made if row[0] in deepest]
    if made != expected:
        print("copies_agree: the copies made, as noted, differ from the recording: %s" % made,
              file=sys.stderr)
        failed = True
    if not moves or moves != returned_moves(recording):
        print("copies_agree: the moves noted, %s, are not the returns' %s"
              % (moves, returned_moves(recording)), file=sys.stderr)
        failed = True
    sys.exit(1 if failed else 0)


main()
