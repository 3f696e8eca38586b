# SPDX-License-Identifier: MIT
"""Two runs of the same recursive function side by side, as text: a table with a column for each
run (the calls, the deepest depth, the copies of each argument alive there, the stack in use
there and per frame, the heap's bytes, the strings copied, moved and destroyed, the steps, and how
the run ended), then the first point at which the runs differ, in a sentence. The runs are
aligned by calls: the n-th call of one beside the n-th call of the other. A comparison is kept as
one JSON object that holds both recordings whole (docs/recording.md), and read back as strictly
as each of them."""

import difflib
import os

from .recording import Recording, RecordingError
from .words import plural, visible

__all__ = ["FORMAT", "VERSION", "Run", "kept", "read", "checked", "calls", "summary", "named",
           "first_difference", "table", "text", "aligned", "deepest_row", "differing_lines"]

FORMAT, VERSION = "recursion-demo comparison", 1


class Run:
    """One run of a comparison: its label (A, B, or the one given) and its recording."""

    def __init__(self, label, recording):
        self.label, self.recording = label, recording


def kept(runs):
    """The comparison as it is kept: both recordings whole, each with its label."""
    return {"format": FORMAT, "version": VERSION,
            "runs": [{"label": run.label, "recording": run.recording.data} for run in runs]}


def read(data, name):
    """The runs of a kept comparison; raises RecordingError, in one line naming the field."""
    if not isinstance(data, dict) or data.get("format") != FORMAT:
        raise RecordingError("%s is not a comparison of two runs" % name)
    if type(data.get("version")) is not int or data["version"] != VERSION:
        raise RecordingError("%s: the comparison's version is %s; this tool reads version %d"
                             % (name, visible(data.get("version")), VERSION))
    runs = data.get("runs")
    if not isinstance(runs, list) or len(runs) != 2:
        raise RecordingError("%s: runs is not a list of two runs" % name)
    found = []
    for number, run in enumerate(runs):
        if not isinstance(run, dict) or not isinstance(run.get("label"), str) or \
                not run["label"] or len(run["label"]) > 80:
            raise RecordingError("%s: run %d's label is not a short text" % (name, number + 1))
        try:
            found.append(Run(run["label"], Recording(run.get("recording"))))
        except RecordingError as error:
            raise RecordingError("%s: run %d: %s" % (name, number + 1, error)) from None
    return checked(found)


def checked(runs):
    """The runs, where they can be compared: of the same function, and each calling it."""
    first, second = (run.recording for run in runs)
    if first.function != second.function:
        raise RecordingError("the runs follow two functions, %s and %s; compare runs of one"
                             % (visible(first.function), visible(second.function)))
    for run in runs:
        if not calls(run.recording):
            raise RecordingError("run %s never calls %s, so there is nothing to compare"
                                 % (visible(run.label), visible(run.recording.function)))
    return runs


def calls(recording):
    """The steps at which the traced function is called, in order."""
    return [step for step in recording.steps if step["event"] == "call" and step["frames"] and
            step["frames"][-1]["function"] == recording.function]


def _argument_copies(recording, frames):
    """For each argument of the traced function, how many places hold it among its frames
    alive: as many as the calls where each has its own, one where all share one."""
    places = {}
    for frame in frames:
        for variable in frame["variables"]:
            if variable.get("kind") == "argument" and variable["made"] and "address" in variable \
                    and variable["name"] != "this":
                places.setdefault(variable["name"], set()).add(variable["address"])
    return {name: len(addresses) for name, addresses in places.items()}


