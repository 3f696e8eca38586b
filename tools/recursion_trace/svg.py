# SPDX-License-Identifier: MIT
"""The stack at the deepest point of a recording, drawn as an SVG picture: main's frame on top
and one box per call below it, each as tall as the bytes its frame takes, as measured (frames
so large that the boxes would pass MOST_HEIGHT are drawn at less than a pixel a byte, each box
at least as tall as its lines). Each box
lists what the machine keeps there, at its offset from the frame's stack pointer: the return
address, the saved registers and the stack canary, and each variable that lives in it, the copy
of str that the call hands to the call below included, with an arrow to that call. Beside each
box, what the call returns; beside the stack, the heap blocks of strings too long to fit inside
their objects. A recursion deeper than FOLD_ABOVE calls draws its first and last calls, and folds
those between into one box that says how many and how many bytes they take."""

import re
import textwrap

from .words import GLOSSARY, quoted

__all__ = ["svg", "least_scale", "side_by_side"]

ROW = 14
TITLE = 24
LEFT, WIDTH = 40, 560
RETURNS_X = LEFT + WIDTH + 30
HEAP_X = RETURNS_X + 210
# A deeper recursion draws its first and last calls only, KEPT of each, and folds the calls
# between them into one box of FOLD_HEIGHT pixels.
FOLD_ABOVE, KEPT, FOLD_HEIGHT = 24, 8, 44
# The most pixels that the boxes take together, at less than a pixel a byte where their frames
# are large (a local of 1 MiB): each box is then at least as tall as its rows need.
MOST_HEIGHT = 4000


# What XML 1.0 cannot hold, even escaped: the C0 controls and two non-characters.
_UNHELD = re.compile("[\\x00-\\x1f\\ufffe\\uffff]")


def escape(text):
    """The text as the picture's XML holds it: its markup escaped, and each character that XML
    cannot hold (a control, which a tab or a newline would only turn into a space) shown as its
    escape, as the trace shows it: \\x01."""
    shown = _UNHELD.sub(lambda found: ("\\x%02x" if found.group() < " " else "\\u%04x")
                        % ord(found.group()), text)
    # As xml.sax.saxutils.escape() does, without the modules that it loads (the URL and HTTP
    # clients), which took a tenth of the tool's start.
    return shown.replace("&", "&amp;").replace(">", "&gt;").replace("<", "&lt;")


def _value_text(variable):
    value = variable.get("value", {})
    if "string" in value:
        string = value["string"]
        # Cut to fit the box, by the recorder or here: the mark gives the whole length.
        mark = "... (%d characters)" % string["length"] if string["length"] > 24 else ""
        return quoted(string["text"][:24]) + mark
    if "char" in value:
        return "'%s'" % quoted(chr(value["char"]))[1:-1]
    if "number" in value:
        return str(value["number"])
    if "unreadable" in value:
        return "(unreadable here)"
    return str(value.get("other", ""))


def _rows(recording, step, frame):
    """What the frame holds, highest address first: (offset, text, callee id, heap block)."""
    rows = []
    for slot in frame.get("slots", []):
        if frame["sp"] <= slot["address"] < frame["top"]:
            what = slot["what"] + (" (not stored yet)" if slot.get("stored") is False else "")
            rows.append((slot["address"] - frame["sp"], what, None, None))
    for other in step["frames"]:
        for variable in other["variables"]:
            if not variable["made"] or "address" not in variable:
                continue
            if not frame["sp"] <= variable["address"] < frame["top"]:
                continue
            string = recording.string(variable)
            heap = (string["data"], string["capacity"] + 1, string) if string and string["heap"] \
                else None
            if other is frame:
                text = "%s = %s" % (variable["name"], _value_text(variable))
                rows.append((variable["address"] - frame["sp"], text, None, heap))
            else:
                text = "%s of %s = %s" % (variable["name"], recording.frame_name(other),
                                          _value_text(variable))
                rows.append((variable["address"] - frame["sp"], text, other["id"], heap))
    rows.sort(key=lambda row: -row[0])
    for variable in frame["variables"]:
        if not variable["made"]:
            rows.append((None, "%s: not made yet" % variable["name"], None, None))
    return rows


