# SPDX-License-Identifier: MIT
"""Prints the facts of a recording that the trace's tests check, one `name=value` a line, read
through the recording model: so that a test asserts what was recorded, never what a sentence of
the text happens to hold.

Usage: python3 -IB test/trace/facts.py RECORDING

  calls           the calls of the traced function
  xs              their x, in the order they were entered, joined by commas
  strings         the distinct values of str that they were given, joined by "|"
  addresses       how many distinct addresses their str had
  deepest_copies  the copies of str alive at the deepest point
  deepest_frames  the frames of the traced function alive there
  frame_sizes     their sizes in bytes (top - sp), distinct, joined by commas
  frame_sum       the sum of those frames' sizes
  copy_gaps       the distinct distances between two consecutive levels' copies there, both held
                  by frames of the traced function (main's frame holds the first)
  stack_in_use    from the outermost call's top down to the innermost call's stack pointer
  in_main_frame   how many of the copies at the deepest point live in main's frame
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tools"))
# pylint: disable=wrong-import-position
from recursion_trace import recording as recordings  # noqa: E402


def facts(recording):
    """The facts, in the order of the usage above."""
    calls = [step["frames"][-1] for step in recording.steps
             if step["event"] == "call" and step["frames"]
             and step["frames"][-1]["function"] == recording.function]
    xs, strings, addresses = [], [], set()
    for frame in calls:
        x = recording.index_argument(frame)
        xs.append(str(x["value"]["number"]) if x is not None and x["made"] else "?")
        variable = recording.string_argument(frame)
        value = recording.string(variable)
        if value is not None:
            if value["text"] not in strings:
                strings.append(value["text"])
            addresses.add(variable["address"])
    deepest = recording.deepest()
    frames = recording.recursive_frames(deepest)
    sizes = [frame["top"] - frame["sp"] for frame in frames]
    copies = recording.copies(deepest)
    places = [variable["address"] for _, variable, _ in copies]
    gaps = sorted({outer - inner for outer, inner in zip(places[1:], places[2:])})
    main = deepest["frames"][0] if deepest["frames"] else None
    return [
        ("calls", len(calls)),
        ("xs", ",".join(xs)),
        ("strings", "|".join(strings)),
        ("addresses", len(addresses)),
        ("deepest_copies", len(set(places))),
        ("deepest_frames", len(frames)),
        ("frame_sizes", ",".join(str(size) for size in sorted(set(sizes)))),
        ("frame_sum", sum(sizes)),
        ("copy_gaps", ",".join(str(gap) for gap in gaps)),
        ("stack_in_use", frames[0]["top"] - frames[-1]["sp"] if frames else 0),
        ("in_main_frame", sum(1 for _, _, owner in copies
                              if owner is not None and main is not None
                              and owner["id"] == main["id"])),
    ]


def main(arguments):
    if len(arguments) != 1:
        sys.exit("usage: facts.py RECORDING")
    try:
        recording = recordings.Recording.load(arguments[0])
    except recordings.RecordingError as error:
        sys.exit("facts.py: %s" % error)
    for name, value in facts(recording):
        print("%s=%s" % (name, value))


if __name__ == "__main__":
    main(sys.argv[1:])
