# SPDX-License-Identifier: MIT
"""The description of values: a frame's arguments and locals as the recording holds them (a
number, a pointer, a std::string with its characters and where they live), and the texts of
strings, each recorded once and named by an id after that."""


import gdb  # pylint: disable=import-error

from ingdb.common import MAX_TEXT, OPTIMISED, TraceError, as_text

__all__ = ["readable", "is_string", "describe", "variables", "Texts", "c_string"]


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


def c_string(address):
    """The characters at the address, up to their terminating zero, at most MAX_TEXT of them."""
    text = b""
    while len(text) < MAX_TEXT:
        chunk = bytes(gdb.selected_inferior().read_memory(address + len(text), 256))
        text += chunk.split(b"\0", 1)[0]
        if b"\0" in chunk:
            break
    return as_text(text[:MAX_TEXT])
