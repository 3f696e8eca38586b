# SPDX-License-Identifier: MIT
"""The reader's checks: reads a recording (docs/recording.md) from its file or its JSON, refuses
one of another format or version, checks every field, naming the field and the step of any that
is wrong, and rebuilds each step whole from what changed (read())."""

import json
import os
import stat

from .words import quoted

__all__ = ["FORMAT", "MAX_BYTES", "VERSION", "RecordingError", "load", "parse", "read"]

FORMAT, VERSION = "recursion-demo recording", 2
# The largest recording read.
MAX_BYTES = 1 << 30


class RecordingError(Exception):
    """The file is not a recording that this version can read."""


class _Checker:
    """Checks the recording's values as it is read, naming the field and the step of any that
    is wrong."""

    def __init__(self):
        self.where = "the recording"
        # The long texts given once, by number.
        self.texts = {}

    def fail(self, field, what):
        raise RecordingError("%s: %s %s" % (self.where, field, what))

    def number(self, holder, field, optional=False):
        value = holder.get(field) if isinstance(holder, dict) else None
        if value is None and optional:
            return None
        if isinstance(value, bool) or not isinstance(value, int):
            self.fail(field, "is not a whole number")
        return value

    def text(self, holder, field, optional=False):
        value = holder.get(field) if isinstance(holder, dict) else None
        if value is None and optional:
            return None
        if not isinstance(value, str) or (field != "text" and any(
                ord(char) < 0x20 for char in value)):
            self.fail(field, "is not a line of text")
        return value

    def listed(self, holder, field, optional=False):
        value = holder.get(field) if isinstance(holder, dict) else None
        if value is None and optional:
            return []
        if not isinstance(value, list):
            self.fail(field, "is not a list")
        return value

    def mapping(self, value, field):
        if not isinstance(value, dict):
            self.fail(field, "is not an object")
        return value

    def value(self, value, field):
        """The value, checked, with a text given by its number put in place: a new object, so
        that the recording read is left as it was."""
        self.mapping(value, field)
        if "string" in value:
            string = dict(self.mapping(value["string"], field + ".string"))
            value = dict(value, string=string)
            if "text_id" in string:
                number = self.number(string, "text_id")
                if "text" in string:
                    self.texts[number] = self.text(string, "text")
                elif number in self.texts:
                    string["text"] = self.texts[number]
                else:
                    self.fail(field + ".string.text_id", "names a text not yet given")
                del string["text_id"]
            self.text(string, "text")
            for key in ("length", "data", "capacity"):
                if self.number(string, key) < 0:
                    self.fail(field + ".string." + key, "is negative")
            if not isinstance(string.get("heap"), bool):
                self.fail(field + ".string.heap", "is not true or false")
        return value

    def string_event(self, event):
        """A string copied into, moved into or destroyed, as the recorder noted it."""
        self.mapping(event, "objects")
        if event.get("event") not in ("copied", "moved", "destroyed"):
            self.fail("objects", "holds an event that is not copied, moved or destroyed")
        self.number(event, "address")
        self.number(event, "from", optional=event["event"] == "destroyed")
        return event

    def variable(self, variable):
        self.mapping(variable, "a variable")
        self.text(variable, "name")
        if not isinstance(variable.get("made"), bool):
            self.fail("made of %s" % variable["name"], "is not true or false")
        self.number(variable, "address", optional=True)
        if "value" in variable:
            return dict(variable, value=self.value(variable["value"],
                                                   "value of %s" % variable["name"]))
        return variable

    def frame(self, frame):
        self.mapping(frame, "a frame")
        self.number(frame, "id")
        self.text(frame, "function")
        if self.number(frame, "sp") > self.number(frame, "top"):
            self.fail("sp", "is above top")
        self.text(frame, "file", optional=True)
        self.number(frame, "line", optional=True)
        frame = dict(frame, variables=[self.variable(variable)
                                       for variable in self.listed(frame, "variables")])
        for slot in self.listed(frame, "slots", optional=True):
            self.mapping(slot, "a slot")
            self.text(slot, "what")
            self.number(slot, "address")
        return frame


def _merged(old, changed):
    """The variables of a frame, the changed ones put in place by name."""
    by_name = {variable["name"]: variable for variable in changed}
    merged = [by_name.pop(variable["name"], variable) for variable in old]
    return merged + [variable for variable in changed if variable["name"] in by_name]


def _ordered(variables, names, check):
    """The variables of a frame in the order of the names: a block entered or left."""
    by_name = {variable["name"]: variable for variable in variables}
    if any(name not in by_name for name in names):
        check.fail("names", "name a variable that the frame does not hold")
    return [by_name[name] for name in names]


