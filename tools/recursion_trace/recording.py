# SPDX-License-Identifier: MIT
"""The model of a recording of the program (docs/recording.md): the run, step by step, each step
whole, and what its views need to know of it: the calls of the traced function, the deepest point,
the frame in which each string lives, the copies that outlive their call, and how the run ended.
The views (text, svg, page) read only this, never gdb, so each can be tested on a small recording
made by hand; reader.py reads and checks it, words.py holds its sentences."""

from . import reader
from .reader import FORMAT, VERSION, RecordingError, parse
from .words import Sentences, printable, quoted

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
            # A call that a longjmp jumped over never returns, and its copies are never
            # destroyed: none outlives it.
            for frame in left if step["event"] != "jumped" else []:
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

    def thrown_through(self, step):
        """At the last step of a run that an exception ended, which nothing caught: the frames
        that it was thrown through, outermost first, as the stack was when it was thrown (the
        step before, out from the frame it was thrown in), being unwound as the program ended;
        otherwise none."""
        exception = self.ending.get("exception")
        if step["event"] != "exit" or not isinstance(exception, dict) or step["index"] == 0:
            return []
        frames = self.steps[step["index"] - 1]["frames"]
        ids = [frame["id"] for frame in frames]
        return frames[:ids.index(exception["frame"]) + 1] if exception.get("frame") in ids \
            else []

    def jumped_over(self, step):
        """At a step that a longjmp reached: the frames it jumped over, outermost first, left
        without returning; otherwise none."""
        if step["event"] != "jumped" or step["index"] == 0:
            return []
        return self._left(self.steps[step["index"] - 1], step)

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
