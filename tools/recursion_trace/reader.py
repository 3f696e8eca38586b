# SPDX-License-Identifier: MIT
"""The reader's checks: reads a recording (docs/recording.md) from its file or its JSON, refuses
one of another format or version, checks every field for its type, its range and the frame it
names, naming the field and the step of any that is wrong, and rebuilds each step whole from
what changed (read())."""

import bisect
import json
import os
import re
import resource
import stat

from .words import quoted, visible

__all__ = ["FORMAT", "MAX_BYTES", "VERSION", "RecordingError", "load", "parse", "read"]

FORMAT, VERSION = "recursion-demo recording", 2
# The largest recording read.
MAX_BYTES = 1 << 30
# About how many bytes of memory the model and the views of a recording take for each byte of its
# JSON: 17 to 24 times, measured on recordings of 1,000 and 3,000 characters and of a million
# steps (docs/cost.md).
MEMORY_PER_BYTE = 24
# An address of a 64-bit process, and a value of its 64-bit integers, signed or not.
ADDRESSES = (0, (1 << 64) - 1)
NUMBERS = (-(1 << 63), (1 << 64) - 1)
# An exit status, as a parent sees it.
STATUSES = (0, 255)
EVENTS = ("call", "return", "unwound", "jumped", "line", "exit")
KINDS = ("argument", "local")
VALUES = ("number", "char", "string", "other", "unreadable")
LIMITS = ("--max-steps", "--max-depth", "--timeout")
DEPTHS_FROM = ("calls", "backtrace", "stack pointer")
_CONTROL = re.compile("[\x00-\x1f]")
_NOT_BYTE = re.compile("[^\x00-\xff]")
_SURROGATE = re.compile("[\ud800-\udfff]")


class RecordingError(Exception):
    """The file is not a recording that this version can read."""


