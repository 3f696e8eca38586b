# SPDX-License-Identifier: MIT
# gdb script for test/trace/copies_agree.py: stops the program at the deepest call of getReverse
# (the first whose caller's x is 0 or less and that has no call below it) and prints, for each frame
# of getReverse, outermost first, a line "NAME OWNER OFFSET": the frame, the frame that holds the
# bytes of its str, and where they start from that frame's stack pointer, as gdb itself reads them.

import gdb  # pylint: disable=import-error

gdb.execute("set pagination off")
gdb.execute("set confirm off")
gdb.execute("set backtrace past-main on")
gdb.execute("break getReverse if x < 0", to_string=True)
gdb.execute("run", to_string=True)
frames = []
frame = gdb.newest_frame()
while frame is not None:
    frames.append(frame)
    frame = frame.older()
frames.reverse()  # outermost first


def name(frame):
    if frame.name() == "getReverse":
        return "getReverse(x=%d)" % int(frame.read_var("x"))
    return frame.name()


for index, frame in enumerate(frames):
    if frame.name() != "getReverse":
        continue
    address = int(frame.read_var("str").address)
    for holder in frames:
        top = int(holder.older().read_register("sp")) if holder.older() is not None else 0
        if int(holder.read_register("sp")) <= address < top:
            offset = address - int(holder.read_register("sp"))
            print("%s %s %d" % (name(frame), name(holder), offset))
gdb.execute("kill")
