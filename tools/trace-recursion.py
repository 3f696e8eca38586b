# SPDX-License-Identifier: MIT
# gdb script behind tools/trace-recursion: runs recursion-demo, stops at every call of getReverse
# and at its return, and writes the trace to the file named by TRACE_RECURSION_OUT. The trace is
# written only once the program has run to its end and every call has returned; on any failure
# the reason goes to TRACE_RECURSION_ERROR instead, and gdb exits with status 1.
#
# Run by tools/trace-recursion:
#   gdb -nx -batch -x trace-recursion.py --args PROGRAM

import os
import shlex

import gdb  # pylint: disable=import-error

INDENT = "  "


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


def string_bytes(value):
    """Returns the characters held by a std::string value of the program, as bytes."""
    length = int(value["_M_string_length"])
    data = int(value["_M_dataplus"]["_M_p"])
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
            self.trace.lines.append(INDENT * self.depth + "return " + quoted(string_bytes(returned)))
        self.trace.returns += 1
        return False

    def out_of_scope(self):
        self.trace.failures.append("a call of getReverse ended without returning")


class Trace:
    """The lines of the trace as they are taken, and what went wrong on the way."""

    def __init__(self):
        self.lines = []
        self.failures = []
        self.calls = 0
        self.returns = 0
        self.exit_code = None

    def enter(self, frame):
        """Records the call of getReverse that frame has just entered."""
        frames = recursion_frames(frame)
        depth = len(frames) - 1
        x = int(frame.read_var("x"))
        copy = frame.read_var("str")
        self.lines.append(
            "%scall x=%d str=%s at 0x%x"
            % (INDENT * depth, x, quoted(string_bytes(copy)), int(copy.address)))
        self.calls += 1
        if x < 0:
            self.deepest(frames, depth)
        ReturnBreakpoint(frame, depth, self)

    def deepest(self, frames, depth):
        """Records, at the base case, the copies of the string alive and the stack in use."""
        copies = {int(f.read_var("str").address) for f in frames}
        caller = frames[-1].older()
        used = int(caller.read_register("rsp")) - int(frames[0].read_register("rsp"))
        self.lines.append(
            "%s%d copies of str alive, %d bytes of stack in use"
            % (INDENT * depth, len(copies), used))


def on_exit(trace):
    def handler(event):
        trace.exit_code = getattr(event, "exit_code", None)
    return handler


def take_trace(program_output):
    if gdb.lookup_global_symbol("getReverse") is None:
        raise TraceError(
            "the program has no debug information for getReverse; build it with debug "
            "information, for example: cmake --workflow --preset dev")

    trace = Trace()
    gdb.events.exited.connect(on_exit(trace))
    entry = gdb.Breakpoint("getReverse", internal=True)
    try:
        gdb.execute("run >%s" % shlex.quote(program_output))
    except gdb.error as error:
        raise TraceError("gdb could not start the program: %s" % error) from None
    while trace.exit_code is None and gdb.selected_inferior().pid != 0:
        frame = gdb.newest_frame()
        if not is_get_reverse(frame):
            raise TraceError("the program stopped outside getReverse: %s" % frame.name())
        trace.enter(frame)
        gdb.execute("continue", to_string=True)
    entry.delete()

    if trace.failures:
        raise TraceError(trace.failures[0])
    if trace.exit_code != 0:
        raise TraceError("the program exited with status %s" % trace.exit_code)
    if trace.calls == 0:
        raise TraceError("the program never called getReverse")
    if trace.returns != trace.calls:
        raise TraceError(
            "%d calls of getReverse but %d returns" % (trace.calls, trace.returns))
    return trace.lines


def main():
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdb.execute("set print inferior-events off")
    gdb.execute("set disable-randomization off")
    try:
        lines = take_trace(os.environ["TRACE_RECURSION_PROGRAM_OUT"])
    except (TraceError, gdb.error) as error:
        with open(os.environ["TRACE_RECURSION_ERROR"], "w", encoding="utf-8") as out:
            out.write("%s\n" % error)
        gdb.execute("quit 1")
    with open(os.environ["TRACE_RECURSION_OUT"], "w", encoding="utf-8") as out:
        out.write("".join(line + "\n" for line in lines))
    gdb.execute("quit 0")


main()
