# SPDX-License-Identifier: MIT
"""Reads a recording of the program (docs/recording.md) and answers what its views need to know:
the calls of the recursive function, the deepest point, the frame in which each string lives.
The views (trace_text, stack_svg, trace_page) read only this, never gdb, so each can be tested
on a small recording made by hand."""

import json

FORMAT, VERSION = "recursion-demo recording", 1
RECURSIVE = "getReverse"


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
            out.append("\\x%02x" % code)
    return '"' + "".join(out) + '"'


def plural(count, noun, nouns=None):
    return "%d %s" % (count, noun if count == 1 else nouns or noun + "s")


class Recording:
    """One run of the program, step by step."""

    def __init__(self, data):
        if not isinstance(data, dict) or data.get("format") != FORMAT:
            raise RecordingError("not a recording of recursion-demo")
        if data.get("version") != VERSION:
            raise RecordingError("a recording of version %r; this tool reads version %d"
                                 % (data.get("version"), VERSION))
        try:
            self.steps = list(data["steps"])
            self.program = dict(data["program"])
            self.sources = dict(data["sources"])
            self.exit_code = data["exit_code"]
            for step in self.steps:
                for frame in step["frames"]:
                    frame["sp"], frame["top"], frame["id"] = (int(frame["sp"]), int(frame["top"]),
                                                              int(frame["id"]))
                    for variable in frame["variables"]:
                        variable["name"], variable["made"] = (str(variable["name"]),
                                                              bool(variable["made"]))
        except (LookupError, TypeError, ValueError) as error:
            raise RecordingError("the recording is not in the expected form (%s)" % error) \
                from None
        if not self.steps:
            raise RecordingError("the recording has no steps")
        self.data = data

    @classmethod
    def load(cls, path):
        try:
            with open(path, encoding="utf-8") as text:
                data = json.load(text)
        except OSError as error:
            raise RecordingError("cannot read %s: %s" % (path, error.strerror)) from None
        except ValueError:
            raise RecordingError("%s is not JSON" % path) from None
        return cls(data)

    # --- Frames and where things live ---

    @staticmethod
    def recursive_frames(step):
        return [frame for frame in step["frames"] if frame["function"] == RECURSIVE]

    def deepest(self):
        """The first step at which the most frames of the recursive function were alive; the
        first step of all if it was never called."""
        return max(self.steps, key=lambda step: len(self.recursive_frames(step)))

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

    def frame_name(self, frame):
        """Names the frame as a learner reads it: main, or getReverse(x=9)."""
        x = self.variable(frame, "x")
        if x is not None and x["made"] and "number" in x.get("value", {}):
            return "%s(x=%d)" % (frame["function"], x["value"]["number"])
        return frame["function"]

    def frame_by_id(self, step, identity):
        for frame in step["frames"]:
            if frame["id"] == identity:
                return frame
        return None

    def copies(self, step):
        """The copies of str alive at the step: for each frame of the recursive function,
        outermost first, the frame, its str and the frame in which that str lives."""
        found = []
        for frame in self.recursive_frames(step):
            variable = self.variable(frame, "str")
            if self.string(variable) is not None and "address" in variable:
                found.append((frame, variable, self.owner(step, variable["address"])))
        return found

    def output_until(self, step, stream="stdout"):
        """What the program had written to the stream by the step."""
        return self.data.get(stream, "")[:step[stream]]

    @property
    def stdout(self):
        return self.data.get("stdout", "")

    @property
    def stderr(self):
        return self.data.get("stderr", "")
