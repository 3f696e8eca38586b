# SPDX-License-Identifier: MIT
# gdb script behind tools/trace-recursion: runs recursion-demo, stops at every call of getReverse
# and at its return, and writes the trace to the file named by TRACE_RECURSION_OUT; where
# TRACE_RECURSION_SVG names a file, it also draws there the stack at the deepest point. The trace
# is written only once the program has exited 0 and every call has returned; on any failure, one
# line with the reason goes to TRACE_RECURSION_ERROR instead, and gdb exits with status 1.
#
# Run by tools/trace-recursion, through toolcore.gdb_command(), which starts gdb without the user's
# settings and the program without a shell.

import os
import re
import sys
from xml.sax.saxutils import escape

import gdb  # pylint: disable=import-error

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import gdbstart  # noqa: E402 pylint: disable=wrong-import-position

INDENT = "  "
# No demonstration needs a deeper recursion, and each level costs a walk of the stack.
MAX_DEPTH = 100


class TraceError(Exception):
    """A reason the trace cannot be taken."""


def quoted(data):
    """Returns the bytes as a double-quoted string, with anything unprintable escaped."""
    text = ""
    for byte in data:
        if byte in (0x22, 0x5C):
            text += "\\" + chr(byte)
        elif 0x20 <= byte < 0x7F:
            text += chr(byte)
        else:
            text += "\\x%02x" % byte
    return '"' + text + '"'


def plural(count, noun, nouns=None):
    return "%d %s" % (count, noun if count == 1 else nouns or noun + "s")


OPTIMISED = ("the program is optimised, so gdb cannot show every copy of str (it cannot read %s); "
             "trace an unoptimised build, such as the trace preset's: cmake --preset trace && "
             "cmake --build --preset trace")


def readable(value, what):
    """Returns the value, or raises TraceError if the compiler has optimised it out."""
    if value is None or value.is_optimized_out:
        raise TraceError(OPTIMISED % what)
    return value


def string_bytes(value):
    """Returns the characters held by a std::string value of the program, as bytes."""
    length = int(readable(value["_M_string_length"], "the string's length"))
    data = int(readable(value["_M_dataplus"]["_M_p"], "the string's characters"))
    return bytes(gdb.selected_inferior().read_memory(data, length))


def is_get_reverse(frame):
    function = frame.function() if frame is not None else None
    return function is not None and function.name.startswith("getReverse(")


def recursion_frames(frame):
    """Returns the frames of getReverse from frame outwards, innermost first."""
    frames = []
    while is_get_reverse(frame):
        frames.append(frame)
        frame = frame.older()
    return frames


def stack_pointer(frame):
    return int(frame.read_register("sp"))


class ReturnBreakpoint(gdb.FinishBreakpoint):
    """Records the string that one call of getReverse returns, then lets the program go on."""

    def __init__(self, frame, depth, trace):
        super().__init__(frame, internal=True)
        self.depth = depth
        self.trace = trace

    def stop(self):
        returned = self.return_value
        if returned is None:
            self.trace.failures.append("gdb could not read what getReverse returned")
        else:
            data = string_bytes(returned)
            self.trace.returned[self.depth] = data
            self.trace.lines.append(INDENT * self.depth + "return " + quoted(data))
        self.trace.returns += 1
        return False

    def out_of_scope(self):
        self.trace.failures.append("a call of getReverse ended without returning")