def read(data):
    """The recording's parts, checked, each step rebuilt whole: its function, program,
    sources, ending and steps."""
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise RecordingError("not a recording of recursion-demo")
    if data.get("version") != VERSION:
        raise RecordingError("a recording of version %s, which this tool no longer reads; "
                             "record the program again (tools/trace-recursion --json FILE "
                             "PROGRAM)" % json.dumps(data.get("version"))[:20])
    check = _Checker()
    function = check.text(data, "function")
    program = check.mapping(data.get("program"), "program")
    check.text(program, "path")
    sources = check.mapping(data.get("sources"), "sources")
    for path, text in sources.items():
        if text is not None and not isinstance(text, str):
            check.fail("sources[%s]" % quoted(path), "is not text")
    ending = check.mapping(data.get("ending"), "ending")
    for stream in ("stdout", "stderr"):
        if not isinstance(data.get(stream, ""), str):
            check.fail(stream, "is not text")
    steps = _rebuilt(check, check.listed(data, "steps"))
    if not steps:
        raise RecordingError("the recording has no steps")
    return {"function": function, "program": program, "sources": sources, "ending": ending,
            "steps": steps}


def _rebuilt(check, raw_steps):
    """The steps, each rebuilt whole from the one before and what changed, checked."""
    steps, frames = [], []
    for number, raw in enumerate(raw_steps):
        check.where = "the recording's step %d" % number
        check.mapping(raw, "the step")
        step = {"index": number, "event": check.text(raw, "event"),
                "file": check.text(raw, "file", optional=True),
                "line": check.number(raw, "line", optional=True),
                "stdout": check.number(raw, "stdout"), "stderr": check.number(raw, "stderr")}
        if "returned" in raw:
            returned = check.mapping(raw["returned"], "returned")
            check.number(returned, "frame")
            check.number(returned, "address", optional=True)
            if "value" in returned:
                returned = dict(returned, value=check.value(returned["value"],
                                                            "returned.value"))
            step["returned"] = returned
        objects = check.listed(raw, "objects", optional=True)
        if objects:
            step["objects"] = [check.string_event(event) for event in objects]
        if number == 0:
            frames = [check.frame(frame) for frame in check.listed(raw, "frames")]
        else:
            if "frames" in raw:
                check.fail("frames", "are given whole after the first step")
            left = set(check.listed(raw, "left", optional=True))
            if left:
                frames = [frame for frame in frames if frame["id"] not in left]
            changes = check.listed(raw, "changed", optional=True)
            if changes:
                frames = list(frames)
                places = {frame["id"]: place for place, frame in enumerate(frames)}
                for change in changes:
                    check.mapping(change, "a change")
                    place = places.get(check.number(change, "id"))
                    if place is None:
                        check.fail("changed", "names frame %d, which is not alive"
                                   % change["id"])
                    frame = dict(frames[place])
                    for key, value in change.items():
                        if key == "variables":
                            frame[key] = _merged(frame[key], [
                                check.variable(variable)
                                for variable in check.listed(change, key)])
                        elif key not in ("id", "names"):
                            frame[key] = value
                    if "names" in change:
                        frame["variables"] = _ordered(frame["variables"],
                                                      check.listed(change, "names"), check)
                    frames[place] = check.frame(frame)
            entered = [check.frame(frame)
                       for frame in check.listed(raw, "entered", optional=True)]
            if entered:
                frames = frames + entered
        ids = [frame["id"] for frame in frames]
        if len(set(ids)) != len(ids):
            check.fail("frames", "hold one id twice")
        step["frames"] = frames
        steps.append(step)
    return steps


def load(path):
    """The JSON of the recording kept in the file: a regular file, of at most MAX_BYTES."""
    try:
        # Opened without waiting, so that a FIFO is refused rather than waited on.
        with open(os.open(path, os.O_RDONLY | os.O_NONBLOCK), "rb") as kept:
            if not stat.S_ISREG(os.fstat(kept.fileno()).st_mode):
                raise RecordingError("%s is not a regular file" % path)
            text = kept.read(MAX_BYTES + 1)
    except OSError as error:
        raise RecordingError("cannot read %s: %s" % (path, error.strerror)) from None
    if len(text) > MAX_BYTES:
        raise RecordingError("%s is larger than a recording can be (%d MiB)"
                             % (path, MAX_BYTES >> 20))
    return parse(text, path)


def _no_constant(name):
    raise ValueError("%s is not a number" % name)


def parse(text, path):
    """The JSON of a recording, with NaN and infinities refused."""
    try:
        return json.loads(text, parse_constant=_no_constant)
    except (ValueError, RecursionError):
        raise RecordingError("%s is not JSON" % path) from None
