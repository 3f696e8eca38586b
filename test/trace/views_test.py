# SPDX-License-Identifier: MIT
"""Tests the three views of a recording (the text trace, the stack picture and the page) on small
recordings made here by hand, without a tracer: each note must follow from what was recorded, and
each copy of str must be shown in the frame whose bytes hold it.

Usage: python3 -IB test/trace/views_test.py
"""

import base64
import contextlib
import hashlib
import html
import json
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest
from xml.etree import ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tools"))
# pylint: disable=wrong-import-position
from recursion_trace import compare  # noqa: E402
from recursion_trace import page as trace_page  # noqa: E402
from recursion_trace import recording as recordings  # noqa: E402
from recursion_trace import svg as stack_svg  # noqa: E402
from recursion_trace import text as trace_text  # noqa: E402
from recursion_trace import words as trace_words  # noqa: E402

MAIN_SP, MAIN_TOP, FRAME = 0x7000, 0x7100, 0x80
TOOL = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tools",
                    "trace-recursion")


def string(text, address, heap=False):
    data = 0x5000 + address % 0x1000 if heap else address + 16
    return {"string": {"text": text, "length": len(text), "data": data, "heap": heap,
                       "capacity": len(text) if heap else 15}}


def frames_of(xs, text, shared, heap, depth, made_reversed=False):
    """The frames of make()'s recording with depth calls alive: main, with its string, and one
    frame for each call, whose str is a copy in its caller's frame, or, if shared, main's string."""
    main_string = MAIN_SP + 0x10
    listed = [{"id": 1, "function": "main", "sp": MAIN_SP, "top": MAIN_TOP,
               "file": "/src/m.cpp",
               "line": 3, "slots": [],
               "variables": [{"name": "myString", "kind": "local", "made": True,
                              "address": main_string, "size": 32,
                              "value": string(text, main_string, heap)}]}]
    for level in range(depth):
        sp = MAIN_SP - FRAME * (level + 1)
        caller = listed[-1]
        address = main_string if shared else caller["sp"] + 0x40
        listed.append({"id": level + 2, "function": "getReverse", "sp": sp, "top": sp + FRAME,
                       "file": "/src/r.cpp", "line": 5,
                       "slots": [{"what": "return address", "address": sp + FRAME - 8,
                                  "size": 8}],
                       "variables": [
                           {"name": "str", "kind": "argument", "made": True,
                            "address": address, "size": 32,
                            "value": string(text, address, heap)},
                           {"name": "x", "kind": "argument", "made": True,
                            "address": sp + 12, "size": 4, "value": {"number": xs[level]}},
                           {"name": "reversed", "kind": "local", "made": made_reversed}]})
    return listed


def make(xs=(1, 0, -1), text="ab", shared=False, heap=False, printed="", objects=False):
    """A recording of main calling getReverse once for each x given, each call from the one
    before; str is a copy in the caller's frame, or, if shared, main's own string. Each call
    prints what printed says, with its x, as it is entered. With objects, the recorder noted
    each copy made for a call, and each copy destroyed, a step after its call returned."""

    def frames(depth, made_reversed=False):
        return frames_of(xs, text, shared, heap, depth, made_reversed)

    steps, written = [], ""

    def add(event, depth, made_reversed=False, **extra):
        step = {"index": len(steps), "event": event,
                "file": "/src/r.cpp" if depth else "/src/m.cpp",
                "line": 5 if depth else 3, "frames": frames(depth, made_reversed),
                "stdout": len(written),
                "stderr": 0}
        step.update(extra)
        steps.append(step)

    def copy_of(depth):
        """The address of the str of the call at the depth, and of the string it copies."""
        calls = frames(depth)
        return calls[-1]["variables"][0]["address"], calls[-2]["variables"][0]["address"]

    add("call", 0)
    for depth in range(1, len(xs) + 1):
        made, source = copy_of(depth)
        add("call", depth, **({"objects": [{"event": "copied", "address": made, "from": source}]}
                              if objects and not shared else {}))
        if printed:
            written += printed % xs[depth - 1]
            add("line", depth)
    for depth in range(len(xs) - 1, -1, -1):
        landed = MAIN_SP - FRAME * depth + 0x20 if depth else MAIN_SP + 0x30
        destroyed = {"objects": [{"event": "destroyed", "address": copy_of(depth + 2)[0]}]} \
            if objects and not shared and depth + 2 <= len(xs) else {}
        add("return", depth, made_reversed=True,
            returned={"frame": depth + 2, "value": string("r", 0), "address": landed},
            **destroyed)
    written += "done\n"
    steps.append({"index": len(steps), "event": "exit", "file": None, "line": None, "frames": [],
                  "stdout": len(written), "stderr": 0})
    return recordings.Recording(recording_of(steps, stdout=written))


def main_frame(data):
    """main's frame in the first step of a recording made by recording_of()."""
    return data["steps"][0]["frames"][0]


def main_string(data):
    """main's string in the first step of a recording made by recording_of()."""
    return main_frame(data)["variables"][0]


def recording_of(steps, ending=None, **more):
    """A recording of the whole steps given, kept as the recorder keeps them: the first step
    whole, each later one as what changed; unless given, the program wrote as many bytes as the
    last step says, a line of dots."""
    written = max([step["stdout"] for step in steps], default=0)
    data = {"format": recordings.FORMAT, "version": recordings.VERSION,
            "program": {"path": "/p", "build_id": "ab", "producer": "GNU C++17 -g"},
            "function": "getReverse",
            "sources": {"/src/r.cpp": "a\nb\nc\nd\ne\n", "/src/m.cpp": "a\nb\nc\n"},
            "steps": encoded(steps), "ending": ending or {"exit_code": 0, "signal": None},
            "stdout": "." * (written - 1) + "\n" if written else "", "stderr": ""}
    data.update(more)
    return data


def encoded(steps):
    """The steps as what changed from one to the next: the frames left and entered, and for each
    frame that stayed, its keys and variables that changed."""
    out, before = [], {}
    for step in steps:
        frames = {frame["id"]: frame for frame in step["frames"]}
        kept = {key: value for key, value in step.items() if key != "frames"}
        if not out:
            kept["frames"] = step["frames"]
        else:
            left = [identity for identity in before if identity not in frames]
            entered = [frame for frame in step["frames"] if frame["id"] not in before]
            changed = []
            for frame in step["frames"]:
                old = before.get(frame["id"])
                if old is None or old == frame:
                    continue
                change = {"id": frame["id"]}
                change.update({key: value for key, value in frame.items()
                               if key not in ("id", "variables") and old.get(key) != value})
                olds = {variable["name"]: variable for variable in old["variables"]}
                differ = [variable for variable in frame["variables"]
                          if olds.get(variable["name"]) != variable]
                if differ:
                    change["variables"] = differ
                if [v["name"] for v in frame["variables"]] != list(olds):
                    change["names"] = [v["name"] for v in frame["variables"]]
                changed.append(change)
            kept.update({key: value for key, value in
                         (("left", left), ("entered", entered), ("changed", changed)) if value})
        out.append(kept)
        before = frames
    return out


