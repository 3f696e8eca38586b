# SPDX-License-Identifier: MIT
"""The text trace of a recording: every call of getReverse as it is entered (its x, and the value
and address of its copy of str, with the frame that holds that copy) and every return (the string
it returns, and where that lands), indented by the depth of the recursion, with what the program
wrote placed where it reached the system; then notes on the deepest point, each worked out from
what was recorded."""

import re
import textwrap

from .words import GLOSSARY, plural, printable, quoted, shown, visible

INDENT = "  "
# Past this depth a line is indented no further, and says its depth instead, so that a deep
# recursion's lines stay readable.
DEEPEST_INDENT = 32


def indent(depth):
    """The indentation of a line at the depth given, in calls of the traced function."""
    if depth <= DEEPEST_INDENT:
        return INDENT * depth
    return INDENT * DEEPEST_INDENT + "[depth %d] " % depth


# The most characters of a string that a call's or a return's line shows; the recording keeps all
# of them.
LONGEST = 40


def _where(recording, step, address):
    """Says which frame holds the address: main's, or that of the call with x=9."""
    owner = recording.owner(step, address)
    if owner is None:
        return "outside the stack"
    name = recording.frame_name(owner)
    if owner["function"] == recording.function and name.startswith(recording.function + "("):
        name = name[len(recording.function) + 1:-1]
    return "in %s's frame" % name


def _wrote(text, depth):
    """Lines for output written between two steps, each line as it was written."""
    lines = []
    for piece in text.splitlines(keepends=True):
        lines.append("%swrote %s" % (indent(depth), quoted(piece)))
    return lines


def _return_line(recording, step, previous, depth):
    """The line of a return of the traced function, with where its value landed; or None."""
    returned = step.get("returned")
    if step["event"] != "return" or returned is None or previous is None:
        return None
    callee = recording.frame_by_id(previous, returned["frame"])
    if callee is None or callee["function"] != recording.function:
        return None
    return "%sreturn %s%s" % (indent(depth), _value_text(returned.get("value")),
                              recording.landed(step))


def _value_text(value):
    """A returned value as a line shows it: a string quoted, a number as it is, anything else
    as gdb printed it, shortened; "nothing" for a function that returns nothing."""
    if value is None:
        return "nothing"
    if isinstance(value.get("string"), dict):
        return shown(value["string"], LONGEST)
    if "number" in value:
        return str(value["number"])
    if "char" in value:
        return quoted(chr(value["char"]))
    if "other" in value:
        other = visible(str(value["other"]))
        return other if len(other) <= LONGEST else other[:LONGEST - 3] + "..."
    return "(unreadable: %s)" % visible(str(value.get("unreadable", "")))


def _unwound_line(recording, step, previous, depth):
    """The line of calls that an exception, or a longjmp, left without returning; or None."""
    if step["event"] not in ("unwound", "jumped") or previous is None:
        return None
    alive = {frame["id"] for frame in step["frames"]}
    left = [frame for frame in recording.recursive_frames(previous) if frame["id"] not in alive]
    if not left:
        return None
    into = recording.frame_name(step["frames"][-1]) if step["frames"] else "nothing"
    said, how = ("unwound", "an exception") if step["event"] == "unwound" else \
        ("jumped over", "a longjmp")
    return ("%s%s %s of %s, from %s: %s left them without returning, back into %s"
            % (indent(depth), said, plural(len(left), "call"), recording.function,
               recording.frame_name(left[-1]), how, into))


def _thrown_line(recording, step):
    """At the end of a run that an exception ended, which nothing caught: the line of the calls
    it was thrown through, being unwound; or None."""
    through = recording.thrown_through(step)
    traced = [frame for frame in through if frame["function"] == recording.function]
    if not traced:
        return None
    return ("%sbeing unwound: %s of %s, from %s, which the exception was thrown through; "
            "nothing caught it" % (indent(len(traced) - 1), plural(len(traced), "call"),
                                   recording.function, recording.frame_name(traced[-1])))


def _call_line(recording, step, depth):
    """The line of a call of the traced function, with its arguments; or None."""
    if step["event"] != "call" or not step["frames"] or \
            step["frames"][-1]["function"] != recording.function:
        return None
    frame = step["frames"][-1]
    string = recording.string_argument(frame)
    call = " ".join(["call"] + recording.scalar_arguments(frame))
    value = recording.string(string)
    if value is not None:
        call += " %s=%s at 0x%x %s" % (string["name"], shown(value, LONGEST), string["address"],
                                       _where(recording, step, string["address"]))
    return indent(depth - 1) + call


