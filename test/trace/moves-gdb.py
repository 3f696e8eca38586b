# SPDX-License-Identifier: MIT
# gdb script for test/trace/moves_agree.py: runs the program from main's first line to its end,
# stopping at each call of the string's move constructor and move assignment (the library's own
# code, not the program's PLT stubs), and prints, for each whose string moved into is on the
# stack in use (from the stack pointer up to main's caller's), a line "moved INTO FROM": where the
# two strings are, as how far below main's stack pointer each is, as gdb itself reads them.

import gdb  # pylint: disable=import-error

STRING = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"

gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set backtrace past-main on")
gdb.execute("break main", to_string=True)
gdb.execute("run", to_string=True)
gdb.execute("delete", to_string=True)
points = []
for function in ("basic_string(%s&&)" % STRING, "operator=(%s&&)" % STRING):
    point = gdb.Breakpoint("%s::%s" % (STRING, function), internal=True)
    point.silent = True
    for location in getattr(point, "locations", []):
        if "@plt" in gdb.execute("info symbol %d" % location.address, to_string=True):
            location.enabled = False
    points.append(point)
while gdb.selected_inferior().pid != 0:
    gdb.execute("continue", to_string=True)
    if gdb.selected_inferior().pid == 0:
        break
    frame = newest = gdb.newest_frame()
    while frame is not None and frame.name() != "main":
        frame = frame.older()
    if frame is None or frame.older() is None:
        continue
    main_sp = int(frame.read_register("sp"))
    top = int(frame.older().read_register("sp"))
    into, source = (int(newest.read_register(name)) for name in ("rdi", "rsi"))
    if int(newest.read_register("sp")) <= into < top:
        print("moved %d %d" % (main_sp - into, main_sp - source))
