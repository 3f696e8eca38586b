#!/usr/bin/env -S python3 -IB
# SPDX-License-Identifier: MIT
"""Checks that no function of the tracked Python and JavaScript is longer than LIMIT lines, but
those that docs/maintainers.md lists as exceptions, and that each listed exception still is one.

A Python file is one named *.py or whose first line names python3; a function is measured from
its def to its last line. In JavaScript, a function is a line `function NAME(...) {`, measured to
the brace that closes it.

Usage: python3 -IB test/project/function_lengths.py [ROOT]
Exits 0 when every function fits; 1 where one does not, naming each on standard output; 2 on
bad usage."""

import ast
import os
import re
import subprocess
import sys

LIMIT = 60
# The list of exceptions in docs/maintainers.md: lines "- `PATH`: `NAME`, why".
EXCEPTION = re.compile(r"^- `([^`]+)`: `([^`]+)`", re.M)
SECTION = "### Function lengths"


def tracked(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True,
                            timeout=60, check=True).stdout
    return [name.decode() for name in listed.split(b"\0") if name]


def is_python(root, name):
    if name.endswith(".py"):
        return True
    try:
        with open(os.path.join(root, name), "rb") as file:
            return re.match(rb"#!.*python3", file.readline()) is not None
    except OSError:
        return False


def python_lengths(text):
    """(name, first line, lines) of each function, methods as Class.name."""
    found = []

    def visit(node, prefix):
        for child in ast.iter_child_nodes(node):
            if isinstance(child, (ast.FunctionDef, ast.AsyncFunctionDef)):
                found.append((prefix + child.name, child.lineno,
                              child.end_lineno - child.lineno + 1))
                visit(child, prefix + child.name + ".")
            elif isinstance(child, ast.ClassDef):
                visit(child, prefix + child.name + ".")
            else:
                visit(child, prefix)
    visit(ast.parse(text), "")
    return found


def javascript_lengths(text):
    """(name, first line, lines) of each `function NAME(` whose body's braces balance."""
    lines = text.splitlines()
    found = []
    for number, line in enumerate(lines):
        match = re.match(r"\s*(?:async\s+)?function\s+(\w+)\s*\(.*\{\s*$", line)
        if not match:
            continue
        depth = 0
        for end in range(number, len(lines)):
            # Braces inside strings or comments are not told apart: the page's code has none.
            depth += lines[end].count("{") - lines[end].count("}")
            if depth <= 0:
                found.append((match.group(1), number + 1, end - number + 1))
                break
    return found


def exceptions(root):
    with open(os.path.join(root, "docs", "maintainers.md"), encoding="utf-8") as docs:
        text = docs.read()
    if SECTION not in text:
        raise ValueError("docs/maintainers.md has no section %r" % SECTION)
    section = text.split(SECTION, 1)[1].split("\n#", 1)[0]
    if "%d lines" % LIMIT not in section:
        raise ValueError("docs/maintainers.md's %r does not give the limit, %d lines"
                         % (SECTION, LIMIT))
    return set(EXCEPTION.findall(section))


def main(arguments):
    if len(arguments) > 1:
        print("function_lengths: usage: function_lengths.py [ROOT]", file=sys.stderr)
        return 2
    root = arguments[0] if arguments else os.path.join(os.path.dirname(__file__), "..", "..")
    try:
        allowed = exceptions(root)
        measured = []
        for name in tracked(root):
            if is_python(root, name) or name.endswith(".js"):
                with open(os.path.join(root, name), encoding="utf-8") as file:
                    text = file.read()
                lengths = javascript_lengths(text) if name.endswith(".js") \
                    else python_lengths(text)
                measured += [(name, function, line, count) for function, line, count in lengths]
    except (OSError, ValueError, SyntaxError, subprocess.SubprocessError) as error:
        print("function_lengths: cannot measure: %s" % error, file=sys.stderr)
        return 1
    long = {(name, function): (line, count) for name, function, line, count in measured
            if count > LIMIT}
    failures = ["%s:%d: %s has %d lines, more than %d; split it, or list it in "
                "docs/maintainers.md with why" % (name, line, function, count, LIMIT)
                for (name, function), (line, count) in sorted(long.items())
                if (name, function) not in allowed]
    failures += ["docs/maintainers.md lists %s in %s, which is no longer than %d lines"
                 % (function, name, LIMIT) for name, function in sorted(allowed - set(long))]
    for failure in failures:
        print(failure)
    if failures:
        print("function_lengths: %d function lengths to mend, listed above" % len(failures),
              file=sys.stderr)
    else:
        print("%d functions, none longer than %d lines but the %d listed"
              % (len(measured), LIMIT, len(allowed)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