class TextTrace(unittest.TestCase):

    def test_each_copy_is_in_its_callers_frame(self):
        text = trace_text.text(make())
        self.assertIn('call x=1 str="ab" at 0x7040 in main\'s frame', text)
        self.assertIn("call x=0 str=\"ab\" at 0x%x in x=1's frame" %
                      (MAIN_SP - FRAME + 0x40), text)
        self.assertIn("3 copies of str alive, %d bytes of stack in use" % (3 * FRAME), text)
        self.assertIn("Two levels' copies are %d bytes apart." % FRAME,
                      text.replace("\n  ", " "))

    def test_the_words_it_uses_are_explained_after_it_and_no_others(self):
        used = {"frame", "stack pointer", "temporary", "copy"}
        for recording, words in ((make(), used), (make(text="a" * 20, heap=True), used | {"heap"}),
                                 (make(shared=True), used)):
            text = trace_text.text(recording)
            explained = text.split("The words used above:")[1]
            self.assertEqual(set(re.findall(r"^- ([a-z ]+): ", explained, re.M)), words)
            for word in words:
                self.assertIn(" ".join(trace_words.GLOSSARY[word].split()[:4]),
                              " ".join(explained.split()))

    def test_notes_follow_from_the_recording(self):
        cases = [
            (make(shared=True), "One shared string: every level's str is at the same address, "
                                "0x7010, in main's frame"),
            (make(xs=(1,)), "One frame: getReverse was called once and never called itself"),
            # The deepest point is the deepest frame, whatever its x: here the base case is x=0.
            (make(xs=(2, 1, 0)), "The deepest point is the deepest frame recorded: "
                                 "getReverse(x=0), with 3 frames"),
            (make(text="a" * 20, heap=True), "The characters are on the heap: a string of 20 "
                                             "characters"),
            (make(), "The characters are inside each string object"),
        ]
        for recording, note in cases:
            with self.subTest(note=note):
                notes = " ".join(trace_text.notes(recording))
                self.assertIn(note, notes)
        self.assertNotIn("It grows down", " ".join(trace_text.notes(make(xs=(1,)))))
        self.assertNotIn("shared", " ".join(trace_text.notes(make())))
        self.assertNotIn("heap", " ".join(trace_text.notes(make())))

    def test_a_deep_recursion_of_a_long_string_stays_readable(self):
        text = "x" * 100
        lines = trace_text.trace_lines(make(xs=tuple(range(39, -2, -1)), text=text, heap=True))
        calls = [line for line in lines if "call x=" in line]
        self.assertEqual(len(calls), 41)
        # Indented by depth up to a point, then by the same amount, with the depth said.
        self.assertTrue(calls[32].startswith(" " * 64 + "call x=7 "), calls[32])
        self.assertTrue(calls[33].startswith(" " * 64 + "[depth 33] call x=6 "), calls[33])
        # The string shown by its start and its length; the recording keeps it whole.
        self.assertIn('str="%s..." (100 characters) at 0x' % ("x" * 32), calls[0])
        self.assertNotIn("x" * 33, "\n".join(lines))

    def test_output_comes_where_it_was_written(self):
        lines = trace_text.trace_lines(make(printed="x=%d\n"))
        calls_and_output = [line.strip().split(" str=")[0] for line in lines
                            if line.strip().startswith(("call", "wrote"))]
        self.assertEqual(calls_and_output, ['call x=1', 'wrote "x=1\\n"', 'call x=0',
                                            'wrote "x=0\\n"', 'call x=-1', 'wrote "x=-1\\n"',
                                            'wrote "done\\n"'])


class FrameNames(unittest.TestCase):

    def test_a_frame_is_named_by_every_argument_that_a_name_can_show(self):
        frame = {"function": "power", "variables": [
            {"name": "this", "kind": "argument", "made": True, "value": {"other": "0x7ffd10"}},
            {"name": "base", "kind": "argument", "made": True, "value": {"other": "1.5"}},
            {"name": "e", "kind": "argument", "made": True, "value": {"number": -3}},
            {"name": "c", "kind": "argument", "made": True, "value": {"char": 97}},
            {"name": "s", "kind": "argument", "made": True, "value": string("ab", 0x7000)},
            {"name": "p", "kind": "argument", "made": True, "value": {"other": "{a = 1, b = " +
                                                                      "2, c = 3, d = 4}"}},
            {"name": "u", "kind": "argument", "made": True, "value": {"unreadable": "gone"}},
            {"name": "n", "kind": "argument", "made": False},
            {"name": "local", "kind": "local", "made": True, "value": {"number": 7}}]}
        recording = make()
        self.assertEqual(recording.frame_name(frame), "power(base=1.5, e=-3, c='a')")
        self.assertEqual(recording.frame_name(dict(frame, variables=frame["variables"][4:])),
                         "power")
        self.assertEqual(recording.frame_name(recording.deepest()["frames"][-1]),
                         "getReverse(x=-1)")


class StackPicture(unittest.TestCase):

    def test_each_copy_is_drawn_in_the_box_of_its_caller(self):
        picture = stack_svg.svg(make())
        boxes = re.findall(r'font-weight="bold">([^<:]+): \d+ bytes|str of ([^ ]+) =', picture)
        order = [title or "  copy for " + copy for title, copy in boxes]
        self.assertEqual(order, ["main", "  copy for getReverse(x=1)", "getReverse(x=1)",
                                 "  copy for getReverse(x=0)", "getReverse(x=0)",
                                 "  copy for getReverse(x=-1)", "getReverse(x=-1)"])
        self.assertEqual(picture.count('marker-end="url(#arrow)"'), 3)
        self.assertNotIn(">heap<", picture)

    def test_the_caption_says_copies_only_where_there_are_copies(self):
        for recording, caption in (
                (make(), "Red arrows: the copy of str that a frame holds for the call below."),
                (make(shared=True), "Red arrows: the one string that every call's str names, "
                                    "none of them a copy.")):
            with self.subTest(caption=caption):
                self.assertIn(html.escape(caption, quote=False), stack_svg.svg(recording))

    def test_a_deep_recursion_folds_the_calls_between_its_first_and_last(self):
        recording = make(xs=tuple(range(38, -2, -1)))
        picture = stack_svg.svg(recording)
        titles = re.findall(r'font-weight="bold">([^<:]+): \d+ bytes', picture)
        self.assertEqual(titles, ["main"] + ["getReverse(x=%d)" % x for x in range(38, 30, -1)]
                         + ["getReverse(x=%d)" % x for x in range(6, -2, -1)])
        self.assertIn("… 24 calls of getReverse like these, %d bytes, from getReverse(x=30) to "
                      "getReverse(x=7), folded …" % (24 * FRAME), picture)
        # A shallow one draws every call.
        self.assertNotIn("folded", stack_svg.svg(make()))

    def test_each_box_is_as_tall_as_its_frame(self):
        recording = make()
        heights = [float(height) for height in re.findall(
            r'<rect x="40" y="[0-9.]+" width="\d+" height="([0-9.]+)"', stack_svg.svg(recording))]
        sizes = [frame["top"] - frame["sp"] for frame in recording.deepest()["frames"]]
        self.assertEqual(len(heights), len(sizes))
        self.assertEqual({round(height / size, 6) for height, size in zip(heights, sizes)},
                         {round(heights[0] / sizes[0], 6)})

    def test_heap_blocks_beside_the_stack_for_long_strings(self):
        picture = stack_svg.svg(make(text="a" * 20, heap=True))
        self.assertIn(">heap<", picture)
        self.assertEqual(len(re.findall(r"0x[0-9a-f]+: 21 bytes", picture)), 4)

    def test_a_control_in_any_text_is_shown_and_the_picture_stays_xml(self):
        # XML 1.0 cannot hold most C0 controls, even as character references.
        controls = "".join(map(chr, range(0x20))) + "\x7f\x85"
        for where, change in (
                ("other", lambda d: d.update(value={"other": controls + "\ufffe\uffff"})),
                ("unreadable", lambda d: d.update(value={"unreadable": controls})),
                ("string", lambda d: d["value"]["string"].update(
                    text=controls, length=len(controls))),
                ("ending", None)):
            data = json.loads(json.dumps(recording_of(make().steps, ending={
                "exit_code": None, "signal": controls, "where": {"function": controls},
                "exception": {"type": controls, "message": controls}} if change is None
                else None)))
            if change is not None:
                change(main_string(data))
            with self.subTest(where=where):
                picture = stack_svg.svg(recordings.Recording(data))
                ElementTree.fromstring(picture)
                if where != "unreadable":
                    self.assertIn("\\x01", picture)
                self.assertIsNone(re.search("[\x00-\x08\x0b\x0c\x0e-\x1f]", picture))
                if where == "other":
                    self.assertIn("\\x1f\x7f\x85\\ufffe\\uffff", picture)
                if shutil.which("rsvg-convert") is None:
                    self.skipTest("rsvg-convert is not installed (Debian: librsvg2-bin)")
                ran = subprocess.run(["rsvg-convert", "--format", "png"], input=picture.encode(),
                                     capture_output=True, timeout=60, check=False)
                self.assertEqual((ran.returncode, ran.stderr), (0, b""))