def _word_of(row):
    """The word of the legend that a row of a frame's box is, if any: a slot of the machine's, a
    variable not made yet."""
    if row.startswith("saved "):
        return "saved register"
    if row.endswith("not made yet"):
        return "not made yet"
    return next((word for word in ("return address", "stack canary") if row.startswith(word)),
                None)


def _title(word):
    """What a viewer shows on hovering: the word's sentence, or nothing."""
    return "<title>%s: %s</title>" % (word, escape(GLOSSARY[word])) if word else ""


def _returns(recording, drawn):
    """What each call had returned by the step drawn, by frame id."""
    found = {}
    for step in recording.steps[:drawn["index"] + 1]:
        returned = step.get("returned")
        if returned and "string" in returned.get("value", {}):
            found[returned["frame"]] = quoted(returned["value"]["string"]["text"])
    return found


MONO = 'font-family="DejaVu Sans Mono, monospace"'


def _header(recording, width, total, scale, label=None):
    """The picture's opening: its size, the arrow's shape, the title (with the run's label,
    where given) and how to read it."""
    return [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
        'font-family="DejaVu Sans, sans-serif" font-size="12">' % (width, total, width, total),
        '<defs><marker id="arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" '
        'markerHeight="7" orient="auto-start-reverse"><path d="M 0 0 L 10 5 L 0 10 z" '
        'fill="#a33"/></marker></defs>',
        '<rect width="%d" height="%d" fill="white"/>' % (width, total),
        '<text x="%d" y="28" font-size="16" font-weight="bold">%sThe stack at the deepest '
        'point of the recursion%s</text>' % (LEFT, escape(label) + ": " if label else "",
                                             " recorded (the recording is partial)"
                                             if recording.limit is not None else ""),
        '<text x="%d" y="48" fill="#444">Higher addresses on top; each box is as tall as the '
        'bytes its frame takes (%s pixels a byte); offsets from its stack pointer.</text>'
        % (LEFT, "%.2f" % scale if scale >= 1 else "%.2g" % scale),
    ] + ([] if scale >= 1 else [
        '<text x="%d" y="64" fill="#444">Frames this large are drawn at less than a pixel a '
        'byte, and no box is less tall than its lines.</text>' % LEFT])


def _folded_box(recording, folded, y):
    """The one dashed box that stands for the calls folded away, at the height y."""
    size = sum(frame["top"] - frame["sp"] for frame in folded)
    return ['<rect x="%d" y="%.1f" width="%d" height="%d" fill="#f3f3f3" '
            'stroke="#333" stroke-dasharray="6 4"/>' % (LEFT, y, WIDTH, FOLD_HEIGHT),
            '<text x="%d" y="%.1f" font-style="italic">… %d calls of %s like '
            'these, %d bytes, from %s to %s, folded …</text>'
            % (LEFT + 8, y + 26, len(folded), escape(recording.function), size,
               escape(recording.frame_name(folded[0])), escape(recording.frame_name(folded[-1])))]


def _frame_box(recording, frame, rows, y, height, returned, unwinding=False):
    """A frame's box at the height y, with its rows and, beside it, what it returned (dashed,
    and said, where an exception that nothing caught was being unwound through it); returns the
    SVG lines, the rows that an arrow leaves (their heights and callees) and the rows that a heap
    block is drawn beside (their heights and blocks)."""
    fill = "#dde7f3" if frame["function"] != recording.function else "#fbe9cf"
    stroke = 'stroke="#a33" stroke-dasharray="6 3"' if unwinding else 'stroke="#333"'
    out = ['<rect x="%d" y="%.1f" width="%d" height="%.1f" fill="%s" %s>%s</rect>'
           % (LEFT, y, WIDTH, height, fill, stroke, _title("frame")),
           '<text x="%d" y="%.1f" font-weight="bold">%s: %d bytes, from 0x%x%s</text>'
           % (LEFT + 8, y + 16, escape(recording.frame_name(frame)), frame["top"] - frame["sp"],
              frame["sp"], ", being unwound" if unwinding else "")]
    arrows, heap_rows = [], []
    row_y = y + TITLE + 8
    # The texts start past the longest offset (of a large frame's), at 7 pixels a character.
    column = LEFT + max([70] + [18 + 7 * len("sp+%d" % row[0]) for row in rows
                                if row[0] is not None])
    for offset, text, callee, heap in rows:
        where = "sp+%d" % offset if offset is not None else ""
        out.append('<text x="%d" y="%.1f" %s font-size="11">%s<tspan fill="#555">%s</tspan>'
                   '<tspan x="%d">%s</tspan></text>'
                   % (LEFT + 10, row_y, MONO, _title(_word_of(text)), where, column,
                      escape(text)))
        if callee is not None:
            arrows.append((row_y - 4, callee))
        if heap is not None:
            heap_rows.append((row_y - 4, heap))
        row_y += ROW
    if returned is not None:
        out.append('<text x="%d" y="%.1f" %s>%s</text>'
                   % (RETURNS_X, y + 16, MONO, escape(returned)))
    return out, arrows, heap_rows


