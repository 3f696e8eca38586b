# SPDX-License-Identifier: MIT
"""The recorder behind tools/trace-recursion, run inside gdb: steps the program's own source lines
from main's first line to its exit, stepping into the program's own functions and leaving at
once any frame outside its sources (the C and C++ libraries), and records at each step what
changed: the frames entered and left, the arguments and locals whose bytes or state changed (a
std::string with its characters, and where those live), what a call returned and where it
landed, and how much the program had written to standard output and error.

The recording, in the format of docs/recording.md, goes to the file named by
TRACE_RECURSION_RECORDING as it is made, one JSON object a line (the head, each source, each
step, the ending), so that a run cut short keeps what was recorded; tools/trace-recursion puts
the lines together. On a failure, one line with the reason goes to TRACE_RECURSION_ERROR, and
gdb exits with status 1. Past a limit (TRACE_RECURSION_MAX_STEPS, _MAX_DEPTH) the program runs
on untraced to its end, which is recorded: its exit status or signal, and for a stack that ran
out, how deep the recursion went and how much stack it used.

This file is the run's life cycle; the rest is in the modules beside it: values.py, frames.py,
breakpoints.py, endings.py, crash.py and common.py. Run by tools/trace-recursion, through
toolcore.gdb_command(), which starts gdb without the user's settings and the program without a
shell."""

import errno
import os
import re
import sys

import gdb  # pylint: disable=import-error

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
import ingdb  # noqa: E402 pylint: disable=wrong-import-position
from ingdb import start as gdbstart  # noqa: E402 pylint: disable=wrong-import-position
from ingdb.breakpoints import (  # noqa: E402 pylint: disable=wrong-import-position
    JUMPS, JumpPoint, Lines, ObjectPoint, STRING_EVENTS, ThrowPoint, jump_back, line_table,
    read_exception)
from ingdb.common import (  # noqa: E402 pylint: disable=wrong-import-position
    Limit, OPTIMISED, SECOND_THREAD, TraceError, local, run, said)
from ingdb.endings import (  # noqa: E402 pylint: disable=wrong-import-position
    FAULTS, PROGRAM, ran_another, ran_out, run_on, signal_name, watch_gdb_signals, where)
from ingdb.frames import Program, Recorder  # noqa: E402 pylint: disable=wrong-import-position

__all__ = ["FORMAT", "IN_REGISTERS", "optimised", "without_parameters", "functions_named",
           "traced_function", "traced_program", "start_recording", "set_breakpoints",
           "PROLOGUE_ENDS", "prologue_end", "past_prologue", "step_through", "finish_recording",
           "record", "build_id", "VERSION"]


FORMAT, VERSION = "recursion-demo recording", 2


# gdb's type of a catchpoint, which its Python names from version 13 on.
CATCHPOINT = getattr(gdb, "BP_CATCHPOINT", 26)


# How gdb describes a variable that an optimised build keeps outside memory: in a register, as a
# value worked out from others, or from the caller's registers at the call, or nowhere.
IN_REGISTERS = re.compile(r"a variable in \$|DW_OP_reg\d|DW_OP_regx|DW_OP_stack_value|"
                          r"DW_OP_(?:GNU_)?entry_value|optimized out")


def optimised(symbol):
    """Whether the function was built optimised: as its compiler's options say, where the debug
    information records them (g++ does), or as its variables show, where it does not (clang++
    records no options): an unoptimised build keeps every variable in memory."""
    producer = getattr(symbol.symtab, "producer", None) or ""
    if re.search(r"(^|\s)-O(?!0\b)\S*", producer):
        return True
    return IN_REGISTERS.search(said("info scope *0x%x" % int(symbol.value().address))) is not None


def without_parameters(name):
    """A function's name as gdb prints its symbol, without the parameters and qualifiers: g for
    g(int), S::operator() for S::operator()(int) const, as gdb names a frame of it."""
    text = re.sub(r"(\s+(const|volatile|&&|&|noexcept))+$", "", name)
    depth = 0
    for index in range(len(text) - 1, -1, -1) if text.endswith(")") else ():
        depth += {")": 1, "(": -1}.get(text[index], 0)
        if depth == 0:
            return text[:index]
    return text