class Page(unittest.TestCase):

    def test_allows_only_its_own_script_and_style(self):
        page = trace_page.page(make())
        policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', page)[1]
        script = re.search(r"<script>(.*)</script>", page, re.S)[1]
        style = re.search(r"<style>(.*)</style>", page, re.S)[1]

        def source(text):
            return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()

        self.assertEqual(policy.replace("&#x27;", "'"), "default-src 'none'; script-src %s; "
                         "style-src %s; base-uri 'none'; form-action 'none'"
                         % (source(script), source(style)))
        # Nothing is fetched: no address of another file, outside the policy's own hashes, whose
        # base64 may hold "//" followed by a letter.
        self.assertNotRegex(re.sub(r"sha256-[A-Za-z0-9+/=]+", "sha256-", page),
                            r"(?i)(https?:|//[a-z]|src=|href=|@import|url\()")

    def test_holds_the_view_as_data_that_cannot_end_its_element(self):
        recording = make(text="</script><b>")
        page = trace_page.page(recording)
        self.assertEqual(page.count("</script>"), 2)
        data = json.loads(re.search(
            r'<script type="application/json" id="recording">(.*?)</script>', page, re.S)[1])
        # Each step's frames, from the table, are the model's, with the sources named from
        # their common folder rather than by the machine's paths.
        places = []
        for step, shown in zip(recording.steps, data["steps"]):
            places = places[:shown["frames"]["keep"]] + shown["frames"]["add"]
            frames = [whole(data, data["frames"][place]) for place in places]
            # Each frame named as the model names it; the page works out no name itself.
            self.assertEqual([frame.pop("name") for frame in frames],
                             [recording.frame_name(frame) for frame in step["frames"]])
            self.assertEqual([dict(frame, file="/src/" + frame["file"]) for frame in frames],
                             step["frames"])
        self.assertEqual(sorted(data["sources"]), ["m.cpp", "r.cpp"])
        self.assertNotIn("/src/", json.dumps(data))
        self.assertEqual(data["deepest"], recording.deepest()["index"])
        # A frame that did not change between two steps is held once.
        self.assertLess(len(data["frames"]), sum(len(step["frames"]) for step in recording.steps))

    def test_the_data_made_in_parts_is_the_data_made_whole(self):
        # Made a step and a frame at a time, and a long string's value given once for every
        # frame that shares it, the page is what one JSON text of the whole view makes.
        for recording in (make(text="</script>&<b>" * 2, heap=True), make(objects=True),
                          recordings.Recording(overflowed())):
            data = trace_page.view_data(recording)
            whole_text = json.dumps(data, separators=(",", ":"), ensure_ascii=True)
            for char, escaped in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026")):
                whole_text = whole_text.replace(char, escaped)
            self.assertEqual(trace_page.data_block(data), whole_text)
            self.assertEqual(json.loads(whole_text), json.loads(json.dumps(data)))
            parts = list(trace_page.page_parts(recording))
            self.assertIn(whole_text, "".join(parts))
            self.assertEqual("".join(parts), trace_page.page(recording))
            self.assertEqual("".join(parts), trace_page.page(recording, data=data))


def whole(data, entry):
    """A frame of the page's table made whole again from its shape, as the page's script does."""
    shape = data["shapes"][entry["shape"]]
    frame = {key: value for key, value in entry.items() if key not in ("shape", "vars", "stored")}
    frame.update(function=shape["function"], file=shape["file"], variables=[], slots=[])
    for (name, kind, type_name, line), own in zip(shape["variables"], entry["vars"]):
        variable = {"name": name, "kind": kind, "type": type_name, "line": line,
                    "made": own != 0}
        for short, key in (("a", "address"), ("s", "size"), ("v", "value")):
            if own and short in own:
                variable[key] = own[short]
        frame["variables"].append({key: value for key, value in variable.items()
                                   if value is not None})
    for what, offset, size in shape["slots"]:
        slot = {"what": what, "address": entry["top"] + offset, "size": size}
        if what == "stack canary" and "stored" in entry:
            slot["stored"] = entry["stored"]
        frame["slots"].append(slot)
    return frame


class StringEvents(unittest.TestCase):
    """Each copy made for a call, and each copy destroyed after it, as the model says them."""

    def test_a_copy_is_made_for_each_call_and_stays_until_it_is_destroyed(self):
        recording = make(objects=True)
        said = {step["index"]: [sentence for _, _, sentence in recording.string_events(step)]
                for step in recording.steps}
        lingering = [[recording.frame_name(frame) for _, frame in recording.lingering[index]]
                     for index in range(len(recording.steps))]
        self.assertEqual(said[1], ["str of getReverse(x=1) is made: a copy of myString of main, "
                                   "in main's frame."])
        self.assertEqual(said[2], ["str of getReverse(x=0) is made: a copy of str of "
                                   "getReverse(x=1), in getReverse(x=1)'s frame."])
        # Steps 4 to 6 return from x=-1, x=0 and x=1. Each returned call's copy stays in its
        # caller's frame until the step after, which destroys it.
        self.assertEqual(lingering[4], ["getReverse(x=-1)"])
        self.assertEqual(said[5][0], "str of getReverse(x=-1) is destroyed: its destructor ran.")
        # Nothing was noted as moved into where the values landed: each was made there.
        self.assertTrue(said[4][-1].startswith("The value that getReverse(x=-1) returned was "
                                               "made straight in "), said[4])
        self.assertEqual(lingering[5], ["getReverse(x=0)"])
        self.assertEqual(lingering[6], ["getReverse(x=1)"])
        self.assertEqual(lingering[7], [], "nothing outlives main's frame")

    def test_without_noted_objects_nothing_lingers_and_nothing_is_said(self):
        for recording in (make(), make(objects=True, shared=True)):
            self.assertTrue(all(not found for found in recording.lingering))
            self.assertTrue(all(not recording.string_events(step) for step in recording.steps))

    def test_the_page_carries_what_the_model_says(self):
        recording = make(objects=True)
        data = trace_page.view_data(recording)
        self.assertEqual(data["steps"][1]["happened"][0][0], "copied")
        place, name = data["steps"][4]["lingering"][0]
        self.assertEqual((data["frames"][place]["id"], name), (4, "str"))
        self.assertNotIn("objects", data["steps"][1])

    def test_a_malformed_event_is_refused_naming_it(self):
        data = recording_of([{"index": 0, "event": "call", "file": "/src/m.cpp", "line": 3,
                              "frames": [], "stdout": 0, "stderr": 0,
                              "objects": [{"event": "painted", "address": 1}]}])
        with self.assertRaisesRegex(recordings.RecordingError,
                                    "step 0: objects holds an event that is not copied"):
            recordings.Recording(data)


def cut_at(recording, count, *after, ending=None):
    """A recording of the first steps of the one given, then the steps after (each a dict of the
    keys of a step but its index; frames=None for none), with the ending given."""
    steps = [dict(step) for step in recording.steps[:count]]
    for extra in after:
        steps.append(dict({"stdout": steps[-1]["stdout"], "stderr": 0}, index=len(steps),
                          **extra))
        steps[-1]["frames"] = steps[-1]["frames"] or []
    return recordings.Recording(recording_of(steps, ending=ending))


def exit_step(**extra):
    return dict(event="exit", file=None, line=None, frames=None, **extra)


def pictured(recording):
    """The texts of the recording's picture, joined by single spaces."""
    return " ".join(html.unescape(re.sub(r"<[^>]*>", " ", stack_svg.svg(recording))).split())