def _crash_boxes(recording, scale, own):
    """Below the deepest point recorded, where the stack ran out: the calls not recorded, as one
    dashed box, then a box for each innermost call that no step holds, then the line where the
    stack ran out. Returns the pixels they take, and the function that draws them at the height
    y, which returns their lines, the height below them, and the arrows, titles and heap rows
    of the boxes."""
    crash = recording.crash()
    if crash is None:
        return 0, lambda y: ([], y, [], {}, [])
    frames = [frame for _, frame in crash["calls"]]
    step = {"frames": frames}
    rows = [_rows(recording, step, frame) for frame in frames]
    heights = []
    for frame, frame_rows in zip(frames, rows):
        least = TITLE + ROW * len(frame_rows) + 6
        size = max(1, frame["top"] - frame["sp"])
        heights.append(max(size * scale, least) if scale < own else size * scale)
    fault = crash["fault"] if isinstance(crash["fault"], dict) else {}
    code = recording.source_line(fault.get("file"), fault.get("line"))
    said = textwrap.wrap("The stack ran out here, at line %s%s: the instruction `%s`." % (
        fault["line"], ", `%s`" % code if code else "", fault["instruction"]), 90) \
        if fault.get("line") is not None else []
    folded = FOLD_HEIGHT if crash["unrecorded"] else 0
    total = folded + sum(heights) + 16 * len(said) + (8 if said else 0)

    def draw(y):
        out, arrows, titles, heap_rows = [], [], {}, []
        if folded:
            out += ['<rect x="%d" y="%.1f" width="%d" height="%d" fill="#f3f3f3" stroke="#333" '
                    'stroke-dasharray="6 4"/>' % (LEFT, y, WIDTH, FOLD_HEIGHT),
                    '<text x="%d" y="%.1f" font-style="italic">%s</text>'
                    % (LEFT + 8, y + 26, escape(recording.unrecorded_text(crash["unrecorded"])))]
            y += FOLD_HEIGHT
        for frame, frame_rows, height in zip(frames, rows, heights):
            box, box_arrows, box_heap = _frame_box(recording, frame, frame_rows, y, height, None)
            out += box
            arrows += box_arrows
            heap_rows += box_heap
            titles[frame["id"]] = y + 12
            y += height
        for number, line in enumerate(said):
            out.append('<text x="%d" y="%.1f" fill="#a33">%s</text>'
                       % (LEFT, y + 18 + 16 * number, escape(line)))
        return out, y + 16 * len(said) + (8 if said else 0), arrows, titles, heap_rows
    return total, draw


def _arrow(row_y, title_y):
    """The arrow from a row to the title of the callee's box."""
    return ('<path d="M %d %.1f C %d %.1f, %d %.1f, %d %.1f" fill="none" stroke="#a33" '
            'stroke-width="1.3" marker-end="url(#arrow)"/>'
            % (LEFT + WIDTH - 4, row_y, LEFT + WIDTH + 22, row_y, LEFT + WIDTH + 22, title_y,
               LEFT + WIDTH - 4, title_y))


