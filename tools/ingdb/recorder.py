# SPDX-License-Identifier: MIT
# The recorder behind tools/trace-recursion, run inside gdb: steps the program's own source lines
# from main's first line to its exit, stepping into the program's own functions and leaving at
# once any frame outside its sources (the C and C++ libraries), and records at each step the
# frames, their arguments and locals (a std::string with its characters, and where those live),
# what a call returned and where it landed, and how much the program had written to standard
# output and error. The recording, in the format of docs/recording.md, is written to the file
# named by TRACE_RECURSION_RECORDING once the program has exited; on any failure, one line with
# the reason goes to TRACE_RECURSION_ERROR instead, and gdb exits with status 1.
#
# Run by tools/trace-recursion, through toolcore.gdb_command(), which starts gdb without the user's
# settings and the program without a shell; TRACE_RECURSION_MAX_STEPS and _MAX_DEPTH set limits.

import json
import os
import re
import sys

import gdb  # pylint: disable=import-error

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from ingdb import start as gdbstart  # noqa: E402 pylint: disable=wrong-import-position

FORMAT, VERSION = "recursion-demo recording", 1
# The longest string whose characters are recorded whole.
MAX_TEXT = 4096


class TraceError(Exception):
    """A reason the recording cannot be made."""


OPTIMISED = ("the program is optimised, so gdb cannot show every copy of str (it cannot read %s); "
             "trace an unoptimised build, such as the trace preset's: cmake --preset trace && "
             "cmake --build --preset trace")


def as_text(data):
    """Bytes as a JSON string: each byte is the character of that code point, 0 to 255."""
    return bytes(data).decode("latin-1")


class Program:
    """What is known of the program being recorded: which source files are its own."""

    def __init__(self):
        self.path = gdb.current_progspace().filename
        self.sources = {}
        self.own_cache = {}

    def own(self, frame):
        """Says whether the frame runs the program's own code: a function of the program's file
        with line information from a source outside the system's folders."""
        if frame is None or not frame.is_valid():
            return False
        symtab = frame.find_sal().symtab
        if symtab is None:
            return False
        key = (symtab.filename, symtab.objfile.filename)
        if key not in self.own_cache:
            fullname = symtab.fullname()
            self.own_cache[key] = (symtab.objfile.filename == self.path
                                   and not fullname.startswith(("/usr/", "/lib/", "/opt/")))
        return self.own_cache[key]

    def source(self, symtab):
        fullname = symtab.fullname()
        if fullname not in self.sources:
            try:
                with open(fullname, encoding="utf-8", errors="replace") as text:
                    self.sources[fullname] = text.read()
            except OSError:
                self.sources[fullname] = None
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
                "out unless given -fstandalone-debug); trace a build made with it, such as the "
                "trace preset's: cmake --preset trace && cmake --build --preset trace") from None
        address = int(value.address) if value.address is not None else None
        local = address is not None and data == address + 16
        capacity = 15 if local else int(value["_M_allocated_capacity"])
        text = gdb.selected_inferior().read_memory(data, min(length, MAX_TEXT)) if length else b""
        return {"string": {"text": as_text(text), "length": length, "data": data,
                           "heap": not local, "capacity": capacity}}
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
                    value = readable(frame.read_var(symbol), "getReverse's %s" % symbol.name
                                     if frame.name() == "getReverse" else symbol.name)
                except TraceError:
                    if strict:
                        raise
                    entry["value"] = {"unreadable": "not covered by the debug information here"}
                    found.append(entry)
                    continue
                if value.address is not None:
                    entry["address"] = int(value.address)
                    entry["size"] = value.type.strip_typedefs().sizeof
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


def stack_pointer(frame):
    return int(frame.read_register("sp"))


