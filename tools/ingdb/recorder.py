# SPDX-License-Identifier: MIT
# The recorder behind tools/trace-recursion, run inside gdb: steps the program's own source lines
# from main's first line to its exit, stepping into the program's own functions and leaving at
# once any frame outside its sources (the C and C++ libraries), and records at each step what
# changed: the frames entered and left, the arguments and locals whose bytes or state changed (a
# std::string with its characters, and where those live), what a call returned and where it
# landed, and how much the program had written to standard output and error.
#
# The recording, in the format of docs/recording.md, goes to the file named by
# TRACE_RECURSION_RECORDING as it is made, one JSON object a line (the head, each source, each
# step, the ending), so that a run cut short keeps what was recorded; tools/trace-recursion puts
# the lines together. On a failure, one line with the reason goes to TRACE_RECURSION_ERROR, and
# gdb exits with status 1. Past a limit (TRACE_RECURSION_MAX_STEPS, _MAX_DEPTH) the program runs
# on untraced to its end, which is recorded: its exit status or signal, and for a stack that ran
# out, how deep the recursion went and how much stack it used.
#
# Each step costs the same however deep the recursion is: the frames are followed from the newest
# one only; the stack in use is read in one piece, and only frames whose bytes changed are decoded
# again; what the debug information says of a function (the slots its frame keeps) is found once.
# With TRACE_RECURSION_FULL set (by the tool's --check-steps, never from the user's own
# environment), each step is also described whole, from gdb's own values, into that file, so that
# a test can check the shortcuts against it.
#
# Run by tools/trace-recursion, through toolcore.gdb_command(), which starts gdb without the user's
# settings and the program without a shell.

import bisect
import errno
import json
import os
import re
import signal
import stat
import sys

import gdb  # pylint: disable=import-error

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from ingdb import start as gdbstart  # noqa: E402 pylint: disable=wrong-import-position

FORMAT, VERSION = "recursion-demo recording", 2
# The longest string whose characters are recorded whole; a longer one is marked as cut.
MAX_TEXT = 4096
# The largest source file read.
MAX_SOURCE = 1 << 20


# Why a program of more than one thread is refused.
SECOND_THREAD = ("the program started a second thread; the recorder follows a program of one "
                 "thread only")


class TraceError(Exception):
    """A reason the recording cannot be made."""


class Limit(Exception):
    """A limit of the recording reached: the option that sets it."""


OPTIMISED = ("the program is optimised, so gdb cannot show every copy of str (it cannot read %s); "
             "trace an unoptimised build, such as the trace preset's: cmake --preset trace && "
             "cmake --build --preset trace")


def as_text(data):
    """Bytes as a JSON string: each byte is the character of that code point, 0 to 255."""
    return bytes(data).decode("latin-1")


def run(command):
    """Runs the gdb command, keeping what it says out of the program's output. What it says may
    name a path that is not UTF-8, which gdb cannot hand to Python as text; it is not needed."""
    try:
        gdb.execute(command, to_string=True)
    except UnicodeDecodeError:
        pass


def said(command):
    """What the gdb command says, or "" where it cannot be had as text."""
    try:
        return gdb.execute(command, to_string=True)
    except UnicodeDecodeError:
        return ""


def local(path):
    """A path as gdb gives it (one character for each byte, gdb's host charset being
    ISO-8859-1), as the bytes that name the file."""
    return path.encode("latin-1")


def stack_pointer(frame):
    return int(frame.read_register("sp"))


class Program:
    """What is known of the program being recorded: which source files are its own, and their
    text, each read once."""

    def __init__(self, function):
        self.path = gdb.current_progspace().filename
        self.root = "/"
        self.own_cache = {}
        self.function = function
        self.sources = {}
        self.new_sources = []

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
        symtab = frame.find_sal().symtab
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


def readable(value, what):
    if value is None or value.is_optimized_out:
        raise TraceError(OPTIMISED % what)
    return value


def is_string(value_type):
    name = str(value_type.strip_typedefs().unqualified())
    return name.startswith("std::__cxx11::basic_string<char,")