def _heap_blocks(heap_rows, top):
    """Each heap block beside the row of its string, below the block before it."""
    out = []
    block_y = top - 34
    for row_y, (address, size, string) in heap_rows:
        block_y = max(int(row_y) - 14, block_y + 32)
        out += ['<rect x="%d" y="%d" width="240" height="28" fill="#e6f2e1" stroke="#333"/>'
                % (HEAP_X, block_y),
                '<text x="%d" y="%d" %s font-size="10">0x%x: %d bytes</text>'
                % (HEAP_X + 6, block_y + 12, MONO, address, size),
                '<text x="%d" y="%d" %s font-size="10">%s</text>'
                % (HEAP_X + 6, block_y + 24, MONO, escape(quoted(string["text"][:30]))),
                '<line x1="%d" y1="%.1f" x2="%d" y2="%d" stroke="#4a4" stroke-width="1"/>'
                % (LEFT + WIDTH, row_y, HEAP_X, block_y + 14)]
    return out


def _caption(recording, step, y, ending):
    """The lines below the stack: which way it grows, what the arrows mean, how the run ended."""
    name = escape(recording.string_name())
    places = {variable["address"] for _, variable, _ in recording.copies(step)}
    if len(places) == 1 and len(recording.copies(step)) > 1:
        # Taken by reference: every call's str names one string, and none has a copy.
        arrowed = "the one string that every call's %s names, none of them a copy" % name
    else:
        arrowed = "the copy of %s that a frame holds for the call below" % name
    out = ['<text x="%d" y="%.1f" fill="#444">Lower addresses below: the stack grows '
           'down. Red arrows: %s.</text>' % (LEFT, y + 30, arrowed)]
    for number, line in enumerate(ending):
        out.append('<text x="%d" y="%.1f">%s</text>' % (LEFT, y + 52 + 16 * number, escape(line)))
    return out


def _drawn(recording):
    """The frames that the picture draws at the deepest point, with the calls folded away (drawn
    as one box where the first of them would be), each frame's rows, and the least scale, in
    pixels a byte, at which every box holds its rows."""
    step = recording.deepest()
    recursive = recording.recursive_frames(step)
    # As deep, the stack as it was when an exception that nothing caught was thrown from it.
    thrown = recording.steps[-2] if len(recording.steps) > 1 else step
    if recording.thrown_through(recording.steps[-1]) and \
            len(recording.recursive_frames(thrown)) == len(recursive):
        step = thrown
    folded = recursive[KEPT:-KEPT] if len(recursive) > FOLD_ABOVE else []
    hidden = {frame["id"] for frame in folded}
    frames = [frame for frame in step["frames"] if frame["id"] not in hidden]
    rows = {frame["id"]: _rows(recording, step, frame) for frame in frames}
    scale = max([1.0] + [(TITLE + ROW * len(rows[frame["id"]]) + 6)
                         / max(1, frame["top"] - frame["sp"]) for frame in frames])
    return step, folded, frames, rows, scale


def least_scale(recording):
    """The least scale, in pixels a byte, at which the picture holds every frame's rows."""
    return _drawn(recording)[4]


def _capped(frames, rows, scale, most=MOST_HEIGHT):
    """The scale, lowered where the boxes would take more than most pixels together."""
    needed = [TITLE + ROW * len(rows[frame["id"]]) + 6 for frame in frames]
    sizes = [max(1, frame["top"] - frame["sp"]) for frame in frames]
    if sum(sizes) * scale > most:
        scale = (most - sum(needed)) / sum(sizes) if sum(needed) < most / 2 \
            else most / 2 / sum(sizes)
    return scale


def _told(recording, step):
    """What the caption tells, in lines, and the frames marked as being unwound: where the
    picture is drawn at the stack that an exception nothing caught was thrown from, the frames it
    was thrown through; each longjmp; then how the run ended."""
    last = recording.steps[-1]
    unwinding = {frame["id"] for frame in recording.thrown_through(last)} \
        if step["index"] == last["index"] - 1 else set()
    told = [recording.jump_sentence(each) for each in recording.steps] + \
        [recording.thrown_sentence(last) if unwinding else None]
    return unwinding, [line for sentence in [each for each in told if each] +
                       recording.ending_sentences() for line in textwrap.wrap(sentence, 110)]


