# SPDX-License-Identifier: MIT
"""The recorder's breakpoints: at each line of the program's own code, where calls return to,
where exceptions are thrown and caught, where the program jumps back with longjmp, and where the
program's strings are copied, moved and destroyed; and the reading of the exception just
thrown."""

import re

import gdb  # pylint: disable=import-error

from ingdb.common import run, said
from ingdb.values import c_string

__all__ = ["line_table", "Lines", "LinePoint", "CallPoint", "ReturnPoint", "ThrowPoint",
           "JUMPS", "JumpPoint", "jump_back", "STRING_CLASS", "STRING_EVENTS", "ObjectPoint",
           "read_exception"]


# A row of gdb's line table, as "maint info line-table" prints it: its line and address, and
# whether it starts a statement.
ROW = re.compile(r"\d+\s+(\d+)\s+0x([0-9a-f]+)\s+Y\b")


def line_table():
    """The addresses where a statement starts, as the program's line tables give them, before
    the program runs (the program's file alone is loaded: none of a library's); where they cannot
    be read, none."""
    run("maint expand-symtabs")
    return [int(row[2], 16) for row in ROW.finditer(said("maint info line-table"))]


class Lines:
    """Stops at each line of the program's own code as gdb's step would, by breakpoints that
    stay inserted, one at each place where a line starts (a function's own start aside, which
    a step into a call goes past), with the program run on between them. A breakpoint says to
    stop where a step from the line last stopped at would stop: in the same frame, at a line
    other than that line; in a call that frame made, at the call's first line. Elsewhere (the
    same line again, as a loop's test; a function of the program's that the libraries call)
    the program runs on, as it does over a step.

    A call whose return lands where a line starts is stepped as before, from the call: a step
    into a function that gdb has lines for but that is not the program's own (one of a
    library's templates) finishes it, and steps on from where it returns, over that line. A
    call of one function (not through a pointer) that such a step showed to have no lines
    (a library's, without debug information) is run on from then on.

    Where nothing else is to be done at a stop, given record, the step is recorded inside the
    breakpoint's condition, and the program runs on without stopping."""

    def __init__(self, recorder, record=None):
        self.recorder = recorder
        # What records a step where the program stopped, called inside a breakpoint's condition
        # where nothing else is to be done at the stop: the program then runs on at once.
        self.record = record
        # What that raised, raised again once the program has stopped.
        self.error = None
        # Run on between lines (fast), or stepped: the breakpoints then never stop.
        self.fast = False
        # The frame of the line last stopped at, and that line, as (line, source).
        self.frame, self.line = None, None
        # What stopped the run: "line", "call", or None (another breakpoint, or a signal).
        self.hit = None
        self.points = []
        # The calls to step, by address.
        self.calls = {}
        # The signals that have stopped the program.
        self.signals = 0

    def insert(self, starts, offset):
        """Sets the breakpoints, at the given addresses, placed at offset, of the program's
        own code: a line's at each start of a line, and a call's at each call whose return
        lands where a line starts, but for the calls of the program's own functions."""
        functions, places = {}, {}
        for address in sorted(set(start + offset for start in starts)):
            sal = gdb.find_pc_line(address)
            if sal.pc != address or not sal.line or \
                    not self.recorder.program.own_symtab(sal.symtab):
                continue
            block = gdb.block_for_pc(address)
            while block is not None and block.function is None:
                block = block.superblock
            if block is None:
                continue
            functions[block.start] = block.end
            if address != block.start:
                places[address] = (sal.line, sal.symtab.filename)
        if not places:
            return
        gdb.events.stop.connect(self.stopped)
        gdb.execute("set breakpoint always-inserted on")
        for address, line in places.items():
            self.points.append(LinePoint(address, line, self))
        architecture = gdb.newest_frame().architecture()
        for start, end in functions.items():
            for instruction in architecture.disassemble(start, end - 1):
                text = instruction["asm"].split()
                after = instruction["addr"] + instruction["length"]
                if not text or text[0] != "call" or after not in places:
                    continue
                target = re.fullmatch(r"0x([0-9a-f]+)", text[1]) if len(text) > 1 else None
                if target is None or int(target[1], 16) not in functions:
                    point = CallPoint(instruction["addr"], target is not None, self)
                    self.calls[instruction["addr"]] = point
                    self.points.append(point)

    def stopped(self, event):
        if isinstance(event, gdb.SignalEvent):
            self.signals += 1

    def recorded(self, frame, line, returned=False):
        """Where a step would stop, in the newest frame, at the line: records the step there,
        and says whether the program can run on at once, as it can where nothing else is to be
        done there: no signal came, no call is stepped from there, no other call returns there
        (unless returned, this is the return), and a call entered returns where a breakpoint
        is set already (none can be set here)."""
        recorder = self.recorder
        pc = frame.pc()
        call = self.calls.get(pc)
        if self.record is None or recorder.last_signal is not None or \
                recorder.exec_path is not None or call is not None and call.enabled or \
                not returned and pc in recorder.return_points:
            return False
        if frame != self.frame and not returned:
            older = frame.older()
            if older is None or older.pc() not in recorder.return_points:
                return False
        try:
            self.record()
        except Exception as error:  # pylint: disable=broad-except
            # Raised once the program has stopped here, as it would have been by a stop here.
            self.error = error
            return False
        self.frame, self.line = frame, line
        return True

    def stops_at(self, line):
        """Whether a step from the line last stopped at would stop at this start of a line."""
        if self.recorder.threads:
            # Another thread, or after one began: stopped, for the recorder to refuse it.
            return True
        frame = gdb.newest_frame()
        if frame == self.frame:
            return line != self.line and not self.recorded(frame, line)
        return frame.older() == self.frame and not self.recorded(frame, line)

    def advance(self):
        """Runs the program to the next line that a step would stop at, or as far as another
        breakpoint or a signal stops it."""
        frame = gdb.newest_frame()
        if not self.points:
            run("step")
            return
        sal = frame.find_sal()
        self.frame = frame
        self.line = (sal.line, sal.symtab.filename if sal.symtab is not None else None)
        self.hit = None
        call = self.calls.get(frame.pc())
        if call is None or not call.enabled:
            self.fast = True
            try:
                run("continue")
            finally:
                self.fast = False
            if self.error is not None:
                error, self.error = self.error, None
                raise error
            if self.hit != "call" or gdb.selected_inferior().pid == 0 or self.recorder.exited:
                return
            call = self.calls.get(gdb.newest_frame().pc())
            if call is None:
                return
        signals = self.signals
        run("step")
        if call.direct and signals == self.signals and gdb.selected_inferior().pid != 0 and \
                not self.recorder.exited and gdb.newest_frame() == self.frame:
            # Stepped over: the function called has no lines.
            call.enabled = False


