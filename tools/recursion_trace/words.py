# SPDX-License-Identifier: MIT
"""The learner's words: how a recorded string or field is quoted for a terminal, the glossary of
the words that the views use, and the sentences that every view states (Sentences, which the
model in recording.py inherits): how the run ended, what the strings did, where a value landed."""

__all__ = ["GLOSSARY", "WORDS", "Sentences", "plural", "printable", "quoted", "shown", "visible"]


def quoted(text):
    """Returns the byte string (a JSON string of code points 0 to 255) double-quoted, with
    anything unprintable escaped."""
    out = []
    for char in text:
        code = ord(char)
        if char in '"\\':
            out.append("\\" + char)
        elif 0x20 <= code < 0x7F:
            out.append(char)
        elif char == "\n":
            out.append("\\n")
        else:
            out.append("\\x%02x" % code if code < 0x100 else "\\u%04x" % code)
    return '"' + "".join(out) + '"'


def printable(text):
    """Says whether every character of the text can go to a terminal as it is: no control
    character (C0, DEL or C1), which could move the cursor, set a title or write the clipboard."""
    return all(0x20 <= ord(char) < 0x7F or ord(char) >= 0xA0 for char in text)


def visible(text):
    """A field of the recording as a sentence names it: as it is where it is printable, quoted
    with its escapes where it is not."""
    text = str(text)
    return text if printable(text) else quoted(text)


def shown(string, most=None):
    """A recorded string's characters, double-quoted, with a mark where they were cut: by the
    recording, or here, past the most characters given, for a line that a reader can take in."""
    if most is not None and len(string["text"]) > most:
        return '%s..." (%d characters)' % (quoted(string["text"][:most - 8])[:-1], string["length"])
    text = quoted(string["text"])
    if string.get("cut"):
        text += "... (cut: %d of %d characters shown)" % (len(string["text"]), string["length"])
    return text


# The words that the views use, each explained in a short sentence, in one place for all of them.
GLOSSARY = {
    "frame": "The memory that one call of a function uses while it runs: its arguments, its "
             "locals, and what the machine keeps to return to its caller. Each call gets a new "
             "one, below its caller's.",
    "stack pointer": "The register (rsp) that holds the lowest address of the stack in use: the "
                     "bottom of the newest frame. A call moves it down, a return back up.",
    "return address": "Where the caller goes on once the call returns: the call instruction "
                      "stores it at the top of the new frame.",
    "saved register": "A register's value that a function keeps in its frame, to give it back to "
                      "its caller as it was (saved rbp is the caller's frame pointer).",
    "stack canary": "A secret value that the function stores next to its return address and "
                    "checks before it returns: a write past the end of a local changes it, and "
                    "the program stops instead of jumping anywhere.",
    "heap": "Memory that the program asks for while it runs, apart from the stack: a string "
            "longer than 15 characters keeps its characters there.",
    "not made yet": "A local whose line has not run yet: its bytes are there, in the frame, but "
                    "hold nothing of it.",
    "temporary": "An object without a name, that the compiler makes to hold a value for a "
                 "moment, such as what a call returns before it is assigned.",
    "copy": "A new string made from another, character by character: a string passed by value "
            "is copied for the call, into its caller's frame.",
    "move": "A new string that takes another's characters instead of copying them, and leaves "
            "that one empty here: how a call's result reaches its caller.",
    "destructor": "What runs as a string's life ends; it gives back a long string's heap block. "
                  "A copy made for a call is destroyed after the call has returned."
}
# Which sentence each part of the page shows on hovering.
WORDS = {"frame": GLOSSARY["frame"], "unmade": GLOSSARY["not made yet"],
         "lingering": GLOSSARY["destructor"]}


def plural(count, noun, nouns=None):
    """The count and the noun, plural where the count is not 1: "1 call", "3 calls"."""
    return "%d %s" % (count, noun if count == 1 else nouns or noun + "s")