class _Checker:
    """Checks the recording's values as it is read, naming the field and the step of any that
    is wrong: its type, its range, and the frame it names."""

    def __init__(self):
        self.where = "the recording"
        # The long texts given once, by number.
        self.texts = {}

    def fail(self, field, what):
        raise RecordingError("%s: %s %s" % (self.where, field, what))

    def whole(self, value, name, low=0, high=ADDRESSES[1]):
        """The value, a whole number from low to high."""
        if isinstance(value, bool) or not isinstance(value, int):
            self.fail(name, "is not a whole number")
        if not low <= value <= high:
            self.fail(name, "is %s, outside %d to %d" % (_size_of(value), low, high))
        return value

    def number(self, holder, field, optional=False, name=None, low=0, high=ADDRESSES[1]):
        """The holder's field, a whole number from low to high (by default an address), or None
        where it is optional and absent or null."""
        value = holder.get(field) if isinstance(holder, dict) else None
        if value is None and optional:
            return None
        return self.whole(value, name or field, low, high)

    def text(self, holder, field, optional=False, name=None, line=True, byte=False):
        """The holder's field, a string of characters: a line of text (no control character)
        where line is true, and where byte is true, a byte string (code points 0 to 255)."""
        value = holder.get(field) if isinstance(holder, dict) else None
        if value is None and optional:
            return None
        name = name or field
        if not isinstance(value, str) or (line and _CONTROL.search(value)):
            self.fail(name, "is not a line of text" if line else "is not text")
        if byte and _NOT_BYTE.search(value):
            self.fail(name, "holds U+%04X, which is no byte (0 to 255)"
                      % ord(_NOT_BYTE.search(value).group()))
        if _SURROGATE.search(value):
            self.fail(name, "holds a lone surrogate (U+%04X), which is no character"
                      % ord(_SURROGATE.search(value).group()))
        return value

    def choice(self, holder, field, choices, optional=False, name=None):
        """The holder's field, one of the choices."""
        value = holder.get(field) if isinstance(holder, dict) else None
        if value is None and optional:
            return None
        if not isinstance(value, str):
            self.fail(name or field, "is not a line of text")
        if value not in choices:
            self.fail(name or field, "is not one of %s" % ", ".join(choices))
        return value

    def flag(self, holder, field, optional=False, name=None):
        """The holder's field, true or false."""
        value = holder.get(field) if isinstance(holder, dict) else None
        if value is None and optional:
            return None
        if not isinstance(value, bool):
            self.fail(name or field, "is not true or false")
        return value

    def listed(self, holder, field, optional=False, name=None):
        value = holder.get(field) if isinstance(holder, dict) else None
        if value is None and optional:
            return []
        if not isinstance(value, list):
            self.fail(name or field, "is not a list")
        return value

    def mapping(self, value, field):
        if not isinstance(value, dict):
            self.fail(field, "is not an object")
        return value

    def value(self, value, field):
        """The value, checked, with a text given by its number put in place: a new object, so
        that the recording read is left as it was."""
        self.mapping(value, field)
        kinds = [kind for kind in VALUES if kind in value]
        if len(kinds) != 1:
            self.fail(field, "holds %s of %s" % ("none" if not kinds else "more than one",
                                                 ", ".join(VALUES)))
        if "number" in value:
            self.number(value, "number", name=field + ".number", low=NUMBERS[0], high=NUMBERS[1])
        elif "char" in value:
            self.number(value, "char", name=field + ".char", high=0xFF)
        elif "string" in value:
            value = dict(value, string=self.string(value["string"], field + ".string"))
        else:
            self.text(value, kinds[0], name="%s.%s" % (field, kinds[0]), line=False)
        return value

    def string(self, string, field):
        """A string's value, checked, its text put in place where given by number."""
        string = dict(self.mapping(string, field))
        given = False
        if "text_id" in string:
            number = self.number(string, "text_id", name=field + ".text_id")
            if "text" in string:
                self.texts[number] = self.text(string, "text", name=field + ".text", line=False,
                                               byte=True)
            elif number in self.texts:
                # Checked where it was given.
                string["text"], given = self.texts[number], True
            else:
                self.fail(field + ".text_id", "names a text not yet given")
            del string["text_id"]
        text = string["text"] if given else self.text(string, "text", name=field + ".text",
                                                      line=False, byte=True)
        self.number(string, "data", name=field + ".data")
        if self.number(string, "length", name=field + ".length") < len(text):
            self.fail(field + ".length", "is less than the characters given")
        self.number(string, "capacity", name=field + ".capacity")
        if self.flag(string, "cut", optional=True) is not True and \
                len(text) < string["length"]:
            self.fail(field + ".cut", "is not true, yet fewer characters than its length are "
                      "given")
        self.flag(string, "heap", name=field + ".heap")
        return string

    def string_event(self, event):
        """A string copied into, moved into or destroyed, as the recorder noted it."""
        self.mapping(event, "objects")
        if event.get("event") not in ("copied", "moved", "destroyed"):
            self.fail("objects", "holds an event that is not copied, moved or destroyed")
        self.number(event, "address", name="objects.address")
        self.number(event, "from", optional=event["event"] == "destroyed", name="objects.from")
        return event

    def variable(self, variable):
        self.mapping(variable, "a variable")
        name = visible(self.text(variable, "name"))
        made = self.flag(variable, "made", name="made of %s" % name)
        self.choice(variable, "kind", KINDS, optional=True, name="kind of %s" % name)
        self.text(variable, "type", optional=True, name="type of %s" % name)
        self.number(variable, "line", optional=True, name="line of %s" % name)
        for key in ("address", "size", "value"):
            if not made and key in variable:
                self.fail("%s of %s" % (key, name), "is given, but %s is not made yet" % name)
        # The views place a string by its address.
        if self.number(variable, "address", optional=True, name="address of %s" % name) is None \
                and isinstance(variable.get("value"), dict) and "string" in variable["value"]:
            self.fail("address of %s" % name, "is not given, yet %s holds a string" % name)
        self.number(variable, "size", optional=True, name="size of %s" % name)
        if "value" in variable:
            return dict(variable, value=self.value(variable["value"], "value of %s" % name))
        return variable

    def frame(self, frame, variables_checked=False):
        """The frame, checked: its variables too, unless they were checked already (those of a
        frame that a step changed, whose new ones its change gave)."""
        self.mapping(frame, "a frame")
        self.number(frame, "id")
        self.text(frame, "function")
        if self.number(frame, "sp") > self.number(frame, "top"):
            self.fail("sp", "is above top")
        self.text(frame, "file", optional=True, byte=True)
        self.number(frame, "line", optional=True)
        if not variables_checked:
            frame = dict(frame, variables=[self.variable(variable)
                                           for variable in self.listed(frame, "variables")])
        for slot in self.listed(frame, "slots", optional=True):
            self.mapping(slot, "a slot")
            what = visible(self.text(slot, "what"))
            self.number(slot, "address", name="address of the %s" % what)
            self.number(slot, "size", name="size of the %s" % what)
            self.flag(slot, "stored", optional=True, name="stored of the %s" % what)
        return frame

    def frame_named(self, holder, field, ids, name):
        """The id of a frame that the holder's field names, one of the ids, or None."""
        identity = self.number(holder, field, optional=True, name=name)
        if identity is not None and identity not in ids:
            self.fail(name, "names frame %d, which no step holds" % identity)
        return identity

    def place(self, where, name, ids):
        """Where a signal came: the frame, its function and its arguments that are numbers."""
        if where is None:
            return
        self.mapping(where, name)
        self.frame_named(where, "frame", ids, name + ".frame")
        self.text(where, "function", optional=True, name=name + ".function", line=False)
        arguments = where.get("arguments")
        if arguments is not None:
            for argument, value in self.mapping(arguments, name + ".arguments").items():
                self.whole(value, "%s.arguments.%s" % (name, visible(argument)), *NUMBERS)

    def ending(self, ending, ids):
        """How the run ended, each key checked, each frame it names one that a step holds."""
        self.where = "the recording's ending"
        self.number(ending, "exit_code", optional=True, high=STATUSES[1])
        # The names that the ending gives are quoted wherever they are shown.
        self.text(ending, "signal", optional=True, line=False)
        self.place(ending.get("where"), "where", ids)
        if ending.get("received") is not None:
            received = self.mapping(ending["received"], "received")
            self.text(received, "signal", name="received.signal", line=False)
            self.place(received.get("where"), "received.where", ids)
        if ending.get("exception") is not None:
            exception = self.mapping(ending["exception"], "exception")
            self.text(exception, "type", optional=True, name="exception.type", line=False)
            self.text(exception, "message", optional=True, name="exception.message", line=False,
                      byte=True)
            self.frame_named(exception, "frame", ids, "exception.frame")
        if ending.get("limit") is not None:
            limit = self.mapping(ending["limit"], "limit")
            self.choice(limit, "option", LIMITS, name="limit.option")
            self.number(limit, "value", name="limit.value", low=1)
        self.number(ending, "stack_limit_given", optional=True)
        if ending.get("overflow") is not None:
            ending["overflow"] = self.overflow(dict(self.mapping(ending["overflow"],
                                                                 "overflow")))

    def overflow(self, flow):
        """A stack that ran out: how deep, how counted, and where its memory was."""
        self.number(flow, "depth", name="overflow.depth")
        self.choice(flow, "depth_from", DEPTHS_FROM, name="overflow.depth_from")
        for key in ("stack_used", "fault_address", "stack_start"):
            self.number(flow, key, name="overflow." + key)
        for key in ("sp", "innermost_sp", "stack_end", "stack_limit"):
            self.number(flow, key, optional=True, name="overflow." + key)
        self.innermost(flow)
        return flow

    def innermost(self, flow):
        """The innermost calls at the fault, each a frame, and the instruction that faulted."""
        if "innermost" in flow:
            calls = self.listed(flow, "innermost", name="overflow.innermost")
            if len(calls) > flow["depth"]:
                self.fail("overflow.innermost", "holds %d calls, more than the depth of %d"
                          % (len(calls), flow["depth"]))
            flow["innermost"] = [self.frame(call) for call in calls]
        if flow.get("fault") is not None:
            fault = self.mapping(flow["fault"], "overflow.fault")
            self.number(fault, "address", name="overflow.fault.address")
            self.text(fault, "instruction", name="overflow.fault.instruction", line=False)
            self.text(fault, "function", optional=True, name="overflow.fault.function",
                      line=False)
            self.text(fault, "file", optional=True, name="overflow.fault.file", byte=True)
            self.number(fault, "line", optional=True, name="overflow.fault.line")


