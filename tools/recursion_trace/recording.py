# SPDX-License-Identifier: MIT
"""Reads a recording of the program (docs/recording.md) and answers what its views need to know:
the calls of the traced function, the deepest point, the frame in which each string lives, and
how the run ended. A recording keeps the first step whole and each later one as what changed;
this is the one reader that rebuilds every step whole, checking the whole recording once. The
views (text, svg, page) read only this, never gdb, so each can be tested on a small recording
made by hand."""

import json
import os
import stat

FORMAT, VERSION = "recursion-demo recording", 2
# The largest recording read.
MAX_BYTES = 1 << 30


class RecordingError(Exception):
    """The file is not a recording that this version can read."""


def quoted(text):
    """Returns the byte string (a JSON string of code points 0 to 255) double-quoted, with
    anything unprintable escaped."""
    out = []
    for char in text:
        code = ord(char)
        if char in '"\\':
            out.append("\\" + char)
        elif 0x20 <= code < 0x7F:
            out.append(char)
        elif char == "\n":
            out.append("\\n")
        else:
            out.append("\\x%02x" % code if code < 0x100 else "\\u%04x" % code)
    return '"' + "".join(out) + '"'


def printable(text):
    """Says whether every character of the text can go to a terminal as it is: no control
    character (C0, DEL or C1), which could move the cursor, set a title or write the clipboard."""
    return all(0x20 <= ord(char) < 0x7F or ord(char) >= 0xA0 for char in text)


def visible(text):
    """A field of the recording as a sentence names it: as it is where it is printable, quoted
    with its escapes where it is not."""
    text = str(text)
    return text if printable(text) else quoted(text)


def shown(string, most=None):
    """A recorded string's characters, double-quoted, with a mark where they were cut: by the
    recording, or here, past the most characters given, for a line that a reader can take in."""
    if most is not None and len(string["text"]) > most:
        return '%s..." (%d characters)' % (quoted(string["text"][:most - 8])[:-1], string["length"])
    text = quoted(string["text"])
    if string.get("cut"):
        text += "... (cut: %d of %d characters shown)" % (len(string["text"]), string["length"])
    return text


# The words that the views use, each explained in a short sentence, in one place for all of them.
GLOSSARY = {
    "frame": "The memory that one call of a function uses while it runs: its arguments, its "
             "locals, and what the machine keeps to return to its caller. Each call gets a new "
             "one, below its caller's.",
    "stack pointer": "The register (rsp) that holds the lowest address of the stack in use: the "
                     "bottom of the newest frame. A call moves it down, a return back up.",
    "return address": "Where the caller goes on once the call returns: the call instruction "
                      "stores it at the top of the new frame.",
    "saved register": "A register's value that a function keeps in its frame, to give it back to "
                      "its caller as it was (saved rbp is the caller's frame pointer).",
    "stack canary": "A secret value that the function stores next to its return address and "
                    "checks before it returns: a write past the end of a local changes it, and "
                    "the program stops instead of jumping anywhere.",
    "heap": "Memory that the program asks for while it runs, apart from the stack: a string "
            "longer than 15 characters keeps its characters there.",
    "not made yet": "A local whose line has not run yet: its bytes are there, in the frame, but "
                    "hold nothing of it.",
    "temporary": "An object without a name, that the compiler makes to hold a value for a "
                 "moment, such as what a call returns before it is assigned.",
    "copy": "A new string made from another, character by character: a string passed by value "
            "is copied for the call, into its caller's frame.",
    "move": "A new string that takes another's characters instead of copying them, and leaves "
            "that one empty here: how a call's result reaches its caller.",
    "destructor": "What runs as a string's life ends; it gives back a long string's heap block. "
                  "A copy made for a call is destroyed after the call has returned."
}
# Which sentence each part of the page shows on hovering.
WORDS = {"frame": GLOSSARY["frame"], "unmade": GLOSSARY["not made yet"],
         "lingering": GLOSSARY["destructor"]}


def plural(count, noun, nouns=None):
    return "%d %s" % (count, noun if count == 1 else nouns or noun + "s")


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