def summary(recording):
    """The figures of the run's table, as (row, value) pairs, in order."""
    deepest = recording.deepest()
    frames = recording.recursive_frames(deepest)
    sizes = sorted(frame["top"] - frame["sp"] for frame in frames)
    heap = {}
    for frame in deepest["frames"]:
        for variable in frame["variables"]:
            string = recording.string(variable)
            if string is not None and string.get("heap"):
                heap[string["data"]] = string["capacity"] + 1
    events = [event["event"] for step in recording.steps for event in step.get("objects", [])]
    rows = [("calls of %s" % recording.function, str(len(calls(recording)))),
            ("calls alive at the deepest point", str(len(frames)))]
    for name, count in sorted(_argument_copies(recording, frames).items()):
        rows.append(("places of %s at the deepest point" % name, str(count)))
    # As the text trace counts it: from the first call's frame's top to the innermost call's
    # stack pointer.
    used = frames[0]["top"] - frames[-1]["sp"] if frames else 0
    rows += [("stack in use at the deepest point", "%d bytes" % used),
             ("bytes a frame of %s" % recording.function,
              "%d" % sizes[len(sizes) // 2] if sizes else "none"),
             ("heap in use at the deepest point", "%d bytes" % sum(heap.values()))]
    if recording.notes_objects:
        rows += [("strings copied, moved, destroyed", "%d, %d, %d" % tuple(
            events.count(event) for event in ("copied", "moved", "destroyed")))]
    rows += [("steps", str(len(recording.steps))),
             ("how it ended", " ".join(recording.ending_sentences()[:1]) or "not known")]
    return rows


def _home(recording, step, frame, variable):
    """Where the argument's bytes are, as a sentence says it: main's myString, where they are
    another frame's variable; a copy in getReverse(x=9)'s frame, where they are no variable's."""
    address = variable.get("address")
    owner = recording.owner(step, address) if address is not None else None
    if owner is None:
        return "outside the stack"
    if owner is frame:
        return "in its own frame"
    for other in owner["variables"]:
        if other["made"] and other.get("address") == address:
            return "%s's %s" % (recording.frame_name(owner), other["name"])
    return "a copy in %s's frame" % recording.frame_name(owner)


def _call_facts(recording, step):
    frame = step["frames"][-1]
    facts = {}
    for variable in frame["variables"]:
        if variable.get("kind") == "argument" and variable["made"] and variable["name"] != "this":
            facts[variable["name"]] = _home(recording, step, frame, variable)
    return recording.frame_name(frame), facts


def named(label):
    """A run's label as a sentence names it: A as it is, a label of words quoted."""
    return visible(label) if len(label) == 1 else '"%s"' % visible(label)


def first_difference(runs):
    """The first point at which the runs differ, in a sentence, aligned by their calls: the
    n-th call of one beside the n-th of the other."""
    (a, b), labels = (run.recording for run in runs), [named(run.label) for run in runs]
    a_calls, b_calls = calls(a), calls(b)
    for number, (a_step, b_step) in enumerate(zip(a_calls, b_calls)):
        a_name, a_facts = _call_facts(a, a_step)
        b_name, b_facts = _call_facts(b, b_step)
        if a_name != b_name:
            return "at call %d: %s calls %s, %s calls %s" % (
                number + 1, labels[0], a_name, labels[1], b_name)
        for name in sorted(set(a_facts) | set(b_facts)):
            if a_facts.get(name) != b_facts.get(name):
                return "at the call of %s: in %s, its %s is %s; in %s, its %s is %s" % (
                    a_name, labels[0], name, a_facts.get(name, "not there"), labels[1], name,
                    b_facts.get(name, "not there"))
    if len(a_calls) != len(b_calls):
        longer, shorter = (0, 1) if len(a_calls) > len(b_calls) else (1, 0)
        return "%s makes %s, %s only %d: after call %d, %s has run out of calls" % (
            labels[longer], plural(max(len(a_calls), len(b_calls)), "call"), labels[shorter],
            min(len(a_calls), len(b_calls)), min(len(a_calls), len(b_calls)), labels[shorter])
    return "their calls do not differ: each call has the same arguments, in the same places"


def table(runs):
    """The summary's table: a head of the runs' labels, then a row for each figure, with "-"
    where a run has none."""
    rows = [summary(run.recording) for run in runs]
    names = [name for name, _ in rows[0]] + [name for name, _ in rows[1]
                                             if name not in dict(rows[0])]
    return [["", runs[0].label, runs[1].label]] + [
        [name, dict(rows[0]).get(name, "-"), dict(rows[1]).get(name, "-")] for name in names]


def text(runs):
    """The comparison as text: the runs and their labels, the table, and the first difference."""
    figures = table(runs)
    widths = [max(len(visible(line[column])) for line in figures) for column in range(2)]
    lines = ["Comparing two runs of %s:" % runs[0].recording.function]
    for run in runs:
        path = run.recording.program.get("path")
        lines.append("- %s: %s" % (visible(run.label), visible(
            os.path.relpath(path) if isinstance(path, str) and path.startswith("/") else
            "a recording")))
    lines.append("")
    for line in figures:
        lines.append(("%-*s  %-*s  %s" % (widths[0], visible(line[0]), widths[1],
                                          visible(line[1]), visible(line[2]))).rstrip())
    lines += ["", "The first difference: %s." % first_difference(runs)]
    return "\n".join(lines) + "\n"


def _meeting_points(recording):
    """The steps at which the run meets the other: each call of the traced function, and each
    return from it, by its kind and number ("call", 3), in the run's order."""
    points, counts, before = {}, {"call": 0, "return": 0}, None
    for step in recording.steps:
        kind = None
        if step["event"] == "call" and step["frames"] and \
                step["frames"][-1]["function"] == recording.function:
            kind = "call"
        elif step["event"] == "return" and before is not None and "returned" in step:
            callee = recording.frame_by_id(before, step["returned"].get("frame"))
            kind = "return" if callee is not None and \
                callee["function"] == recording.function else None
        if kind is not None:
            counts[kind] += 1
            points[(kind, counts[kind])] = step["index"]
        before = step
    return points


def aligned(runs):
    """The two runs step by step together, as [step of A, step of B] rows: the n-th call of one
    beside the n-th call of the other, and the n-th return beside the n-th return, each in the
    order of both runs. Between two such points each run takes its steps one a row; the run with
    fewer waits at its last step before the point, and the run that ends first waits at its
    last step: a run's step is held where the row before has it too."""
    first, second = (run.recording for run in runs)
    points, theirs, last = [], _meeting_points(second), 0
    for key, index in _meeting_points(first).items():
        other = theirs.get(key)
        if index > 0 and other is not None and other > last:
            points.append((index, other))
            last = other
    rows, at = [[0, 0]], (0, 0)
    for point in points + [None]:
        until = point or (len(first.steps), len(second.steps))
        while at[0] + 1 < until[0] or at[1] + 1 < until[1]:
            at = tuple(now + 1 if now + 1 < end else now for now, end in zip(at, until))
            rows.append(list(at))
        if point is not None:
            at = point
            rows.append(list(at))
    return rows


def deepest_row(runs, rows):
    """The first row at which both runs are at their deepest (the most calls of the traced
    function alive); where no row has both, the row of the deeper run's deepest step."""
    recordings = [run.recording for run in runs]
    depths = [[len(recording.recursive_frames(step)) for step in recording.steps]
              for recording in recordings]
    most = [max(each) for each in depths]
    for number, row in enumerate(rows):
        if all(depths[run][index] == most[run] for run, index in enumerate(row)):
            return number
    deeper = 0 if most[0] >= most[1] else 1
    wanted = recordings[deeper].deepest()["index"]
    return next(number for number, row in enumerate(rows) if row[deeper] == wanted)


def _roles(recording):
    """The files that hold the traced function and main, as the run's frames name them."""
    roles = {}
    for step in recording.steps:
        for frame in step["frames"]:
            if frame["function"] in (recording.function, "main") and frame.get("file"):
                roles.setdefault(frame["function"], frame["file"])
    return roles


def _counterpart(path, mine, other):
    """The other run's source that a source of this run is compared with: the file of the same
    path or name; else the one that plays its part, holding the traced function or main."""
    for same in (lambda theirs: theirs == path,
                 lambda theirs: os.path.basename(theirs) == os.path.basename(path)):
        found = [theirs for theirs in other.sources if same(theirs)]
        if found:
            return found[0]
    mine_roles, other_roles = _roles(mine), _roles(other)
    for role in (mine.function, "main"):
        if mine_roles.get(role) == path and other_roles.get(role) in other.sources:
            return other_roles[role]
    return None


def differing_lines(runs):
    """For each run, the lines of each of its sources that differ from the other run's
    counterpart of that source (1 for the first line), by the source's path; a source without
    a counterpart has none marked."""
    recordings = [run.recording for run in runs]
    found = []
    for mine, other in (recordings, recordings[::-1]):
        marked = {}
        for path, text in mine.sources.items():
            theirs = _counterpart(path, mine, other)
            if theirs is None:
                continue
            matcher = difflib.SequenceMatcher(None, text.split("\n"),
                                              other.sources[theirs].split("\n"), autojunk=False)
            lines = [number + 1 for tag, start, end, _, _ in matcher.get_opcodes()
                     if tag != "equal" for number in range(start, end)]
            if lines:
                marked[path] = lines
        found.append(marked)
    return found
