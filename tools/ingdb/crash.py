# SPDX-License-Identifier: MIT
"""A stack that ran out, at its innermost end: how deep the recursion went, counted from the
calls followed and, past them, from the innermost call's place and one frame's size; the
innermost calls, each with its arguments and copies; and the instruction that faulted, with its
source line. Only the newest frames are read from gdb, a few at most, however deep the
recursion went: a walk of every frame (gdb's whole backtrace) would cost as much as the depth."""

import bisect

import gdb  # pylint: disable=import-error

from ingdb.common import stack_pointer
from ingdb.frames import Call
from ingdb.values import variables

__all__ = ["INNERMOST", "innermost", "depth", "innermost_calls", "fault"]


# The innermost calls read at the fault, and the frames of what the innermost one called (the
# C++ library's, a sanitizer's) looked through to find it.
INNERMOST = 8
CALLED = 8


def innermost(recorder):
    """The gdb frames from the newest: how many there are of what the innermost call of the
    traced function called, and its innermost calls, at most INNERMOST, innermost first."""
    frame, called, calls = gdb.newest_frame(), 0, []
    while frame is not None and len(calls) < INNERMOST:
        if frame.is_valid() and recorder.program.name_of(frame) == recorder.program.function:
            calls.append(frame)
        elif calls or called >= CALLED:
            break
        else:
            called += 1
        frame = frame.older()
    return called, calls


def top_of(frame):
    older = frame.older()
    return stack_pointer(older) if older is not None else stack_pointer(frame)


def followed_at(recorder, top):
    """The index of the followed frame whose top is the one given, or None."""
    stack = recorder.stack
    index = bisect.bisect_left(stack, -top, key=lambda call: -call.top)
    return index if index < len(stack) and stack[index].top == top else None


def depth(recorder, call, size):
    """How many calls of the traced function are alive, the innermost at the gdb frame given: the
    calls followed up to it, where it is one of them; or those followed, and past the deepest of
    them as many as frames of the size fit between its top and the innermost's. None where they
    do not fit a whole number of times."""
    top = top_of(call)
    stack = recorder.stack
    index = followed_at(recorder, top)
    traced = recorder.traced_depth
    if index is not None:
        return traced - sum(1 for later in stack[index + 1:] if later.traced)
    deepest = next((later for later in reversed(stack) if later.traced), None)
    if deepest is None or size <= 0 or top >= deepest.top or (deepest.top - top) % size:
        return None
    return traced - sum(1 for later in stack[stack.index(deepest) + 1:] if later.traced) + \
        (deepest.top - top) // size


def innermost_calls(recorder, calls):
    """The innermost calls, outermost first, each as a frame of the recording, with ids after
    those of the frames followed: its arguments and locals, as on its line; a followed call's
    locals made as the recording has them, another's made where declared on an earlier line."""
    frames = []
    for frame in reversed(calls):
        sal = frame.find_sal()
        index = followed_at(recorder, top_of(frame))
        visited = recorder.stack[index].visited if index is not None else set(range(sal.line))
        frames.append({"id": recorder.next_id, "function": recorder.program.name_of(frame),
                       "sp": stack_pointer(frame), "top": top_of(frame),
                       "file": recorder.program.source(sal.symtab) if sal.symtab else None,
                       "line": sal.line or None,
                       "variables": set_up(frame, sal.line, visited),
                       "slots": slots(recorder, frame)})
        recorder.next_id += 1
    return frames


def slots(recorder, frame):
    """The slots that the call's frame keeps beside its variables, as the recorder describes a
    followed frame's, each read from gdb; those whose bytes cannot be read (past the stack's
    end) as not stored."""
    def read(address, size):
        try:
            return bytes(gdb.selected_inferior().read_memory(address, size))
        except gdb.MemoryError:
            return None

    call = Call(0, recorder.program.name_of(frame), stack_pointer(frame), top_of(frame),
                recorder.layout(frame, top_of(frame)), True)
    return recorder.slots(call, read=read)


def set_up(frame, line, visited):
    """The call's arguments and locals; none where its frame is not set up yet (a call that
    faulted in its prologue, whose arguments are still in registers)."""
    try:
        return variables(frame, line, visited)
    except gdb.MemoryError:
        return []


def fault(recorder):
    """The instruction that faulted, as gdb disassembles it, the function it is in, and the
    source line of the program's own where it ran: that of the newest frame of the program's."""
    newest = gdb.newest_frame()
    pc = newest.pc()
    instruction = newest.architecture().disassemble(pc)[0]["asm"]
    found = {"address": pc, "instruction": " ".join(instruction.split()),
             "function": newest.name()}
    frame = newest
    for _ in range(CALLED + 1):
        if frame is None or recorder.program.own(frame):
            break
        frame = frame.older()
    if frame is not None and recorder.program.own(frame):
        sal = frame.find_sal()
        found["file"], found["line"] = recorder.program.source(sal.symtab), sal.line
    return found


def innermost_facts(recorder, size, main):
    """What the overflow's ending says of its innermost end: the depth and how it was found, the
    innermost call's stack pointer, the innermost calls and the fault. Where the innermost call
    cannot be placed, the depth is worked out from the stack pointer, from main's top."""
    try:
        found = {"fault": fault(recorder)}
        calls = innermost(recorder)[1]
        count = depth(recorder, calls[0], size) if calls else None
    except gdb.error:
        found, count = {}, None
    if count is not None:
        found.update({"depth": count, "depth_from": "calls", "innermost_sp":
                      stack_pointer(calls[0]), "innermost": innermost_calls(recorder, calls)})
    elif size:
        found.update({"depth": (main - stack_pointer(gdb.newest_frame())) // size,
                      "depth_from": "stack pointer"})
    return found
