# SPDX-License-Identifier: MIT
# gdb script for test/trace/gdb-counting-overflow, sourced before the recorder's: at the
# program's first SIGSEGV, counts the calls of the traced function (TRACE_RECURSION_FUNCTION,
# getReverse by default) alive, from the stack itself, apart from the recorder and from gdb's
# backtrace: each return address on the stack that a call of the function pushed is one call.
# From the stack pointer up, the first such word is the innermost call's (the frames below it, of
# the library, keep no chain of rbps); the others are found as the frame pointers chain them from
# there. A call whose prologue faulted has not pushed its caller's rbp yet, so its return address
# is the word at the stack pointer, and rbp is still its caller's. Writes "count N" to the file
# that OVERFLOW_COUNT names.

import os
import re
import struct

import gdb  # pylint: disable=import-error

__all__ = []

FUNCTION = os.environ.get("TRACE_RECURSION_FUNCTION") or "getReverse"


def word(inferior, address):
    """The 8 bytes at the address, or None where they are not mapped (below the stack)."""
    try:
        return int.from_bytes(bytes(inferior.read_memory(address, 8)), "little")
    except gdb.MemoryError:
        return None


def return_addresses(architecture):
    """Where the calls of the function return to: after each call of it in main and in the
    function itself, the only callers it has in the programs recorded."""
    def start(name):
        symbol = gdb.lookup_global_symbol(name) or gdb.lookup_static_symbol(name)
        return int(symbol.value().address)

    found = set()
    for name in ("main", FUNCTION):
        block = gdb.block_for_pc(start(name))
        while block.function is None:
            block = block.superblock
        for instruction in architecture.disassemble(block.start, block.end - 1):
            call = re.match(r"call\s+0x([0-9a-f]+)\b", instruction["asm"].strip())
            if call and int(call[1], 16) == start(FUNCTION):
                found.add(instruction["addr"] + instruction["length"])
    return found


def stack_mapping(pid):
    with open("/proc/%d/maps" % pid, encoding="latin-1") as maps:
        for line in maps:
            if line.rstrip().endswith("[stack]"):
                return [int(bound, 16) for bound in line.split()[0].split("-")]
    return None


def count(frame):
    """The calls of the function whose return address is on the stack."""
    inferior = gdb.selected_inferior()
    returns = return_addresses(frame.architecture())
    sp = int(frame.read_register("rsp"))
    start, end = stack_mapping(inferior.pid)
    # The innermost call's return address: the first word up from the stack pointer (or from the
    # start of the stack's mapping, where the faulting frame went past it) that is one; below it
    # are the frames of what that call called, if any, the library's, which keep no rbp chain.
    low = max(sp, start)
    memory = bytes(inferior.read_memory(low, min(end - low, 1 << 21)))
    words = [value for (value,) in struct.iter_unpack("<Q", memory[:len(memory) // 8 * 8])]
    innermost = next((low + 8 * index for index, value in enumerate(words) if value in returns),
                     None)
    if innermost is None:
        return 0
    # The call whose prologue faulted before it pushed rbp has rbp still its caller's.
    fp = int(frame.read_register("rbp")) if innermost == sp else word(inferior, innermost - 8)
    counted, below = 1, innermost
    while fp is not None and below < fp < end:
        counted += word(inferior, fp + 8) in returns
        fp, below = word(inferior, fp), fp
    return counted


def on_stop(event):
    if not isinstance(event, gdb.SignalEvent) or event.stop_signal != "SIGSEGV" or \
            os.path.exists(os.environ["OVERFLOW_COUNT"]):
        return
    with open(os.environ["OVERFLOW_COUNT"], "w", encoding="utf-8") as out:
        out.write("count %d\n" % count(gdb.newest_frame()))


gdb.events.stop.connect(on_stop)
