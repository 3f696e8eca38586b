# SPDX-License-Identifier: MIT
"""The following of frames and of what changed: the program's own sources, the layout of each
function's frame, the calls alive, and at each step the frames entered and left and the
variables whose bytes or state changed.

Each step costs the same however deep the recursion is: the frames are followed from the newest
one only; only the frames that the step may have written (the newest ones, their callers', and
those that their references name) are read, in one piece, and only those whose bytes changed
are decoded again; what the debug information says of a function (the slots its frame keeps) is
found once.
With a file to check against (the tool's --check-steps), each step is also described whole, from
gdb's own values, so that a test can check the shortcuts against it."""

import bisect
import json
import os
import re
import stat

import gdb  # pylint: disable=import-error

from ingdb.breakpoints import ReturnPoint
from ingdb.common import Limit, MAX_SOURCE, SECOND_THREAD, TraceError, local, stack_pointer
from ingdb.values import Texts, describe, returned, variables

__all__ = ["Program", "Layout", "Call", "first_difference_from_top", "Recorder"]


class Program:
    """What is known of the program being recorded: which source files are its own, and their
    text, each read once."""

    def __init__(self, function):
        self.path = gdb.current_progspace().filename
        self.root = "/"
        self.own_cache = {}
        self.function = function
        # The name of the traced function's frames where other functions share it, and the
        # traced frames are named with their parameters.
        self.overloaded = None
        self.sources = {}
        self.new_sources = []

    def name_of(self, frame):
        """The frame's function's name, as the recording names it: as gdb names the frame, but
        with its parameters where the traced function shares its name with others."""
        name = frame.name()
        if name is not None and name == self.overloaded and frame.function() is not None:
            return frame.function().name
        return name

    def find_root(self, symbols):
        """The program's own sources are those under the common folder of the files that hold
        main and the traced function: the compiler's and the system's headers are not."""
        folders = [os.path.dirname(symbol.symtab.fullname()) for symbol in symbols]
        self.root = os.path.commonpath(folders)

    def own(self, frame):
        """Says whether the frame runs the program's own code: a function of the program's file
        with line information from a source under the program's own folder."""
        if frame is None or not frame.is_valid():
            return False
        return self.own_symtab(frame.find_sal().symtab)

    def own_symtab(self, symtab):
        """Says whether the source is one of the program's own, in the program's file."""
        if symtab is None:
            return False
        key = (symtab.filename, symtab.objfile.filename)
        if key not in self.own_cache:
            fullname = symtab.fullname()
            inside = self.root == "/" or fullname.startswith(self.root.rstrip("/") + "/")
            self.own_cache[key] = symtab.objfile.filename == self.path and inside
        return self.own_cache[key]

    def source(self, symtab):
        """The source's path, its text read once: only a regular file, and at most MAX_SOURCE
        bytes of it."""
        fullname = symtab.fullname()
        if fullname not in self.sources:
            text = None
            try:
                # Only a regular file, opened without waiting (a FIFO), and only so much of it.
                with open(os.open(local(fullname), os.O_RDONLY | os.O_NONBLOCK), "rb") as source:
                    status = os.fstat(source.fileno())
                    if stat.S_ISREG(status.st_mode) and status.st_size <= MAX_SOURCE:
                        text = source.read(MAX_SOURCE).decode("utf-8", "replace")
            except OSError:
                pass
            self.sources[fullname] = text
            self.new_sources.append(fullname)
        return fullname


