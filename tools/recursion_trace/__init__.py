# SPDX-License-Identifier: MIT
"""The learner's trace tool, on the host side: the recording model (recording.py), which reads a
recording through the one reader (reader.py) and speaks in the learner's words (words.py), and
its three views, the text trace (text.py), the stack picture (svg.py) and the page (page.py, with
page.js and page.css). The command is tools/trace-recursion; the recorder,
which runs inside gdb, is ingdb/recorder.py."""
