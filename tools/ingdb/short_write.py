# SPDX-License-Identifier: MIT
# gdb script behind test/program/short-write: runs the program, and turns the SHORT_WRITE_NTH-th
# write on fd 1 into a short one by lowering its byte count to SHORT_WRITE_BYTES as the system call
# is entered, so that the system writes and returns only that many bytes. Exits with the program's
# status; with 98 if that write never came, with 99 if the program did not exit normally, and with
# 97 if the script failed.

import os
import sys

import gdb  # pylint: disable=import-error

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from ingdb import start as gdbstart  # noqa: E402 pylint: disable=wrong-import-position

ENOSYS = 38


def main():
    nth = int(os.environ["SHORT_WRITE_NTH"])
    count = int(os.environ["SHORT_WRITE_BYTES"])
    exit_code = []
    gdb.events.exited.connect(lambda event: exit_code.append(getattr(event, "exit_code", None)))
    gdb.execute("set pagination off")
    gdb.execute("set confirm off")
    gdbstart.start()
    gdb.execute("catch syscall write")
    gdb.execute("continue", to_string=True)
    seen = 0
    while not exit_code and gdb.selected_inferior().pid != 0:
        # The catchpoint stops at the entry to each write and at its return; at the entry, rax
        # holds -ENOSYS until the system call is made.
        entry = int(gdb.parse_and_eval("$rax")) == -ENOSYS
        if entry and int(gdb.parse_and_eval("$rdi")) == 1:
            seen += 1
            if seen == nth:
                gdb.execute("set $rdx = %d" % count)
        gdb.execute("continue", to_string=True)
    if seen < nth:
        gdb.execute("quit 98")
    if not exit_code or exit_code[0] is None:
        gdb.execute("quit 99")
    gdb.execute("quit %d" % exit_code[0])


try:
    main()
except Exception as error:  # pylint: disable=broad-except
    print("short-write: %s" % error)
    gdb.execute("quit 97")