class LinePoint(gdb.Breakpoint):
    """Where a line of the program's own code starts: stops where a step would."""

    def __init__(self, address, line, lines):
        super().__init__("*0x%x" % address, internal=True)
        self.silent = True
        self.line, self.lines = line, lines

    def stop(self):
        lines = self.lines
        if not lines.fast or not lines.stops_at(self.line):
            return False
        lines.hit = "line"
        return True


class CallPoint(gdb.Breakpoint):
    """A call whose return lands where a line starts, made by the frame that a step runs in:
    stops, for the call to be stepped."""

    def __init__(self, address, direct, lines):
        super().__init__("*0x%x" % address, internal=True)
        self.silent = True
        self.direct, self.lines = direct, lines

    def stop(self):
        lines = self.lines
        if not lines.fast or gdb.newest_frame() != lines.frame:
            return False
        lines.hit = lines.hit or "call"
        return True


class ReturnPoint(gdb.Breakpoint):
    """Stops where calls return to: records what the call returns, and where it lands, as it
    returns; stopped there, in the caller, the step shows the value as it arrives. A return into
    code that is not the program's (main's, into the C library) goes on, as a step goes on
    there; but the program run on between lines (the recorder's lines, fast) stops there, where
    that step would have stopped."""

    def __init__(self, address, recorder):
        super().__init__("*0x%x" % address, internal=True)
        self.silent = True
        self.recorder = recorder

    def stop(self):
        if self.recorder.returning() is None:
            return False
        lines = self.recorder.lines
        frame = gdb.newest_frame()
        if lines is None or not lines.fast:
            return self.recorder.program.own(frame)
        if not self.recorder.program.own(frame):
            return True
        sal = frame.find_sal()
        return not lines.recorded(frame, (sal.line, sal.symtab.filename), returned=True)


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


# The C library's functions that jump back to where setjmp was called, returning to none of their
# callers (longjmp, _longjmp and siglongjmp are one function in glibc), and the most instructions
# that one takes before it lands: glibc's takes 59 on x86-64, more where it restores the signal
# mask.
JUMPS, JUMP_MOST = ("longjmp", "__longjmp_chk"), 2000


class JumpPoint(gdb.Breakpoint):
    """Stops where the program calls longjmp, whose return address is never used: gdb's step
    over it, and its finish out of it, would wait for a return that never comes, so the recorder
    steps it by instructions instead (jump_back)."""

    def __init__(self, function, recorder):
        super().__init__(function, internal=True)
        self.silent = True
        self.recorder = recorder

    def stop(self):
        if not self.recorder.stack:
            return False
        self.recorder.jumping = True
        return True


def jump_back(recorder, running):
    """Inside a longjmp: steps it by instructions until the program's own code runs again. The
    instruction that loads the saved stack pointer moves it up, over the frames of every call
    between, to the frame that called setjmp, which runs on from there: the next step leaves
    those frames, as jumped over."""
    recorder.jumping = False
    for _ in range(JUMP_MOST):
        if not running() or recorder.program.own(gdb.newest_frame()):
            break
        gdb.execute("stepi", to_string=True)
    recorder.jumped = True


# The string type's constructors by copy and by move, its assignment by move, and its
# destructor, whose calls the recorder notes: (event, the function's name after the class's,
# whether its second argument is the string copied or moved from).
STRING_CLASS = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"


STRING_EVENTS = (("copied", "basic_string(%s const&)" % STRING_CLASS, True),
                 ("moved", "basic_string(%s&&)" % STRING_CLASS, True),
                 ("moved", "operator=(%s&&)" % STRING_CLASS, True),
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