class Trace:
    """The lines of the trace as they are taken, and what went wrong on the way."""

    def __init__(self):
        self.lines = []
        self.notes = []
        self.failures = []
        self.calls = 0
        self.returns = 0
        self.exit_code = None
        self.exited = False
        self.signal = None
        # At the deepest point: one (x, address, bytes, frame size) for each level, outermost
        # first, and main's frame size; then what each depth returned.
        self.levels = []
        self.main_frame = 0
        self.returned = {}

    def enter(self, frame):
        """Records the call of getReverse that frame has just entered."""
        frames = recursion_frames(frame)
        depth = len(frames) - 1
        if depth >= MAX_DEPTH:
            raise TraceError(
                "the recursion goes deeper than %d calls; the trace follows at most %d, which is "
                "more than any demonstration needs" % (MAX_DEPTH, MAX_DEPTH))
        x = int(readable(frame.read_var("x"), "getReverse's x"))
        copy = readable(frame.read_var("str"), "getReverse's str")
        if copy.address is None:
            readable(None, "the address of getReverse's str")
        self.lines.append(
            "%scall x=%d str=%s at 0x%x"
            % (INDENT * depth, x, quoted(string_bytes(copy)), int(copy.address)))
        self.calls += 1
        if x < 0:
            self.deepest(frames, depth)
        ReturnBreakpoint(frame, depth, self)

    def deepest(self, frames, depth):
        """Records, at the base case, the copies of the string alive and the stack in use."""
        outermost_first = list(reversed(frames))
        main = outermost_first[0].older()
        self.levels = []
        for level in outermost_first:
            copy = level.read_var("str")
            size = stack_pointer(level.older()) - stack_pointer(level)
            self.levels.append((int(level.read_var("x")), int(copy.address), string_bytes(copy),
                                size))
        if main is not None and main.older() is not None:
            self.main_frame = stack_pointer(main.older()) - stack_pointer(main)
        used = stack_pointer(main) - stack_pointer(frames[0])
        copies = len({address for _, address, _, _ in self.levels})
        self.lines.append(
            "%s%s of str alive, %d bytes of stack in use"
            % (INDENT * depth, plural(copies, "copy", "copies"), used))
        self.notes = self.stack_notes(used)

    def stack_notes(self, used):
        """Explains the figures of the deepest point."""
        sizes = sorted({size for _, _, _, size in self.levels})
        size = "%d bytes" % sizes[0] if len(sizes) == 1 else "%d to %d bytes" % (sizes[0], sizes[-1])
        string_size = gdb.lookup_type("std::string").sizeof
        return [
            "About the stack at the deepest point:",
            "- It grows down: each call's frame is placed below its caller's, so each",
            "  level's copy of str is at a lower address than the one before it.",
            "- Each call of getReverse takes %s of stack, which is how far apart" % size,
            "  two levels' copies are. Its frame holds the copy of str that it hands to",
            "  the call below (a %d-byte string object; a short string's characters" % string_size,
            "  fit inside it), the string it gets back, its own x and character, the",
            "  address to return to, saved registers and alignment padding.",
            "- %d bytes of stack in use: from main's stack pointer down to the" % used,
            "  innermost call's, %s of getReverse." % plural(len(self.levels), "frame"),
            "- These figures depend on the compiler and the build type.",
        ]


def optimised(symbol):
    """Says whether the compiler recorded an optimisation level for the symbol's source."""
    producer = getattr(symbol.symtab, "producer", None) or ""
    return re.search(r"(^|\s)-O(?!0\b)\S*", producer) is not None


def signal_name(event):
    return getattr(event, "stop_signal", "a signal")


def where(trace):
    """Says where the program is stopped, against the recursion."""
    frame = gdb.newest_frame()
    while frame is not None:
        if is_get_reverse(frame):
            return "in getReverse (x=%d)" % int(frame.read_var("x"))
        frame = frame.older()
    if trace.calls and trace.returns == trace.calls:
        return "after the recursion"
    return "outside getReverse"


def take_trace():
    symbol = gdb.lookup_global_symbol("getReverse")
    if symbol is None:
        raise TraceError(
            "the program has no debug information for getReverse; build it with debug "
            "information, for example: cmake --preset trace && cmake --build --preset trace")
    if optimised(symbol):
        raise TraceError(
            "the program is optimised, so gdb cannot show every copy of str; trace an "
            "unoptimised build, such as the trace preset's: cmake --preset trace && "
            "cmake --build --preset trace")

    trace = Trace()

    def on_exit(event):
        trace.exited = True
        trace.exit_code = getattr(event, "exit_code", None)

    def on_stop(event):
        if isinstance(event, gdb.SignalEvent):
            trace.signal = signal_name(event)

    gdb.events.exited.connect(on_exit)
    gdb.events.stop.connect(on_stop)
    entry = gdb.Breakpoint("getReverse", internal=True)
    try:
        # What gdb says as it starts the program, such as a refusal to trace, goes to its log.
        print(gdbstart.start(), end="")
        gdb.execute("continue")
    except gdb.error as error:
        raise TraceError("gdb could not start the program: %s" % error) from None
    while not trace.exited and gdb.selected_inferior().pid != 0:
        if trace.signal is not None:
            raise TraceError("the program was killed by %s, %s" % (trace.signal, where(trace)))
        frame = gdb.newest_frame()
        if not is_get_reverse(frame):
            raise TraceError("the program stopped outside getReverse, in %s" % frame.name())
        try:
            trace.enter(frame)
        except gdb.error as error:
            if "optimized out" in str(error):
                raise TraceError(OPTIMISED % "getReverse's variables") from None
            raise
        gdb.execute("continue", to_string=True)
    entry.delete()

    if trace.exit_code is None:
        raise TraceError("the program was killed by a signal")
    if trace.failures:
        raise TraceError(trace.failures[0])
    if trace.exit_code != 0:
        raise TraceError("the program exited with status %s" % trace.exit_code)
    if trace.calls == 0:
        raise TraceError("the program never called getReverse")
    if trace.returns != trace.calls:
        raise TraceError(
            "%d calls of getReverse but %d returns" % (trace.calls, trace.returns))
    return trace


