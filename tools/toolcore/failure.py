# SPDX-License-Identifier: MIT
"""How a tool fails: Failure and fail(), which end it, and say_failure(), which says why in one
line on standard error, "TOOL: reason", with nothing in it that could drive the terminal."""

import json
import os
import sys

__all__ = ["TOOL", "Failure", "fail", "one_line", "printed", "say_failure", "describe_os_error"]


TOOL = os.path.basename(sys.argv[0]) or "tool"


class Failure(Exception):
    """The reason a tool cannot do its job; run() reports it in one line."""


def fail(reason):
    """Ends the tool: raises Failure with the reason."""
    raise Failure(reason)


def one_line(text):
    """Returns the text with every run of white space made one blank, and every other control
    character escaped, so that a reason that quotes a file cannot drive the terminal."""
    return "".join(char if char.isprintable() or char == " " else "\\x%02x" % ord(char)
                   if ord(char) < 0x100 else "\\u%04x" % ord(char)
                   for char in " ".join(str(text).split()))


def printed(text, also=""):
    """The text as it can be printed among the tool's own words: as it is where every character
    is printable and none of those in `also` is there; otherwise quoted, with its escapes."""
    text = str(text)
    if text.isprintable() and not any(char in text for char in also + '"'):
        return text
    return json.dumps(text).replace("\x7f", "\\u007f")


def say_failure(reason):
    sys.stderr.write("%s: %s\n" % (TOOL, one_line(reason)))
    sys.stderr.flush()


def describe_os_error(error):
    what = error.filename if error.filename is not None else ""
    return "%s%s" % ("%s: " % what if what else "", error.strerror or error)