def functions_named(name):
    """The functions that gdb finds by the name, as their symbols, in the order of their
    addresses: each overload of a name given without parameters, the one that parameters pick;
    none where gdb finds none. The name is looked up as gdb's location, never run as a
    command."""
    try:
        places = gdb.decode_line(name)[1] or ()
    except gdb.error:
        return []
    found = {}
    for place in places:
        block = gdb.block_for_pc(place.pc)
        while block is not None and block.function is None:
            block = block.superblock
        if block is not None:
            found[block.start] = block.function
    return [found[start] for start in sorted(found)]


def traced_function(program, function):
    """The one function that the name picks, as its symbol; fails in one line where it picks
    none, or several (the overloads of a name given without parameters). Names the traced
    frames in program: as gdb names a frame of it, or, where other functions share that name,
    with its parameters."""
    found = [symbol for symbol in functions_named(function)
             if symbol.type is not None and symbol.type.code == gdb.TYPE_CODE_FUNC and
             symbol.symtab is not None]
    if not found:
        raise TraceError("no function %s in %s" % (function, os.path.basename(
            local(program.path)).decode("utf-8", "backslashreplace")))
    if len(found) > 1:
        raise TraceError("%s names %d functions: %s; give one with its parameters, such as "
                         "--function '%s'" % (function, len(found),
                                              ", ".join(symbol.name for symbol in found),
                                              found[0].name))
    traced = found[0]
    short = without_parameters(traced.name)
    overloaded = len(functions_named(short)) > 1
    program.function = traced.name if overloaded else short
    program.overloaded = short if overloaded else None
    return traced


def traced_program():
    """The program, its main and its traced function, as gdb has them; fails in one line where
    the program cannot be traced truly."""
    function = os.environ.get("TRACE_RECURSION_FUNCTION") or ingdb.DEFAULT_FUNCTION
    program = Program(function)
    main_symbol = gdb.lookup_global_symbol("main")
    if main_symbol is None or main_symbol.symtab is None:
        raise TraceError(
            "the program has no debug information; build it with debug information, for "
            "example: cmake --preset trace && cmake --build --preset trace")
    traced = traced_function(program, function)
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
        elif any(point.type == CATCHPOINT for point in getattr(event, "breakpoints", ())):
            # The only catchpoint set is the exec's: gdb has read the new program's symbols.
            recorder.exec_path = gdb.current_progspace().filename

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
    # Where the program's lines start, read from its file before it runs, and placed where main
    # is placed once it runs.
    starts, main_address = line_table(), int(main_symbol.value().address)
    try:
        # What gdb says as it starts the program, such as a refusal to trace, goes to its log.
        print(gdbstart.start(), end="")
        # The program's symbols were read again as it started, under the name that its exec
        # gave: the program's own frames are told by that name.
        program.path = gdb.current_progspace().filename
        PROGRAM.append(gdb.selected_inferior().pid)
        watch_gdb_signals()
        run("tbreak main")
        run("continue")
    except gdb.error as error:
        raise TraceError("gdb could not start the program: %s" % error) from None
    gdb.events.new_thread.connect(on_thread)
    # The launcher's own exec, into the program, is not one of the program's.
    recorder.exec_path = None
    run("catch exec")

    def on_exec(event):
        # The program's symbols go as it runs another program, before gdb puts the breakpoints
        # back: the recorder's own go with them, so that none is put into the other program.
        recorder.exec_path = event.progspace.filename
        for point in gdb.breakpoints():
            if point.type != CATCHPOINT:
                point.delete()
    gdb.events.clear_objfiles.connect(on_exec)
    set_breakpoints(recorder)
    recorder.lines = Lines(recorder, recorder.record)
    recorder.lines.insert(starts, int(gdb.lookup_global_symbol("main").value().address) -
                          main_address)