def _deepest_line(recording, step):
    """The line at the deepest point: how many copies are alive, and the stack in use."""
    frames = recording.recursive_frames(step)
    copies = recording.copies(step)
    used = frames[0]["top"] - frames[-1]["sp"] if frames else 0
    if not frames or recording.string_argument(frames[-1]) is None:
        # A function that takes no string has no copies of one to count.
        return "%s%d bytes of stack in use" % (indent(len(frames) - 1), used)
    return "%s%s of %s alive, %d bytes of stack in use" % (
        indent(len(frames) - 1),
        plural(len({variable["address"] for _, variable, _ in copies}), "copy", "copies"),
        recording.string_name(), used)


def trace_lines(recording):
    """The trace proper: calls, returns, output, and the deepest point, as lines."""
    lines = []
    deepest = recording.deepest()
    written = 0
    depth = 0
    previous = None
    for step in recording.steps:
        calls = recording.depth(step)
        if step["stdout"] > written:
            lines += _wrote(recording.stdout[written:step["stdout"]], depth)
            written = step["stdout"]
        for line in (_return_line(recording, step, previous, calls),
                     _unwound_line(recording, step, previous, calls),
                     _thrown_line(recording, step),
                     _call_line(recording, step, calls),
                     _deepest_line(recording, step) if step is deepest and calls
                     else None):
            if line is not None:
                lines.append(line)
        depth = calls
        previous = step
    lines += crash_lines(recording)
    if len(recording.stdout) > written:
        lines += _wrote(recording.stdout[written:], 0)
    if recording.cut_mark("stdout"):
        lines.append(recording.cut_mark("stdout").strip())
    return lines


def crash_lines(recording):
    """The run's last calls, where the stack ran out: the calls not recorded, folded into one
    line, then each innermost call that no step holds, as a call's line shows it, and the line
    where the stack ran out."""
    crash = recording.crash()
    if crash is None:
        return []
    lines = []
    calls = crash["calls"]
    if crash["unrecorded"]:
        lines.append(indent(calls[0][0] - 1 if calls else 0) +
                     recording.unrecorded_text(crash["unrecorded"]))
    innermost = {"frames": [frame for _, frame in calls]}
    for number, frame in calls:
        string = recording.string_argument(frame)
        call = " ".join(["call"] + recording.scalar_arguments(frame))
        value = recording.string(string)
        if value is not None:
            home = _where(recording, innermost, string["address"]) \
                if recording.owner(innermost, string["address"]) else "in its caller's frame"
            call += " %s=%s at 0x%x %s" % (string["name"], shown(value, LONGEST),
                                           string["address"], home)
        elif not frame["variables"]:
            call += " (its frame not set up yet)"
        lines.append(indent(number - 1) + call)
    fault = crash["fault"]
    if isinstance(fault, dict) and fault.get("line") is not None:
        lines.append("%sthe stack ran out at line %d: %s" % (
            indent(crash["depth"] - 1), fault["line"],
            visible(recording.source_line(fault.get("file"), fault["line"]) or
                    fault["instruction"])))
    return lines


def _copies_note(recording, copies):
    """Where the copies of the string live at the deepest point, and how far apart; or None."""
    function, name = recording.function, recording.string_name()
    addresses = [variable["address"] for _, variable, _ in copies]
    if len(set(addresses)) == 1 and len(addresses) > 1:
        owner = copies[0][2]
        return ("- One shared string: every level's %s is at the same address, 0x%x%s. No "
                "level has a copy of its own; each reads the caller's string."
                % (name, addresses[0], ", in %s's frame" % recording.frame_name(owner)
                   if owner is not None else ""))
    if not copies:
        return None
    first_owner = copies[0][2]
    gaps = [addresses[k] - addresses[k + 1] for k in range(len(addresses) - 1)]
    first = recording.frame_name(first_owner) if first_owner is not None else "no"
    if len(copies) == 1:
        said = ("- The copy of %s lives in the frame of the call that made it, the "
                "caller's: %s's frame." % (name, first))
    else:
        said = ("- Each copy of %s lives in the frame of the call that made it, the "
                "caller's: %s's frame holds the first, and each frame of %s the copy it "
                "hands to the call below." % (name, first, function))
    if len(gaps) == 1 or (gaps and len(set(gaps)) == 1):
        said += " Two levels' copies are %d bytes apart." % gaps[0]
    elif gaps and len(set(gaps[1:])) == 1:
        said += (" The first two copies are %d bytes apart, and each two after them %d "
                 "bytes, one frame of %s." % (gaps[0], gaps[1], function))
    elif gaps:
        said += " Two levels' copies are %d to %d bytes apart." % (min(gaps), max(gaps))
    return said