def svg(recording, scale=None, label=None):
    """Returns the picture, as SVG text; at the scale given (pixels a byte), so that two
    pictures compare, or at its own; with the run's label in its title."""
    step, folded, frames, rows, own = _drawn(recording)
    hidden = {frame["id"] for frame in folded}
    fold_before = recording.recursive_frames(step)[-KEPT]["id"] if folded else None
    # One scale for every box, so that their heights compare: the least that fits every box's
    # rows, lowered where the boxes would be too tall together; each box then is at least as
    # tall as its rows.
    scale = scale if scale is not None else _capped(frames, rows, own)
    top = 80
    needed = [TITLE + ROW * len(rows[frame["id"]]) + 6 for frame in frames]
    sizes = [max(1, frame["top"] - frame["sp"]) for frame in frames]
    heights = [max(size * scale, least) if scale < own else (frame["top"] - frame["sp"]) * scale
               for size, least, frame in zip(sizes, needed, frames)]
    has_heap = any(row[3] for frame_rows in rows.values() for row in frame_rows)
    width = HEAP_X + 260 if has_heap else RETURNS_X + 160
    unwinding, ending = _told(recording, step)
    crash = _crash_boxes(recording, scale, own)
    total = int(top + sum(heights) + (FOLD_HEIGHT if folded else 0) + 60 + 16 * len(ending) +
                crash[0])
    returns = _returns(recording, step)
    out = _header(recording, width, total, scale, label)
    for shown, column, x in ((returns, "returns", RETURNS_X), (has_heap, "heap", HEAP_X)):
        if shown:
            out.append('<text x="%d" y="%d" fill="#444" font-weight="bold">%s</text>'
                       % (x, top - 8, column))
    y = top
    title_y = {}
    arrows, heap_rows = [], []
    for frame, height in zip(frames, heights):
        if frame["id"] == fold_before:
            out += _folded_box(recording, folded, y)
            title_y.update((hidden_id, y + 12) for hidden_id in hidden)
            y += FOLD_HEIGHT
        box, box_arrows, box_heap = _frame_box(recording, frame, rows[frame["id"]], y, height,
                                               returns.get(frame["id"]),
                                               frame["id"] in unwinding)
        out += box
        arrows += box_arrows
        heap_rows += box_heap
        title_y[frame["id"]] = y + 12
        y += height
    drawn, y, crash_arrows, crash_titles, crash_heap = crash[1](y)
    out += drawn
    arrows += crash_arrows
    title_y.update(crash_titles)
    heap_rows += crash_heap
    out += [_arrow(row_y, title_y[callee]) for row_y, callee in arrows if callee in title_y]
    out += _heap_blocks(heap_rows, top)
    out += _caption(recording, step, y, ending)
    out.append("</svg>")
    return "\n".join(out) + "\n"


def side_by_side(recordings, labels):
    """Returns the pictures of two runs beside each other, as one SVG text, at one scale of
    bytes, so that a frame of 176 bytes is as tall in both."""
    drawn = [_drawn(recording) for recording in recordings]
    scale = max(each[4] for each in drawn)
    # Two pictures of small frames are drawn whole at the larger scale; only frames far larger
    # (a local of 1 MiB) lower it for both.
    scale = min(_capped(each[2], each[3], scale, 4 * MOST_HEIGHT) for each in drawn)
    parts, x, height = [], 0, 0
    for number, (recording, label) in enumerate(zip(recordings, labels)):
        drawn = svg(recording, scale, label)
        size = re.match(r'<svg [^>]*width="(\d+)" height="(\d+)"', drawn)
        width, tall = int(size[1]), int(size[2])
        inner = drawn[drawn.index(">") + 1:drawn.rindex("</svg>")]
        # Each picture's arrowhead is its own, by its own id.
        inner = inner.replace('id="arrow"', 'id="arrow-%d"' % number).replace(
            "url(#arrow)", "url(#arrow-%d)" % number)
        parts.append('<g transform="translate(%d,0)">%s</g>' % (x, inner))
        x += width + 24
        height = max(height, tall)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
            'font-family="DejaVu Sans, sans-serif" font-size="12">\n<rect width="%d" height="%d" '
            'fill="white"/>\n%s\n</svg>\n' % (x - 24, height, x - 24, height, x - 24, height,
                                              "\n".join(parts)))