def _size_of(number):
    """A whole number as a message gives it: in full, unless it is too long to read."""
    return "%d" % number if number.bit_length() <= 128 else "a number of %d bits" % (
        number.bit_length())


def _merged(old, changed):
    """The variables of a frame, the changed ones put in place by name."""
    by_name = {variable["name"]: variable for variable in changed}
    merged = [by_name.pop(variable["name"], variable) for variable in old]
    return merged + [variable for variable in changed if variable["name"] in by_name]


def _ordered(variables, names, check):
    """The variables of a frame in the order of the names: a block entered or left."""
    by_name = {variable["name"]: variable for variable in variables}
    if any(not isinstance(name, str) or name not in by_name for name in names):
        check.fail("names", "name a variable that the frame does not hold")
    return [by_name[name] for name in names]


def read(data, forget_steps=False):
    """The recording's parts, checked, each step rebuilt whole: its function, program,
    sources, ending and steps, and the frames that the steps share (Frames). With forget_steps,
    each step as read is let go (None in data["steps"]) once it is rebuilt."""
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise RecordingError("not a recording of recursion-demo")
    version = data.get("version")
    if isinstance(version, bool) or not isinstance(version, int):
        raise RecordingError("the recording's version is %s, which is not a whole number"
                             % json.dumps(version)[:20])
    if version != VERSION:
        raise RecordingError("a recording of version %s, which this tool no longer reads; "
                             "record the program again (tools/trace-recursion --json FILE "
                             "PROGRAM)" % json.dumps(version)[:20])
    check = _Checker()
    function = check.text(data, "function")
    program = check.mapping(data.get("program"), "program")
    check.text(program, "path", byte=True)
    check.text(program, "build_id", optional=True)
    check.text(program, "producer", optional=True)
    sources = check.mapping(data.get("sources"), "sources")
    for path, text in sources.items():
        check.text(sources, path, optional=True, name="sources[%s]" % quoted(path), line=False)
        check.text({"path": path}, "path", name="a path of sources", byte=True)
    # A copy, so that the parts of it that the checks rebuild leave the recording read as it was.
    ending = dict(check.mapping(data.get("ending"), "ending"))
    written = {}
    for stream in ("stdout", "stderr"):
        kept = check.text(data, stream, optional=True, line=False, byte=True) or ""
        written[stream] = check.number(data, stream + "_length", optional=True,
                                       low=len(kept)) or len(kept)
    limit = ending.get("limit") if isinstance(ending.get("limit"), dict) else {}
    steps, frames, ids = _rebuilt(check, check.listed(data, "steps"), written,
                                  limit.get("option") == "--max-depth", forget_steps)
    if not steps:
        raise RecordingError("the recording has no steps")
    check.ending(ending, ids)
    return {"function": function, "program": program, "sources": sources, "ending": ending,
            "steps": steps, "frames": frames}


