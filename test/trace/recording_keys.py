# SPDX-License-Identifier: MIT
"""Checks that every key of the recordings given is one that docs/recording.md describes, where
it describes it: each key of the whole recording, of a step, of the ending, of a frame, of a
variable and of a string among the keys of that part's table, and each key of a value nested in
one (a step's `returned`, a frame's `slots`, an ending's `overflow`) among the keys that the
cell of that row names. So a key that the recorder adds, and the document leaves out, fails here.

Usage: python3 -IB test/trace/recording_keys.py DOCUMENT RECORDING...

Prints how many keys it checked; exits 1, naming each key that the document leaves out, once.
"""

import json
import re
import sys

# Each part of a recording, by the heading of the document's section whose table lists its keys.
TABLES = {"recording": "The whole recording", "step": "A step", "ending": "How the run ended",
          "frame": "A frame", "variable": "A variable"}


def named(text):
    """The keys that the text names: each name in backticks (`key`), and each key of a JSON
    object in backticks (`{"key": ...}`)."""
    spans = re.findall(r"`([^`]+)`", text)
    return {span for span in spans if re.fullmatch(r"[a-z_]+", span)} | \
        {key for span in spans for key in re.findall(r'"([a-z_]+)":', span)}


def documented(document):
    """The keys that the document names: for each part, the keys of its table's first column,
    and for each of its rows, the names in backticks of that row's cell, as {part: keys} and
    {(part, key): keys}; with the keys of a string, from the paragraph that begins "A string"."""
    sections = dict(re.findall(r"^## (.+?)\n(.*?)(?=^## |\Z)", document, re.M | re.S))
    parts, cells = {}, {}
    for part, heading in TABLES.items():
        if heading not in sections:
            sys.exit("recording_keys: the document has no section \"%s\"" % heading)
        parts[part] = set()
        for first, cell in re.findall(r"^\| (.+?) \| (.+?) \|$", sections[heading], re.M):
            names = named(first)
            parts[part] |= names
            for name in names:
                cells[(part, name)] = named(cell)
    string = re.search(r"^A string `S` has (.*?)(?:\n\n|\Z)", sections[TABLES["variable"]],
                       re.M | re.S)
    if string is None:
        sys.exit("recording_keys: the document says nothing of a string's keys (\"A string `S` "
                 "has ...\")")
    parts["string"] = named(string[1])
    # A step's change to a frame holds the keys that its row names, each as a frame's.
    parts["changed"] = cells[("step", "changed")]
    cells.update({("changed", key): cells.get(("frame", key), set()) for key in parts["changed"]})
    return parts, cells


def nested(value):
    """The objects in a value: itself, or the items of a list."""
    if isinstance(value, dict):
        return [value]
    return [item for item in value if isinstance(item, dict)] if isinstance(value, list) else []


def walk(recording):
    """Each key of the recording, as (where, part, key, value), where part is one of TABLES's,
    "changed" (a step's change to a frame) or "string"."""
    for key, value in recording.items():
        yield "the recording", "recording", key, value
    for step in recording.get("steps", []):
        where = "step %s" % step.get("index")
        for key, value in step.items():
            yield where, "step", key, value
        frames = [("frame", frame) for frame in step.get("frames", []) + step.get("entered", [])]
        for part, frame in frames + [("changed", change) for change in step.get("changed", [])]:
            for key, value in frame.items():
                yield where + "'s " + part, part, key, value
            for variable in frame.get("variables", []):
                yield from variable_keys(where + "'s variable", variable)
        if isinstance(step.get("returned"), dict) and "value" in step["returned"]:
            yield from value_keys(where + "'s returned value", step["returned"]["value"])
    for key, value in (recording.get("ending") or {}).items():
        yield "the ending", "ending", key, value


def variable_keys(where, variable):
    for key, value in variable.items():
        yield where, "variable", key, value
    if isinstance(variable.get("value"), dict):
        yield from value_keys(where, variable["value"])


def value_keys(where, value):
    if isinstance(value.get("string"), dict):
        for key in value["string"]:
            yield where + "'s string", "string", key, None


def main(arguments):
    if len(arguments) < 2:
        sys.exit("recording_keys: usage: recording_keys.py DOCUMENT RECORDING...")
    with open(arguments[0], encoding="utf-8") as document:
        parts, cells = documented(document.read())
    missing, checked = {}, 0
    for path in arguments[1:]:
        with open(path, encoding="utf-8") as kept:
            recording = json.load(kept)
        for where, part, key, value in walk(recording):
            checked += 1
            if key not in parts[part]:
                missing.setdefault((part, key), "%s, in %s" % (where, path))
                continue
            for inner in nested(value):
                # A nested value's keys are named in its row's cell; a frame's or a variable's
                # in their own tables, as walk() reads them.
                if (part, key) in (("step", "frames"), ("step", "entered"), ("step", "changed"),
                                   ("frame", "variables"), ("changed", "variables"),
                                   ("recording", "steps"), ("recording", "ending")):
                    continue
                for name in inner:
                    checked += 1
                    if part == "recording" and key == "sources":
                        continue
                    if name not in cells[(part, key)]:
                        missing.setdefault((part, "%s.%s" % (key, name)),
                                           "%s, in %s" % (where, path))
    for (part, key), where in sorted(missing.items()):
        print("recording_keys: docs/recording.md leaves out %s's key %s (found at %s)"
              % (part, key, where), file=sys.stderr)
    if missing:
        sys.exit(1)
    print("%d keys, each one that the document describes" % checked)


if __name__ == "__main__":
    main(sys.argv[1:])
