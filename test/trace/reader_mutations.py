# SPDX-License-Identifier: MIT
"""Mutates sound recordings at random and reads each: a field of another type, a number out of its
range, a character that no byte is, a frame id that no step holds, a key or an item taken away.
Each must give either a RecordingError of one line, naming the step and the field changed, or,
where the recording is still a sound one, a model whose every view is made; a mutation that no
sound recording holds must be refused. Never a traceback. The tool itself is run on a few, for
its one line on standard error.

Usage: reader_mutations.py [--seed N] [--count N] [RECORDING...]; the seed is printed first, so
that a failure is made again with --seed. Recordings given (kept with trace-recursion --json) are
mutated too."""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
# pylint: disable=wrong-import-position
import views_test  # noqa: E402
from recursion_trace import page as trace_page  # noqa: E402
from recursion_trace import recording as recordings  # noqa: E402
from recursion_trace import svg as stack_svg  # noqa: E402
from recursion_trace import text as trace_text  # noqa: E402
from recursion_trace import words as trace_words  # noqa: E402

__all__ = ["bases", "mutated", "outcome"]

# The keys that a sound recording may leave out, by the key of the object that holds them (""
# for the recording itself); every other key is needed.
OPTIONAL = {
    "": {"stdout", "stderr", "stdout_length", "stderr_length"},
    "program": {"build_id", "producer"},
    "steps": {"index", "file", "line", "frames", "left", "entered", "changed", "returned",
              "objects"},
    "frames": {"file", "line", "slots"}, "entered": {"file", "line", "slots"},
    "changed": {"file", "line", "sp", "top", "slots", "variables", "names", "function"},
    "variables": {"kind", "type", "line", "address", "size", "value"},
    "slots": {"stored"}, "returned": {"address", "value"}, "string": {"cut", "text_id"},
    "objects": {"from"},
    "ending": {"exit_code", "signal", "where", "received", "exception", "limit",
               "stack_limit_given", "overflow"},
    "where": {"frame", "function", "arguments"}, "exception": {"type", "message", "frame"},
    "received": {"where"}, "overflow": {"sp", "innermost_sp", "stack_end", "stack_limit"},
}
# The fields that hold a frame's id, by the key of the object that holds them, and the key;
# each item of "left" is one too.
FRAME_IDS = {("changed", "id"), ("returned", "frame"), ("where", "frame"), ("exception", "frame")}
# The fields whose text is a byte string, by the key of the object that holds them.
BYTE_STRINGS = {("", "stdout"), ("", "stderr"), ("program", "path"), ("string", "text"),
                ("steps", "file"), ("frames", "file"), ("entered", "file"),
                ("exception", "message")}
# How a refusal may name an item of a list, by the list's key.
ITEMS = {"frames": "a frame", "entered": "a frame", "variables": "a variable", "slots": "a slot",
         "changed": "a change", "steps": "the step"}
OTHERS = ["text", 3.5, 2.0, {}, [], True, 7, {"number": 1}]


def bases():
    """Sound recordings, as JSON objects: the views test's, with copies noted, output, a long
    string given once by number, and each way a run can end."""
    made = [views_test.make(objects=True, printed="x=%d\n"),
            views_test.make(text="a" * 30, heap=True)]
    found = [recording.data for recording in made]
    steps = views_test.make().steps
    found += [views_test.recording_of(steps, ending=ending)
              for ending, _ in views_test.Endings.ENDINGS]
    given = json.loads(json.dumps(views_test.recording_of(made[1].steps)))
    for step in given["steps"]:
        for frame in step.get("frames", []) + step.get("entered", []):
            for variable in frame["variables"]:
                string = variable.get("value", {}).get("string")
                if string is not None:
                    string["text_id"] = 1
                    if step["index"]:
                        del string["text"]
    return [json.loads(json.dumps(data)) for data in found + [given]]


def places(data, holder="", path=()):
    """Every value in the recording, as (the key that holds it: of its object, or of the list
    that holds its object; its key there, the object or list, the path of keys to it)."""
    items = data.items() if isinstance(data, dict) else enumerate(data)
    for key, value in items:
        yield holder, key, data, path + (key,)
        if isinstance(value, (dict, list)):
            yield from places(value, holder if isinstance(data, list) else key, path + (key,))


def _ids(data):
    """The ids of every frame that the recording's steps name."""
    return {value for holder, key, parent, _ in places(data)
            for value in [parent[key]] if key == "id" and isinstance(value, int)}