class Step(dict):
    """A step of the model: its keys as docs/recording.md gives them, but for its frames, which
    step["frames"] rebuilds from the frames that every step shares (Frames), so that a step
    holds what it changed, not a list of every frame alive. The list is the model's, shared
    with the next reader of the step's frames: read it, never change it."""

    __slots__ = ("store", "ordered")

    def __missing__(self, key):
        if key != "frames":
            raise KeyError(key)
        return self.store.of(self["index"])

    # As a mapping, a step holds its frames as its last key, as a dict of it does (and as a
    # copy of it may hold them itself).
    def __iter__(self):
        yield from dict.__iter__(self)
        if not dict.__contains__(self, "frames"):
            yield "frames"

    def __contains__(self, key):
        return key == "frames" or dict.__contains__(self, key)

    def __len__(self):
        return dict.__len__(self) + (not dict.__contains__(self, "frames"))

    def __eq__(self, other):
        return dict(self) == other

    def __ne__(self, other):
        return dict(self) != other

    __hash__ = None

    def keys(self):
        return list(self)

    def items(self):
        return [(key, self[key]) for key in self]

    def values(self):
        return [self[key] for key in self]

    def get(self, key, default=None):
        return self[key] if key in self else default

    def copy(self):
        return dict(self)


class Frames:
    """The frames of every step, kept as each step changed them: how many of the step before's
    it keeps (cut), those of them replaced (by their place) and the frames appended; and, now
    and then, a step's frames whole (a keyframe), so that any step is rebuilt from the keyframe
    before it in as much work as its frames take. A keyframe is taken once the changes since the
    one before are as many as the frames alive, so that keyframes take no more room than the
    changes do."""

    def __init__(self):
        self.changes, self.keys, self.key_steps = [], [], []
        self.frames, self._since, self._recent = [], 0, {}

    def step(self, cut, replaced, appended):
        """Notes the next step's changes, and applies them to the frames alive (self.frames)."""
        frames = self.frames
        del frames[cut:]
        for place, frame in replaced:
            frames[place] = frame
        frames.extend(appended)
        self.changes.append((cut, replaced, appended))
        self._since += 1 + len(replaced) + len(appended)
        if not self.keys or self._since >= max(16, len(frames)):
            self.keys.append(list(frames))
            self.key_steps.append(len(self.changes) - 1)
            self._since = 0

    def of(self, index):
        """The frames of the step, outermost first, as a list that the few steps last asked for
        share: to be read, never changed."""
        recent = self._recent.get(index)
        if recent is not None:
            return recent
        if index - 1 in self._recent:
            frames, start = list(self._recent[index - 1]), index
        else:
            key = bisect.bisect_right(self.key_steps, index) - 1
            frames, start = list(self.keys[key]), self.key_steps[key] + 1
        for cut, replaced, appended in self.changes[start:index + 1]:
            del frames[cut:]
            for place, frame in replaced:
                frames[place] = frame
            frames.extend(appended)
        # The few steps last rebuilt, for the views that look at a step and the one before.
        if len(self._recent) >= 4:
            del self._recent[next(iter(self._recent))]
        self._recent[index] = frames
        return frames