def frame_slots(frame):
    """Returns what the machine keeps in the frame beside its variables: the return address and
    the saved registers, as gdb finds them, and the stack canary, where the function's prologue
    stores one (a load of %fs:0x28 stored below the frame pointer)."""
    slots = []
    frame.select()
    said = gdb.execute("info frame", to_string=True)
    saved = said.split("Saved registers:", 1)[-1] if "Saved registers:" in said else ""
    for register, address in re.findall(r"(\w+) at (0x[0-9a-f]+)", saved):
        what = "return address" if register in ("rip", "pc") else "saved %s" % register
        slots.append({"what": what, "address": int(address, 16), "size": 8})
    function = frame.function()
    block = frame.block()
    while block is not None and block.function is None:
        block = block.superblock
    if function is not None and block is not None:
        try:
            rbp = int(frame.read_register("rbp"))
            previous = None
            for instruction in frame.architecture().disassemble(block.start, block.end - 1):
                text = instruction["asm"]
                if previous is not None and "%fs:0x28" in previous:
                    match = re.search(r"mov\s+%rax,(-0x[0-9a-f]+)\(%rbp\)", text)
                    if match:
                        slots.append({"what": "stack canary", "address": rbp + int(match[1], 16),
                                      "size": 8})
                    break
                previous = text
        except (gdb.error, ValueError):
            pass
    return slots


def canary_stored(slot):
    """For the stack canary's slot, says whether the prologue has stored the canary there yet:
    whether it holds the thread's canary, which x86-64's glibc keeps at %fs:0x28."""
    if slot["what"] != "stack canary":
        return {}
    try:
        canary = int(gdb.parse_and_eval("*(unsigned long *)($fs_base + 0x28)"))
        held = int(gdb.parse_and_eval("*(unsigned long *)%d" % slot["address"]))
    except (gdb.error, ValueError):
        return {}
    return {"stored": held == canary}


class Recorder:
    """The steps as they are taken, and the frames as the program enters and leaves them."""

    def __init__(self, program, max_steps, max_depth, output_fd, errors_fd):
        self.program = program
        self.max_steps = max_steps
        self.max_depth = max_depth
        self.output_fd, self.errors_fd = output_fd, errors_fd
        self.steps = []
        self.ids = {}
        self.next_id = 1
        self.slots = {}
        self.visited = {}
        self.returned = None
        self.exit_code = None
        self.exited = False
        self.signal = None
        self.previous_ids = []

    def written(self):
        return {"stdout": os.fstat(self.output_fd).st_size,
                "stderr": os.fstat(self.errors_fd).st_size}

    def own_frames(self):
        """The program's own frames, innermost first."""
        frames, frame = [], gdb.newest_frame()
        while frame is not None and self.program.own(frame):
            frames.append(frame)
            frame = frame.older()
        return frames

    def frame_id(self, frame, older):
        """An id that stays the same for the whole of one call: its function and where the
        caller's stack pointer stood when it was made."""
        key = (frame.name(), stack_pointer(older) if older is not None else 0)
        if key not in self.ids:
            self.ids[key] = self.next_id
            self.next_id += 1
        return self.ids[key], key

    def record(self, event=None):
        if len(self.steps) >= self.max_steps:
            raise TraceError("the program took more than %d steps; the recording stops there "
                             "(--max-steps)" % self.max_steps)
        frames = self.own_frames()
        if len(frames) > self.max_depth:
            raise TraceError(
                "the recursion goes deeper than %d calls; the recording follows at most %d "
                "(--max-depth), which is more than any demonstration needs"
                % (self.max_depth, self.max_depth))
        outermost_first = list(reversed(frames))
        olders = [frame.older() for frame in outermost_first]
        listed, keys = [], []
        for frame, older in zip(outermost_first, olders):
            identity, key = self.frame_id(frame, older)
            keys.append(key)
            sal = frame.find_sal()
            top = stack_pointer(older) if older is not None else stack_pointer(frame)
            arrived = self.returned.get("address") if self.returned else None
            visited = self.visited.setdefault(identity, set())
            entered = identity not in self.slots and frame.name() == "getReverse"
            entry = {"id": identity, "function": frame.name(), "sp": stack_pointer(frame),
                     "top": top, "file": self.program.source(sal.symtab), "line": sal.line,
                     "variables": variables(frame, sal.line, visited, arrived, strict=entered)}
            visited.add(sal.line)
            if identity not in self.slots:
                self.slots[identity] = frame_slots(frame)
            entry["slots"] = [dict(slot, **canary_stored(slot)) for slot in self.slots[identity]]
            listed.append(entry)
        ids = [entry["id"] for entry in listed]
        if event is None:
            if len(ids) > len(self.previous_ids) and ids[:len(self.previous_ids)] == \
                    self.previous_ids:
                event = "call"
            elif self.returned is not None or len(ids) < len(self.previous_ids):
                event = "return"
            else:
                event = "line"
        for key in list(self.ids):
            if key not in keys:
                self.visited.pop(self.ids.pop(key), None)
        self.previous_ids = ids
        newest = listed[-1] if listed else None
        step = {"index": len(self.steps), "event": event,
                "file": newest["file"] if newest else None,
                "line": newest["line"] if newest else None, "frames": listed}
        step.update(self.written())
        if event == "return" and self.returned is not None:
            step["returned"] = self.returned
        self.returned = None
        self.steps.append(step)
        if event == "call" and frames:
            ReturnBreakpoint(frames[0], ids[-1], self)

    def exit_step(self):
        step = {"index": len(self.steps), "event": "exit", "file": None, "line": None,
                "frames": [], "exit_code": self.exit_code}
        step.update(self.written())
        self.steps.append(step)


