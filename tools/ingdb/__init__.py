# SPDX-License-Identifier: MIT
"""What runs inside gdb, and only there: the recorder of the trace (recorder.py, and the modules
that it imports: values.py, frames.py, breakpoints.py, endings.py, common.py), the start of the
program with the descriptors that the tool opened (start.py), and the short writes of the
end-to-end tests (short_write.py); and the launcher that gdb runs in the program's place, which
becomes the program (launch.py). Nothing here imports from the host side; the host side reads
the names they share from here."""

__all__ = ["FDS_VARIABLE", "START_VARIABLE", "PID_FD_VARIABLE", "DEFAULT_FUNCTION"]

# The variable in which the host side names the program's standard output and error to start.py,
# as "OUTPUT,ERRORS".
FDS_VARIABLE = "TOOLCORE_PROGRAM_FDS"
# The variable in which the host side names three descriptors, open for reading, as
# "INTERPRETER,LAUNCHER,START": the python3 that runs the tool, launch.py, and the program's path
# and environment as launch.py reads them. start.py has gdb run the launcher in the program's
# place, so that the program gets the tool's environment as it is, and gdb parses none of it.
START_VARIABLE = "TOOLCORE_PROGRAM_START"
# The variable in which the host side names a descriptor, open for writing, to which start.py
# writes the program's process id once it has started, so that the tool can end the program's
# process group, which gdb makes apart from its own, and whatever the program started in it.
PID_FD_VARIABLE = "TOOLCORE_PROGRAM_PID_FD"
# The function that the trace follows where --function names none: the program's own recursion.
# Every tool reads it from here; after a rename in the program's sources, this line is the one
# to change, or --function names the new one.
DEFAULT_FUNCTION = "getReverse"