def _rebuilt(check, raw_steps, written, past_depth, forget=False):
    """The steps, each rebuilt from the one before and what changed, checked; the frames that
    they share (Frames) and the ids of every frame that any step holds. Written is how many
    bytes the program wrote to each stream, in all; past_depth, whether the recording stopped
    at --max-depth; forget, whether each raw step is let go once rebuilt."""
    steps, store, ids = [], Frames(), set()
    # Where each frame alive is among the frames, by its id.
    places = {}
    for number, raw in enumerate(raw_steps):
        if forget and number:
            raw_steps[number - 1] = None
        check.where = "the recording's step %d" % number
        check.mapping(raw, "the step")
        if check.number(raw, "index", optional=True) not in (None, number):
            check.fail("index", "is %d, not the step's place" % raw["index"])
        step = Step(index=number, event=check.choice(raw, "event", EVENTS),
                    file=check.text(raw, "file", optional=True, byte=True),
                    line=check.number(raw, "line", optional=True))
        for stream in ("stdout", "stderr"):
            step[stream] = check.number(raw, stream, high=written[stream])
            if steps and step[stream] < steps[-1][stream]:
                check.fail(stream, "is less than at the step before")
        returned_alive = None
        if "returned" in raw:
            returned = check.mapping(raw["returned"], "returned")
            check.number(returned, "frame", name="returned.frame")
            check.number(returned, "address", optional=True, name="returned.address")
            if "value" in returned:
                returned = dict(returned, value=check.value(returned["value"],
                                                            "returned.value"))
            step["returned"] = returned
            returned_alive = returned["frame"] in places
        objects = check.listed(raw, "objects", optional=True)
        if objects:
            step["objects"] = [check.string_event(event) for event in objects]
        # The last step of a recording stopped at --max-depth leaves the call that went past
        # the limit too, which no step holds.
        beyond = past_depth and number == len(raw_steps) - 1 and raw.get("event") == "exit"
        _frames(check, raw, store, places, number, ids, ids if beyond else None)
        if "returned" in step:
            _returned(check, step["returned"]["frame"], returned_alive, places)
        if step["event"] == "exit" and store.frames:
            check.fail("event", "is exit, yet %d frames are alive" % len(store.frames))
        step.store = store
        steps.append(step)
    if forget and raw_steps:
        raw_steps[-1] = None
    return steps, store, ids