class LeftWithoutReturning(unittest.TestCase):
    """Frames that a longjmp jumped over, and those that an exception nothing caught was thrown
    through, in every view; and nothing told of the strings of a call that was never recorded."""

    JUMPED = ("A longjmp jumped back into main, over 2 calls of getReverse: the stack pointer "
              "moved up past their frames, which were left without returning, from "
              "getReverse(x=0), the newest.")

    def jumped(self):
        """main calls getReverse(x=1), which calls getReverse(x=0), which jumps back to main,
        which then writes a line."""
        made = make(objects=True)
        main = made.steps[0]["frames"]
        return cut_at(made, 3, dict(event="jumped", file="/src/m.cpp", line=3, frames=main),
                      dict(event="line", file="/src/m.cpp", line=4, frames=main, stdout=5),
                      exit_step(stdout=5))

    def test_a_longjmp_leaves_the_frames_it_jumped_over_at_its_step(self):
        recording = self.jumped()
        lines = trace_text.trace_lines(recording)
        self.assertEqual(lines[2:], [
            "  2 copies of str alive, %d bytes of stack in use" % (2 * FRAME),
            "jumped over 2 calls of getReverse, from getReverse(x=0): a longjmp left them "
            "without returning, back into main", 'wrote "....\\n"'])
        self.assertEqual([frame["id"] for frame in recording.jumped_over(recording.steps[3])],
                         [2, 3])
        # The copy of str that main made for getReverse(x=1) is never destroyed, and never
        # outlives a call that returned: none did.
        self.assertEqual(recording.lingering[3:], [[], [], []])
        self.assertIn(self.JUMPED, pictured(recording))
        data = trace_page.view_data(recording)
        self.assertEqual(data["steps"][3]["happened"], [["jumped", None, self.JUMPED]])
        self.assertEqual(data["steps"][3]["frames"], {"keep": 1, "add": []})
        self.assertNotIn("lingering", data["steps"][3])
        # An exception's unwinding is told as it was.
        unwound = recording_of(recording.steps)
        unwound["steps"][3]["event"] = "unwound"
        recording = recordings.Recording(unwound)
        self.assertIn("unwound 2 calls of getReverse, from getReverse(x=0): an exception left "
                      "them without returning, back into main", trace_text.trace_lines(recording))
        self.assertIsNone(recording.jump_sentence(recording.steps[3]))

    THROWN = ("Being unwound: %s, from %s out to main, which the exception was thrown through, "
              "as the stack was when it was thrown; nothing caught it.")

    def test_an_exception_that_nothing_caught_keeps_the_frames_it_was_thrown_through(self):
        made = make()
        # How many steps were recorded, the frame it was thrown in, and the frames it was thrown
        # through, by id; none where it was not thrown in the last step's frames, or not at all.
        for count, thrown, through in ((4, 4, [1, 2, 3, 4]), (3, 3, [1, 2, 3]), (5, 4, []),
                                       (4, None, [])):
            ending = {"exit_code": 0, "signal": None} if thrown is None else {
                "exit_code": None, "signal": "SIGABRT",
                "exception": {"type": "std::out_of_range", "frame": thrown}}
            recording = cut_at(made, count, exit_step(), ending=ending)
            last = recording.steps[-1]
            with self.subTest(count=count, thrown=thrown):
                self.assertEqual([frame["id"] for frame in recording.thrown_through(last)],
                                 through)
                text = trace_text.text(recording)
                picture = stack_svg.svg(recording)
                data = trace_page.view_data(recording)
                self.assertEqual([data["frames"][place]["id"]
                                  for place in data["steps"][-1].get("unwinding", [])], through)
                self.assertEqual(picture.count(", being unwound</text>"), len(through))
                if not through:
                    self.assertNotIn("being unwound", text.lower() + picture.lower())
                    continue
                said = self.THROWN % ("%d frames" % len(through),
                                      recording.frame_name(last["frames"] or
                                                           recording.steps[-2]["frames"][-1]))
                self.assertIn(said, pictured(recording))
                self.assertIn(["unwinding", None, said], data["steps"][-1]["happened"])
                self.assertIn("%sbeing unwound: %d calls of getReverse, from %s, which the "
                              "exception was thrown through; nothing caught it\n" % (
                                  "  " * (len(through) - 2), len(through) - 1,
                                  recording.frame_name(recording.steps[-2]["frames"][-1])),
                              text)

    def test_the_strings_of_the_call_past_a_limit_are_not_told(self):
        made = make(objects=True)
        # At the last step: the copy made for a call below getReverse(x=0), in its frame.
        copied = {"event": "copied", "address": MAIN_SP - 2 * FRAME + 0x40,
                  "from": MAIN_SP - FRAME + 0x40}
        for limit, told in ((None, True), ("--max-depth", False), ("--max-steps", False)):
            ending = {"exit_code": None, "signal": "SIGSEGV"}
            if limit is not None:
                ending["limit"] = {"option": limit, "value": 2}
            recording = cut_at(made, 3, exit_step(objects=[copied]), ending=ending)
            with self.subTest(limit=limit):
                said = recording.string_events(recording.steps[-1])
                self.assertEqual(bool(said), told, said)
                self.assertEqual("happened" in trace_page.view_data(recording)["steps"][-1], told)
                self.assertNotIn("%x" % copied["address"], trace_text.text(recording))


