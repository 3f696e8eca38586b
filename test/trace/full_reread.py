# SPDX-License-Identifier: MIT
"""Checks the recorder's shortcuts against a full re-read: each step that the recording model
rebuilds, from a recording that keeps only what changed, must equal the step as the recorder
described it whole, from gdb's own values, at the same stop (trace-recursion's --check-steps).
Exits 1, naming the first step and frame that differ, otherwise 0.

Usage: python3 -IB test/trace/full_reread.py RECORDING FULL
"""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tools"))
from recursion_trace import recording as recordings  # noqa: E402 pylint: disable=wrong-import-position


def difference(rebuilt, whole):
    """Says where the rebuilt step differs from the whole one, or None."""
    for key in sorted(set(rebuilt) | set(whole)):
        if key != "frames" and rebuilt.get(key) != whole.get(key):
            return "%s is %r, not %r" % (key, rebuilt.get(key), whole.get(key))
    if len(rebuilt["frames"]) != len(whole["frames"]):
        return "%d frames, not %d" % (len(rebuilt["frames"]), len(whole["frames"]))
    for mine, theirs in zip(rebuilt["frames"], whole["frames"]):
        for key in sorted(set(mine) | set(theirs)):
            if mine.get(key) != theirs.get(key):
                return "frame %d's %s is %s, not %s" % (theirs["id"], key,
                                                        json.dumps(mine.get(key))[:300],
                                                        json.dumps(theirs.get(key))[:300])
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit("full_reread: usage: full_reread.py RECORDING FULL")
    recording = recordings.Recording.load(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as lines:
        wholes = [json.loads(line) for line in lines]
    # Every step but the exit, which has no frames to read.
    if len(wholes) < len(recording.steps) - 1 or len(wholes) < 2:
        sys.exit("full_reread: %d steps described whole, for %d recorded"
                 % (len(wholes), len(recording.steps)))
    for whole in wholes:
        said = difference(recording.steps[whole["index"]], whole)
        if said is not None:
            sys.exit("full_reread: step %d (%s): %s" % (whole["index"], whole["event"], said))
    print("%d steps, each as a full re-read has it" % len(wholes))


main()
