# SPDX-License-Identifier: MIT
"""What runs inside gdb, and only there: the recorder of the trace (recorder.py), the start of the
program with the descriptors that the tool opened (start.py), and the short writes of the
end-to-end tests (short_write.py). Nothing here imports from the host side; the host side reads
the one name they share from here."""

# The variable in which the host side names the program's standard output and error to start.py,
# as "OUTPUT,ERRORS".
FDS_VARIABLE = "TOOLCORE_PROGRAM_FDS"
