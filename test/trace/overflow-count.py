# SPDX-License-Identifier: MIT
# gdb script for test/trace/gdb-counting-overflow, sourced before the recorder's: at the
# program's first SIGSEGV, counts the calls of the traced function (TRACE_RECURSION_FUNCTION,
# getReverse by default) alive, from the stack itself, apart from the recorder and from gdb's
# backtrace: each return address on the stack whose call instruction called the function is one
# call. The return addresses are found as the frame pointers chain them, from the stack pointer:
# a call whose prologue faulted has not pushed its caller's rbp yet, so its return address is the
# word at the stack pointer, and rbp is still its caller's; a frame set up before it faulted is
# in the chain. Writes "count N" to the file that OVERFLOW_COUNT names.

import os
import re

import gdb  # pylint: disable=import-error

__all__ = []

FUNCTION = os.environ.get("TRACE_RECURSION_FUNCTION") or "getReverse"


def word(inferior, address):
    """The 8 bytes at the address, or None where they are not mapped (below the stack)."""
    try:
        return int.from_bytes(bytes(inferior.read_memory(address, 8)), "little")
    except gdb.MemoryError:
        return None


def calls_function(architecture, address):
    """Whether the instruction before the return address is a call of the function."""
    if address < 4096:
        return False
    try:
        before = architecture.disassemble(address - 5, address - 1)[0]
    except gdb.error:
        return False
    target = re.match(r"call\s+0x([0-9a-f]+)\b", before["asm"].strip())
    symbol = gdb.lookup_global_symbol(FUNCTION) or gdb.lookup_static_symbol(FUNCTION)
    return before["addr"] + before["length"] == address and target is not None and \
        symbol is not None and int(target[1], 16) == int(symbol.value().address)


def count(frame):
    """The calls of the function whose return address is on the stack."""
    inferior = gdb.selected_inferior()
    architecture = frame.architecture()
    sp = int(frame.read_register("rsp"))
    fp = int(frame.read_register("rbp"))
    # The word at the stack pointer (unmapped where the faulting frame was larger than what was
    # left), and then each frame's, up the chain of saved rbps, to main's caller's, whose is 0.
    addresses = [word(inferior, sp)]
    while fp is not None and sp < fp:
        addresses.append(word(inferior, fp + 8))
        fp, sp = word(inferior, fp), fp
    return sum(1 for address in addresses
               if address is not None and calls_function(architecture, address))


def on_stop(event):
    if not isinstance(event, gdb.SignalEvent) or event.stop_signal != "SIGSEGV" or \
            os.path.exists(os.environ["OVERFLOW_COUNT"]):
        return
    with open(os.environ["OVERFLOW_COUNT"], "w", encoding="utf-8") as out:
        out.write("count %d\n" % count(gdb.newest_frame()))


gdb.events.stop.connect(on_stop)
