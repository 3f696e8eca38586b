# SPDX-License-Identifier: MIT
"""The page that plays a recording, step by step, forward and back: one self-contained HTML file
that holds what it shows as data (view_data(), computed from the recording) and its own script
and style (page.js, page.css).
Its Content-Security-Policy allows nothing but that script and style, by their hashes, so the page
loads nothing from anywhere, and works from a file:// address."""

import base64
import hashlib
import html
import itertools
import json
import os

from . import compare
from . import recording as recordings
from .words import GLOSSARY, WORDS

HERE = os.path.dirname(os.path.realpath(__file__))


def _read(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as text:
        return text.read()


def digest(text):
    """The CSP source that allows exactly this inline script or style."""
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode()


def data_block(data):
    """The recording as JSON that cannot end the script element that holds it."""
    return "".join(data_parts(data))


def data_parts(data, forget=False):
    """The data block (data_block()) in parts, one after another: each item of its lists (the
    steps, the frames) made apart, so that the JSON is never made whole; with forget, each item
    is let go (None in its list) once it is made."""
    yield "{"
    for number, (key, value) in enumerate(data.items()):
        yield ("," if number else "") + _escaped(json.dumps(key)) + ":"
        if isinstance(value, list) and value:
            made = isinstance(value, _Parts)
            for place, item in enumerate(value):
                if forget:
                    value[place] = None
                yield ("," if place else "[") + (item if made else _part(item))
            yield "]"
        else:
            yield _part(value)
    yield "}"


class _Parts(list):
    """A list that keeps each item appended as its part of the data block: its JSON, escaped."""

    def append(self, item):
        list.append(self, _part(item))


def _part(item):
    """The item as the data block gives it (already so in a list of _Parts)."""
    return _escaped(json.dumps(item, separators=(",", ":"), ensure_ascii=True))


def _escaped(text):
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def _marks(frames, before, kept):
    """What the step changed since the one before, for the page to mark: the ids of the frames
    entered (every frame, at the first step), and each made variable whose value or state
    changed, as [frame id, its place among the frame's variables] (none at the first step).
    Frames and before are the frames of the step and of the one before, whose first kept
    frames are the same."""
    if before is None:
        return {"entered": [frame["id"] for frame in frames], "changed": []}
    old = {frame["id"]: frame for frame in before[kept:]}
    entered, changed = [], []
    for frame in frames[kept:]:
        was = old.get(frame["id"])
        if was is None:
            entered.append(frame["id"])
        if was is frame:
            continue
        values = {v["name"]: v for v in was["variables"]} if was is not None else {}
        for place, variable in enumerate(frame["variables"]):
            prior = values.get(variable["name"])
            if variable["made"] and (prior is None or not prior["made"] or
                                     prior.get("value") != variable.get("value")):
                changed.append([frame["id"], place])
    marks = {}
    if entered:
        marks["entered"] = entered
    if changed:
        marks["changed"] = changed
    return marks


class _Tables:
    """What the page's steps share, each given once: long strings' characters, the frames'
    shapes; and the sources' names, from the folder that holds them all."""

    def __init__(self, recording):
        paths = [path for path in recording.sources if path.startswith("/")]
        self.root = os.path.commonpath([os.path.dirname(path) for path in paths]) \
            if paths else "/"
        self.texts, self.numbers = [], {}
        # Each value that shared() gave its text's number, by the value's id, with the value
        # itself, which keeps the id its own: the frames that a step left unchanged share
        # their values, and the page's table then shares them too.
        self._shared = {}
        self.shapes, self.shape_numbers = [], {}
        self.frame_name = recording.frame_name

    def named(self, path):
        """The path from the sources' folder, its bytes shown as UTF-8, any other byte escaped."""
        if path is None:
            return None
        relative = os.path.relpath(path, self.root) if path.startswith("/") else path
        return relative.encode("latin-1", "replace").decode("utf-8", "backslashreplace")

    def shared(self, value):
        """A value with a long string's characters given by their place in texts."""
        string = value.get("string")
        if string is None or len(string["text"]) < 16:
            return value
        if id(value) in self._shared:
            return self._shared[id(value)][1]
        if string["text"] not in self.numbers:
            self.numbers[string["text"]] = len(self.texts)
            self.texts.append(string["text"])
        string = dict(string, text_id=self.numbers[string["text"]])
        del string["text"]
        self._shared[id(value)] = (value, dict(value, string=string))
        return self._shared[id(value)][1]

    def compact(self, frame, step):
        """The frame as the table holds it: what every frame of its function and block shares
        (names, types, lines, the slots' offsets from the top) given once, as its shape; here
        only what is its own, with, for each variable that lives in another frame's bytes, that
        frame's id (0 for none: the heap, or elsewhere), as the step where the frame is first
        listed has it. A frame's callers outlive it, so its variables' homes do not change."""
        statics = tuple((v["name"], v.get("kind"), v.get("type"), v.get("line"))
                        for v in frame["variables"])
        slots = tuple((slot["what"], slot["address"] - frame["top"], slot["size"])
                      for slot in frame.get("slots", []))
        key = (frame["function"], self.named(frame.get("file")), statics, slots)
        if key not in self.shape_numbers:
            self.shape_numbers[key] = len(self.shapes)
            self.shapes.append({"function": key[0], "file": key[1],
                                "variables": [list(each) for each in statics],
                                "slots": [list(each) for each in slots]})
        own = []
        for v in frame["variables"]:
            made = {} if v["made"] else 0
            for short, name in (("a", "address"), ("s", "size")):
                if v["made"] and name in v:
                    made[short] = v[name]
            if v["made"] and "value" in v:
                made["v"] = self.shared(v["value"])
            if v["made"] and "address" in v and \
                    not frame["sp"] <= v["address"] < frame["top"]:
                home = recordings.Recording.owner(step, v["address"])
                made["h"] = home["id"] if home is not None else 0
            own.append(made)
        entry = {name: value for name, value in frame.items()
                 if name not in ("function", "file", "variables", "slots")}
        # The frame's name, as the model gives it: the page works out none itself.
        entry.update(shape=self.shape_numbers[key], vars=own, name=self.frame_name(frame))
        for slot in frame.get("slots", []):
            if "stored" in slot:
                entry["stored"] = slot["stored"]
        return entry


def _told(recording, step, places):
    """What the page tells of the step beside its frames, as the model says it: a longjmp's
    jump, what the strings did (happened, each [event, address, sentence]); and at the end of a
    run that an exception nothing caught ended, the frames that it was thrown through, which the
    step shows, being unwound (unwinding, their places in the table)."""
    happened = [list(event) for event in recording.string_events(step)]
    jumped = recording.jump_sentence(step)
    if jumped:
        happened.insert(0, ["jumped", None, jumped])
    unwinding = [places[id(frame)] for frame in recording.thrown_through(step)]
    if unwinding:
        happened.append(["unwinding", None, recording.thrown_sentence(step)])
    told = {"happened": happened, "unwinding": unwinding}
    return {key: value for key, value in told.items() if value}


def _last_frames(recording):
    """The frames of the last step that has any."""
    return next((step["frames"] for step in reversed(recording.steps) if step["frames"]), [])


def _crash_steps(recording, tables, built, file_list):
    """Where the stack ran out, the run's last calls as steps of their own, before the run's
    end: the frames of the last step recorded, the calls not recorded as one frame that names
    them, and the innermost calls, one more at each step. Built is the frames' table, their
    places in it, and the steps so far, which it returns, with those added; the table and the
    files gain the frames and files of the steps added."""
    crash = recording.crash()
    table, places, steps = built
    if crash is None or not crash["calls"]:
        return steps
    listed = [places[id(frame)] for frame in _last_frames(recording)]
    files, file_numbers = file_list
    frames = [frame for _, frame in crash["calls"]]
    home = {"frames": _last_frames(recording) + frames}
    last = next(step for step in reversed(steps) if step["frames"]["add"] or
                step["frames"]["keep"])
    recorded = len(listed)
    if crash["unrecorded"]:
        fold = {"id": max(frame["id"] for frame in frames) + 1, "function": recording.function,
                "sp": frames[0]["top"], "top": home["frames"][-len(frames) - 1]["sp"]
                if len(home["frames"]) > len(frames) else frames[0]["top"],
                "variables": []}
        listed, recorded = listed + [len(table)], len(listed)
        table.append(dict(tables.compact(fold, home),
                          name=recording.unrecorded_text(crash["unrecorded"])))
    added = []
    for frame in frames:
        added.append(len(table))
        table.append(tables.compact(frame, home))
        name = tables.named(frame.get("file"))
        if name is not None and name not in file_numbers:
            file_numbers[name] = len(files)
            files.append(name)
        kept = len(listed) + len(added) - 1 if len(added) > 1 else recorded
        step = {"event": "call", "file": file_numbers.get(name), "line": frame.get("line"),
                "stdout": last["stdout"], "stderr": last["stderr"],
                "frames": {"keep": kept, "add": (listed + added)[kept:]},
                "entered": [frame["id"]]}
        steps.insert(len(steps) - 1 if steps[-1]["event"] == "exit" else len(steps), step)
    # The run's end is shown at the line where the stack ran out.
    fault = crash["fault"] if isinstance(crash["fault"], dict) else {}
    if steps[-1]["event"] == "exit" and tables.named(fault.get("file")) in file_numbers and \
            fault.get("line") is not None:
        steps[-1]["ended"] = [file_numbers[tables.named(fault["file"])], fault["line"]]
    return steps


def view_data(recording, parts=list):
    """What the page shows, as the model computes it: each frame once, in a table (what frames of
    one function and block share given once, as their shape), with each step naming its frames by
    their places there, as how many of the step before's it keeps and which
    follow; sources named from the folder that holds them all;
    the deepest point; and how the run ended, in the sentences that every view states. The
    table and the steps are kept in lists of the type given, only appended to (page_parts()
    gives _Parts); the steps in a list where the run's last calls join them (_crash_steps())."""
    tables = _Tables(recording)
    named, shared, compact = tables.named, tables.shared, tables.compact
    steps = [] if (recording.crash() or {}).get("calls") else parts()
    table, places, before = parts(), {}, None
    files, file_numbers, where = [], {}, None
    for step in recording.steps:
        # The frames as the step before's first ones kept, then those that differ: only those
        # are looked at.
        frames, kept = step["frames"], recording.kept[step["index"]]
        for frame in frames[kept:]:
            if id(frame) not in places:
                places[id(frame)] = len(table)
                table.append(compact(frame, step))
        listed = [places[id(frame)] for frame in frames[kept:]]
        marks = _marks(frames, before, kept)
        before = frames
        lingering = [[places[id(frame)], variable["name"]]
                     for variable, frame in recording.lingering[step["index"]]]
        told = _told(recording, step, places)
        into = recording.landed(step)
        # A step names its file by its place in the files' list, and is known by its place.
        name = named(step["file"])
        if name is not None and name not in file_numbers:
            file_numbers[name] = len(files)
            files.append(name)
        step = dict(step, file=file_numbers.get(name), frames={"keep": kept, "add": listed})
        # A step past the program's code (the run's end) is shown at the line where the run was.
        if name is not None:
            where = [step["file"], step["line"]]
        elif where is not None:
            step["ended"] = where
        del step["index"]
        step.pop("objects", None)
        step.update(marks)
        if lingering:
            step["lingering"] = lingering
        step.update(told)
        if "value" in step.get("returned", {}):
            step["returned"] = dict(step["returned"], value=shared(step["returned"]["value"]))
        if "returned" in step:
            step["returned"] = dict(step["returned"], into=into)
        steps.append(step)
    return {"function": recording.function,
            "program": named(os.path.basename(recording.program.get("path", "the program"))),
            "sources": {named(path): text for path, text in recording.sources.items()},
            "shapes": tables.shapes, "frames": table,
            "steps": _crash_steps(recording, tables, (table, places, steps), (files, file_numbers)),
            "texts": tables.texts, "files": files, "deepest": recording.deepest()["index"],
            "ending": recording.ending_sentences(), "partial": recording.limit is not None,
            "stdout": recording.stdout, "stderr": recording.stderr,
            "cut": {stream: recording.cut_mark(stream).strip() for stream in ("stdout", "stderr")},
            "glossary": GLOSSARY, "words": WORDS}


# The page, with the places for its policy, style, program, data and script.
TEMPLATE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="%(policy)s">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>recursion-demo, step by step</title>
<style>%(style)s</style>
</head>
<body>
<header>
<h1>A run of the program, step by step <small id="program">%(program)s</small></h1>
<div class="controls">
<button id="first" type="button" title="First step (Home)">First</button>
<button id="back" type="button" title="Back one step (left arrow)">&#8592; Back</button>
<button id="next" type="button" title="Next step (right arrow)">Next &#8594;</button>
<button id="deepest" type="button"
        title="The deepest point of the recursion (d)">Deepest point</button>
<span id="counter" aria-live="polite"></span>
<span id="event"></span>
<span id="line-text" class="mono"></span>
</div>
<div class="tools">
<form id="goto" role="search"><label for="goto-input">Go to</label>
<input id="goto-input" type="text" size="22" autocomplete="off" spellcheck="false"
       placeholder="12, call 4, getReverse(x=3)"
       title="A step's number, a call's number (call 4, 4th call) or a call's name">
<button type="submit">Go</button></form>
<label class="toggle"><input id="slots" type="checkbox"> Each frame's slots<span
class="more">: return address, saved registers, canary</span></label>
<span class="share">Share a step: the address ends in #step=N.</span>
</div>
<p id="note" role="status" hidden></p>
<div class="timeline">
<div class="marks" id="marks"></div>
<input id="position" type="range" min="0" max="0" value="0" aria-label="Step">
</div>
<details class="legend" id="words"><summary>The words on this page</summary>
<dl id="glossary"></dl></details>
<div class="legend"><span class="keys">Keys: &#8592; and &#8594; step, Home and End go to the
ends, d to the deepest point.</span>
<span class="swipe">Swipe the stack or the bar: left steps on, right back.</span>
<span class="marks-key">Marks: <span class="call">calls</span> above, <span
class="return">returns</span> below, <span class="deepest">the deepest point</span>.</span></div>
</header>
<main>
<section id="source" aria-label="Source"><h2 id="file"></h2><pre id="code"></pre></section>
<section id="stack" aria-label="Stack">
<h2>The stack, main on top: each variable in the frame that holds it</h2>
<div class="frames" id="frames"></div><div id="returned" role="status"></div>
<div id="happened" role="status"></div>
<p id="ending" role="status"></p></section>
<section id="output" aria-label="Output"><div class="heap" id="heap"></div>
<h2>What the program has written</h2><pre id="stdout"></pre>
<pre id="stderr" hidden></pre>
<p class="hint">Addresses are this run's: the stack is placed at random in each run.</p></section>
</main>
<script type="application/json" id="recording">%(data)s</script>
<script>%(script)s</script>
</body>
</html>
"""


def page(recording, script=None, style=None, data=None):
    """Returns the page for the recording, as HTML text: with the view model given, or the
    one that view_data makes of the recording."""
    return "".join(page_parts(recording, script, style, data))


def page_parts(recording, script=None, style=None, data=None):
    """The page for the recording, as page() gives it, in parts, made one after another as they
    are asked for: its data a step, a frame at a time, so that it is never made whole in memory.
    A view model that it makes itself is let go as its parts are made."""
    script = _read("page.js") if script is None else script
    style = _read("page.css") if style is None else style
    policy = ("default-src 'none'; script-src %s; style-src %s; base-uri 'none'; "
              "form-action 'none'" % (digest(script), digest(style)))
    made = data is None
    data = view_data(recording, _Parts) if made else data
    filled = {"policy": html.escape(policy), "style": style,
              "program": html.escape(data["program"]), "script": script}
    head, tail = TEMPLATE.split("%(data)s")
    return itertools.chain([head % filled], data_parts(data, forget=made), [tail % filled])


# A run's column on the page that compares two runs: its label, program and frames, its step's
# sentences, always in view, its source and its stack; the ids of its parts start with its
# letter.
COLUMN = """<div class="run" id="%(at)s-run" aria-label="%(label)s">
<h2 class="run-head"><span class="run-label">%(label)s</span> <small class="run-program">%(program)s
</small> <span class="run-frames" id="%(at)s-count"></span></h2>
<p class="run-event" id="%(at)s-event" role="status"></p>
<span class="line-text mono" id="%(at)s-line-text"></span>
<div class="returned" id="%(at)s-returned" role="status"></div><div class="happened"
id="%(at)s-happened" role="status"></div><p class="ending" id="%(at)s-ending" role="status"></p>
<section class="source" id="%(at)s-source" aria-label="Source of %(label)s"><h2
id="%(at)s-file"></h2><pre id="%(at)s-code"></pre></section>
<section class="stack" id="%(at)s-stack" aria-label="Stack of %(label)s">
<div class="frames" id="%(at)s-frames"></div><div class="heap" id="%(at)s-heap"></div></section>
</div>
"""

# The page that plays two runs side by side, with the places for its policy, style, function,
# summary, columns, data and script.
COMPARE_TEMPLATE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="%(policy)s">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>recursion-demo, two runs side by side</title>
<style>%(style)s</style>
</head>
<body class="compared">
<header>
<h1>Two runs of %(function)s, step by step</h1>
<div class="controls">
<button id="first" type="button" title="First step (Home)">First</button>
<button id="back" type="button" title="Back one step (left arrow)">&#8592; Back</button>
<button id="next" type="button" title="Next step (right arrow)">Next &#8594;</button>
<button id="deepest" type="button"
        title="Both runs at their deepest points (d)">Deepest point</button>
<span id="counter" aria-live="polite"></span>
<span id="event"></span>
</div>
<div class="timeline">
<div class="marks" id="marks"></div>
<input id="position" type="range" min="0" max="0" value="0" aria-label="Step">
</div>
<details class="summary" id="summary" open><summary>The two runs in figures</summary>
<table>%(table)s</table>
<p id="difference">The first difference: %(difference)s.</p></details>
<details class="legend" id="words"><summary>The words on this page</summary>
<dl id="glossary"></dl></details>
<div class="legend"><span class="keys">Keys: &#8592; &#8594; step, Home and End go to the ends,
d to the deepest points.</span>
<span class="swipe">Swipe a stack or the bar: left steps on, right back.</span>
<span class="pair-key">Calls step beside calls, returns beside returns; a run with no step
there waits. Marked lines differ from the other run's.</span>
<span class="marks-key">Marks: <span class="call">calls</span>, <span
class="return">returns</span>, <span class="deepest">the deepest points</span>, <span
class="ended">a run's end</span>.</span></div>
</header>
<main class="pair">
%(columns)s</main>
<script type="application/json" id="recording">%(data)s</script>
<script>%(script)s</script>
</body>
</html>
"""


def _summary_table(figures):
    """The summary's rows as HTML: the runs' labels, then each figure for each run."""
    head, *rows = figures
    made = "<tr><th></th>%s</tr>" % "".join(
        "<th>%s</th>" % html.escape(label) for label in head[1:])
    for name, *values in rows:
        made += "<tr><th>%s</th>%s</tr>" % (html.escape(name), "".join(
            "<td>%s</td>" % html.escape(value) for value in values))
    return made


def compared_page(runs, script=None, style=None):
    """Returns the page that plays two runs (compare.Run) side by side, as HTML text: each
    run's view data, as a page of its own has it, with its label and the lines of its sources
    that differ from the other's; the rows that align their steps; the row of both deepest
    points; the summary's table and the first difference on top."""
    script = _read("page.js") if script is None else script
    style = _read("page.css") if style is None else style
    policy = ("default-src 'none'; script-src %s; style-src %s; base-uri 'none'; "
              "form-action 'none'" % (digest(script), digest(style)))
    rows = compare.aligned(runs)
    views = []
    for run, differs in zip(runs, compare.differing_lines(runs)):
        view = view_data(run.recording)
        named = _Tables(run.recording).named
        view.update(label=run.label,
                    differs={named(path): lines for path, lines in differs.items()})
        views.append(view)
    # The words are the page's, given once.
    for name in ("glossary", "words"):
        del views[1][name]
    data = {"runs": views, "rows": rows, "deepest": compare.deepest_row(runs, rows)}
    columns = "".join(COLUMN % {"at": at, "label": html.escape(view["label"]),
                                "program": html.escape(view["program"])}
                      for at, view in zip("ab", views))
    return COMPARE_TEMPLATE % {
        "policy": html.escape(policy), "style": style,
        "function": html.escape(runs[0].recording.function),
        "table": _summary_table(compare.table(runs)),
        "difference": html.escape(compare.first_difference(runs)), "columns": columns,
        "data": data_block(data), "script": script}
