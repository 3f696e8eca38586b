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

    def __init__(self, data, forget_steps=False):
        """With forget_steps, for a caller done with the steps as read: each is let go (None in
        data["steps"]) once the model holds it, and data keeps the rest of the recording."""
        read = reader.read(data, forget_steps)
        self.function, self.program = read["function"], read["program"]
        self.sources, self.ending, self.steps = read["sources"], read["ending"], read["steps"]
        self.data = data if not forget_steps else {
            key: value for key, value in data.items() if key != "steps"}
        # Whether the recorder noted the strings copied, moved and destroyed.
        self.notes_objects = any("objects" in step for step in self.steps)
        walk = _Walk(self, read["frames"])
        # For each step: the calls of the traced function alive, and how many of its frames,
        # outermost first, are those of the step before, unchanged.
        self.depths, self.kept = walk.depths, walk.kept
        self.lingering = walk.lingering
        self._named, self._last, self._string_name = walk.named, walk.last, walk.string_name

    @classmethod
    def load(cls, path):
        """Reads the recording kept in the file: a regular file, of at most reader.MAX_BYTES."""
        return cls(reader.load(path))

    # --- Frames and where things live ---

    def recursive_frames(self, step):
        """The frames of the traced function alive at the step, outermost first."""
        return [frame for frame in step["frames"] if frame["function"] == self.function]

    def depth(self, step):
        """How many calls of the traced function are alive at the step."""
        return self.depths[step["index"]]

    def deepest(self):
        """The first step at which the most frames of the traced function were alive; the
        first step of all if it was never called."""
        if not hasattr(self, "_deepest"):
            self._deepest = self.steps[max(range(len(self.steps)),
                                           key=self.depths.__getitem__)]
        return self._deepest

    @staticmethod
    def owner(step, address):
        """The frame of the step whose bytes hold the address, or None (the heap, or elsewhere)."""
        return _owner(step["frames"], getattr(step, "ordered", False), address)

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
        return self._string_name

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
        # Each id is one frame's; the frame looked for is most often among the newest.
        for frame in reversed(step["frames"]):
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
        return self._last.get(identity)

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


# What the model keeps of an address that a step's events name (Recording._named): [the rank of
# the step that answered, nearest first (the step itself, the one before, the one after, the
# second after), the first made variable there in that step, the frame that holds it, and, once
# the step itself is walked, the frame whose bytes held the address there]; a rank of
# NEAREST_NONE where no step around it has a variable there.
NEAREST_NONE = 4


def _owner(frames, ordered, address):
    """The frame among the frames (outermost first) whose bytes hold the address, or None; where
    the frames are ordered as a stack's are, each below the one before it, found by halving."""
    if not ordered:
        for frame in frames:
            if frame["sp"] <= address < frame["top"]:
                return frame
        return None
    low, high = 0, len(frames)
    # The outermost frame whose stack pointer is at or below the address: the only one that
    # may hold it.
    while low < high:
        middle = (low + high) // 2
        if frames[middle]["sp"] <= address:
            high = middle
        else:
            low = middle + 1
    if low < len(frames) and address < frames[low]["top"]:
        return frames[low]
    return None