class ReturnBreakpoint(gdb.FinishBreakpoint):
    """Records what one call returns, and the object that it lands in, as the call returns."""

    def __init__(self, frame, identity, recorder):
        super().__init__(frame, internal=True)
        self.identity = identity
        self.recorder = recorder

    def stop(self):
        returned = self.return_value
        entry = {"frame": self.identity}
        if returned is not None and returned.address is None and is_string(returned.type):
            # A string is returned in memory that the caller provides; on x86-64 the callee
            # hands back its address in rax. Read there, the value has the address it landed at.
            try:
                landed = int(gdb.newest_frame().read_register("rax"))
                returned = gdb.Value(landed).cast(returned.type.pointer()).dereference()
            except gdb.error:
                pass
        if returned is not None:
            try:
                entry["value"] = describe(returned)
                if returned.address is not None:
                    entry["address"] = int(returned.address)
            except (gdb.error, TraceError):
                pass
        self.recorder.returned = entry
        # Stopped here, in the caller, the step shows the value as it arrives; a return into
        # code that is not the program's (main's, into the C library) goes on.
        return self.recorder.program.own(gdb.newest_frame())

    def out_of_scope(self):
        pass


def optimised(symbol):
    producer = getattr(symbol.symtab, "producer", None) or ""
    return re.search(r"(^|\s)-O(?!0\b)\S*", producer) is not None


def where(recorder):
    """Says where the program is stopped, against the recursion."""
    frame = gdb.newest_frame()
    while frame is not None:
        if frame.name() == "getReverse":
            try:
                return "in getReverse (x=%d)" % int(frame.read_var("x"))
            except (gdb.error, ValueError):
                return "in getReverse"
        frame = frame.older()
    calls = [step for step in recorder.steps if step["event"] == "call"
             and step["frames"][-1]["function"] == "getReverse"]
    if calls:
        return "after the recursion"
    return "outside getReverse"


def build_id(path):
    """The program's GNU build-id, read from its ELF notes, as hex; or None."""
    try:
        with open(path, "rb") as program:
            data = program.read()
    except OSError:
        return None
    match = re.search(rb"\x04\x00\x00\x00(.)\x00\x00\x00\x03\x00\x00\x00GNU\x00", data, re.S)
    if match is None:
        return None
    size = match[1][0]
    return data[match.end():match.end() + size].hex()