def notes(recording):
    """Notes on the deepest point of the recursion, each computed from the recording."""
    step = recording.deepest()
    frames = recording.recursive_frames(step)
    function = recording.function
    if not frames:
        return ["The program never called %s." % function]
    copies = recording.copies(step)
    sizes = sorted({frame["top"] - frame["sp"] for frame in frames})
    size = "%d bytes" % sizes[0] if len(sizes) == 1 else "%d to %d bytes" % (sizes[0], sizes[-1])
    used = frames[0]["top"] - frames[-1]["sp"]
    out = ["About the stack at the deepest point%s:"
           % (" recorded" if recording.limit is not None else "")]
    if len(frames) == 1:
        out.append("- One frame: %s was called once and never called itself, so the whole "
                   "reversal ran in one frame, as a loop runs." % function)
    else:
        out.append("- It grows down: each call's frame is placed below its caller's, at a lower "
                   "address. The deepest point is the deepest frame recorded: %s, with %s "
                   "of %s alive." % (recording.frame_name(frames[-1]),
                                     plural(len(frames), "frame"), function))
    out.append("- Each call of %s takes %s of stack, measured from its stack pointer up to its "
               "caller's." % (function, size))
    said = _copies_note(recording, copies)
    if said:
        out.append(said)
    strings = [recording.string(variable) for _, variable, _ in copies]
    size = max([variable.get("size", 0) for _, variable, _ in copies] + [0])
    if any(string["heap"] for string in strings):
        longest = max(strings, key=lambda string: string["length"])
        out.append("- The characters are on the heap: a string of %s keeps them in a block of "
                   "its own (%d bytes here, with the terminating zero), outside its %d-byte "
                   "object on the stack." % (plural(longest["length"], "character"),
                                             longest["capacity"] + 1, size))
    elif strings:
        out.append("- The characters are inside each string object: a string of at most %d "
                   "characters keeps them in its own %d bytes, on the stack."
                   % (max(string["capacity"] for string in strings), size))
    out.append("- %d bytes of stack in use: from main's stack pointer down to the innermost "
               "call's, %s of %s." % (used, plural(len(frames), "frame"), function))
    out.append("- These figures depend on the compiler and the build type.")
    return out


def wrapped(line, width=79):
    """Wraps a note at the width, its later lines indented under its text."""
    return textwrap.wrap(line, width=width, subsequent_indent="  ", break_long_words=False,
                         break_on_hyphens=False)


def text(recording):
    """The whole trace: the calls and returns, the notes, how the run ended, and then the
    program's output."""
    out = trace_lines(recording)
    out.append("")
    for note in notes(recording):
        out += wrapped(note)
    out.append("")
    out.append("How it ended%s:" % (" (the recording is partial)"
                                    if recording.limit is not None else ""))
    for sentence in recording.ending_sentences():
        out += wrapped("- " + sentence)
    out += _words(out)
    return "\n".join(_escaped(line) for line in out) + "\n"


def _escaped(line):
    """The line with any control character left in it (from a field of the recording that no
    sentence quotes, such as a frame's function) escaped, so that the trace cannot drive the
    terminal that shows it."""
    if printable(line):
        return line
    return "".join(char if printable(char) else quoted(char)[1:-1] for char in line)


def _words(lines):
    """The words of the glossary that the lines use, each with its sentence."""
    said = " ".join(lines).lower()
    used = [word for word in GLOSSARY
            if re.search(r"\b%s\b" % r"\s+".join(map(re.escape, word.split())), said)]
    if not used:
        return []
    out = ["", "The words used above:"]
    for word in used:
        out += wrapped("- %s: %s" % (word, GLOSSARY[word]))
    return out