class Loading(unittest.TestCase):

    def test_refuses_what_is_not_a_recording_of_this_version(self):
        for data, said in (({"format": "other"}, "not a recording of recursion-demo"),
                           ({"format": recordings.FORMAT, "version": 1},
                            "version 1, which this tool no longer reads; record the program "
                            "again"),
                           ({"format": recordings.FORMAT, "version": 3}, "version 3")):
            with self.subTest(said=said):
                with self.assertRaisesRegex(recordings.RecordingError, said):
                    recordings.Recording(data)

    def test_rebuilds_each_step_from_what_changed(self):
        recording = make()
        data = recording_of([dict(step) for step in recording.steps])
        # Kept as the recorder keeps it: after the first step, no step holds a frame that it did
        # not enter.
        self.assertTrue(all("frames" not in step for step in data["steps"][1:]))
        self.assertTrue(any("changed" in step for step in data["steps"]))
        self.assertEqual(recordings.Recording(data).steps, recording.steps)

    def test_steps_let_go_as_they_are_read_make_the_same_model(self):
        data = make(objects=True, printed="x=%d\n").data
        kept = json.loads(json.dumps(data))
        forgetting = recordings.Recording(kept, forget_steps=True)
        recording = recordings.Recording(data)
        self.assertEqual(kept["steps"], [None] * len(data["steps"]))
        self.assertNotIn("steps", forgetting.data)
        self.assertEqual(forgetting.stdout, recording.stdout)
        self.assertEqual(forgetting.steps, recording.steps)
        for view in (trace_text.text, stack_svg.svg, trace_page.page):
            self.assertEqual(view(forgetting), view(recording))
        # Without it, the data read is left as it was.
        self.assertEqual(json.loads(json.dumps(data)), recording.data)
        self.assertIn("steps", recording.data)

    def test_lines_parsed_one_at_a_time_share_their_keys(self):
        steps = make(objects=True).data["steps"]
        keys = {}
        parsed = [recordings.parse(json.dumps({"step": step}).encode(), "lines", keys)["step"]
                  for step in steps]
        self.assertEqual(parsed, steps)
        self.assertEqual([list(step) for step in parsed], [list(step) for step in steps])
        # Each key is held once for all the lines, as one JSON text holds it.
        self.assertIs(next(key for key in parsed[0] if key == "event"),
                      next(key for key in parsed[-1] if key == "event"))
        for text in (b'{"a": NaN}', b'{"a": 1', b'[' * 100000):
            with self.assertRaisesRegex(recordings.RecordingError, "lines is not JSON"):
                recordings.parse(text, "lines", keys)

    def test_a_deep_run_is_rebuilt_alike_in_any_order_and_placed_alike(self):
        # Deep enough that its steps are rebuilt from several keyframes.
        data = json.loads(json.dumps(recording_of(make(xs=range(60, -2, -1)).steps)))
        forward = [step["frames"] for step in recordings.Recording(data).steps]
        shuffled = recordings.Recording(data)
        order = list(range(len(forward)))
        random.Random(5).shuffle(order)
        for index in order:
            step = shuffled.steps[index]
            self.assertEqual(step["frames"], forward[index], index)
            for frame in step["frames"]:
                for address in (frame["sp"] - 1, frame["sp"], frame["top"] - 1, frame["top"]):
                    # As a look through every frame, outermost first, finds it.
                    found = next((each for each in step["frames"]
                                  if each["sp"] <= address < each["top"]), None)
                    self.assertIs(shuffled.owner(step, address), found, (index, address))

    def test_a_block_left_takes_its_variables_away(self):
        frame = {"id": 1, "function": "main", "sp": 0x10, "top": 0x20, "file": "/m.cpp",
                 "line": 3, "variables": [
                     {"name": "i", "kind": "local", "made": True, "value": {"number": 1}},
                     {"name": "s", "kind": "local", "made": False}]}
        steps = [{"index": 0, "event": "call", "file": "/m.cpp", "line": 3, "stdout": 0,
                  "stderr": 0, "frames": [frame]},
                 {"index": 1, "event": "line", "file": "/m.cpp", "line": 5, "stdout": 0,
                  "stderr": 0, "changed": [{"id": 1, "line": 5, "names": ["s"], "variables": [
                      {"name": "s", "kind": "local", "made": True, "value": {"number": 2}}]}]}]
        rebuilt = recordings.Recording(dict(recording_of([]), steps=steps))
        self.assertEqual(rebuilt.steps[1]["frames"][0]["variables"],
                         [{"name": "s", "kind": "local", "made": True, "value": {"number": 2}}])
        self.assertEqual(rebuilt.steps[0]["frames"][0], frame)

    def test_names_the_step_and_the_field_of_a_malformed_recording(self):
        def broken(change):
            data = recording_of(make().steps)
            change(data)
            return data

        def step(number):
            return lambda data: data["steps"][number]

        cases = [
            (lambda d: d["steps"][2].pop("event"), "step 2: event is not a line of text"),
            (lambda d: step(0)(d)["frames"][0].update(sp=float("nan")),
             "step 0: sp is not a whole number"),
            (lambda d: step(0)(d)["frames"][0].update(top=1), "step 0: sp is above top"),
            (lambda d: step(0)(d)["frames"][0].update(function="a\x1b[2Jb"),
             "step 0: function is not a line of text"),
            (lambda d: step(0)(d)["frames"][0].update(file=None, line="3"),
             "step 0: line is not a whole number"),
            (lambda d: step(3).__call__(d).update(changed=[{"id": 99}]),
             "step 3: changed names frame 99, which is not alive"),
            (lambda d: step(3)(d).update(frames=[]), "step 3: frames are given whole"),
            (lambda d: d.update(steps=[]), "no steps"),
            (lambda d: d.update(ending=None), "ending is not an object"),
            (lambda d: d["program"].pop("path"), "path is not a line of text"),
        ]
        for change, said in cases:
            with self.subTest(said=said):
                with self.assertRaisesRegex(recordings.RecordingError, re.escape(said)):
                    recordings.Recording(broken(change))

    # Each field out of its type, its range or what it refers to: the change made to make()'s
    # recording, and the one line that refuses it.
    OUT_OF_BOUNDS = [
        (lambda d: d["ending"].update(exit_code="zero"),
         "the recording's ending: exit_code is not a whole number"),
        (lambda d: d["ending"].update(exit_code=3.5),
         "the recording's ending: exit_code is not a whole number"),
        (lambda d: d["ending"].update(exit_code=256),
         "the recording's ending: exit_code is 256, outside 0 to 255"),
        (lambda d: d["ending"].update(signal="SIGABRT", exception={"message": 7}),
         "the recording's ending: exception.message is not text"),
        (lambda d: d["ending"].update(signal="SIGABRT", exception={"type": {}}),
         "the recording's ending: exception.type is not text"),
        (lambda d: d["ending"].update(signal="SIGABRT", exception={"frame": 99}),
         "the recording's ending: exception.frame names frame 99, which no step holds"),
        (lambda d: d["ending"].update(received="SIGSEGV"),
         "the recording's ending: received is not an object"),
        (lambda d: d["ending"].update(signal="SIGSEGV", where={"frame": 9}),
         "the recording's ending: where.frame names frame 9, which no step holds"),
        (lambda d: d["ending"].update(overflow={
            "depth": 9, "depth_from": "backtrace", "stack_used": 9, "fault_address": "0x10",
            "stack_start": 32}),
         "the recording's ending: overflow.fault_address is not a whole number"),
        (lambda d: d["ending"].update(limit={"option": "--max-steps", "value": 0}),
         "the recording's ending: limit.value is 0, outside 1 to 18446744073709551615"),
        (lambda d: d.update(version=2.0),
         "the recording's version is 2.0, which is not a whole number"),
        (lambda d: d.update(stdout="\u0100"), "the recording: stdout holds U+0100, which is "
         "no byte (0 to 255)"),
        (lambda d: d.update(stdout_length=-1),
         "the recording: stdout_length is -1, outside 5 to 18446744073709551615"),
        (lambda d: d["sources"].update({"/src/m.cpp": "\ud800"}),
         'the recording: sources["/src/m.cpp"] holds a lone surrogate (U+D800), which is no '
         'character'),
        (lambda d: main_string(d).update(kind={"a": 1}),
         "the recording's step 0: kind of myString is not a line of text"),
        (lambda d: main_string(d).update(kind="global"),
         "the recording's step 0: kind of myString is not one of argument, local"),
        (lambda d: main_string(d).update(line={}),
         "the recording's step 0: line of myString is not a whole number"),
        (lambda d: main_string(d).update(type={"name": "int"}),
         "the recording's step 0: type of myString is not a line of text"),
        (lambda d: main_string(d).update(made=False),
         "the recording's step 0: address of myString is given, but myString is not made yet"),
        (lambda d: main_string(d).update(value={"char": 256}),
         "the recording's step 0: value of myString.char is 256, outside 0 to 255"),
        (lambda d: main_string(d).update(value={"char": -1}),
         "the recording's step 0: value of myString.char is -1, outside 0 to 255"),
        (lambda d: main_string(d).update(value={"number": 1 << 64}),
         "the recording's step 0: value of myString.number is 18446744073709551616, outside "
         "-9223372036854775808 to 18446744073709551615"),
        (lambda d: main_string(d).update(value={"number": 1, "char": 1}),
         "the recording's step 0: value of myString holds more than one of number, char, "
         "string, other, unreadable"),
        (lambda d: main_string(d).update(value={}),
         "the recording's step 0: value of myString holds none of number, char, string, "
         "other, unreadable"),
        (lambda d: main_string(d)["value"]["string"].update(text="\u20ac"),
         "the recording's step 0: value of myString.string.text holds U+20AC, which is no byte "
         "(0 to 255)"),
        (lambda d: main_string(d)["value"]["string"].update(length=1),
         "the recording's step 0: value of myString.string.length is less than the characters "
         "given"),
        (lambda d: main_string(d)["value"]["string"].update(length=9),
         "the recording's step 0: value of myString.string.cut is not true, yet fewer "
         "characters than its length are given"),
        (lambda d: main_frame(d).update(sp=-1),
         "the recording's step 0: sp is -1, outside 0 to 18446744073709551615"),
        (lambda d: main_frame(d).update(top=-1),
         "the recording's step 0: top is -1, outside 0 to 18446744073709551615"),
        (lambda d: main_frame(d).update(sp=0, top=1 << 64),
         "the recording's step 0: top is 18446744073709551616, outside 0 to "
         "18446744073709551615"),
        (lambda d: main_frame(d)["slots"].append(
            {"what": "return address", "address": 8, "size": "8"}),
         "the recording's step 0: size of the return address is not a whole number"),
        (lambda d: d["steps"][0].update(left=[1]),
         "the recording's step 0: left is given at the first step"),
        (lambda d: d["steps"][3].update(index=2),
         "the recording's step 3: index is 2, not the step's place"),
        (lambda d: d["steps"][3].update(event="jump"),
         "the recording's step 3: event is not one of call, return, unwound, jumped, line, "
         "exit"),
        (lambda d: d["steps"][3].update(stdout=6),
         "the recording's step 3: stdout is 6, outside 0 to 5"),
        (lambda d: d["steps"][5].update(stdout=5),
         "the recording's step 6: stdout is less than at the step before"),
        (lambda d: d["steps"][3].update(left=[9]),
         "the recording's step 3: left names frame 9, which is not alive"),
        (lambda d: d["steps"][3].update(left=[2]),
         "the recording's step 3: left names frame 2, yet a newer frame stays alive"),
        (lambda d: d["steps"][3].update(left=["2"]),
         "the recording's step 3: left is not a whole number"),
        (lambda d: d["steps"][4]["returned"].update(frame=9),
         "the recording's step 4: returned.frame names frame 9, which was not alive at the step "
         "before"),
        (lambda d: d["steps"][4]["returned"].update(frame=3),
         "the recording's step 4: returned.frame names frame 3, which is still alive"),
        (lambda d: d["steps"][4]["returned"].update(address=-8),
         "the recording's step 4: returned.address is -8, outside 0 to 18446744073709551615"),
        (lambda d: d["steps"][7].pop("left"),
         "the recording's step 7: event is exit, yet 1 frames are alive"),
    ]

    def test_refuses_each_field_out_of_its_type_range_or_reference(self):
        for change, said in self.OUT_OF_BOUNDS:
            data = json.loads(json.dumps(recording_of(make().steps)))
            change(data)
            with self.subTest(said=said):
                with self.assertRaises(recordings.RecordingError) as refused:
                    recordings.Recording(data)
                self.assertTrue(str(refused.exception).startswith(said), refused.exception)
                self.assertNotIn("\n", str(refused.exception))

    def test_a_file_too_large_is_refused_by_its_size_before_it_is_read(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "sparse.json")
            with open(path, "wb") as sparse:
                sparse.truncate(2 << 30)
            # With less memory than the file's first GiB, a reader that read it would fail.
            ran = subprocess.run(
                [sys.executable, "-IB", TOOL, "--recording", path], capture_output=True,
                timeout=60, check=False, preexec_fn=lambda: resource.setrlimit(
                    resource.RLIMIT_AS, (512 << 20, 512 << 20)))
        self.assertEqual((ran.returncode, ran.stderr.decode()), (1, (
            "trace-recursion: %s is larger than a recording can be (1024 MiB)\n" % path)))

    def test_a_file_too_large_for_the_memory_left_is_refused_before_it_is_read(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "sparse.json")
            with open(path, "wb") as sparse:
                sparse.truncate(64 << 20)
            # Its model would take more than the address space left; a reader that read it
            # would say that it is not JSON.
            ran = subprocess.run(
                [sys.executable, "-IB", TOOL, "--recording", path], capture_output=True,
                timeout=60, check=False, preexec_fn=lambda: resource.setrlimit(
                    resource.RLIMIT_AS, (512 << 20, 512 << 20)))
        said = ran.stderr.decode()
        self.assertEqual(ran.returncode, 1)
        self.assertRegex(said, r"\Atrace-recursion: %s is too large for the memory here: showing "
                         r"its 64 MiB takes about 1536 MiB, and \d+ MiB are free\n\Z"
                         % re.escape(path))

    def test_a_long_text_given_once_is_found_by_its_number(self):
        recording = make(text="a" * 20, heap=True)
        data = json.loads(json.dumps(recording_of(recording.steps)))
        given = False
        for step in data["steps"]:
            for frame in step.get("frames", []) + step.get("entered", []):
                for variable in frame["variables"]:
                    string = variable.get("value", {}).get("string")
                    if string and string["text"] == "a" * 20:
                        string["text_id"] = 7
                        if given:
                            del string["text"]
                        given = True
        self.assertEqual(recordings.Recording(data).steps, recording.steps)
        # The recording read is left as it was: the texts stay given by their numbers.
        self.assertIn('"text_id": 7}', json.dumps(data))
        first = data["steps"][0]["frames"][0]["variables"][0]["value"]["string"]
        first.pop("text")
        with self.assertRaisesRegex(recordings.RecordingError,
                                    "step 0: value of myString.string.text_id names a text not "
                                    "yet given"):
            recordings.Recording(data)

    def test_refuses_what_json_allows_and_a_recording_does_not(self):
        with self.assertRaisesRegex(recordings.RecordingError, "x is not JSON"):
            recordings.parse(b'{"a": NaN}', "x")