def _frames(check, raw, store, places, number, ids, beyond=None):
    """Applies the step's changes to the frames alive: the first step's frames whole, a later
    one's from the frames of the step before. Places and ids are kept up to date with them.
    Beyond, where given, holds the ids that any step held: a frame that the step leaves may
    then be one that none held."""
    if number == 0:
        for key in ("left", "changed", "entered"):
            if key in raw:
                check.fail(key, "is given at the first step, which holds its frames whole")
        cut, replaced = 0, []
        appended = [check.frame(frame) for frame in check.listed(raw, "frames")]
    else:
        if "frames" in raw:
            check.fail("frames", "are given whole after the first step")
        cut = _left(check, raw, store.frames, places, beyond)
        replaced = _changed(check, raw, store.frames, places, cut)
        appended = [check.frame(frame) for frame in check.listed(raw, "entered", optional=True)]
    for frame in store.frames[cut:]:
        del places[frame["id"]]
    for offset, frame in enumerate(appended):
        if frame["id"] in places:
            check.fail("frames", "hold one id twice")
        places[frame["id"]] = cut + offset
        ids.add(frame["id"])
    store.step(cut, replaced, appended)


def _left(check, raw, frames, places, beyond=None):
    """How many of the frames of the step before stay alive: all but those that the step left,
    its newest ones."""
    left = check.listed(raw, "left", optional=True)
    if not left:
        return len(frames)
    for identity in left:
        if check.whole(identity, "left") not in places and (beyond is None or identity in beyond):
            check.fail("left", "names frame %d, which is not alive" % identity)
    left = {identity for identity in left if identity in places}
    kept = len(frames) - len(left)
    if not all(places[identity] >= kept for identity in left):
        check.fail("left", "names frame %d, yet a newer frame stays alive"
                   % next(frame["id"] for frame in frames[:kept] if frame["id"] in left))
    return kept


def _changed(check, raw, frames, places, cut):
    """The frames that the step changed, each as (its place, the frame with each change put in
    place), in the order of the changes; a frame changed twice is given twice."""
    changes = check.listed(raw, "changed", optional=True)
    replaced, newest = [], {}
    for change in changes:
        check.mapping(change, "a change")
        place = places.get(check.number(change, "id"))
        if place is None or place >= cut:
            check.fail("changed", "names frame %d, which is not alive" % change["id"])
        frame = dict(newest.get(place, frames[place]))
        for key, value in change.items():
            if key == "variables":
                frame[key] = _merged(frame[key], [
                    check.variable(variable) for variable in check.listed(change, key)])
            elif key not in ("id", "names"):
                frame[key] = value
        if "names" in change:
            frame["variables"] = _ordered(frame["variables"], check.listed(change, "names"),
                                          check)
        newest[place] = check.frame(frame, variables_checked=True)
        replaced.append((place, newest[place]))
    return replaced


