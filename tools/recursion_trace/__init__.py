# SPDX-License-Identifier: MIT
"""The learner's trace tool, on the host side: the recording model (recording.py), which alone
reads a recording, and its three views, the text trace (text.py), the stack picture (svg.py) and
the page (page.py, with page.js and page.css). The command is tools/trace-recursion; the recorder,
which runs inside gdb, is ingdb/recorder.py."""
