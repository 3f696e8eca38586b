# SPDX-License-Identifier: MIT
"""The progress of a recording as the recorder writes it, for a person at a terminal: the steps
so far, how many calls of the traced function are alive, and the seconds since the start,
redrawn in place at most four times a second on standard error, and cleared at the end. Where
standard error is not a terminal, nothing is shown."""

import contextlib
import json
import os
import sys
import threading
import time

__all__ = ["Progress", "shown_while"]

# How often the line is redrawn, in seconds.
INTERVAL = 0.25
# The most of the recording read at each redraw: a step's line is small, a source's may be large.
CHUNK = 1 << 20


class Progress:
    """Follows the recording file's lines as they are written: counts the steps, and the calls
    of the function alive, from the frames that each step enters and leaves."""

    def __init__(self, path, function):
        self.path, self.function = path, function
        self.steps, self.depth = 0, 0
        self.traced = set()
        self.offset, self.pending = 0, b""

    def read(self):
        """Reads what the recorder wrote since the last read."""
        try:
            with open(self.path, "rb") as recording:
                recording.seek(self.offset)
                data = recording.read(CHUNK)
        except OSError:
            return
        self.offset += len(data)
        lines = (self.pending + data).split(b"\n")
        self.pending = lines.pop()
        if len(self.pending) > CHUNK:
            # A long line (a source's text) is not a step's: it is skipped, not kept.
            self.pending = b"\0"
        for line in lines:
            if line.startswith(b'{"step":'):
                self.step(line)
            elif line.startswith(b'{"head":'):
                self.head(line)

    def head(self, line):
        """The recording's head names the function as its frames are named."""
        try:
            function = json.loads(line)["head"]["function"]
        except (ValueError, KeyError, TypeError):
            return
        if isinstance(function, str):
            self.function = function

    def step(self, line):
        try:
            step = json.loads(line)["step"]
        except (ValueError, KeyError, TypeError):
            return
        if not isinstance(step, dict):
            return
        self.steps += 1
        for frame in (step.get("frames") or []) + (step.get("entered") or []):
            if isinstance(frame, dict) and frame.get("function") == self.function:
                self.traced.add(frame.get("id"))
        for left in step.get("left") or []:
            self.traced.discard(left)
        self.depth = len(self.traced)

    def line(self, seconds):
        return "recording: %d steps, %d calls of %s alive, %d s" % (
            self.steps, self.depth, self.function, seconds)


@contextlib.contextmanager
def shown_while(path, function, stream=None):
    """Shows the recording's progress on the stream (standard error) while the block runs, where
    the stream is a terminal; clears it as the block ends, however it ends."""
    stream = stream or sys.stderr
    try:
        terminal = os.isatty(stream.fileno())
    except (OSError, ValueError):
        terminal = False
    if not terminal:
        yield
        return
    progress, done = Progress(path, function), threading.Event()
    started = time.monotonic()

    def draw():
        while not done.wait(INTERVAL):
            progress.read()
            try:
                stream.write("\r\033[K" + progress.line(time.monotonic() - started))
                stream.flush()
            except (OSError, ValueError):
                return

    drawer = threading.Thread(target=draw, daemon=True)
    drawer.start()
    try:
        yield
    finally:
        done.set()
        drawer.join()
        try:
            stream.write("\r\033[K")
            stream.flush()
        except (OSError, ValueError):
            pass
