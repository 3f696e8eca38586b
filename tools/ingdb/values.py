# SPDX-License-Identifier: MIT
"""The description of values: a frame's arguments and locals as the recording holds them (a
number, a pointer, a std::string with its characters and where they live), and the texts of
strings, each recorded once and named by an id after that."""

import re

import gdb  # pylint: disable=import-error

from ingdb.common import MAX_TEXT, OPTIMISED, TraceError, as_text

__all__ = ["readable", "is_string", "describe", "RETURN_REGISTERS", "eightbyte_classes", "returned",
           "TOO_LARGE", "too_large", "variables", "Texts", "c_string"]


def readable(value, what):
    if value is None or value.is_optimized_out:
        raise TraceError(OPTIMISED % what)
    return value


def is_string(value_type):
    name = str(value_type.strip_typedefs().unqualified())
    return name.startswith("std::__cxx11::basic_string<char,")


def describe(value, data=None):
    """Returns the value as the recording holds it; data, where given, is its bytes."""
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
        if value_type.sizeof > 8:
            # gdb takes no integer of more than 8 bytes, and prints one wrongly: its bytes
            # are read as they are.
            data = data if data is not None else bytes(gdb.selected_inferior().read_memory(
                int(readable(value, "a variable").address), value_type.sizeof))
            return {"number": int.from_bytes(data, "little", signed=value_type.is_signed)}
        number = int(readable(value, "a variable"))
        if value_type.code == gdb.TYPE_CODE_CHAR or (value_type.sizeof == 1 and
                                                     value_type.code == gdb.TYPE_CODE_INT):
            return {"char": number & 0xFF}
        return {"number": number}
    return {"other": str(readable(value, "a variable"))[:200]}


# The registers that return each eightbyte of a value of at most 16 bytes, by its class.
RETURN_REGISTERS = {"integer": ("rax", "rdx"), "sse": ("xmm0", "xmm1")}


def eightbyte_classes(value_type):
    """The class of each eightbyte of a value of at most 16 bytes, as the x86-64 calling
    convention sorts them: "sse" where only floating-point fields lie in it, "integer" where
    anything else does; or None for what the convention returns otherwise (in memory, or on the
    x87 stack)."""
    classes = ["sse"] * ((value_type.sizeof + 7) // 8)

    def place(field_type, offset):
        field_type = field_type.strip_typedefs()
        if field_type.code in (gdb.TYPE_CODE_STRUCT, gdb.TYPE_CODE_UNION):
            for field in field_type.fields():
                if not field.artificial and hasattr(field, "bitpos") and \
                        not place(field.type, offset + field.bitpos // 8):
                    return False
            return True
        if field_type.code == gdb.TYPE_CODE_ARRAY:
            target = field_type.target()
            return all(place(target, offset + index * target.sizeof)
                       for index in range(field_type.sizeof // max(target.sizeof, 1)))
        if field_type.code == gdb.TYPE_CODE_FLT and field_type.sizeof > 8:
            return False
        if field_type.code != gdb.TYPE_CODE_FLT:
            for eightbyte in range(offset // 8, (offset + max(field_type.sizeof, 1) + 7) // 8):
                classes[eightbyte] = "integer"
        return True

    if value_type.sizeof > 16 or not place(value_type, 0):
        return None
    return classes


def returned(frame, returns):
    """The value that a call returns, of the type given, read where the x86-64 calling
    convention leaves it as the call returns: in rax and rdx, in xmm0 and xmm1, on the x87
    stack (a long double), or in memory whose address rax holds (a class returned by value, a
    reference); with the address where it lands, for a value returned in memory, and its bytes,
    for a value returned in registers (as an int or bytes). Raises gdb.error where it cannot be
    read."""
    value_type = returns.strip_typedefs()
    rax = int(frame.read_register("rax")) & (1 << 64) - 1
    if value_type.code in (gdb.TYPE_CODE_REF, gdb.TYPE_CODE_RVALUE_REF):
        # A reference lands in no object of the caller's: it names one that exists already.
        return gdb.Value(rax).cast(value_type.target().pointer()).dereference(), None
    if value_type.code == gdb.TYPE_CODE_FLT and value_type.sizeof > 8:
        return frame.read_register("st0").cast(returns), None
    classes = None if is_string(value_type) else eightbyte_classes(value_type)
    if classes is None:
        return gdb.Value(rax).cast(returns.pointer()).dereference(), rax
    used = {"integer": 0, "sse": 0}
    data = b""
    for kind in classes:
        register = frame.read_register(RETURN_REGISTERS[kind][used[kind]])
        used[kind] += 1
        if kind == "integer":
            data += (int(register) & (1 << 64) - 1).to_bytes(8, "little")
        else:
            data += (int(register["v2_int64"][0]) & (1 << 64) - 1).to_bytes(8, "little")
    return gdb.Value(data[:value_type.sizeof], returns), data[:value_type.sizeof]


# What gdb says of a value larger than it reads (its max-value-size, 64 KiB by default).
TOO_LARGE = re.compile(r"value requires (\d+) bytes, which is more than max-value-size")


def too_large(error):
    """A value that gdb refused to read for its size, as the recording holds it, in the tool's
    own words; any other error of gdb's is raised again."""
    match = TOO_LARGE.search(str(error))
    if match is None:
        raise error
    return {"other": "too large to show (%s bytes)" % match[1]}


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
                except gdb.error as error:
                    entry["value"] = too_large(error)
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