class _Walk:
    """One pass over the steps, from what each changed, for what the model says of every step
    in as much work as the changes take: the calls of the traced function alive; the frames
    kept unchanged from the step before; whether the frames lie each below the one before
    (Step.ordered); the strings that outlive their call; what names each string that the
    step's events name, in the steps around it; the last state of each frame."""

    def __init__(self, recording, store):
        self.recording, self.function = recording, recording.function
        self.depths, self.kept, self.lingering = [], [], []
        self.named, self.last, self.string_name = {}, {}, None
        self.frames, self.depth = [], 0
        # The places of the frames that do not lie below the frame after them.
        self.unordered = set()
        # For each address, the frames that hold a made variable there, by their places.
        self.holders = {}
        self.alive = {}
        self.queries = {}
        for step in recording.steps:
            for event in step.get("objects", []):
                asked = self.queries.setdefault(step["index"], [])
                asked += [event["address"]] + ([event["from"]] if "from" in event else [])
        for step, change in zip(recording.steps, store.changes):
            self.step(step, *change)
        if self.string_name is None:
            self.string_name = "str"

    def _held(self, place, frame, added):
        """Counts the frame in, or out, of the depth and the holders of each address."""
        self.depth += (1 if added else -1) * (frame["function"] == self.function)
        for variable in frame["variables"]:
            address = variable.get("address")
            if not variable["made"] or address is None:
                continue
            if added:
                self.holders.setdefault(address, {})[place] = frame
            elif address in self.holders:
                self.holders[address].pop(place, None)
                if not self.holders[address]:
                    del self.holders[address]

    def step(self, step, cut, replaced, appended):
        frames = self.frames
        removed = frames[cut:]
        for place, frame in enumerate(removed, cut):
            self._held(place, frame, False)
        del frames[cut:]
        final = dict(replaced)
        for place, frame in final.items():
            self._held(place, frames[place], False)
            frames[place] = frame
            self._held(place, frame, True)
        for frame in appended:
            frames.append(frame)
            self._held(len(frames) - 1, frame, True)
        for frame in list(final.values()) + appended:
            self.last[frame["id"]] = frame
        kept = min([cut] + list(final))
        self._order(cut, list(final) + list(range(len(frames) - len(appended), len(frames))))
        step.ordered = not self.unordered
        self.depths.append(self.depth)
        self.kept.append(kept)
        if self.string_name is None:
            self._name_string(frames[kept:])
        # The frames of the step before that the step no longer has, looked for from the
        # newest end.
        after = min(len(frames), cut + len(removed))
        while after > cut and removed[after - 1 - cut]["id"] != frames[after - 1]["id"]:
            after -= 1
        self._linger(step, removed[after - cut:])
        self._answer(step["index"])

    def _order(self, cut, touched):
        """Keeps the places of the frames out of a stack's order up to date."""
        frames = self.frames
        if self.unordered:
            self.unordered = {place for place in self.unordered if place < cut - 1}
        for changed in touched:
            for place in (changed - 1, changed):
                if 0 <= place < len(frames) - 1:
                    if frames[place + 1]["top"] <= frames[place]["sp"]:
                        self.unordered.discard(place)
                    else:
                        self.unordered.add(place)

    def _name_string(self, frames):
        for frame in frames:
            if frame["function"] == self.function:
                argument = self.recording.string_argument(frame)
                if argument is not None:
                    self.string_name = argument["name"]
                    return

    def _linger(self, step, left):
        """The strings that outlive the call they were made for: a copy made for a call, in its
        caller's frame, stays until its destructor runs, after the call has returned. Each is
        (the variable, the frame it was given to). Known only from a recording that notes
        destructions; otherwise none."""
        if not self.recording.notes_objects:
            self.lingering.append([])
            return
        frames, ordered, string = self.frames, step.ordered, self.recording.string
        # A call that a longjmp jumped over never returns, and its copies are never destroyed:
        # none outlives it.
        for frame in left if step["event"] != "jumped" else []:
            for variable in frame["variables"]:
                address = variable.get("address")
                if string(variable) is None or address is None or \
                        frame["sp"] <= address < frame["top"]:
                    continue
                home = _owner(frames, ordered, address)
                # A reference to a string that still lives is no copy.
                if home is not None and not any(
                        other["made"] and other.get("address") == address
                        for other in home["variables"]):
                    self.alive[address] = (variable, frame)
        for event in step.get("objects", []):
            if event["event"] == "destroyed":
                self.alive.pop(event["address"], None)
        if left:
            self.alive = {address: kept for address, kept in self.alive.items()
                          if _owner(frames, ordered, address) is not None}
        self.lingering.append(list(self.alive.values()))

    def _answer(self, index):
        """For the events of the steps around this one (the one before, this, the next two),
        the variable and frame that hold each address that they name, here, if any; and, for
        this step's own, the frame whose bytes hold it. Each event's address keeps only the
        answer of the step nearest it (Named), the one that names the string."""
        for asking, rank in ((index, 0), (index + 1, 1), (index - 1, 2), (index - 2, 3)):
            for address in self.queries.get(asking, ()):
                answer = self.named.get((asking, address))
                if answer is None:
                    answer = self.named[(asking, address)] = [NEAREST_NONE, None, None]
                holders = self.holders.get(address)
                if holders and rank < answer[0]:
                    frame = holders[min(holders)]
                    answer[:3] = rank, next(variable for variable in frame["variables"]
                                            if variable["made"] and
                                            variable.get("address") == address), frame
                if asking == index:
                    answer[3:] = [_owner(self.frames, not self.unordered, address)]