def describe(value):
    """Returns the value as the recording holds it."""
    value_type = value.type.strip_typedefs()
    if value_type.code == gdb.TYPE_CODE_REF:
        value = value.referenced_value()
        value_type = value.type.strip_typedefs()
    if is_string(value_type):
        try:
            length = int(readable(value["_M_string_length"], "a string's length"))
            data = int(readable(value["_M_dataplus"]["_M_p"], "a string's characters"))
        except gdb.error as error:
            if "no member named" not in str(error):
                raise
            raise TraceError(
                "the program's debug information does not describe std::string (clang leaves it "
                "out unless given -fstandalone-debug, which this project's build adds for "
                "clang++); build the program with that flag, or with the trace preset: "
                "cmake --preset trace && cmake --build --preset trace") from None
        address = int(value.address) if value.address is not None else None
        local = address is not None and data == address + 16
        capacity = 15 if local else int(value["_M_allocated_capacity"])
        text = gdb.selected_inferior().read_memory(data, min(length, MAX_TEXT)) if length else b""
        string = {"text": as_text(text), "length": length, "data": data, "heap": not local,
                  "capacity": capacity}
        if length > MAX_TEXT:
            string["cut"] = True
        return {"string": string}
    if value_type.code in (gdb.TYPE_CODE_INT, gdb.TYPE_CODE_CHAR, gdb.TYPE_CODE_BOOL,
                           gdb.TYPE_CODE_ENUM):
        number = int(readable(value, "a variable"))
        if value_type.code == gdb.TYPE_CODE_CHAR or (value_type.sizeof == 1 and
                                                     value_type.code == gdb.TYPE_CODE_INT):
            return {"char": number & 0xFF}
        return {"number": number}
    return {"other": str(readable(value, "a variable"))[:200]}


def variables(frame, line, visited, arrived=None, strict=False):
    """Returns the frame's arguments and locals, innermost block first. A local is made once the
    frame has stepped past the line that declares it, one of the lines visited before; until
    then its memory holds nothing of it. A local at the address arrived has just been made there,
    by the call that returned into it. A value that the compiler's debug information does not
    cover at this line is recorded as unreadable; where strict, as a call is entered, the build is
    taken for an optimised one."""
    found, seen = [], set()
    try:
        block = frame.block()
    except RuntimeError:
        return found
    while block is not None:
        for symbol in block:
            if not (symbol.is_argument or symbol.is_variable) or symbol.name in seen:
                continue
            if symbol.addr_class == gdb.SYMBOL_LOC_STATIC:
                continue
            seen.add(symbol.name)
            entry = {"name": symbol.name, "kind": "argument" if symbol.is_argument else "local",
                     "type": str(symbol.type), "line": symbol.line}
            made = symbol.is_argument or (symbol.line in visited and symbol.line != line)
            if not made and arrived is not None and symbol.line == line:
                try:
                    made = int(frame.read_var(symbol).address) == arrived
                except (gdb.error, TypeError):
                    made = False
            entry["made"] = made
            if made:
                try:
                    value = readable(frame.read_var(symbol),
                                     "%s's %s" % (frame.name(), symbol.name))
                except TraceError:
                    if strict:
                        raise
                    entry["value"] = {"unreadable": "not covered by the debug information here"}
                    found.append(entry)
                    continue
                if value.address is not None:
                    # A reference's address is that of the object it names: so is its size.
                    named = value.type.strip_typedefs()
                    if named.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
                        named = named.target().strip_typedefs()
                    entry["address"] = int(value.address)
                    entry["size"] = named.sizeof
                try:
                    entry["value"] = describe(value)
                except gdb.MemoryError as error:
                    entry["value"] = {"unreadable": str(error)}
                except TraceError:
                    if strict:
                        raise
                    entry["value"] = {"unreadable": "not covered by the debug information here"}
            found.append(entry)
        if block.function is not None:
            break
        block = block.superblock
    return found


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
            self.read_prologue(frame.architecture().disassemble(block.start, block.end - 1))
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
        self.layout = layout
        self.traced = traced
        self.visited = set()
        self.file = self.line = None
        self.variables = []
        self.slots = []
        self.memory = b""

    def whole(self):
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