def set_breakpoints(recorder):
    """Sets the recorder's breakpoints where exceptions are thrown and caught, where the program
    jumps back with longjmp, and where the program's strings are copied, moved and destroyed;
    where the library has no such function, none."""
    for name, catch in (("__cxa_throw", False), ("__cxa_begin_catch", True)):
        try:
            ThrowPoint(name, recorder, catch)
        except (gdb.error, RuntimeError):
            pass
    for name in JUMPS:
        try:
            JumpPoint(name, recorder)
        except (gdb.error, RuntimeError):
            pass
    for event, function, has_source in STRING_EVENTS:
        try:
            ObjectPoint(event, function, has_source, recorder)
        except (gdb.error, RuntimeError):
            pass


# For each function whose frame the recorder has seen stopped in, the address where its
# prologue ends.
PROLOGUE_ENDS = {}


def prologue_end(frame, block):
    """The address after the prologue of the frame's function, as the line table gives it: the
    second place in the function that it names a line of (the first being the function's start),
    as gdb's own stepping takes it; the function's start where there is none."""
    if block.start not in PROLOGUE_ENDS:
        symtab = frame.find_sal().symtab
        starts = [entry.pc for entry in symtab.linetable()
                  if block.start < entry.pc < block.end and entry.line] if symtab else []
        PROLOGUE_ENDS[block.start] = min(starts, default=block.start)
    return PROLOGUE_ENDS[block.start]


def past_prologue(program, running, signalled=lambda: False):
    """Where a step stopped inside the prologue of one of the program's own functions, before
    its frame is set up and its arguments can be read, steps on to the function's first line.
    gdb stops there when it steps into a call from the middle of a line in a build with
    clang++'s AddressSanitizer, whose prologue moves the arguments and locals into a block of
    the frame, and in any build when a signal comes during the prologue. A signal that comes
    while it does (a stack that runs out in the prologue) stops it there, for the step to tell."""
    for _ in range(8):
        frame = gdb.newest_frame()
        block = frame.block() if program.own(frame) else None
        while block is not None and block.function is None:
            block = block.superblock
        end = prologue_end(frame, block) if block is not None else None
        if block is None or not block.start <= frame.pc() < end:
            return
        # To the prologue's end, and no further: a step would go on to the line's end, into
        # the calls of a function written on one line.
        run("advance *0x%x" % end)
        if not running() or signalled():
            return


def step_through(recorder, program):
    """Records a step at each line of the program's own code until the program ends or a limit
    is reached (then it runs on, untraced); returns the ending so far, and the last signal that
    the program received, with where."""
    def running():
        return not recorder.exited and gdb.selected_inferior().pid != 0

    ending = {}
    signalled = None

    def ended(signal_too=True):
        """Whether the program has left what can be traced: it ran another program, or its stack
        ran out; otherwise notes the signal it received, with where."""
        nonlocal signalled
        if ran_another(recorder, ending) or ran_out(recorder, ending):
            return True
        if signal_too and recorder.last_signal is not None and running():
            signalled = {"signal": recorder.last_signal, "where": where(recorder)}
            recorder.last_signal = None
        return False

    try:
        first = True
        while running():
            recorder.record("call" if first else None)
            first = False
            recorder.lines.advance()
            if ended(False):
                break
            # Out of any frame that is not the program's own, back to the program's code.
            while running() and not program.own(gdb.newest_frame()):
                if ended():
                    return ending, signalled
                read_exception(recorder.thrown)
                if recorder.jumping:
                    jump_back(recorder, running)
                    continue
                run("finish")
                if running() and program.own(gdb.newest_frame()):
                    run("step")
            if running() and not ended(False):
                past_prologue(program, running, lambda: recorder.last_signal is not None)
            if running() and ended():
                break
    except gdb.error:
        # At an exec, gdb cannot put back its own breakpoint of the command that stepped into it
        # (finish's, at the return address), which fails the command.
        if not ran_another(recorder, ending):
            raise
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