def stack_svg(trace):
    """Draws the stack at the deepest point: main's frame on top, a box per call below it, each as
    tall as its frame, with that level's x and copy of str inside and what it returns beside it."""
    scale = 0.3  # pixels per byte of stack
    left, width, top = 40, 420, 70
    boxes = [("main", None, trace.main_frame, None)]
    for depth, (x, address, data, size) in enumerate(trace.levels):
        boxes.append(("getReverse(str, x=%d)" % x,
                      "str = %s at 0x%x" % (quoted(data), address), size,
                      quoted(trace.returned.get(depth, b""))))
    heights = [max(size * scale, 30) for _, _, size, _ in boxes]
    total = top + sum(heights) + 60
    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="760" height="%d" '
        'viewBox="0 0 760 %d" font-family="DejaVu Sans, sans-serif" font-size="13">' % (total,
                                                                                        total),
        '<rect width="760" height="%d" fill="white"/>' % total,
        '<text x="%d" y="28" font-size="16" font-weight="bold">The stack at the deepest point '
        'of the recursion</text>' % left,
        '<text x="%d" y="50" fill="#444">Higher addresses on top; each box is as tall as the '
        'bytes its frame takes.</text>' % left,
        '<text x="%d" y="%d" fill="#444" font-weight="bold">returns</text>' % (left + width + 20,
                                                                               top - 6),
    ]
    y = top
    for (title, detail, size, returns), height in zip(boxes, heights):
        fill = "#dde7f3" if returns is None else "#fbe9cf"
        out.append('<rect x="%d" y="%.1f" width="%d" height="%.1f" fill="%s" stroke="#333"/>'
                   % (left, y, width, height, fill))
        label = "%s: %d bytes" % (title, size)
        if detail is None:
            out.append('<text x="%d" y="%.1f">%s</text>' % (left + 10, y + height / 2 + 5,
                                                            escape(label)))
        else:
            out.append('<text x="%d" y="%.1f">%s</text>' % (left + 10, y + height / 2 - 3,
                                                            escape(label)))
            out.append('<text x="%d" y="%.1f" font-family="DejaVu Sans Mono, monospace" '
                       'font-size="12">%s</text>' % (left + 10, y + height / 2 + 13,
                                                     escape(detail)))
            out.append('<text x="%d" y="%.1f" font-family="DejaVu Sans Mono, monospace">%s</text>'
                       % (left + width + 20, y + height / 2 + 5, escape(returns)))
        y += height
    out.append('<text x="%d" y="%.1f" fill="#444">Lower addresses below: the stack grows '
               'down.</text>' % (left, y + 30))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set print inferior-events off")
    gdb.execute("set disable-randomization off")
    # main's own frame size is read from its caller's stack pointer.
    gdb.execute("set backtrace past-main on")
    try:
        trace = take_trace()
        svg = os.environ.get("TRACE_RECURSION_SVG")
        if svg:
            with open(svg, "w", encoding="utf-8") as out:
                out.write(stack_svg(trace))
    except (TraceError, gdb.error) as error:
        reason = str(error)
    except Exception as error:  # pylint: disable=broad-except
        reason = "failed inside its gdb script: %s: %s" % (type(error).__name__, error)
    else:
        with open(os.environ["TRACE_RECURSION_OUT"], "w", encoding="utf-8") as out:
            out.write("".join(line + "\n" for line in trace.lines))
            out.write("\n" + "".join(line + "\n" for line in trace.notes))
        gdb.execute("quit 0")
    with open(os.environ["TRACE_RECURSION_ERROR"], "w", encoding="utf-8") as out:
        out.write("%s\n" % " ".join(reason.split()))
    gdb.execute("quit 1")


main()