class Recording:
    """One run of the program, step by step, each step rebuilt whole: its frames, outermost
    first, each frame shared with the steps around it where it did not change."""

    def __init__(self, data):
        if not isinstance(data, dict) or data.get("format") != FORMAT:
            raise RecordingError("not a recording of recursion-demo")
        if data.get("version") != VERSION:
            raise RecordingError("a recording of version %s, which this tool no longer reads; "
                                 "record the program again (tools/trace-recursion --json FILE "
                                 "PROGRAM)" % json.dumps(data.get("version"))[:20])
        check = _Checker()
        self.function = check.text(data, "function")
        self.program = check.mapping(data.get("program"), "program")
        check.text(self.program, "path")
        sources = check.mapping(data.get("sources"), "sources")
        for path, text in sources.items():
            if text is not None and not isinstance(text, str):
                check.fail("sources[%s]" % quoted(path), "is not text")
        self.sources = sources
        self.ending = check.mapping(data.get("ending"), "ending")
        for stream in ("stdout", "stderr"):
            if not isinstance(data.get(stream, ""), str):
                check.fail(stream, "is not text")
        self.steps = self._rebuilt(check, check.listed(data, "steps"))
        if not self.steps:
            raise RecordingError("the recording has no steps")
        self.data = data
        # Whether the recorder noted the strings copied, moved and destroyed.
        self.notes_objects = any("objects" in step for step in self.steps)
        self.lingering = self._lingering()

    @staticmethod
    def _rebuilt(check, raw_steps):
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

    @classmethod
    def load(cls, path):
        """Reads the recording kept in the file: a regular file, of at most MAX_BYTES."""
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
        return cls(parse(text, path))

    # --- Frames and where things live ---

    def recursive_frames(self, step):
        """The frames of the traced function alive at the step, outermost first."""
        return [frame for frame in step["frames"] if frame["function"] == self.function]

    def deepest(self):
        """The first step at which the most frames of the traced function were alive; the
        first step of all if it was never called."""
        if not hasattr(self, "_deepest"):
            self._deepest = max(self.steps, key=lambda step: len(self.recursive_frames(step)))
        return self._deepest

    @staticmethod
    def owner(step, address):
        """The frame of the step whose bytes hold the address, or None (the heap, or elsewhere)."""
        for frame in step["frames"]:
            if frame["sp"] <= address < frame["top"]:
                return frame
        return None

    @staticmethod
    def variable(frame, name):
        for variable in frame["variables"]:
            if variable["name"] == name:
                return variable
        return None

    @staticmethod
    def string(variable):
        """The string a made variable holds, as the recording gives it, or None."""
        if variable is None or not variable["made"]:
            return None
        return variable.get("value", {}).get("string")

    @staticmethod
    def _argument(frame, kind):
        for variable in frame["variables"]:
            if variable.get("kind") == "argument" and kind in variable.get("value", {}):
                return variable
        return None

    def string_argument(self, frame):
        """The traced call's argument that is a string (str), or None."""
        return self._argument(frame, "string")

    def index_argument(self, frame):
        """The traced call's argument that is a number (x), or None."""
        return self._argument(frame, "number")

    def string_name(self):
        """The name of the traced function's string argument, as its calls give it."""
        for step in self.steps:
            for frame in self.recursive_frames(step):
                argument = self.string_argument(frame)
                if argument is not None:
                    return argument["name"]
        return "str"

    def frame_name(self, frame):
        """Names the frame as a learner reads it: main, or getReverse(x=9)."""
        x = self.index_argument(frame)
        if x is not None and x["made"]:
            return "%s(%s=%d)" % (frame["function"], x["name"], x["value"]["number"])
        return frame["function"]

    @staticmethod
    def frame_by_id(step, identity):
        for frame in step["frames"]:
            if frame["id"] == identity:
                return frame
        return None

    def copies(self, step):
        """The copies of str alive at the step: for each frame of the traced function,
        outermost first, the frame, its str and the frame in which that str lives."""
        found = []
        for frame in self.recursive_frames(step):
            variable = self.string_argument(frame)
            if self.string(variable) is not None and "address" in variable:
                found.append((frame, variable, self.owner(step, variable["address"])))
        return found

    def _lingering(self):
        """For each step, the strings that outlive the call they were made for: a copy made for
        a call, in its caller's frame, stays until its destructor runs, after the call has
        returned. Each is (the variable, the frame it was given to). Known only from a recording
        that notes destructions; otherwise none."""
        if not self.notes_objects:
            return [[] for _ in self.steps]
        found, alive = [], {}
        for index, step in enumerate(self.steps):
            left = self._left(self.steps[index - 1], step) if index else []
            for frame in left:
                for variable in frame["variables"]:
                    address = variable.get("address")
                    if self.string(variable) is None or address is None or \
                            frame["sp"] <= address < frame["top"]:
                        continue
                    home = self.owner(step, address)
                    # A reference to a string that still lives is no copy.
                    if home is not None and not any(
                            other["made"] and other.get("address") == address
                            for other in home["variables"]):
                        alive[address] = (variable, frame)
            for event in step.get("objects", []):
                if event["event"] == "destroyed":
                    alive.pop(event["address"], None)
            if left:
                alive = {address: kept for address, kept in alive.items()
                         if self.owner(step, address) is not None}
            found.append(list(alive.values()))
        return found

    @staticmethod
    def _left(before, step):
        """The frames of the step before that the step no longer has: frames are entered and
        left only at the newest end, so the look starts there."""
        kept = min(len(before["frames"]), len(step["frames"]))
        while kept and before["frames"][kept - 1]["id"] != step["frames"][kept - 1]["id"]:
            kept -= 1
        return before["frames"][kept:]

    def _string_named(self, index, address):
        """Names the string at the address as the steps around the step index know it: "str of
        getReverse(x=8)", "a temporary of main", or "the string at 0x..." where none names it."""
        for near in (index, index - 1, index + 1, index + 2):
            if 0 <= near < len(self.steps):
                for frame in self.steps[near]["frames"]:
                    for variable in frame["variables"]:
                        if variable["made"] and variable.get("address") == address:
                            return "%s of %s" % (variable["name"], self.frame_name(frame))
        for variable, frame in self.lingering[index - 1] if index else []:
            if variable["address"] == address:
                return "%s of %s" % (variable["name"], self.frame_name(frame))
        home = self.owner(self.steps[index], address)
        if home is not None:
            # No variable's: a value that a call returned, before it is assigned.
            return "a temporary of %s" % self.frame_name(home)
        return "the string at 0x%x" % address

    def string_events(self, step):
        """What the program's strings did since the step before, each as (event, address, a
        sentence): a copy made, from which string and in which frame; a move, from which string
        into which; a destruction."""
        index = step["index"]
        said = []
        for event in step.get("objects", []):
            address = event["address"]
            what = self._string_named(index, address)
            if event["event"] == "copied":
                home = self.owner(step, address)
                said.append(("copied", address, "%s is made: a copy of %s%s." % (
                    what, self._string_named(index, event["from"]),
                    ", in %s's frame" % self.frame_name(home) if home is not None else "")))
            elif event["event"] == "moved":
                source = self._string_named(index, event["from"])
                said.append(("moved", address, "%s is moved into %s, and is left empty."
                             % (source, what)))
            else:
                said.append(("destroyed", address, "%s is destroyed: its destructor ran." % what))
        built = self._built_in_place(step)
        return said + ([built] if built else [])

    def _built_in_place(self, step):
        """At a return whose value was neither copied nor moved where it landed, that it was
        made there, as (event, address, a sentence); or None."""
        returned, index = step.get("returned"), step["index"]
        if not self.notes_objects or not returned or "address" not in returned or index == 0:
            return None
        address = returned["address"]
        if any(event["address"] == address and event["event"] != "destroyed"
               for near in self.steps[max(0, index - 2):index + 1]
               for event in near.get("objects", [])):
            return None
        callee = self.frame_by_id(self.steps[index - 1], returned["frame"])
        if callee is None:
            return None
        landed = self.landed(step)[len(", into "):] or "its caller"
        own = next((variable["name"] for variable in callee["variables"]
                    if variable["made"] and variable.get("address") == address), None)
        if own is not None:
            return ("built", address, "%s of %s was itself the value returned, made straight "
                    "in %s: nothing was copied or moved." % (own, self.frame_name(callee),
                                                             landed))
        return ("built", address, "The value that %s returned was made straight in %s: nothing "
                "was copied or moved." % (self.frame_name(callee), landed))

    def landed(self, step):
        """Where the value that the step's return gave back landed, as a learner reads it:
        ", into reversed of getReverse(x=1)", ", into a temporary of main", or "" where the
        recording does not say."""
        returned = step.get("returned")
        if returned is None or "address" not in returned:
            return ""
        caller = step["frames"][-1] if step["frames"] else None
        target = next((variable["name"] for variable in (caller["variables"] if caller else [])
                       if variable.get("address") == returned["address"]), None)
        home = self.owner(step, returned["address"])
        if home is None:
            return ""
        if target is not None:
            return ", into %s of %s" % (target, self.frame_name(home))
        return ", into a temporary of %s" % self.frame_name(home)

    def output_until(self, step, stream="stdout"):
        """What the program had written to the stream by the step."""
        return self.data.get(stream, "")[:step[stream]]

    def cut_mark(self, stream):
        """The mark of a stream that the recording keeps only the start of, or ""."""
        length = self.data.get(stream + "_length")
        if not isinstance(length, int) or length <= len(self.data.get(stream, "")):
            return ""
        return ("\n[cut: the program wrote %d bytes here; the recording keeps the first %d]\n"
                % (length, len(self.data.get(stream, ""))))

    @property
    def stdout(self):
        return self.data.get("stdout", "")

    @property
    def stderr(self):
        return self.data.get("stderr", "")

    # --- How the run ended ---

    @property
    def limit(self):
        """The limit that stopped the recording, as its option, or None."""
        limit = self.ending.get("limit")
        return limit.get("option") if isinstance(limit, dict) else None

    @property
    def exit_code(self):
        return self.ending.get("exit_code")

    def stopped(self):
        """Where the limit that stopped the recording was reached: "after 3 seconds", "at 100
        steps", "at 30 calls of getReverse deep"; "" if none did."""
        limit = self.ending.get("limit") if isinstance(self.ending.get("limit"), dict) else None
        if limit is None:
            return ""
        value = limit.get("value")
        return {"--timeout": "after %s seconds" % value, "--max-steps": "at %s steps" % value,
                "--max-depth": "at %s calls of %s deep" % (value, self.function)
                }.get(limit.get("option"), "at %s" % visible(limit.get("option")))

    def ending_sentences(self):
        """How the run ended, in a learner's words: the sentences that every view states."""
        ending = self.ending
        limit = ending.get("limit") if isinstance(ending.get("limit"), dict) else None
        said = self._limit_sentences(limit) if limit is not None else []
        if isinstance(ending.get("overflow"), dict):
            return said + [self._overflow_sentence(ending["overflow"])]
        if isinstance(ending.get("exception"), dict):
            return said + self._exception_sentences(ending["exception"])
        if ending.get("signal"):
            where = ending.get("where")
            place = ""
            if isinstance(where, dict):
                frame = self._frame_anywhere(where.get("frame"))
                place = " in %s" % (self.frame_name(frame) if frame is not None
                                    else visible(where.get("function")))
            said.append("The program was killed by %s%s." % (visible(ending["signal"]), place))
        elif ending.get("exit_code") is not None:
            received = ending.get("received")
            if isinstance(received, dict):
                frame = self._frame_anywhere((received.get("where") or {}).get("frame"))
                said.append("The program received %s%s, which its own handler caught (a "
                            "sanitizer's handler does this)." % (
                                visible(received.get("signal")),
                                " in %s" % self.frame_name(frame) if frame is not None else ""))
            if ending["exit_code"] == 0:
                said.append("The program exited with status 0: it succeeded.")
            else:
                said.append("The program exited with status %d: it reports a failure."
                            % ending["exit_code"])
        elif limit is None:
            said.append("The recording ends before the program did.")
        return said

    def _limit_sentences(self, limit):
        """Where a limit stopped the recording, and how to record further."""
        option = limit.get("option")
        if option == "--timeout":
            return ["The recording stopped %s (--timeout): this is what was recorded until "
                    "then. To record further, raise --timeout." % self.stopped()]
        return ["The recording stopped %s (%s), and the program ran on untraced to its end. To "
                "record further, raise %s." % (self.stopped(), option, option)]

    def _overflow_sentence(self, flow):
        """How deep the recursion went before the stack ran out, and what the fault was."""
        ending = self.ending
        how = "counted by gdb" if flow.get("depth_from") == "backtrace" else \
            "worked out from the stack pointer and the size of one frame"
        limit_text = ("%d bytes" % flow["stack_limit"] if flow.get("stack_limit")
                      else "no limit set")
        if ending.get("stack_limit_given"):
            limit_text += ", which the tool gave it, since the stack had no limit where it ran"
        return ("The stack ran out before any call reached the base case: %s calls of %s deep "
                "(%s), %d bytes of stack in use against its limit of %s. The program touched "
                "0x%x, beside the start of the stack's mapping (0x%x), and %s."
                % (flow.get("depth"), self.function, how, flow.get("stack_used", 0), limit_text,
                   flow.get("fault_address", 0), flow.get("stack_start", 0),
                   "the system killed it with SIGSEGV" if ending.get("signal") == "SIGSEGV"
                   else "its own handler of SIGSEGV (a sanitizer's) ended it with status %s"
                   % ending.get("exit_code")))

    def _exception_sentences(self, exception):
        """The exception that nothing caught, where it was thrown, and what -1 looks like."""
        call = ""
        frame = self._frame_anywhere(exception.get("frame"))
        if frame is not None:
            call = ", thrown in %s" % self.frame_name(frame)
        message = exception.get("message")
        said = ["The program threw %s%s%s, which nothing caught, so it was ended "
                "(std::terminate, then SIGABRT)."
                % (visible(exception.get("type") or "an exception"),
                   ": " + quoted(message) if message is not None else "", call)]
        if message is not None and str(2 ** 64 - 1) in message:
            said.append("%d is -1 as a std::size_t, the unsigned type of a position in a "
                        "string: a position before the first character." % (2 ** 64 - 1))
        return said

    def _frame_anywhere(self, identity):
        """The last state of the frame with the id, in any step."""
        if identity is None:
            return None
        for step in reversed(self.steps):
            frame = self.frame_by_id(step, identity)
            if frame is not None:
                return frame
        return None


def _no_constant(name):
    raise ValueError("%s is not a number" % name)


def parse(text, path):
    """The JSON of a recording, with NaN and infinities refused."""
    try:
        return json.loads(text, parse_constant=_no_constant)
    except (ValueError, RecursionError):
        raise RecordingError("%s is not JSON" % path) from None
