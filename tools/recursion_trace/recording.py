# SPDX-License-Identifier: MIT
"""The model of a recording of the program (docs/recording.md): the run, step by step, each step
whole, and what its views need to know of it: the calls of the traced function, the deepest point,
the frame in which each string lives, the copies that outlive their call, and how the run ended.
The views (text, svg, page) read only this, never gdb, so each can be tested on a small recording
made by hand; reader.py reads and checks it, words.py holds its sentences."""

import os

from . import reader
from .reader import FORMAT, VERSION, RecordingError, parse
from .words import Sentences, printable, quoted, visible

__all__ = ["FORMAT", "VERSION", "Recording", "RecordingError", "parse"]

# The longest value as gdb printed it that a frame's name shows (1.5, 0x7ffd...); a longer one
# (a structure) is left to the frame's variables.
SHORT_OTHER = 20


class Recording(Sentences):
    """One run of the program, step by step, each step rebuilt whole: its frames, outermost
    first, each frame shared with the steps around it where it did not change."""

    def __init__(self, data):
        read = reader.read(data)
        self.function, self.program = read["function"], read["program"]
        self.sources, self.ending, self.steps = read["sources"], read["ending"], read["steps"]
        self.data = data
        # Whether the recorder noted the strings copied, moved and destroyed.
        self.notes_objects = any("objects" in step for step in self.steps)
        self.lingering = self._lingering()

    @classmethod
    def load(cls, path):
        """Reads the recording kept in the file: a regular file, of at most reader.MAX_BYTES."""
        return cls(reader.load(path))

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

    @staticmethod
    def scalar_arguments(frame):
        """The frame's arguments that a name shows, each as NAME=VALUE: those that are a number,
        a character, or a short value as gdb printed it (1.5); not a string, nor what cannot be
        read, nor this."""
        shown = []
        for variable in frame["variables"]:
            # The object that a member function is called on is no argument of the learner's.
            value = variable.get("value") if variable.get("kind") == "argument" and \
                variable["made"] and variable["name"] != "this" else None
            if not isinstance(value, dict):
                continue
            if "number" in value:
                text = str(value["number"])
            elif "char" in value:
                text = quoted(chr(value["char"])).replace('"', "'")
            elif "other" in value and len(value["other"]) <= SHORT_OTHER and \
                    printable(value["other"]):
                text = value["other"]
            else:
                continue
            shown.append("%s=%s" % (variable["name"], text))
        return shown

    def frame_name(self, frame):
        """Names the frame as a learner reads it, by every argument that a name can show: main,
        getReverse(x=9), power(base=1.5, e=3)."""
        arguments = self.scalar_arguments(frame)
        if arguments:
            return "%s(%s)" % (frame["function"], ", ".join(arguments))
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

    def output_until(self, step, stream="stdout"):
        """What the program had written to the stream by the step."""
        return self.data.get(stream, "")[:step[stream]]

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

    def _frame_anywhere(self, identity):
        """The last state of the frame with the id, in any step."""
        if identity is None:
            return None
        for step in reversed(self.steps):
            frame = self.frame_by_id(step, identity)
            if frame is not None:
                return frame
        return None

    # --- The innermost end of a stack that ran out ---

    def crash(self):
        """The innermost end of a stack that ran out, where the recording has it: how many calls
        ran untraced between the deepest recorded and the innermost calls read at the fault;
        those innermost calls that no step holds, each as (its number, from the outermost call,
        and its frame), outermost first; and the instruction that faulted (or None). None where
        the recording has no innermost calls. With the depth, the number of the innermost."""
        flow = self.ending.get("overflow")
        if not isinstance(flow, dict) or not flow.get("innermost"):
            return None
        calls = flow["innermost"]
        first = flow["depth"] - len(calls) + 1
        recorded = len(self.recursive_frames(self.deepest()))
        return {"depth": flow["depth"], "unrecorded": max(0, first - recorded - 1),
                "calls": [(first + place, frame) for place, frame in enumerate(calls)
                          if first + place > recorded],
                "fault": flow.get("fault")}

    @staticmethod
    def unrecorded_text(count):
        """The fold that stands for the calls that ran untraced: "… 46,534 calls not recorded …"."""
        return "\u2026 {:,} call{} not recorded \u2026".format(count, "" if count == 1 else "s")

    def source_line(self, path, line):
        """The text of the line of the source, stripped, or None where the recording has none."""
        text = self.sources.get(path) if path is not None else None
        lines = text.splitlines() if isinstance(text, str) else []
        return lines[line - 1].strip() if isinstance(line, int) and 0 < line <= len(lines) \
            else None

    def fault_sentences(self):
        """Where the stack ran out: the line of the program's own code, and the instruction that
        faulted there; none where the recording does not say."""
        crash = self.crash()
        fault = crash["fault"] if crash is not None else None
        if not isinstance(fault, dict):
            return []
        place = ""
        if fault.get("line") is not None:
            code = self.source_line(fault.get("file"), fault["line"])
            place = " at line %d of %s%s" % (
                fault["line"], visible(os.path.basename(str(fault.get("file")))),
                ", `%s`" % visible(code) if code else "")
        said = ["The stack ran out%s: the instruction `%s`, in %s, touched memory past the "
                "stack's end." % (place, visible(fault["instruction"]),
                                  visible(str(fault.get("function") or "code without a name")))]
        calls = crash["calls"]
        if calls and not calls[-1][1]["variables"]:
            said.append("The innermost call had not set up its frame yet, so its arguments, "
                        "still in registers, are not shown.")
        return said
