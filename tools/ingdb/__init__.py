# SPDX-License-Identifier: MIT
"""What runs inside gdb, and only there: the recorder of the trace (recorder.py), the start of the
program with the descriptors that the tool opened (start.py), and the short writes of the
end-to-end tests (short_write.py). Nothing here imports from the host side; the host side reads
the one name they share from here."""

# The variable in which the host side names the program's standard output and error to start.py,
# as "OUTPUT,ERRORS".
FDS_VARIABLE = "TOOLCORE_PROGRAM_FDS"
# The variable in which the host side names, as a JSON object, what it added to gdb's environment
# that the program must not see: each name, with the user's own value or null. A sanitized program
# keeps detect_leaks=0 in ASAN_OPTIONS, since LeakSanitizer cannot run under a debugger.
ENVIRONMENT_VARIABLE = "TOOLCORE_PROGRAM_ENVIRONMENT"
# The variable in which the host side names a descriptor, open for writing, to which start.py
# writes the program's process id once it has started, so that the tool can end the program's
# process group, which gdb makes apart from its own, and whatever the program started in it.
PID_FD_VARIABLE = "TOOLCORE_PROGRAM_PID_FD"