class Texts:
    """The characters of strings as the recording keeps them: a long text is written once, with
    a number, and each later string that holds the same characters names the number instead, so
    that each copy of str costs its few numbers, not its characters again."""

    LONG = 16

    def __init__(self):
        self.numbers = {}

    def string(self, string):
        text = string["text"]
        if len(text) < self.LONG:
            return string
        number = self.numbers.get(text)
        if number is None:
            number = self.numbers[text] = len(self.numbers)
            return dict(string, text_id=number)
        shared = dict(string, text_id=number)
        del shared["text"]
        return shared

    def value(self, value):
        if "string" in value:
            return dict(value, string=self.string(value["string"]))
        return value

    def variables(self, listed):
        return [dict(variable, value=self.value(variable["value"])) if "value" in variable
                else variable for variable in listed]

    def shared(self, step):
        """The step as it is written: each long text that was written before, by its number."""
        step = dict(step)
        for key in ("frames", "entered", "changed"):
            if key in step:
                step[key] = [dict(frame, variables=self.variables(frame["variables"]))
                             if "variables" in frame else frame for frame in step[key]]
        if "value" in step.get("returned", {}):
            step["returned"] = dict(step["returned"], value=self.value(step["returned"]["value"]))
        return step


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
        self.texts = Texts()
        self.threads = False
        # The last signal that came while the program ran on untraced.
        self.received = None
        self.canary = None
        self.returned = None
        self.return_points = {}
        self.thrown = None
        # What the program's strings did since the last step: copied, moved, destroyed.
        self.objects = []
        self.exited = False
        self.exit_code = None
        self.last_signal = None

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
            frame.name()
        if key not in self.layouts:
            self.layouts[key] = Layout(frame)
        return self.layouts[key]

    def push(self, frame, sp, top):
        name = frame.name()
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
        name = newest.name()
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
        if caller is not None and older is not None and older.name() == caller.function:
            grand = older.older()
            if (stack_pointer(grand) if grand is not None else top) == caller.top:
                caller.sp = top
                entered.append(self.push(newest, sp, top))
                return left, entered
        # Anything else (the first step, or a jump that this cannot follow): the frames again,
        # from the newest to the outermost of the program's own.
        frames = []
        frame = newest
        while frame is not None and self.program.own(frame):
            frames.append(frame)
            frame = frame.older()
        keys = []
        for frame in reversed(frames):
            older = frame.older()
            keys.append((frame.name(), stack_pointer(older) if older is not None else
                         stack_pointer(frame)))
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
                    slot["stored"] = self.memory[start:start + 8] == self.canary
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
        """Reads the stack in use in one read, and describes again the frames whose bytes changed
        since the last step, the newest and those entered always; returns what each described
        frame was before (file, line, sp, variables, slots), by id, and the indexes described."""
        old = self.memory
        base = self.stack[-1].sp
        self.memory = bytes(gdb.selected_inferior().read_memory(base, self.stack[0].top - base))
        self.memory_base = base
        same = first_difference_from_top(old, self.memory)
        changed_below = self.stack[0].top - same
        previous = {}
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
        for index in dirty:
            call = self.stack[index]
            previous[call.id] = (call.file, call.line, call.sp, call.variables, call.slots)
            self.describe_call(call, self.frame_at(newest, index), index == len(self.stack) - 1,
                               call in entered)
        return previous, dirty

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
                    previous.setdefault(owner.id, (owner.file, owner.line, owner.sp,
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
            return "unwound"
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
            frames.append({"id": call.id, "function": frame.name(), "sp": stack_pointer(frame),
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
                rax = int(gdb.newest_frame().read_register("rax"))
                if is_string(returns):
                    # A string is returned in memory that the caller provides; on x86-64 the
                    # callee hands back its address in rax.
                    value = gdb.Value(rax).cast(returns.pointer()).dereference()
                    entry["address"] = rax
                else:
                    value = gdb.Value(rax).cast(gdb.lookup_type("long")).cast(returns)
                entry["value"] = describe(value)
            except (gdb.error, TraceError):
                pass
        self.returned = entry
        return entry


class ReturnPoint(gdb.Breakpoint):
    """Stops where calls return to: records what the call returns, and where it lands, as it
    returns; stopped there, in the caller, the step shows the value as it arrives. A return into
    code that is not the program's (main's, into the C library) goes on."""

    def __init__(self, address, recorder):
        super().__init__("*0x%x" % address, internal=True)
        self.silent = True
        self.recorder = recorder

    def stop(self):
        if self.recorder.returning() is None:
            return False
        return self.recorder.program.own(gdb.newest_frame())


class ThrowPoint(gdb.Breakpoint):
    """Stops where an exception is thrown (and, with catch set, where a handler takes one), so
    that the recorder can read it, and go on."""

    def __init__(self, function, recorder, catch=False):
        super().__init__(function, internal=True)
        self.silent = True
        self.recorder = recorder
        self.catch = catch

    def stop(self):
        if self.catch:
            # Caught by the program's own handler; the C++ library catches it too, to print
            # it, as it ends a program that did not.
            if self.recorder.thrown is not None and \
                    self.recorder.program.own(gdb.newest_frame().older()):
                self.recorder.thrown["caught"] = True
            return True
        frame = gdb.newest_frame()
        self.recorder.thrown = {"object": int(frame.read_register("rdi")),
                                "typeinfo": int(frame.read_register("rsi")),
                                "frame": self.recorder.stack[-1].id if self.recorder.stack
                                else None, "caught": False, "read": False}
        return True


# The string type's constructors by copy and by move, and its destructor, whose calls the
# recorder notes: (event, the function's name after the class's, whether its second argument is
# the string copied or moved from).
STRING_CLASS = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
STRING_EVENTS = (("copied", "basic_string(%s const&)" % STRING_CLASS, True),
                 ("moved", "basic_string(%s&&)" % STRING_CLASS, True),
                 ("destroyed", "~basic_string()", False))


class ObjectPoint(gdb.Breakpoint):
    """Notes, without stopping, each string on the stack that is copied into, moved into or
    destroyed: its address, and the string's it was made from. The program's own copy of a
    library function's entry (a PLT stub) is left out, so that each call is noted once."""

    def __init__(self, event, function, has_source, recorder):
        super().__init__("%s::%s" % (STRING_CLASS, function), internal=True)
        self.silent = True
        self.event, self.has_source, self.recorder = event, has_source, recorder
        for location in getattr(self, "locations", []):
            if "@plt" in gdb.execute("info symbol %d" % location.address, to_string=True):
                location.enabled = False

    def stop(self):
        recorder = self.recorder
        if not recorder.stack:
            return False
        # The registers are read by a command of their own, whose values gdb frees as it ends:
        # values made here, inside the recording's one long command, would stay, and make every
        # later value slower, so that the cost of a step would grow with the run.
        said = gdb.execute("output/x {$rdi, $rsi, $rsp}", to_string=True)
        address, source, sp = (int(number, 16) for number in re.findall(r"0x[0-9a-f]+", said))
        # Only the strings of the stack in use: the program's variables and temporaries.
        if sp <= address < recorder.stack[0].top:
            noted = {"event": self.event, "address": address}
            if self.has_source:
                noted["from"] = source
            recorder.objects.append(noted)
        return False


def c_string(address):
    """The characters at the address, up to their terminating zero, at most MAX_TEXT of them."""
    text = b""
    while len(text) < MAX_TEXT:
        chunk = bytes(gdb.selected_inferior().read_memory(address + len(text), 256))
        text += chunk.split(b"\0", 1)[0]
        if b"\0" in chunk:
            break
    return as_text(text[:MAX_TEXT])


def read_exception(thrown):
    """Reads the type and the message of the exception just thrown, once."""
    if thrown is None or thrown["read"]:
        return
    thrown["read"] = True
    match = re.match(r"typeinfo for (.*?) in section",
                     said("info symbol 0x%x" % thrown["typeinfo"]))
    thrown["type"] = match[1] if match else None
    if thrown["type"] is None:
        return
    derived = thrown["type"].startswith("std::")
    try:
        exception_type = gdb.lookup_type(thrown["type"])
        derived = any(field.is_base_class and "exception" in str(field.type)
                      for field in exception_type.fields()) or derived
    except gdb.error:
        pass
    if not derived:
        return
    try:
        # what() is the third entry of std::exception's table of virtual functions.
        table = int(gdb.parse_and_eval("*(unsigned long *)0x%x" % thrown["object"]))
        what = int(gdb.parse_and_eval("*(unsigned long *)0x%x" % (table + 16)))
        message = int(gdb.parse_and_eval("((const char *(*)(void *))0x%x)((void *)0x%x)"
                                         % (what, thrown["object"])))
        thrown["message"] = c_string(message)
    except (gdb.error, gdb.MemoryError):
        pass


def optimised(symbol):
    producer = getattr(symbol.symtab, "producer", None) or ""
    return re.search(r"(^|\s)-O(?!0\b)\S*", producer) is not None


# The signals of a fault in the program itself.
FAULTS = ("SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT")


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def where(recorder):
    """The followed frame the program was in: its id, function and, for the traced function,
    its arguments that are numbers."""
    if not recorder.stack:
        return None
    call = recorder.stack[-1]
    place = {"frame": call.id, "function": call.function}
    numbers = {variable["name"]: variable["value"]["number"] for variable in call.variables
               if variable["kind"] == "argument" and "number" in variable.get("value", {})}
    if numbers:
        place["arguments"] = numbers
    return place


def read_limits(pid):
    """The stack's mapping and its soft limit, from /proc, for the program's process."""
    facts = {}
    try:
        with open("/proc/%d/maps" % pid, encoding="latin-1") as maps:
            for line in maps:
                if line.rstrip().endswith("[stack]"):
                    start, end = line.split()[0].split("-")
                    facts["stack_start"], facts["stack_end"] = int(start, 16), int(end, 16)
        with open("/proc/%d/limits" % pid, encoding="latin-1") as limits:
            for line in limits:
                if line.startswith("Max stack size"):
                    soft = line[len("Max stack size"):].split()[0]
                    facts["stack_limit"] = None if soft == "unlimited" else int(soft)
    except OSError:
        pass
    return facts


def overflow(recorder, frame_size):
    """At a SIGSEGV past the limit: whether the stack ran out, with what shows it."""
    pid = gdb.selected_inferior().pid
    facts = read_limits(pid)
    try:
        sp = int(gdb.parse_and_eval("$sp"))
        fault = int(gdb.parse_and_eval("$_siginfo._sifields._sigfault.si_addr"))
    except gdb.error:
        return None
    start, end = facts.get("stack_start"), facts.get("stack_end")
    if start is None or not start - (1 << 20) <= fault < start + 4096:
        return None
    facts.update({"sp": sp, "fault_address": fault, "stack_used": end - sp})
    gdb.execute("set backtrace past-main off")
    gdb.execute("set print frame-arguments none")
    gdb.execute("set print frame-info short-location")
    try:
        outermost = int(re.search(r"^#(\d+)", said("backtrace -1"), re.M)[1])
        innermost = said("backtrace 8")
        names = re.findall(r"^#\d+\s+(?:0x[0-9a-f]+ in )?(\S+)", innermost, re.M)
        others = 0
        for name in names:
            if name == recorder.program.function or name.endswith("::" + recorder.program.function):
                break
            others += 1
        facts["depth"], facts["depth_from"] = outermost - others, "backtrace"
        # The stack pointer of the innermost call, below which are only the frames of what it
        # called (the C++ library's, or a sanitizer's).
        frame = gdb.newest_frame()
        for _ in range(others):
            frame = frame.older()
        facts["innermost_sp"] = stack_pointer(frame)
    except (gdb.error, TypeError, ValueError):
        if frame_size:
            main = recorder.stack[0].top if recorder.stack else end
            facts["depth"] = (main - sp) // frame_size
            facts["depth_from"] = "stack pointer"
    return facts


def run_on(recorder, ending):
    """Past a limit: the program runs on, untraced, to its end."""
    for breakpoint in gdb.breakpoints():
        breakpoint.delete()
    sizes = [call.top - call.sp for call in recorder.stack if call.traced]
    frame_size = max(set(sizes), key=sizes.count) if sizes else 0
    while not recorder.exited and gdb.selected_inferior().pid != 0:
        recorder.last_signal = None
        run("continue")
        if recorder.last_signal is not None:
            recorder.received = {"signal": recorder.last_signal, "where": None}
        if recorder.last_signal == "SIGSEGV" and "overflow" not in ending:
            facts = overflow(recorder, frame_size)
            if facts is not None:
                ending["overflow"] = facts


def traced_program():
    """The program, its main and its traced function, as gdb has them; fails in one line where
    the program cannot be traced truly."""
    function = os.environ.get("TRACE_RECURSION_FUNCTION") or "getReverse"
    program = Program(function)
    main_symbol = gdb.lookup_global_symbol("main")
    if main_symbol is None or main_symbol.symtab is None:
        raise TraceError(
            "the program has no debug information; build it with debug information, for "
            "example: cmake --preset trace && cmake --build --preset trace")
    traced = gdb.lookup_global_symbol(function) or gdb.lookup_static_symbol(function)
    if traced is None or traced.type is None or traced.type.code != gdb.TYPE_CODE_FUNC or \
            traced.symtab is None:
        raise TraceError("no function %s in %s" % (function, os.path.basename(
            local(program.path)).decode("utf-8", "backslashreplace")))
    program.function = function
    if optimised(traced) or optimised(main_symbol):
        raise TraceError(
            "the program is optimised, so gdb cannot show every copy of str; trace an "
            "unoptimised build, such as the trace preset's: cmake --preset trace && "
            "cmake --build --preset trace")
    program.find_root([main_symbol, traced])
    return program, main_symbol


def start_recording(recorder, program, main_symbol):
    """Writes the recording's head, and runs the program to main, with the recorder told of its
    exit, its signals and its threads, and of every exception thrown and caught."""
    def on_exit(event):
        recorder.exited = True
        recorder.exit_code = getattr(event, "exit_code", None)

    def on_stop(event):
        if isinstance(event, gdb.SignalEvent):
            recorder.last_signal = getattr(event, "stop_signal", None)

    def on_thread(_event):
        # Every thread the program starts, after its first.
        recorder.threads = True

    gdb.events.exited.connect(on_exit)
    gdb.events.stop.connect(on_stop)
    producer = getattr(main_symbol.symtab, "producer", None) or ""
    path = os.path.realpath(local(program.path)).decode("latin-1")
    recorder.write("head", {"format": FORMAT, "version": VERSION,
                            "program": {"path": path, "build_id": build_id(),
                                        "producer": producer},
                            "function": program.function})
    try:
        # What gdb says as it starts the program, such as a refusal to trace, goes to its log.
        print(gdbstart.start(), end="")
        # The program's symbols were read again as it started, under the name that its exec
        # gave: the program's own frames are told by that name.
        program.path = gdb.current_progspace().filename
        run("tbreak main")
        run("continue")
    except gdb.error as error:
        raise TraceError("gdb could not start the program: %s" % error) from None
    gdb.events.new_thread.connect(on_thread)
    for name, catch in (("__cxa_throw", False), ("__cxa_begin_catch", True)):
        try:
            ThrowPoint(name, recorder, catch)
        except (gdb.error, RuntimeError):
            pass
    for event, function, has_source in STRING_EVENTS:
        try:
            ObjectPoint(event, function, has_source, recorder)
        except (gdb.error, RuntimeError):
            pass


def step_through(recorder, program):
    """Records a step at each line of the program's own code until the program ends or a limit
    is reached (then it runs on, untraced); returns the ending so far, and the last signal that
    the program received, with where."""
    def running():
        return not recorder.exited and gdb.selected_inferior().pid != 0

    ending = {}
    signalled = None
    try:
        first = True
        while running():
            recorder.record("call" if first else None)
            first = False
            run("step")
            # Out of any frame that is not the program's own, back to the program's code.
            while running() and not program.own(gdb.newest_frame()):
                if recorder.last_signal is not None:
                    signalled = {"signal": recorder.last_signal, "where": where(recorder)}
                    recorder.last_signal = None
                read_exception(recorder.thrown)
                run("finish")
                if running() and program.own(gdb.newest_frame()):
                    run("step")
            if recorder.last_signal is not None and running():
                signalled = {"signal": recorder.last_signal, "where": where(recorder)}
                recorder.last_signal = None
    except Limit as limit:
        ending["limit"] = {"option": str(limit), "steps": recorder.steps,
                           "depth": recorder.deepest,
                           "value": recorder.max_steps if str(limit) == "--max-steps"
                           else recorder.max_depth}
        run_on(recorder, ending)
    return ending, signalled


def finish_recording(recorder, ending, signalled):
    """Writes how the program ended: its status or signal, where the signal came, an exception
    that nothing caught; and a last step, in which every frame is left."""
    ending["exit_code"] = recorder.exit_code
    try:
        number = gdb.parse_and_eval("$_exitsignal")
        ending["signal"] = None if number.type.code == gdb.TYPE_CODE_VOID else \
            signal_name(int(number))
    except gdb.error:
        ending["signal"] = None
    signalled = recorder.received or signalled
    if ending["signal"] is not None and signalled is not None and \
            signalled["signal"] == ending["signal"]:
        ending["where"] = signalled["where"]
    elif signalled is not None and signalled["signal"] in FAULTS:
        # A fault that the program handled itself, as a sanitizer's handler does, before it
        # exited.
        ending["received"] = signalled
    thrown = recorder.thrown
    if thrown is not None and not thrown["caught"] and ending["signal"] == "SIGABRT":
        ending["exception"] = {key: thrown[key] for key in ("type", "message", "frame")
                               if thrown.get(key) is not None}
    if recorder.exit_code is not None or ending["signal"] is not None:
        step = {"index": recorder.steps, "event": "exit", "file": None, "line": None,
                "left": [call.id for call in reversed(recorder.stack)]}
        step.update(recorder.written())
        if recorder.objects:
            step["objects"] = recorder.objects
        recorder.write("step", step)
    recorder.write("ending", ending)


def record(fds, out, full):
    """Records the run of the program that gdb has loaded, into out."""
    program, main_symbol = traced_program()
    recorder = Recorder(program, (int(os.environ.get("TRACE_RECURSION_MAX_STEPS", "20000")),
                                  int(os.environ.get("TRACE_RECURSION_MAX_DEPTH", "1100"))),
                        fds, out, full)
    start_recording(recorder, program, main_symbol)
    ending, signalled = step_through(recorder, program)
    if recorder.threads:
        raise TraceError(SECOND_THREAD)
    finish_recording(recorder, ending, signalled)


def build_id():
    """The program's GNU build-id, as gdb reads it from its ELF notes, in hex; or None."""
    objfile = gdb.current_progspace().objfiles()[0] if gdb.current_progspace().objfiles() \
        else None
    return getattr(objfile, "build_id", None)


def main():
    for setting in ("pagination off", "confirm off", "print inferior-events off",
                    "disable-randomization off", "backtrace past-main on", "step-mode off",
                    "print thread-events off", "source open off"):
        gdb.execute("set " + setting)
    fds = tuple(int(fd) for fd in os.environ[gdbstart.FDS_VARIABLE].split(","))
    full_path = os.environ.get("TRACE_RECURSION_FULL")
    try:
        with open(os.environ["TRACE_RECURSION_RECORDING"], "w", encoding="utf-8") as out, \
                open(full_path or os.devnull, "w", encoding="utf-8") as full:
            record(fds, out, full if full_path else None)
    except (TraceError, gdb.error) as error:
        reason = str(error)
        if "optimized out" in reason:
            reason = OPTIMISED % "its variables"
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
        reason = "no space left in TMPDIR (%s)" % os.path.dirname(
            os.path.dirname(os.environ["TRACE_RECURSION_RECORDING"]))
    except Exception as error:  # pylint: disable=broad-except
        reason = "failed inside its gdb script: %s: %s" % (type(error).__name__, error)
    else:
        gdb.execute("quit 0")
    with open(os.environ["TRACE_RECURSION_ERROR"], "w", encoding="utf-8") as out:
        out.write("%s\n" % " ".join(reason.split()))
    gdb.execute("quit 1")


main()