class Endings(unittest.TestCase):
    """However the run ended, each view says so in the same sentences."""

    ENDINGS = [
        ({"exit_code": 0, "signal": None}, ["exited with status 0"]),
        ({"exit_code": 3, "signal": None}, ["exited with status 3: it reports a failure"]),
        ({"exit_code": None, "signal": "SIGSEGV", "where": {"frame": 3}},
         ["killed by SIGSEGV in getReverse(x=0)"]),
        ({"exit_code": None, "signal": "SIGABRT",
          "exception": {"type": "std::out_of_range", "message": "basic_string::at: __n "
                        "(which is 18446744073709551615) >= this->size() (which is 2)",
                        "frame": 4}},
         ["threw std::out_of_range: \"basic_string::at:", "thrown in getReverse(x=-1), which "
          "nothing caught", "18446744073709551615 is -1"]),
        ({"exit_code": None, "signal": "SIGSEGV",
          "limit": {"option": "--max-depth", "value": 3},
          "overflow": {"depth": 47596, "depth_from": "backtrace", "stack_used": 8388656,
                       "stack_limit": 8388608, "fault_address": 0x7ffc3281dfe8,
                       "stack_start": 0x7ffc3281e000}},
         ["stopped at 3 calls of getReverse deep (--max-depth)", "raise --max-depth",
          "and the system killed it with SIGSEGV",
          "The stack ran out before any call reached the base case: 47596 calls of getReverse "
          "deep (counted by gdb), 8388656 bytes of stack in use against its limit of 8388608 "
          "bytes", "0x7ffc3281dfe8, beside the start of the stack's mapping (0x7ffc3281e000)"]),
        ({"exit_code": 1, "signal": None, "stack_limit_given": 8388608,
          "received": {"signal": "SIGSEGV", "where": None},
          "limit": {"option": "--max-depth", "value": 3},
          "overflow": {"depth": 9, "depth_from": "stack pointer", "stack_used": 8388656,
                       "stack_limit": 8388608, "fault_address": 16, "stack_start": 32}},
         ["9 calls of getReverse deep (worked out from the stack pointer and the size of one "
          "frame)", "against its limit of 8388608 bytes, which the tool gave it, since the stack "
          "had no limit where it ran", "its own handler of SIGSEGV (a sanitizer's) ended it "
          "with status 1"]),
        ({"limit": {"option": "--timeout", "value": 2}},
         ["stopped after 2 seconds (--timeout)", "raise --timeout"]),
        ({"exit_code": 0, "signal": None, "limit": {"option": "--max-steps", "value": 9}},
         ["stopped at 9 steps (--max-steps)", "ran on untraced to its end",
          "exited with status 0"]),
    ]

    def test_every_view_says_how_the_run_ended(self):
        steps = make().steps
        for ending, sentences in self.ENDINGS:
            recording = recordings.Recording(recording_of(steps, ending=ending))
            views = {"text": " ".join(trace_text.text(recording).split()),
                     "svg": " ".join(html.unescape(re.sub(
                         r"<[^>]*>", " ", stack_svg.svg(recording))).split()),
                     "page": " ".join(trace_page.view_data(recording)["ending"])}
            for view, said in views.items():
                for sentence in sentences:
                    with self.subTest(view=view, sentence=sentence):
                        self.assertIn(" ".join(sentence.split()), said)
            partial = "limit" in ending
            self.assertEqual("(the recording is partial)" in views["text"], partial)
            self.assertEqual("(the recording is partial)" in views["svg"], partial)
            self.assertEqual(trace_page.view_data(recording)["partial"], partial)

    def test_a_cut_string_is_marked_in_every_view(self):
        recording = make(text="a" * 30, heap=True)
        data = recording_of(recording.steps)
        for step in data["steps"]:
            for frame in step.get("frames", []) + step.get("entered", []):
                for variable in frame["variables"]:
                    string = variable.get("value", {}).get("string")
                    if string:
                        string.update(text="a" * 10, cut=True)
        cut = recordings.Recording(data)
        self.assertIn('"aaaaaaaaaa"... (cut: 10 of 30 characters shown)', trace_text.text(cut))
        # The page's data keeps the mark and the whole length, for its script to show.
        data = trace_page.view_data(cut)
        strings = [variable["value"]["string"] for entry in data["frames"]
                   for variable in whole(data, entry)["variables"]
                   if "string" in variable.get("value", {})]
        self.assertTrue(strings)
        self.assertTrue(all(string["cut"] and string["length"] == 30 for string in strings))
        self.assertIn('"aaaaaaaaaa"... (30 characters)', stack_svg.svg(cut).replace("&quot;", '"'))