class Layout:
    """What the code says of one function, found at its first frame: the slots its frame keeps
    beside its variables, each as an offset from the frame's top (the return address, which the
    call pushed; the registers that the prologue pushes; the stack canary, where the prologue
    stores one: a load of %fs:0x28 stored below the frame pointer); and what it returns."""

    def __init__(self, frame):
        self.slots = [("return address", -8, 8)]
        block = frame.block()
        while block is not None and block.function is None:
            block = block.superblock
        if block is not None:
            architecture = frame.architecture()
            start = block.start
            # A jump over data first (the function's signature, which clang++'s
            # -fsanitize=function checks at each indirect call) leads to the prologue.
            first = architecture.disassemble(start)[0]
            jump = re.fullmatch(r"jmp\s+0x([0-9a-f]+)\b.*", first["asm"].strip())
            if jump and start < int(jump[1], 16) < block.end:
                start = int(jump[1], 16)
            self.read_prologue(architecture.disassemble(start, block.end - 1))
        function = frame.function()
        self.returns = function.type.target() if function is not None else None
        if self.returns is not None and self.returns.code == gdb.TYPE_CODE_VOID:
            self.returns = None
        self.return_slot = -8

    def read_prologue(self, instructions):
        offset, frame_pointer, previous = -8, None, None
        in_prologue = True
        for instruction in instructions:
            text = " ".join(instruction["asm"].split())
            push = re.fullmatch(r"push %(\w+)", text)
            if in_prologue and text == "endbr64":
                continue
            if in_prologue and push:
                offset -= 8
                self.slots.append(("saved " + push[1], offset, 8))
                if push[1] == "rbp":
                    frame_pointer = offset
                continue
            if in_prologue and text == "mov %rsp,%rbp":
                continue
            in_prologue = False
            if previous is not None and "%fs:0x28" in previous:
                match = re.fullmatch(r"mov %rax,(-0x[0-9a-f]+)\(%rbp\)", text)
                if match and frame_pointer is not None:
                    self.slots.append(("stack canary", frame_pointer + int(match[1], 16), 8))
                break
            previous = text
            if len(self.slots) > 16:
                break


class Call:
    """One frame of the program's own, followed from the step it was entered to the step it
    was left."""

    def __init__(self, identity, function, sp, top, layout, traced):
        self.id = identity
        self.function = function
        self.sp, self.top = sp, top
        # The stack pointer as the recording last gave it: a frame whose stack pointer moves
        # after its prologue (alloca) is told of it at the next step that describes it.
        self.written_sp = sp
        self.layout = layout
        self.traced = traced
        self.visited = set()
        self.file = self.line = None
        self.variables = []
        self.slots = []
        self.memory = b""

    def whole(self):
        self.written_sp = self.sp
        return {"id": self.id, "function": self.function, "sp": self.sp, "top": self.top,
                "file": self.file, "line": self.line, "variables": self.variables,
                "slots": self.slots}


def first_difference_from_top(old, new):
    """How many bytes at the end of old and new are the same: the stack's top is their end."""
    low, high = 0, min(len(old), len(new))
    if old[len(old) - high:] == new[len(new) - high:]:
        return high
    while low < high:
        middle = (low + high + 1) // 2
        if old[len(old) - middle:] == new[len(new) - middle:]:
            low = middle
        else:
            high = middle - 1
    return low