class Sentences:
    """The sentences that a recording's views state, in a learner's words; for the model
    (recording.Recording), which gives the steps, the frames and their names."""

    def _string_named(self, index, address):
        """Names the string at the address, one that an event of the step index names, as the
        steps around it know it: "str of getReverse(x=8)", "a temporary of main", or "the
        string at 0x..." where none names it. The model found, for each such address, the
        first made variable there in each of those steps, and the frame that holds it."""
        answer = self._named.get((index, address))
        if answer is not None and answer[1] is not None:
            return "%s of %s" % (answer[1]["name"], self.frame_name(answer[2]))
        for variable, frame in self.lingering[index - 1] if index else []:
            if variable["address"] == address:
                return "%s of %s" % (variable["name"], self.frame_name(frame))
        home = answer[3] if answer is not None and len(answer) > 3 else \
            self.owner(self.steps[index], address)
        if home is not None:
            # No variable's: a value that a call returned, before it is assigned.
            return "a temporary of %s" % self.frame_name(home)
        return "the string at 0x%x" % address

    def string_events(self, step):
        """What the program's strings did since the step before, each as (event, address, a
        sentence): a copy made, from which string and in which frame; a move, from which string
        into which; a destruction."""
        index = step["index"]
        said = []
        if step["event"] == "exit" and self.limit in ("--max-steps", "--max-depth"):
            # Noted in the step past the limit, which was not recorded: the strings of a call
            # that no step holds.
            return said
        for event in step.get("objects", []):
            address = event["address"]
            what = self._string_named(index, address)
            if event["event"] == "copied":
                home = self.owner(step, address)
                said.append(("copied", address, "%s is made: a copy of %s%s." % (
                    what, self._string_named(index, event["from"]),
                    ", in %s's frame" % self.frame_name(home) if home is not None else "")))
            elif event["event"] == "moved":
                source = self._string_named(index, event["from"])
                said.append(("moved", address, "%s is moved into %s, and is left empty."
                             % (source, what)))
            else:
                said.append(("destroyed", address, "%s is destroyed: its destructor ran." % what))
        built = self._built_in_place(step)
        return said + ([built] if built else [])

    def _built_in_place(self, step):
        """At a return whose value was neither copied nor moved where it landed, that it was
        made there, as (event, address, a sentence); or None."""
        returned, index = step.get("returned"), step["index"]
        if not self.notes_objects or not returned or "address" not in returned or index == 0:
            return None
        address = returned["address"]
        if any(event["address"] == address and event["event"] != "destroyed"
               for near in self.steps[max(0, index - 2):index + 1]
               for event in near.get("objects", [])):
            return None
        callee = self.frame_by_id(self.steps[index - 1], returned["frame"])
        if callee is None:
            return None
        landed = self.landed(step)[len(", into "):] or "its caller"
        own = next((variable["name"] for variable in callee["variables"]
                    if variable["made"] and variable.get("address") == address), None)
        if own is not None:
            return ("built", address, "%s of %s was itself the value returned, made straight "
                    "in %s: nothing was copied or moved." % (own, self.frame_name(callee),
                                                             landed))
        return ("built", address, "The value that %s returned was made straight in %s: nothing "
                "was copied or moved." % (self.frame_name(callee), landed))

    def landed(self, step):
        """Where the value that the step's return gave back landed, as a learner reads it:
        ", into reversed of getReverse(x=1)", ", into a temporary of main", or "" where the
        recording does not say."""
        returned = step.get("returned")
        if returned is None or "address" not in returned:
            return ""
        caller = step["frames"][-1] if step["frames"] else None
        target = next((variable["name"] for variable in (caller["variables"] if caller else [])
                       if variable.get("address") == returned["address"]), None)
        home = self.owner(step, returned["address"])
        if home is None:
            return ""
        if target is not None:
            return ", into %s of %s" % (target, self.frame_name(home))
        return ", into a temporary of %s" % self.frame_name(home)

    def jump_sentence(self, step):
        """What a longjmp did at the step it reached, in a sentence; or None."""
        over = self.jumped_over(step)
        if not over:
            return None
        traced = [frame for frame in over if frame["function"] == self.function]
        return ("A longjmp jumped back into %s, over %s: the stack pointer moved up past their "
                "frames, which were left without returning, from %s, the newest." % (
                    self.frame_name(step["frames"][-1]) if step["frames"] else "nothing",
                    plural(len(traced), "call of %s" % self.function,
                           "calls of %s" % self.function) if len(traced) == len(over)
                    else plural(len(over), "call"), self.frame_name(over[-1])))

    def thrown_sentence(self, step):
        """At the last step of a run that an exception ended, which nothing caught: the frames it
        was thrown through, in a sentence; or None."""
        through = self.thrown_through(step)
        if not through:
            return None
        return ("Being unwound: %s, from %s out to %s, which the exception was thrown "
                "through, as the stack was when it was thrown; nothing caught it." % (
                    plural(len(through), "frame"), self.frame_name(through[-1]),
                    self.frame_name(through[0])))

    def cut_mark(self, stream):
        """The mark of a stream that the recording keeps only the start of, or ""."""
        length = self.data.get(stream + "_length")
        if not isinstance(length, int) or length <= len(self.data.get(stream, "")):
            return ""
        return ("\n[cut: the program wrote %d bytes here; the recording keeps the first %d]\n"
                % (length, len(self.data.get(stream, ""))))

    def stopped(self):
        """Where the limit that stopped the recording was reached: "after 3 seconds", "at 100
        steps", "at 30 calls of getReverse deep"; "" if none did."""
        limit = self.ending.get("limit") if isinstance(self.ending.get("limit"), dict) else None
        if limit is None:
            return ""
        value = limit.get("value")
        return {"--timeout": "after %s seconds" % value, "--max-steps": "at %s steps" % value,
                "--max-depth": "at %s calls of %s deep" % (value, self.function)
                }.get(limit.get("option"), "at %s" % visible(limit.get("option")))

    def ending_sentences(self):
        """How the run ended, in a learner's words: the sentences that every view states."""
        ending = self.ending
        limit = ending.get("limit") if isinstance(ending.get("limit"), dict) else None
        said = self._limit_sentences(limit) if limit is not None else []
        if isinstance(ending.get("exec"), dict):
            said.append("The program ran another program (%s), which the trace cannot follow."
                        % visible(ending["exec"].get("path")))
        if isinstance(ending.get("gdb_signal"), str):
            return said + ["gdb was ended by %s before the program ended."
                           % visible(ending["gdb_signal"])]
        if isinstance(ending.get("overflow"), dict):
            return said + [self._overflow_sentence(ending["overflow"])] + self.fault_sentences()
        if isinstance(ending.get("exception"), dict):
            return said + self._exception_sentences(ending["exception"])
        if ending.get("signal"):
            where = ending.get("where")
            place = ""
            if isinstance(where, dict):
                frame = self._frame_anywhere(where.get("frame"))
                place = " in %s" % (self.frame_name(frame) if frame is not None
                                    else visible(where.get("function")))
            said.append("The program was killed by %s%s." % (visible(ending["signal"]), place))
        elif ending.get("exit_code") is not None:
            received = ending.get("received")
            if isinstance(received, dict):
                frame = self._frame_anywhere((received.get("where") or {}).get("frame"))
                said.append("The program received %s%s, which its own handler caught (a "
                            "sanitizer's handler does this)." % (
                                visible(received.get("signal")),
                                " in %s" % self.frame_name(frame) if frame is not None else ""))
            if ending["exit_code"] == 0:
                said.append("The program exited with status 0: it succeeded.")
            else:
                said.append("The program exited with status %d: it reports a failure."
                            % ending["exit_code"])
        elif limit is None:
            said.append("The recording ends before the program did.")
        return said

    def _limit_sentences(self, limit):
        """Where a limit stopped the recording, and how to record further."""
        option = limit.get("option")
        if option == "--timeout":
            return ["The recording stopped %s (--timeout): this is what was recorded until "
                    "then. To record further, raise --timeout." % self.stopped()]
        return ["The recording stopped %s (%s), and the program ran on untraced to its end. To "
                "record further, raise %s." % (self.stopped(), option, option)]

    def _overflow_sentence(self, flow):
        """How deep the recursion went before the stack ran out, and what the fault was."""
        ending = self.ending
        how = {"backtrace": "counted by gdb",
               "calls": "counted from the calls followed and, past them, from where the "
                        "innermost call was and the size of one frame"}.get(
            flow.get("depth_from"), "worked out from the stack pointer and the size of one frame")
        limit_text = ("%d bytes" % flow["stack_limit"] if flow.get("stack_limit")
                      else "no limit set")
        if ending.get("stack_limit_given"):
            limit_text += ", which the tool gave it, since the stack had no limit where it ran"
        # The frames of the deepest step recorded, the newest of which may not be whole yet.
        sizes = [frame["top"] - frame["sp"] for frame in self.recursive_frames(self.deepest())] \
            if self.steps else []
        return ("The stack ran out before any call reached the base case: %s calls of %s deep "
                "(%s), %d bytes of stack in use against its limit of %s%s. The program touched "
                "0x%x, beside the start of the stack's mapping (0x%x), and %s."
                % (flow.get("depth"), self.function, how, flow.get("stack_used", 0), limit_text,
                   ", in frames of up to %d bytes each" % max(sizes) if sizes else "",
                   flow.get("fault_address", 0), flow.get("stack_start", 0),
                   "the system killed it with SIGSEGV" if ending.get("signal") == "SIGSEGV"
                   else "its own handler of SIGSEGV (a sanitizer's) ended it with status %s"
                   % ending.get("exit_code")))

    def _exception_sentences(self, exception):
        """The exception that nothing caught, where it was thrown, and what -1 looks like."""
        call = ""
        frame = self._frame_anywhere(exception.get("frame"))
        if frame is not None:
            call = ", thrown in %s" % self.frame_name(frame)
        message = exception.get("message")
        said = ["The program threw %s%s%s, which nothing caught, so it was ended "
                "(std::terminate, then SIGABRT)."
                % (visible(exception.get("type") or "an exception"),
                   ": " + quoted(message) if message is not None else "", call)]
        if message is not None and str(2 ** 64 - 1) in message:
            said.append("%d is -1 as a std::size_t, the unsigned type of a position in a "
                        "string: a position before the first character." % (2 ** 64 - 1))
        return said