def overflowed(innermost=2, depth=20, recorded=3, fault_line=5):
    """A recording whose stack ran out past --max-depth: its calls up to the limit, then the
    exit; its ending with the innermost calls read at the fault, each x=9 with its str a copy in
    its caller's frame, the last of them faulted before its frame was set up (no variables)."""
    steps = make(xs=(9,) * recorded).steps[:recorded + 1]
    steps.append({"index": len(steps), "event": "exit", "file": None, "line": None,
                  "frames": [], "stdout": 0, "stderr": 0})
    calls, top = [], 0x3000
    for number in range(innermost):
        sp = top - FRAME
        variables = [] if number == innermost - 1 else [
            {"name": "str", "kind": "argument", "made": True, "address": top + 0x40,
             "size": 32, "value": string("ab", top + 0x40)},
            {"name": "x", "kind": "argument", "made": True, "address": sp + 12, "size": 4,
             "value": {"number": 9}}]
        calls.append({"id": 100 + number, "function": "getReverse", "sp": sp, "top": top,
                      "file": "/src/r.cpp", "line": 5, "variables": variables,
                      "slots": [{"what": "return address", "address": top - 8, "size": 8}]})
        top = sp
    flow = {"depth": depth, "depth_from": "calls", "stack_used": 8388656, "stack_limit": 8388608,
            "fault_address": 0x2fe8, "stack_start": 0x3000, "innermost_sp": calls[-1]["sp"],
            "innermost": calls, "fault": {"address": 0x1234, "instruction": "push %rbp",
                                          "function": "getReverse", "file": "/src/r.cpp",
                                          "line": fault_line}}
    ending = {"exit_code": None, "signal": "SIGSEGV",
              "limit": {"option": "--max-depth", "value": recorded}, "overflow": flow}
    return recording_of(steps, ending=ending)


class Overflow(unittest.TestCase):
    """A stack that ran out: every view shows its innermost calls as the run's last, after a fold
    that counts the calls not recorded, and the line where the stack ran out."""

    def test_the_text_folds_the_calls_not_recorded_then_shows_the_innermost(self):
        lines = trace_text.text(recordings.Recording(overflowed())).splitlines()
        # Calls 4 to 18 ran untraced; 19 and 20 are the innermost, each indented by its depth.
        fold = lines.index(" " * 36 + "\u2026 15 calls not recorded \u2026")
        self.assertEqual(lines[fold + 1:fold + 4], [
            " " * 36 + "call x=9 str=\"ab\" at 0x3040 in its caller's frame",
            " " * 38 + "call (its frame not set up yet)",
            " " * 38 + "the stack ran out at line 5: e"])
        # After the calls recorded, before the notes.
        self.assertLess(max(number for number, line in enumerate(lines)
                            if line.lstrip().startswith("call x=9 str=\"ab\" at 0x6")), fold)
        said = " ".join(" ".join(lines).split())
        self.assertIn("The stack ran out at line 5 of r.cpp, `e`: the instruction `push %rbp`, "
                      "in getReverse, touched memory past the stack's end.", said)
        self.assertIn("The innermost call had not set up its frame yet", said)

    def test_thousands_are_grouped_and_one_call_is_one(self):
        for depth, fold in ((46539, "46,534 calls"), (6, "1 call")):
            with self.subTest(depth=depth):
                text = trace_text.text(recordings.Recording(overflowed(depth=depth)))
                self.assertIn("\u2026 %s not recorded \u2026" % fold, text)

    def test_no_fold_where_the_innermost_calls_follow_the_calls_recorded(self):
        # The stack ran out within the limits: the innermost calls overlap the recorded ones, and
        # only the one that no step holds is shown.
        recording = recordings.Recording(overflowed(depth=4, recorded=3))
        text = trace_text.text(recording)
        self.assertNotIn("not recorded", text)
        self.assertEqual(text.count("call (its frame not set up yet)"), 1)
        self.assertEqual([number for number, _ in recording.crash()["calls"]], [4])

    def test_the_picture_draws_the_fold_and_a_box_for_each_innermost_call(self):
        picture = stack_svg.svg(recordings.Recording(overflowed()))
        ElementTree.fromstring(picture)
        said = html.unescape(re.sub(r"<[^>]*>", " ", picture))
        fold = said.index("\u2026 15 calls not recorded \u2026")
        boxes = [match.start()
                 for match in re.finditer(r"getReverse(\(x=9\))?: \d+ bytes", said)]
        self.assertEqual(len([at for at in boxes if at > fold]), 2)
        self.assertEqual(len([at for at in boxes if at < fold]), 3)
        self.assertIn("The stack ran out here, at line 5, `e`: the instruction `push %rbp`.",
                      " ".join(said.split()))

    def test_the_page_plays_the_innermost_calls_as_its_last_steps_before_the_end(self):
        data = trace_page.view_data(recordings.Recording(overflowed(fault_line=4)))
        steps = data["steps"]
        self.assertEqual([step["event"] for step in steps[-3:]], ["call", "call", "exit"])
        frames = []
        for step in steps:
            frames = frames[:step["frames"]["keep"]] + \
                [data["frames"][place] for place in step["frames"]["add"]]
            if step is steps[-2]:
                break
        self.assertEqual([frame["name"] for frame in frames[-3:]],
                         ["\u2026 15 calls not recorded \u2026", "getReverse(x=9)",
                          "getReverse"])
        self.assertEqual(len(frames), 1 + 3 + 3)
        self.assertEqual(steps[-2]["entered"], [101])
        self.assertEqual(data["files"][steps[-2]["file"]], "r.cpp")
        # The end is shown where the stack ran out, not where the recording stopped.
        self.assertEqual(steps[-1]["ended"], [steps[-2]["file"], 4])

    def test_without_innermost_calls_nothing_is_added(self):
        data = overflowed()
        del data["ending"]["overflow"]["innermost"]
        recording = recordings.Recording(data)
        self.assertIsNone(recording.crash())
        self.assertNotIn("not recorded", trace_text.text(recording))
        self.assertEqual(len(trace_page.view_data(recording)["steps"]), len(recording.steps))

    def test_a_malformed_innermost_end_is_refused_naming_it(self):
        for change, said in (
                (lambda flow: flow.update(innermost={}), "overflow.innermost is not a list"),
                (lambda flow: flow.update(depth=1), "overflow.innermost holds 2 calls, more "
                 "than the depth of 1"),
                (lambda flow: flow["innermost"][0].update(sp="x"), "sp is not a whole number"),
                (lambda flow: flow["fault"].pop("instruction"),
                 "overflow.fault.instruction is not text"),
                (lambda flow: flow["fault"].update(line=-1), "overflow.fault.line is -1"),
                (lambda flow: flow.update(fault=[]), "overflow.fault is not an object")):
            data = overflowed()
            change(data["ending"]["overflow"])
            with self.subTest(said=said), self.assertRaises(recordings.RecordingError) as raised:
                recordings.Recording(data)
            self.assertIn(said, str(raised.exception))

    def test_reading_leaves_the_recording_as_it_was(self):
        data = overflowed()
        before = json.dumps(data, sort_keys=True)
        recordings.Recording(data)
        self.assertEqual(json.dumps(data, sort_keys=True), before)


# Sequences that would set the window's title, clear the screen, write the clipboard, and an 8-bit
# CSI, as a recording that someone sent might hold them.
HOSTILE = "\x1b]0;TITLE\x07", "\x1b[2J", "\x1b]52;c;aGk=\x07", "\x9b2J"


