# SPDX-License-Identifier: MIT
"""Tests the three views of a recording (the text trace, the stack picture and the page) on small
recordings made here by hand, without a tracer: each note must follow from what was recorded, and
each copy of str must be shown in the frame whose bytes hold it.

Usage: python3 -IB test/trace/views_test.py
"""

import base64
import hashlib
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tools"))
# pylint: disable=wrong-import-position
from recursion_trace import page as trace_page  # noqa: E402
from recursion_trace import recording as recordings  # noqa: E402
from recursion_trace import svg as stack_svg  # noqa: E402
from recursion_trace import text as trace_text  # noqa: E402

MAIN_SP, MAIN_TOP, FRAME = 0x7000, 0x7100, 0x80


def string(text, address, heap=False):
    data = 0x5000 + address % 0x1000 if heap else address + 16
    return {"string": {"text": text, "length": len(text), "data": data, "heap": heap,
                       "capacity": len(text) if heap else 15}}


def make(xs=(1, 0, -1), text="ab", shared=False, heap=False, printed=""):
    """A recording of main calling getReverse once for each x given, each call from the one
    before; str is a copy in the caller's frame, or, if shared, main's own string. Each call
    prints what printed says, with its x, as it is entered."""
    main_string = MAIN_SP + 0x10

    def frames(depth, made_reversed=False):
        listed = [{"id": 1, "function": "main", "sp": MAIN_SP, "top": MAIN_TOP, "file": "m.cpp",
                   "line": 3, "slots": [],
                   "variables": [{"name": "myString", "kind": "local", "made": True,
                                  "address": main_string, "size": 32,
                                  "value": string(text, main_string, heap)}]}]
        for level in range(depth):
            sp = MAIN_SP - FRAME * (level + 1)
            caller = listed[-1]
            address = main_string if shared else caller["sp"] + 0x40
            listed.append({"id": level + 2, "function": "getReverse", "sp": sp, "top": sp + FRAME,
                           "file": "r.cpp", "line": 5, "slots": [{"what": "return address",
                                                                  "address": sp + FRAME - 8,
                                                                  "size": 8}],
                           "variables": [
                               {"name": "str", "kind": "argument", "made": True,
                                "address": address, "size": 32,
                                "value": string(text, address, heap)},
                               {"name": "x", "kind": "argument", "made": True,
                                "address": sp + 12, "size": 4, "value": {"number": xs[level]}},
                               {"name": "reversed", "kind": "local", "made": made_reversed}]})
        return listed

    steps, written = [], ""

    def add(event, depth, **extra):
        step = {"index": len(steps), "event": event, "file": "r.cpp" if depth else "m.cpp",
                "line": 5 if depth else 3, "frames": frames(depth), "stdout": len(written),
                "stderr": 0}
        step.update(extra)
        steps.append(step)

    add("call", 0)
    for depth in range(1, len(xs) + 1):
        add("call", depth)
        if printed:
            written += printed % xs[depth - 1]
            add("line", depth)
    for depth in range(len(xs) - 1, -1, -1):
        add("return", depth, returned={"frame": depth + 2, "value": string("r", 0),
                                       "address": MAIN_SP - FRAME * depth + 0x20 if depth
                                       else MAIN_SP + 0x30})
    written += "done\n"
    steps.append({"index": len(steps), "event": "exit", "file": None, "line": None, "frames": [],
                  "stdout": len(written), "stderr": 0, "exit_code": 0})
    return recordings.Recording({
        "format": recordings.FORMAT, "version": recordings.VERSION,
        "program": {"path": "/p", "build_id": "ab", "producer": "GNU C++17 -g"},
        "sources": {"r.cpp": "a\nb\nc\nd\ne\n", "m.cpp": "a\nb\nc\n"}, "steps": steps,
        "exit_code": 0, "stdout": written, "stderr": ""})


class TextTrace(unittest.TestCase):

    def test_each_copy_is_in_its_callers_frame(self):
        text = trace_text.text(make())
        self.assertIn('call x=1 str="ab" at 0x7040 in main\'s frame', text)
        self.assertIn("call x=0 str=\"ab\" at 0x%x in x=1's frame" %
                      (MAIN_SP - FRAME + 0x40), text)
        self.assertIn("3 copies of str alive, %d bytes of stack in use" % (3 * FRAME), text)
        self.assertIn("Two levels' copies are %d bytes apart." % FRAME,
                      text.replace("\n  ", " "))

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

    def test_output_comes_where_it_was_written(self):
        lines = trace_text.trace_lines(make(printed="x=%d\n"))
        calls_and_output = [line.strip().split(" str=")[0] for line in lines
                            if line.strip().startswith(("call", "wrote"))]
        self.assertEqual(calls_and_output, ['call x=1', 'wrote "x=1\\n"', 'call x=0',
                                            'wrote "x=0\\n"', 'call x=-1', 'wrote "x=-1\\n"',
                                            'wrote "done\\n"'])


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


class Page(unittest.TestCase):

    def test_allows_only_its_own_script_and_style(self):
        page = trace_page.page(make())
        policy = re.search(r'http-equiv="Content-Security-Policy" content="([^"]*)"', page)[1]
        script = re.search(r"<script>(.*)</script>", page, re.S)[1]
        style = re.search(r"<style>(.*)</style>", page, re.S)[1]

        def source(text):
            return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()

        self.assertEqual(policy.replace("&#x27;", "'"), "default-src 'none'; script-src %s; "
                         "style-src %s" % (source(script), source(style)))
        self.assertNotRegex(page, r"(?i)(https?:|//[a-z]|src=|href=|@import|url\()")

    def test_holds_the_recording_as_data_that_cannot_end_its_element(self):
        recording = make(text="</script><b>")
        page = trace_page.page(recording)
        self.assertEqual(page.count("</script>"), 2)
        data = re.search(r'<script type="application/json" id="recording">(.*?)</script>',
                         page, re.S)[1]
        self.assertEqual(recordings.Recording(__import__("json").loads(data)).steps,
                         recording.steps)


class Loading(unittest.TestCase):

    def test_refuses_what_is_not_a_recording_of_this_version(self):
        for data, said in (({"format": "other"}, "not a recording of recursion-demo"),
                           ({"format": recordings.FORMAT, "version": 2}, "version 2"),
                           ({"format": recordings.FORMAT, "version": 1}, "not in the expected")):
            with self.subTest(said=said):
                with self.assertRaisesRegex(recordings.RecordingError, said):
                    recordings.Recording(data)


if __name__ == "__main__":
    unittest.main()