def _returned(check, identity, alive_before, places):
    """Checks that the frame a return names is the call that returned: alive at the step before,
    and no longer."""
    if not alive_before:
        check.fail("returned.frame", "names frame %d, which was not alive at the step before"
                   % identity)
    if identity in places:
        check.fail("returned.frame", "names frame %d, which is still alive" % identity)


def load(path):
    """The JSON of the recording kept in the file: a regular file, of at most MAX_BYTES, its size
    known from the file's status before a byte of it is read."""
    try:
        # Opened without waiting, so that a FIFO is refused rather than waited on.
        with open(os.open(path, os.O_RDONLY | os.O_NONBLOCK), "rb") as kept:
            status = os.fstat(kept.fileno())
            if not stat.S_ISREG(status.st_mode):
                raise RecordingError("%s is not a regular file" % path)
            if status.st_size > MAX_BYTES:
                raise RecordingError(_too_large(path))
            # Refused before it is read, rather than shown while the system swaps.
            free = memory_free()
            if free is not None and status.st_size * MEMORY_PER_BYTE > free:
                raise RecordingError(
                    "%s is too large for the memory here: showing its %d MiB takes about %d "
                    "MiB, and %d MiB are free" % (path, status.st_size >> 20,
                                                  status.st_size * MEMORY_PER_BYTE >> 20,
                                                  free >> 20))
            # A file that grows while it is read is cut here, and refused below.
            text = kept.read(MAX_BYTES + 1)
    except OSError as error:
        raise RecordingError("cannot read %s: %s" % (path, error.strerror)) from None
    if len(text) > MAX_BYTES:
        raise RecordingError(_too_large(path))
    return parse(text, path)


def memory_free():
    """The bytes of memory that this process may still take without the system swapping: what
    the system has available (MemAvailable), within the process's address-space limit and its
    control group's memory limit; None where none of them can be read."""
    found = []
    try:
        with open("/proc/meminfo", encoding="ascii") as info:
            found += [int(line.split()[1]) << 10 for line in info
                      if line.startswith("MemAvailable:")]
        with open("/proc/self/status", encoding="ascii") as info:
            used = [int(line.split()[1]) << 10 for line in info if line.startswith("VmSize:")]
    except (OSError, ValueError, IndexError):
        used = []
    limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    if limit != resource.RLIM_INFINITY:
        found.append(max(0, limit - sum(used)))
    try:
        with open("/sys/fs/cgroup/memory.max", encoding="ascii") as most, \
                open("/sys/fs/cgroup/memory.current", encoding="ascii") as current:
            most, current = most.read().strip(), current.read().strip()
        if most != "max":
            found.append(max(0, int(most) - int(current)))
    except (OSError, ValueError):
        pass
    return min(found) if found else None


def _too_large(path):
    return "%s is larger than a recording can be (%d MiB)" % (path, MAX_BYTES >> 20)


def _no_constant(name):
    raise ValueError("%s is not a number" % name)


def parse(text, path, keys=None):
    """The JSON of a recording, with NaN and infinities refused. With keys, a dict kept across
    the calls that parse a recording's lines one at a time, each object's keys are the ones
    that the lines before gave, held once for all of them, as the keys of one JSON text are."""
    hook = None if keys is None else (
        lambda pairs: {keys.setdefault(key, key): value for key, value in pairs})
    try:
        return json.loads(text, parse_constant=_no_constant, object_pairs_hook=hook)
    except (ValueError, RecursionError):
        raise RecordingError("%s is not JSON" % path) from None