def record(output_fd, errors_fd):
    program = Program()
    main_symbol = gdb.lookup_global_symbol("main")
    reverse = gdb.lookup_global_symbol("getReverse")
    if main_symbol is None or reverse is None or main_symbol.symtab is None:
        raise TraceError(
            "the program has no debug information for getReverse; build it with debug "
            "information, for example: cmake --preset trace && cmake --build --preset trace")
    if optimised(reverse) or optimised(main_symbol):
        raise TraceError(
            "the program is optimised, so gdb cannot show every copy of str; trace an "
            "unoptimised build, such as the trace preset's: cmake --preset trace && "
            "cmake --build --preset trace")
    recorder = Recorder(program, int(os.environ.get("TRACE_RECURSION_MAX_STEPS", "10000")),
                        int(os.environ.get("TRACE_RECURSION_MAX_DEPTH", "100")), output_fd,
                        errors_fd)

    def on_exit(event):
        recorder.exited = True
        recorder.exit_code = getattr(event, "exit_code", None)

    def on_stop(event):
        if isinstance(event, gdb.SignalEvent):
            recorder.signal = getattr(event, "stop_signal", "a signal")

    gdb.events.exited.connect(on_exit)
    gdb.events.stop.connect(on_stop)
    try:
        # What gdb says as it starts the program, such as a refusal to trace, goes to its log.
        print(gdbstart.start(), end="")
        gdb.execute("tbreak main", to_string=True)
        gdb.execute("continue", to_string=True)
    except gdb.error as error:
        raise TraceError("gdb could not start the program: %s" % error) from None

    def running():
        if recorder.signal is not None:
            raise TraceError("the program was killed by %s, %s" % (recorder.signal,
                                                                   where(recorder)))
        return not recorder.exited and gdb.selected_inferior().pid != 0

    first = True
    while running():
        recorder.record("call" if first else None)
        first = False
        gdb.execute("step", to_string=True)
        # Out of any frame that is not the program's own, back to the program's code.
        while running() and not program.own(gdb.newest_frame()):
            gdb.execute("finish", to_string=True)
            if running() and program.own(gdb.newest_frame()):
                gdb.execute("step", to_string=True)
    if recorder.exit_code is None:
        raise TraceError("the program was killed by a signal")
    recorder.exit_step()
    producer = getattr(main_symbol.symtab, "producer", None) or ""
    return {
        "format": FORMAT, "version": VERSION,
        "program": {"path": os.path.realpath(program.path), "build_id": build_id(program.path),
                    "producer": producer},
        "sources": program.sources,
        "steps": recorder.steps,
        "exit_code": recorder.exit_code,
    }


def main():
    for setting in ("pagination off", "confirm off", "print inferior-events off",
                    "disable-randomization off", "backtrace past-main on", "step-mode off",
                    "print thread-events off"):
        gdb.execute("set " + setting)
    output_fd, errors_fd = (int(fd) for fd in os.environ[gdbstart.FDS_VARIABLE].split(","))
    try:
        recording = record(output_fd, errors_fd)
    except (TraceError, gdb.error) as error:
        reason = str(error)
        if "optimized out" in reason:
            reason = OPTIMISED % "its variables"
    except Exception as error:  # pylint: disable=broad-except
        reason = "failed inside its gdb script: %s: %s" % (type(error).__name__, error)
    else:
        with open(os.environ["TRACE_RECURSION_RECORDING"], "w", encoding="utf-8") as out:
            json.dump(recording, out, separators=(",", ":"))
        gdb.execute("quit 0")
    with open(os.environ["TRACE_RECURSION_ERROR"], "w", encoding="utf-8") as out:
        out.write("%s\n" % " ".join(reason.split()))
    gdb.execute("quit 1")


main()