class Recorder:
    """The steps as they are taken, and the frames as the program enters and leaves them."""

    def __init__(self, program, limits, fds, out, full=None):
        self.program = program
        self.max_steps, self.max_depth = limits
        self.output_fd, self.errors_fd = fds
        self.out, self.full = out, full
        self.stack = []
        self.layouts = {}
        self.next_id = 1
        self.steps = 0
        self.traced_depth = 0
        self.deepest = 0
        self.memory, self.memory_base = b"", 0
        # Whether the next step reads the whole stack in use, not only the frames that may have
        # changed; and the frame that was the newest at the last step.
        self.read_whole = True
        self.last_newest = None
        self.texts = Texts()
        self.threads = False
        # The last signal that came while the program ran on untraced.
        self.received = None
        self.canary = None
        self.returned = None
        self.return_points = {}
        # The stepping by breakpoints at each line (breakpoints.Lines), once they are set.
        self.lines = None
        self.thrown = None
        # Inside a longjmp; and, once it has landed, until the next step, which leaves the
        # frames that it jumped over.
        self.jumping = self.jumped = False
        # What the program's strings did since the last step: copied, moved, destroyed.
        self.objects = []
        self.exited = False
        self.exit_code = None
        self.last_signal = None
        # The program that the program ran in its place (an exec), once it has.
        self.exec_path = None

    def write(self, kind, value):
        self.out.write(json.dumps({kind: value}, separators=(",", ":")) + "\n")
        self.out.flush()

    def written(self):
        return {"stdout": os.fstat(self.output_fd).st_size,
                "stderr": os.fstat(self.errors_fd).st_size}

    # --- Following the frames from the newest one ---

    def layout(self, frame, top):
        function = frame.function()
        key = function.symtab.filename + ":" + function.name if function is not None else \
            self.program.name_of(frame)
        if key not in self.layouts:
            self.layouts[key] = Layout(frame)
        return self.layouts[key]

    def push(self, frame, sp, top):
        name = self.program.name_of(frame)
        call = Call(self.next_id, name, sp, top, self.layout(frame, top),
                    name == self.program.function)
        self.next_id += 1
        self.stack.append(call)
        if call.traced:
            self.traced_depth += 1
        return call

    def pop(self):
        call = self.stack.pop()
        if call.traced:
            self.traced_depth -= 1
        return call

    def follow(self, newest):
        """Brings the followed frames up to date with the newest frame: returns the frames left
        and the frames entered since the last step."""
        sp = stack_pointer(newest)
        older = newest.older()
        top = stack_pointer(older) if older is not None else sp
        name = self.program.name_of(newest)
        left, entered = [], []
        for index in range(len(self.stack) - 1, -1, -1):
            call = self.stack[index]
            if call.top == top and call.function == name:
                while len(self.stack) > index + 1:
                    left.append(self.pop())
                call.sp = sp
                return left, entered
            if call.top > top:
                break
        caller = self.stack[-1] if self.stack else None
        if caller is not None and older is not None and \
                self.program.name_of(older) == caller.function:
            grand = older.older()
            if (stack_pointer(grand) if grand is not None else top) == caller.top:
                caller.sp = top
                entered.append(self.push(newest, sp, top))
                return left, entered
        # Anything else (the first step, or a jump that this cannot follow): the frames again,
        # from the newest to the outermost of the program's own, and the whole stack read again.
        self.read_whole = True
        frames = []
        frame = newest
        while frame is not None and self.program.own(frame):
            frames.append(frame)
            frame = frame.older()
        keys = []
        for frame in reversed(frames):
            older = frame.older()
            keys.append((self.program.name_of(frame),
                         stack_pointer(older) if older is not None else stack_pointer(frame)))
        kept = 0
        while kept < min(len(keys), len(self.stack)) and \
                keys[kept] == (self.stack[kept].function, self.stack[kept].top):
            kept += 1
        while len(self.stack) > kept:
            left.append(self.pop())
        for frame, (_, frame_top) in list(zip(reversed(frames), keys))[kept:]:
            entered.append(self.push(frame, stack_pointer(frame), frame_top))
        for call, following in zip(self.stack, self.stack[1:]):
            call.sp = following.top
        if self.stack:
            self.stack[-1].sp = sp
        return left, entered

    def frame_at(self, newest, index):
        """The gdb frame of the followed frame at the index, found from the newest."""
        frame = newest
        for _ in range(len(self.stack) - 1 - index):
            frame = frame.older()
        return frame

    def owner_index(self, address):
        """The index of the followed frame whose bytes hold the address, or None."""
        index = bisect.bisect_left(self.stack, -address, key=lambda call: -call.top) - 1
        if 0 <= index < len(self.stack) and self.stack[index].sp <= address:
            return index
        return None

    # --- One step ---

    def slots(self, call, read=None):
        """The frame's slots, with whether the canary's holds the thread's canary yet: read from
        the step's one read of the stack, or by read(address, size), where given."""
        slots = []
        for what, offset, size in call.layout.slots:
            slot = {"what": what, "address": call.top + offset, "size": size}
            if what == "stack canary" and self.canary is not None:
                if read is None:
                    start = call.top + offset - self.memory_base
                    stored = self.memory[start:start + 8] if call.top <= self.memory_base + \
                        len(self.memory) else call.memory[start - (call.sp - self.memory_base):][:8]
                    slot["stored"] = stored == self.canary
                else:
                    slot["stored"] = read(call.top + offset, 8) == self.canary
            slots.append(slot)
        return slots

    def read_canary(self, frame):
        try:
            base = int(frame.read_register("fs_base"))
            self.canary = bytes(gdb.selected_inferior().read_memory(base + 0x28, 8))
        except (gdb.error, ValueError):
            self.canary = None

    def describe_call(self, call, frame, newest, entered):
        arrived = self.returned.get("address") if self.returned and newest else None
        sal = frame.find_sal()
        call.file = self.program.source(sal.symtab)
        call.line = sal.line
        call.variables = variables(frame, sal.line, call.visited, arrived,
                                   strict=entered and call.traced)
        call.visited.add(sal.line)
        call.slots = self.slots(call)

    def record(self, event=None):
        """Records the step where the program stopped: what changed since the last step."""
        if self.threads:
            raise TraceError(SECOND_THREAD)
        if self.steps >= self.max_steps:
            raise Limit("--max-steps")
        newest = gdb.newest_frame()
        left, entered = self.follow(newest)
        if self.traced_depth > self.max_depth:
            raise Limit("--max-depth")
        self.deepest = max(self.deepest, self.traced_depth)
        if self.canary is None and self.stack:
            self.read_canary(newest)
        previous, dirty = self.describe_changed(newest, entered)
        self.follow_references(previous, dirty)
        newest_call = self.stack[-1]
        if event is None:
            event = self.event_of(entered, left)
        self.jumped = False
        step = {"index": self.steps, "event": event, "file": newest_call.file,
                "line": newest_call.line}
        step.update(self.written())
        if self.objects:
            step["objects"], self.objects = self.objects, []
        if self.steps == 0:
            step["frames"] = [call.whole() for call in self.stack]
        else:
            if left:
                step["left"] = [call.id for call in left]
            if entered:
                step["entered"] = [call.whole() for call in entered]
            changes = self.changes(previous, entered)
            if changes:
                step["changed"] = changes
        if self.returned is not None:
            if event == "return":
                step["returned"] = self.returned
            self.returned = None
        for path in self.program.new_sources:
            self.write("source", {"path": path, "text": self.program.sources[path]})
        self.program.new_sources = []
        self.write("step", self.texts.shared(step))
        if self.full is not None:
            self.describe_whole(newest, step)
        self.steps += 1
        for call in entered:
            self.return_point(call)

    def describe_changed(self, newest, entered):
        """Describes again the frames whose bytes changed since the last step, the newest and
        those entered always; returns what each described frame was before (file, line, sp,
        variables, slots), by id, and the indexes described. Only the frames that may have changed
        are read, but after a step that the frames could not be followed through."""
        if self.read_whole:
            self.read_whole = False
            dirty = self.changed_in_whole(entered)
        else:
            dirty = self.changed_in_newest(entered)
        self.last_newest = self.stack[-1]
        previous = {}
        for index in dirty:
            call = self.stack[index]
            previous[call.id] = (call.file, call.line, call.written_sp, call.variables, call.slots)
            self.describe_call(call, self.frame_at(newest, index), index == len(self.stack) - 1,
                               call in entered)
        return previous, dirty

    def changed_in_whole(self, entered):
        """Reads the stack in use in one read; returns the indexes of the frames to describe
        again, from the newest: those whose bytes changed, the newest and those entered."""
        old = self.memory
        # The last read went up to main's frame only where it was whole too.
        whole = self.memory_base + len(old) == self.stack[0].top
        base = self.stack[-1].sp
        self.memory = bytes(gdb.selected_inferior().read_memory(base, self.stack[0].top - base))
        self.memory_base = base
        same = first_difference_from_top(old, self.memory) if whole else 0
        changed_below = self.stack[0].top - same
        dirty = []
        for index in range(len(self.stack) - 1, -1, -1):
            call = self.stack[index]
            if call.sp >= changed_below and call not in entered and \
                    index != len(self.stack) - 1:
                break
            memory = self.memory[call.sp - base:call.top - base]
            if call in entered or index == len(self.stack) - 1 or memory != call.memory:
                dirty.append(index)
            call.memory = memory
        return dirty

    def may_have_changed(self, entered):
        """The frames that the step may have written: the code that ran since the last step ran
        in the frames from the one that was newest then to the newest now (those entered among
        them), and wrote, besides their own bytes, into their callers' (the copies of the
        arguments, the values returned) and into the objects that their references name. Returns
        the index of the oldest of the first, and the indexes of all, from the newest."""
        newest = len(self.stack) - 1
        # The newest frame's caller too where the frame that was newest has returned.
        lowest = newest - max(len(entered), 1)
        index = self.index_of(self.last_newest) if self.last_newest is not None else None
        if index is not None:
            lowest = min(lowest, index - 1)
        lowest = max(lowest, 0)
        indexes = set(range(lowest, newest + 1))
        for index in range(lowest, newest + 1):
            indexes.update(self.referenced(self.stack[index]))
        return lowest, sorted(indexes, reverse=True)

    def index_of(self, call):
        """The index of the followed frame, or None where it was left."""
        index = bisect.bisect_left(self.stack, -call.top, key=lambda other: -other.top)
        while index < len(self.stack) and self.stack[index].top == call.top:
            if self.stack[index] is call:
                return index
            index += 1
        return None

    def referenced(self, call):
        """The indexes of the other frames that hold an object that the frame's variables
        name."""
        found = set()
        for entry in call.variables:
            address = entry.get("address")
            if address is not None and not call.sp <= address < call.top:
                index = self.owner_index(address)
                if index is not None:
                    found.add(index)
        return found

    def changed_in_newest(self, entered):
        """Reads the frames that the step may have written, from the newest stack pointer up to
        the oldest of the newest ones, in one read, and each frame that a reference names apart;
        returns the indexes of those to describe again, from the newest: those whose bytes
        changed, the newest and those entered. The other frames are as they were at the last
        step."""
        lowest, indexes = self.may_have_changed(entered)
        newest = len(self.stack) - 1
        base, end = self.stack[-1].sp, self.stack[lowest].top
        self.memory = bytes(gdb.selected_inferior().read_memory(base, end - base))
        self.memory_base = base
        dirty = []
        for index in indexes:
            call = self.stack[index]
            if index >= lowest:
                memory = self.memory[call.sp - base:call.top - base]
            else:
                memory = bytes(gdb.selected_inferior().read_memory(call.sp, call.top - call.sp))
            if call in entered or index == newest or memory != call.memory:
                dirty.append(index)
            call.memory = memory
        return dirty

    def follow_references(self, previous, dirty):
        """A string that the newest frame reaches by reference lives in an older frame, whose
        bytes may be the same although its characters changed: gives the owner the new value."""
        newest_call = self.stack[-1]
        for entry in newest_call.variables:
            address = entry.get("address")
            if address is None or newest_call.sp <= address < newest_call.top:
                continue
            index = self.owner_index(address)
            if index is None or index in dirty:
                continue
            owner = self.stack[index]
            for position, variable in enumerate(owner.variables):
                if variable.get("address") == address and variable.get("value") != \
                        entry.get("value") and "value" in entry:
                    previous.setdefault(owner.id, (owner.file, owner.line, owner.written_sp,
                                                   owner.variables, owner.slots))
                    owner.variables = list(owner.variables)
                    owner.variables[position] = dict(variable, value=entry["value"])

    def event_of(self, entered, left):
        """The step's event, from the frames entered and left and a value returned."""
        if entered and not left:
            return "call"
        if self.returned is not None:
            return "return"
        if left:
            return "jumped" if self.jumped else "unwound"
        return "line"

    def changes(self, previous, entered):
        """What changed in each frame described again, other than those entered: only the keys
        that differ, and of the variables only those that differ."""
        changes = []
        for identity, (file, line, sp, names, slots) in previous.items():
            call = next((c for c in reversed(self.stack) if c.id == identity), None)
            if call is None or call in entered:
                continue
            change = {"id": identity}
            for key, old_value, new_value in (("file", file, call.file),
                                              ("line", line, call.line),
                                              ("sp", sp, call.sp)):
                if old_value != new_value:
                    change[key] = new_value
            call.written_sp = call.sp
            before = {variable["name"]: variable for variable in names}
            differ = [variable for variable in call.variables
                      if before.get(variable["name"]) != variable]
            if differ:
                change["variables"] = differ
            order = [variable["name"] for variable in call.variables]
            if order != [variable["name"] for variable in names]:
                # A block entered or left: the names, in their new order.
                change["names"] = order
            if slots != call.slots:
                change["slots"] = call.slots
            if len(change) > 1:
                changes.append(change)
        return changes

    def describe_whole(self, newest, step):
        """The step described whole, every frame from gdb's own values, for the tests."""
        frames = []
        frame = newest
        for call in reversed(self.stack):
            sal = frame.find_sal()
            visited = call.visited
            arrived = step.get("returned", {}).get("address") if call is self.stack[-1] else None
            # The canary read from gdb afresh, not from the step's read of the stack.
            slots = self.slots(call, read=lambda address, size: bytes(
                gdb.selected_inferior().read_memory(address, size)))
            older = frame.older()
            frames.append({"id": call.id, "function": self.program.name_of(frame),
                           "sp": stack_pointer(frame),
                           "top": stack_pointer(older) if older is not None else
                           stack_pointer(frame),
                           "file": sal.symtab.fullname(), "line": sal.line,
                           "variables": variables(frame, sal.line, visited, arrived),
                           "slots": slots})
            frame = older
        whole = dict((key, value) for key, value in step.items()
                     if key not in ("frames", "left", "entered", "changed"))
        whole["frames"] = list(reversed(frames))
        self.full.write(json.dumps(whole, separators=(",", ":")) + "\n")

    # --- Returns ---

    def return_point(self, call):
        """A breakpoint where the call returns to, one for each return address."""
        start = call.top + call.layout.return_slot - self.memory_base
        if not 0 <= start <= len(self.memory) - 8:
            return
        address = int.from_bytes(self.memory[start:start + 8], "little")
        if address not in self.return_points:
            self.return_points[address] = ReturnPoint(address, self)

    def returning(self):
        """At a return address: the followed call that has just returned, if any, with what it
        returned."""
        sp = stack_pointer(gdb.newest_frame())
        for index in range(len(self.stack) - 1, -1, -1):
            call = self.stack[index]
            if call.top == sp:
                break
            if call.top > sp:
                return None
        else:
            return None
        entry = {"frame": call.id}
        returns = call.layout.returns
        if returns is not None:
            try:
                value, where = returned(gdb.newest_frame(), returns)
                if isinstance(where, int):
                    entry["address"] = where
                entry["value"] = describe(value, where if isinstance(where, bytes) else None)
            except (gdb.error, TraceError) as error:
                entry["value"] = {"unreadable": " ".join(str(error).split())}
        self.returned = entry
        return entry