def mutated(data, rand):
    """The recording changed in one place, how, where, and whether a sound recording can be so:
    (data, what, path, holder, key, must_refuse)."""
    spots = list(places(data))
    holder, key, parent, path = rand.choice(spots)
    old = parent[key]
    kind = rand.choice(["type", "range", "reference", "delete"])
    must = True
    if kind == "reference" and ((holder, key) in FRAME_IDS or holder == "left"):
        parent[key] = max(_ids(data), default=0) + rand.randint(1, 1000)
    elif kind == "range" and isinstance(old, int) and not isinstance(old, bool):
        signed = key in ("number",) or holder == "arguments"
        parent[key] = rand.choice([1 << 64, 1 << 70] + ([-(1 << 63) - 1] if signed else [-1]))
    elif kind == "range" and isinstance(old, str) and holder != "sources":
        where = rand.randint(0, len(old))
        byte = (holder, key) in BYTE_STRINGS
        parent[key] = old[:where] + rand.choice(["\ud800", "\udfff"] + (
            ["\u0100", "\u20ac"] if byte else [])) + old[where:]
    elif kind == "delete":
        del parent[key]
        optional = OPTIONAL.get(holder, set())
        must = isinstance(parent, dict) and key not in optional and holder != "sources" and \
            not (holder == "string" and key == "text" and "text_id" in parent) and \
            not (holder == "objects" and key == "from" and parent.get("event") == "destroyed")
    else:
        kind = "type"
        parent[key] = json.loads(json.dumps(rand.choice(
            [other for other in OTHERS if type(other) is not type(old)])))
        # A field that may be null may be more than null.
        must = old is not None
    return data, kind, path, holder, key, must and (kind != "delete" or isinstance(key, str))


def outcome(data):
    """What reading the recording gives: the refusal's line, or None where every view is made."""
    try:
        recording = recordings.Recording(data)
    except recordings.RecordingError as error:
        return str(error)
    trace_text.text(recording).encode("utf-8")
    stack_svg.svg(recording).encode("utf-8")
    trace_page.page(recording).encode("utf-8")
    return None


def named(said, path, holder):
    """Whether the refusal names the step and the field changed."""
    if path[0] == "steps" and len(path) > 1 and "step %d:" % path[1] not in said:
        return False
    if path[0] == "ending" and "ending" not in said:
        return False
    names = {str(part) for part in path[-2:] if isinstance(part, str)} | {
        holder, ITEMS.get(holder, "")}
    if path[0] == "sources":
        names.add(trace_words.quoted(str(path[-1])))
    if path[0] in ("format", "version"):
        names.update(("not a recording", "version"))
    return any(name and name in said for name in names)


def check(data, rand, number):
    """Mutates the recording once, or one time in four twice, and reads it; the fault found, or
    None. Where it was mutated twice, the refusal may name either place."""
    base, data = data, json.loads(json.dumps(data))
    twice = rand.random() < 0.25
    first = ()
    if twice:
        data, _, first, _, _, _ = mutated(data, rand)
    data, kind, path, holder, key, must = mutated(data, rand)
    # Mutated again where it was mutated first, the field may have been put right.
    must = must and not (first and path[:len(first)] == first)
    where = "mutation %d (%s at %s%s)" % (number, kind, "/".join(map(str, path)),
                                          ", after another" if twice else "")
    try:
        said = outcome(data)
    except Exception as error:  # pylint: disable=broad-except
        return "%s: %s: %s" % (where, type(error).__name__, error)
    if said is None:
        return "%s: accepted, though no sound recording is so" % where if must else None
    if "\n" in said or not trace_words.printable(said):
        return "%s: the refusal is not one printable line: %r" % (where, said)
    # The last step of a recording stopped at --max-depth may leave a frame that no step held.
    beyond = holder == "left" and path[1] == len(base["steps"]) - 1 and \
        (base["ending"].get("limit") or {}).get("option") == "--max-depth"
    if kind in ("type", "range", "reference") and not (beyond or twice) and \
            not named(said, path, holder):
        return "%s: the refusal does not name the step and the field: %s" % (where, said)
    return None


def through_the_tool(rand, samples):
    """Runs the tool on a few mutated recordings: one line on standard error, and status 1, or
    nothing there and status 0; the fault found, or None."""
    tool = views_test.TOOL
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "recording.json")
        for number in range(samples):
            data = mutated(json.loads(json.dumps(rand.choice(bases()))), rand)[0]
            with open(path, "w", encoding="utf-8") as out:
                json.dump(data, out)
            ran = subprocess.run([sys.executable, "-IB", tool, "--recording", path],
                                 capture_output=True, timeout=60, check=False)
            lines = ran.stderr.decode("utf-8", "backslashreplace").splitlines()
            if (ran.returncode, len(lines)) not in ((0, 0), (1, 1)) or \
                    (lines and not lines[0].startswith("trace-recursion: ")):
                return "tool run %d: status %d, standard error: %s" % (
                    number, ran.returncode, lines[:3])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=random.SystemRandom().randrange(1 << 32))
    parser.add_argument("--count", type=int, default=16000)
    parser.add_argument("recordings", metavar="RECORDING", nargs="*",
                        help="also mutate this recording, kept with trace-recursion --json")
    options = parser.parse_args()
    print("seed %d (again: %s --seed %d)" % (options.seed, sys.argv[0], options.seed),
          flush=True)
    rand = random.Random(options.seed)
    sound = bases() + [recordings.Recording.load(path).data for path in options.recordings]
    faults = []
    for data in sound:
        if outcome(data) is not None:
            faults.append("a sound recording is refused: %s" % outcome(data))
    for number in range(options.count):
        fault = check(rand.choice(sound), rand, number)
        if fault:
            faults.append(fault)
    fault = through_the_tool(rand, 8)
    if fault:
        faults.append(fault)
    for fault in faults[:20]:
        print(fault)
    if faults:
        print("%d faults in %d mutations, seed %d" % (len(faults), options.count, options.seed),
              file=sys.stderr)
        return 1
    print("%d mutations read: each refused in one line, or shown" % options.count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