class NothingRawToTheTerminal(unittest.TestCase):
    """A recording's fields and the program's output that it keeps reach the terminal quoted,
    never as the bytes that would drive it."""

    def assert_no_control(self, text):
        controls = [char for char in text if char != "\n" and not trace_words.printable(char)]
        self.assertEqual(controls, [])

    def test_every_field_that_the_text_prints_is_quoted(self):
        steps = make().steps
        title, clear, clipboard, csi = HOSTILE
        for ending, quoted in (
                ({"exit_code": None, "signal": title, "where": {"function": clear}},
                 [title, clear]),
                ({"exit_code": None, "signal": "SIGABRT",
                  "exception": {"type": clipboard, "message": csi}}, [clipboard, csi]),
                ({"exit_code": 0, "signal": None,
                  "received": {"signal": csi, "where": None}}, [csi]),
                ({"exit_code": 0, "signal": None,
                  "exception": {"type": "std::out_of_range", "message": title}}, [title])):
            with self.subTest(ending=ending):
                text = trace_text.text(recordings.Recording(recording_of(steps, ending=ending)))
                self.assert_no_control(text)
                for field in quoted:
                    self.assertIn(trace_words.quoted(field), text)
        # A field that is one of a few words is refused otherwise, without the field's own.
        with self.assertRaises(recordings.RecordingError) as refused:
            recordings.Recording(recording_of(steps, ending={
                "exit_code": 0, "signal": None, "limit": {"option": title, "value": 1}}))
        self.assertEqual(str(refused.exception), "the recording's ending: limit.option is not "
                         "one of --max-steps, --max-depth, --timeout")

    def test_a_depth_claimed_without_its_steps_is_refused_in_one_line(self):
        main = make().steps[0]
        line = dict(main, index=1, event="line")
        ended = {"index": 2, "event": "exit", "file": None, "line": None, "frames": [],
                 "stdout": 0, "stderr": 0}
        overflow = {"exit_code": None, "signal": "SIGSEGV", "overflow": {
            "depth": 100000, "depth_from": "stack pointer", "stack_used": 8 << 20,
            "fault_address": 0x1000, "stack_start": 0x1000}}
        claims = [
            # A stack that ran out 100,000 calls deep, in a run that never called the function.
            (recording_of([main, line, ended], ending=overflow),
             "trace-recursion: the program never called getReverse\n"),
            # A step that leaves 100,000 calls that no step entered.
            (recording_of([main, line, ended]),
             "trace-recursion: the recording's step 1: left names frame 100001, which is not "
             "alive\n")]
        claims[1][0]["steps"][1]["left"] = list(range(100001, 1, -1))
        for data, said in claims:
            with tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "recording.json")
                with open(path, "w", encoding="utf-8") as out:
                    json.dump(data, out)
                with self.subTest(said=said):
                    self.assertEqual(run_tool(["--html", os.path.join(folder, "page.html"),
                                               "--recording", path]), (1, said))

    def test_the_output_replayed_from_a_recording_is_quoted_line_by_line(self):
        data = recording_of(make().steps, stdout="".join(HOSTILE) + "\nplain\n",
                            stderr=HOSTILE[0])
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "recording.json")
            with open(path, "w", encoding="utf-8") as out:
                json.dump(data, out)
            ran = subprocess.run([sys.executable, "-IB", TOOL, "--recording", path],
                                 capture_output=True, timeout=60, check=False)
        self.assertEqual((ran.returncode, ran.stderr), (0, b""))
        said = ran.stdout.decode("utf-8")
        self.assert_no_control(said)
        self.assertIn("The program wrote 2 lines; from a recording, each line is shown quoted:\n"
                      + trace_words.quoted("".join(HOSTILE) + "\n") + '\n"plain\\n"\n', said)
        self.assertIn("The program wrote to standard error; from a recording, each line is "
                      "shown quoted:\n" + trace_words.quoted(HOSTILE[0]) + "\n", said)


def run_tool(arguments, stdout=subprocess.PIPE):
    """trace-recursion run with the arguments; its status, and what it wrote to standard error."""
    ran = subprocess.run([sys.executable, "-IB", TOOL] + arguments, stdout=stdout,
                         stderr=subprocess.PIPE, timeout=60, check=False)
    return ran.returncode, ran.stderr.decode("utf-8", "backslashreplace")


class Comparison(unittest.TestCase):
    """Two runs side by side: their rows align the n-th call of one with the n-th of the other,
    and so for returns; each run takes every step once, in order, waiting where it has none."""

    @staticmethod
    def kinds(recording):
        """Each step's call or return of the traced function, numbered: ("call", 2), or None."""
        counts, found = {"call": 0, "return": 0}, []
        for step in recording.steps:
            kind = step["event"] if step["event"] in counts and step["frames"] and (
                step["event"] == "return" or step["frames"][-1]["function"] == "getReverse") \
                else None
            if kind is not None:
                counts[kind] += 1
            found.append((kind, counts[kind]) if kind is not None else None)
        return found

    def test_rows(self):
        for xs in (((1, 0, -1), (1, 0, -1)), ((1, 0, -1), (-1,)), ((-1,), (2, 1, 0, -1)),
                   (tuple(range(30, -2, -1)), (0, -1))):
            with self.subTest(calls=[len(each) for each in xs]):
                runs = [compare.Run(label, make(each, printed="x=%d\n" if label == "B" else ""))
                        for label, each in zip("AB", xs)]
                rows = compare.aligned(runs)
                for at, run in enumerate(runs):
                    shown = [row[at] for row in rows]
                    # Every step, in order, each row one on or waiting.
                    self.assertEqual(sorted(set(shown)), list(range(len(run.recording.steps))))
                    self.assertTrue(all(0 <= b - a <= 1 for a, b in zip(shown, shown[1:])))
                self.assertEqual(rows[0], [0, 0])
                kinds = [self.kinds(run.recording) for run in runs]
                places = [{kinds[at][row[at]]: number for number, row in enumerate(rows)
                           if kinds[at][row[at]] and (number == 0 or rows[number - 1][at] !=
                                                      row[at])} for at in range(2)]
                for event in set(places[0]) & set(places[1]):
                    self.assertEqual(places[0][event], places[1][event], event)
                deepest = rows[compare.deepest_row(runs, rows)]
                for at, run in enumerate(runs):
                    self.assertEqual(len(run.recording.recursive_frames(
                        run.recording.steps[deepest[at]])), len(xs[at]))

    def test_lines_that_differ(self):
        same, other = make(), make()
        other.sources["/src/r.cpp"] = "a\nB\nc\nd\ne\nf\n"
        runs = [compare.Run("A", same), compare.Run("B", other)]
        self.assertEqual(compare.differing_lines(runs), [{"/src/r.cpp": [2]},
                                                         {"/src/r.cpp": [2, 6]}])
        self.assertEqual(compare.differing_lines(runs[:1] * 2), [{}, {}])
        page = trace_page.compared_page(runs)
        self.assertIn('id="a-run" aria-label="A"', page)
        self.assertIn('id="b-run" aria-label="B"', page)
        # The policy allows the page's one script, by its hash.
        (script,) = re.findall(r"<script>(.*?)</script>", page, re.S)
        policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', page)[1]
        self.assertIn("script-src %s;" % trace_page.digest(script), html.unescape(policy))


class OutputsLast(unittest.TestCase):
    """Every output is made, the trace for standard output too, before any target is replaced:
    a failure at any point leaves every target as it was."""

    def test_a_failure_after_the_picture_and_the_page_replaces_neither(self):
        bad_size = recording_of(make().steps)
        for step in bad_size["steps"]:
            for frame in step.get("frames", []) + step.get("entered", []):
                for variable in frame["variables"]:
                    if variable["name"] == "str":
                        # A size that the text's notes compare, and the picture never does.
                        variable["size"] = "32"
        with tempfile.TemporaryDirectory() as folder:
            paths = {name: os.path.join(folder, name) for name in
                     ("good.json", "bad.json", "stack.svg", "page.html")}
            for name, data in (("good.json", recording_of(make().steps)), ("bad.json", bad_size)):
                with open(paths[name], "w", encoding="utf-8") as out:
                    json.dump(data, out)
            views = ["--svg", paths["stack.svg"], "--html", paths["page.html"]]
            for case, recording, stdout in (("the text fails", "bad.json", subprocess.PIPE),
                                            ("standard output is full", "good.json", "/dev/full")):
                if stdout == "/dev/full" and not os.path.exists(stdout):
                    continue
                with self.subTest(case=case):
                    for name in ("stack.svg", "page.html"):
                        with open(paths[name], "w", encoding="utf-8") as old:
                            old.write("old")
                    with contextlib.ExitStack() as stack:
                        sink = stdout if stdout == subprocess.PIPE else stack.enter_context(
                            open(stdout, "wb"))
                        status, said = run_tool(views + ["--recording", paths[recording]], sink)
                    self.assertEqual(status, 1)
                    self.assertEqual(said.count("\n"), 1, said)
                    self.assertTrue(said.startswith("trace-recursion: "), said)
                    for name in ("stack.svg", "page.html"):
                        with open(paths[name], encoding="utf-8") as kept:
                            self.assertEqual(kept.read(), "old", name)
                    self.assertEqual(sorted(os.listdir(folder)), sorted(paths))
            self.assertIn("standard output", said)


if __name__ == "__main__":
    unittest.main()
