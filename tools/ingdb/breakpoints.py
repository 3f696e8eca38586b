# SPDX-License-Identifier: MIT
"""The recorder's breakpoints: where calls return to, where exceptions are thrown and caught,
where the program jumps back with longjmp, and where the program's strings are copied, moved and
destroyed; and the reading of the exception just thrown."""

import re

import gdb  # pylint: disable=import-error

from ingdb.common import said
from ingdb.values import c_string

__all__ = ["ReturnPoint", "ThrowPoint", "JUMPS", "JumpPoint", "jump_back", "STRING_CLASS",
           "STRING_EVENTS", "ObjectPoint", "read_exception"]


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
