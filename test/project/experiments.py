# SPDX-License-Identifier: MIT
"""Tries the README's experiments (its section "Try changing it") as a learner would, from the
README's own words: for each experiment of the table below, takes the edit that its bullet gives,
applies it to a copy of the sources, runs the learner's check there (cmake --workflow --preset
learn --fresh), and expects the outcome that the bullet states; a bullet that the table does not
name fails the script. As a learner would, the experiments share one copy, and one build in it:
each experiment's files are put back as they were before the next, with a new time, so that the
build makes them again. The outcomes:

- "The check passes.": the whole check passes;
- 'The check fails, and `TEST` says first: "MESSAGE"': the test TEST fails, and its first
  failure's message holds MESSAGE (white space compared loosely, since the README wraps it);
- 'The check fails: `TEST` crashes ... "MESSAGE"': the test TEST is ended by a signal, and
  CTest's verdict on it holds MESSAGE.

An edit is written in the bullet after "In `FILE`" (or "in `FILE` and `FILE`"), as "replace"
followed by inline code or a code block, then "with" and the code that replaces it; as "replace
the lines from `FIRST` to `LAST` with" and a code block, where FIRST and LAST are parts of the
first and last lines replaced; or as "delete these lines:" and a code block. Each part replaced
must occur exactly once in its file. So a README that drifts from the code, or states an outcome
that the check does not give, fails here.

A bullet may also compare the edited program with the program as it stands: a `sh` code block
whose commands run in the copy, each as written (its lines joined where one ends in a
backslash), the first before the edit, on the trace preset's build of the sources as they stand,
and the rest after the learner's check; then each figure of the sentence "the table gives N ...
against M, and ..." must be a row of the comparison's table that the last command prints, the
row named as the figure is (its words, less a plural's s and a unit of bytes, begin the row's
name) and its values N and M. A bullet that states such figures "by the first experiment's
commands" runs those of the first bullet that gives them.

Usage: python3 -IB test/project/experiments.py [--readme FILE] [--only NAME]...
           SOURCE_DIR

Prints each experiment's outcome and seconds; exits 1, naming the first experiment that went
otherwise, in one line on standard error.
"""

import argparse
import os
import re
import shlex
import shutil
import sys
import textwrap
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tools"))
import toolcore  # noqa: E402 pylint: disable=wrong-import-position

# Each experiment, by the name this script gives it, and the start of its README bullet's title.
EXPERIMENTS = [
    ("const-reference", "Take `str` by `const std::string&`"),
    ("push-back", "Append each character"),
    ("loop", "Write it as a loop"),
    ("longer-string", "A longer string"),
    ("base-at-zero", "End the recursion at 0"),
    ("print-each-level", "Print at each level"),
    ("no-base-case", "Remove the base case"),
    ("without-end", "Recurse without end"),
]
SECTION = "## Try changing it"
# The learner's check, and the log in which CTest keeps each test's output.
CHECK = ["cmake", "--workflow", "--preset", "learn", "--fresh"]
TEST_LOG = os.path.join("build", "learn", "Testing", "Temporary", "LastTest.log")
CHECK_TIMEOUT = 900
# A comparison: the README's commands, and the figures of its table, "N ... against M".
COMMANDS = re.compile(r"\n[ ]*```sh\n(?P<commands>.*?)\n[ ]*```", re.S)
FIGURES = re.compile(r"\b[Tt]he\s+table\s+gives\s+(?P<figures>.*?)[;.](?:\s|$)", re.S)
FIGURE = re.compile(r"(?P<first>\d+)\s+(?P<what>[^\d;]*?)\s+against\s+(?P<second>\d+)")
FIRST_COMMANDS = "by the first experiment's commands"
# The trace preset's build of the sources as they stand, as the README's "Watch it run" makes it.
TRACE_BUILD = [["cmake", "--preset", "trace"], ["cmake", "--build", "--preset", "trace"]]

BLOCK = r"\s*?\n(?P<{0}_indent>[ ]*)```[\w+-]*\n(?P<{0}>.*?)\n[ ]*```"
REPLACE = re.compile(r"\breplace:?\s*(?:`(?P<old_inline>[^`\n]+)`|" + BLOCK.format("old")
                     + r")\s*with:?\s*(?:`(?P<new_inline>[^`\n]+)`|" + BLOCK.format("new") + ")",
                     re.S)
REPLACE_LINES = re.compile(r"\breplace the lines from\s+`(?P<first>[^`]+)`\s+to\s+"
                           r"`(?P<last>[^`]+)`\s+with:?" + BLOCK.format("new"), re.S)
DELETE = re.compile(r"\bdelete these lines:?" + BLOCK.format("old"), re.S)
# The files that the edits after it apply to: "In `FILE`", "in `FILE` and `FILE`".
IN_FILES = re.compile(r"\b[Ii]n\s+((?:`[^`]+`(?:,|\s+and)?\s*)+)")
PASSES = re.compile(r"The\s+check\s+passes\.")
FAILS = re.compile(r'The\s+check\s+fails(?:,\s+and|:)\s+`(?P<test>[^`]+)`\s+'
                   r'(?:says\s+first|crashes)[^"]*"(?P<message>[^"]+)"')
# The lines at which a test's failure begins (GoogleTest, bats) or a later case's report begins.
FAILURE_START = re.compile(r"^(?:.*: Failure|not ok \d+ .*)$", re.M)
CASE_END = re.compile(r"^(?:.*: Failure|\[  FAILED  \] .*|not ok \d+ .*|ok \d+ .*)$", re.M)


def loosely(text):
    return " ".join(text.split())


def bullets(readme):
    """The section's bullets, each by its bold title, as its text without the bullet's indent."""
    if SECTION not in readme:
        toolcore.fail("the README has no section \"%s\"" % SECTION[3:])
    section = readme.split(SECTION, 1)[1].split("\n## ", 1)[0]
    found = {}
    for chunk in re.split(r"\n- (?=\*\*)", section)[1:]:
        title = chunk[2:chunk.index("**", 2)] if "**" in chunk[2:] else chunk
        found[title] = textwrap.dedent("  " + chunk)
    return found


def unindented(edit, block):
    """The code block's lines, without the indent of its fence; or the inline code."""
    if edit.groupdict().get(block + "_inline") is not None:
        return edit[block + "_inline"]
    indent = len(edit[block + "_indent"])
    return "\n".join(line[indent:] if not line[:indent].strip(" ") else line
                     for line in edit[block].split("\n"))


def edits_of(name, text):
    """The edits that the bullet gives, in order, as (file, old, new); old is a string, or a pair
    of (first, last) line parts. Each applies to the files of the last "In `FILE`" before it."""
    found = sorted(list(REPLACE.finditer(text)) + list(REPLACE_LINES.finditer(text))
                   + list(DELETE.finditer(text)),
                   key=lambda edit: edit.start())
    edits = []
    for edit in found:
        places = [place for place in IN_FILES.finditer(text, 0, edit.start())]
        if not places:
            toolcore.fail("the README's experiment %s does not say which file an edit is in "
                          "(In `FILE`, ...)" % name)
        old = (edit["first"], edit["last"]) if "first" in edit.groupdict() else \
            unindented(edit, "old") + ("\n" if "new" not in edit.groupdict() else "")
        for path in re.findall(r"`([^`]+)`", places[-1][1]):
            edits.append((path, old, unindented(edit, "new") if "new" in edit.groupdict()
                          else ""))
    if not edits:
        toolcore.fail("the README's experiment %s gives no edit in a form that can be applied "
                      "(In `FILE`, replace ... with ...)" % name)
    return edits


def outcome_of(name, text):
    """("passes", None, None) or ("fails", test, message), as the bullet states it."""
    fails = FAILS.search(text)
    if fails:
        return "fails", fails["test"], loosely(fails["message"])
    if PASSES.search(text):
        return "passes", None, None
    toolcore.fail("the README's experiment %s states no outcome (\"The check passes.\", or "
                  "\"The check fails, and `TEST` says first: ...\")" % name)
    return None  # not reached


def comparison_of(name, text, first):
    """The bullet's comparison, as (commands, figures), each command an argv and each figure
    (what, N, M); or None. first is the first bullet's comparison, for one that uses its
    commands."""
    figures = FIGURES.search(text)
    block = COMMANDS.search(text)
    if figures is None:
        return None
    if block is not None:
        lines = textwrap.dedent(block["commands"]).replace("\\\n", " ").splitlines()
        commands = [shlex.split(line) for line in lines if line.strip()]
    elif FIRST_COMMANDS in loosely(text) and first is not None:
        commands = first[0]
    else:
        toolcore.fail("the README's experiment %s states the table's figures, but gives no "
                      "commands that make it" % name)
    found = [(loosely(each["what"]), each["first"], each["second"])
             for each in FIGURE.finditer(loosely(figures["figures"]))]
    if len(commands) < 2 or not found:
        toolcore.fail("the README's experiment %s compares without two commands or a figure "
                      "N ... against M" % name)
    return commands, found


def run_commands(name, copy, commands, log):
    """Runs the README's commands in the copy, each as written; returns what went otherwise,
    or None."""
    for argv in commands:
        with open(log, "wb") as written:
            ran = toolcore.spawn(argv, argv[0], CHECK_TIMEOUT, stdout=written, stderr=written,
                                 cwd=copy)
        if not ran.ok:
            return "%s: %s (last line: %s)" % (
                " ".join(argv), ran.failure(), toolcore.last_line(log))
    return None


def singular(words):
    return [word[:-1] if word.endswith("s") and len(word) > 3 else word for word in words]


def compared(name, copy, comparison):
    """Runs the comparison's commands after the edit, and checks each figure that the README
    states against the table that the last one prints; returns what went otherwise, or None."""
    commands, figures = comparison
    log = os.path.join(copy, "compare.log")
    problem = run_commands(name, copy, commands[1:], log)
    if problem is not None:
        return problem
    with open(log, encoding="utf-8", errors="replace") as printed:
        rows = re.findall(r"^(\S.*?)\s{2,}(\d+)(?: bytes)?\s{2,}(\d+)(?: bytes)?$",
                          printed.read(), re.M)
    for what, first, second in figures:
        words = singular(re.sub(r"^bytes of ", "", what.replace("`", "")).split())
        if not any(singular(row.split())[:len(words)] == words and (a, b) == (first, second)
                   for row, a, b in rows):
            return "the README says the table gives %s %s against %s, but it says %s" % (
                first, what, second, ["%s %s %s" % row for row in rows])
    return None


def apply(name, copy, edit):
    path, old, new = edit
    target = os.path.join(copy, path)
    try:
        with open(target, encoding="utf-8") as source:
            text = source.read()
    except OSError as error:
        toolcore.fail("the README's experiment %s edits %s: %s"
                      % (name, path, toolcore.describe_os_error(error)))
    if isinstance(old, tuple):
        first, last = old
        lines = text.splitlines(keepends=True)
        starts = [i for i, line in enumerate(lines) if first in line]
        ends = [i for i, line in enumerate(lines) if last in line]
        if len(starts) != 1 or len(ends) != 1 or ends[0] < starts[0]:
            toolcore.fail("the README's experiment %s: %s does not hold one line with %r and, "
                          "after it, one with %r" % (name, path, first, last))
        text = "".join(lines[:starts[0]]) + new + "\n" + "".join(lines[ends[0] + 1:])
    else:
        if text.count(old) != 1:
            toolcore.fail("the README's experiment %s: %s holds %d copies of the text it "
                          "replaces, not one: %r" % (name, path, text.count(old),
                                                     old.splitlines()[0]))
        text = text.replace(old, new)
    with open(target, "w", encoding="utf-8") as source:
        source.write(text)


def outputs(log_path):
    """Each test's output, by name, from CTest's log."""
    try:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            text = log.read()
    except OSError as error:
        toolcore.fail("cannot read CTest's log %s: %s" % (log_path,
                                                          toolcore.describe_os_error(error)))
    found = {}
    for match in re.finditer(r"^\d+/\d+ Test: (\S+)\n.*?^Output:\n-+\n(.*?)^<end of output>",
                             text, re.M | re.S):
        found[match[1]] = match[2]
    for match in re.finditer(r"^\d+/\d+ Test: (\S+)\n.*?^Test (Failed|Passed)", text, re.M | re.S):
        found.setdefault(match[1], "")
        found[match[1] + " status"] = match[2]
    return found


def first_failure(output):
    """The text of the output's first failure, up to where the next report begins."""
    start = FAILURE_START.search(output)
    if start is None:
        return None
    end = CASE_END.search(output, start.end())
    return output[start.start():end.start() if end else len(output)]


def check(name, copy, expected, seconds_left):
    """Runs the learner's check in the copy; returns what went otherwise than the README says,
    or None."""
    log = os.path.join(copy, "check.log")
    with open(log, "wb") as written:
        ran = toolcore.spawn(CHECK, "the learner's check", seconds_left, stdout=written,
                             stderr=written, cwd=copy)
    if ran.timed_out is not None or ran.not_started is not None:
        return ran.failure()
    kind, test, message = expected
    if kind == "passes":
        if not ran.ok:
            return "the README says the check passes, but %s (last line: %s)" % (
                ran.failure(), toolcore.last_line(log))
        with open(log, encoding="utf-8", errors="replace") as console:
            skipped = re.findall(r"^\s*\d+ - (\S+) \(Skipped\)$", console.read(), re.M)
        return "the check passed, but skipped %s" % ", ".join(skipped) if skipped else None
    if ran.ok:
        return "the README says %s fails, but the check passed" % test
    tests = outputs(os.path.join(copy, TEST_LOG))
    if tests.get(test + " status") != "Failed":
        return "the README says %s fails, but it %s" % (
            test, "passed" if test in tests else "did not run (last line of the check: %s)"
            % toolcore.last_line(log))
    said = first_failure(tests[test])
    if said is None:
        # A test that crashed says nothing of its own: CTest's verdict, as the console shows it
        # ("***Exception: SegFault"), is its failure.
        with open(log, encoding="utf-8", errors="replace") as console:
            verdict = re.search(r"Test +#\d+: %s \.+(.*?) +[\d.]+ sec" % re.escape(test),
                                console.read())
        said = verdict[1] if verdict else None
    if said is None or message not in loosely(said):
        return "the README quotes \"%s\" from %s's first failure, which says: %s" % (
            message[:80], test, toolcore.one_line(loosely(said or tests[test]))[:200])
    return None


def main(arguments):
    parser = argparse.ArgumentParser(
        prog="experiments.py", description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("source", metavar="SOURCE_DIR", help="the project's sources, to copy")
    parser.add_argument("--readme", metavar="FILE", help="the README to read (default: "
                        "SOURCE_DIR/README.md)")
    parser.add_argument("--only", metavar="NAME", action="append",
                        choices=[name for name, _ in EXPERIMENTS], help="run only this one")
    options = parser.parse_args(arguments)
    source = os.path.realpath(options.source)
    readme_path = options.readme or os.path.join(source, "README.md")
    try:
        with open(readme_path, encoding="utf-8") as readme:
            found = bullets(readme.read())
    except OSError as error:
        toolcore.fail("cannot read %s: %s" % (readme_path, toolcore.describe_os_error(error)))
    toolcore.which("cmake", "cmake")
    chosen = [(name, title) for name, title in EXPERIMENTS
              if not options.only or name in options.only]
    planned, first = [], None
    for name, title in EXPERIMENTS:
        texts = [text for heading, text in found.items() if heading.startswith(title)]
        if len(texts) != 1:
            toolcore.fail("the README's section \"%s\" has no bullet \"%s\"" % (SECTION[3:], title))
        comparison = comparison_of(name, texts[0], first)
        first = first or comparison
        if (name, title) in chosen:
            planned.append((name, edits_of(name, texts[0]), outcome_of(name, texts[0]),
                            comparison))
    # Every bullet of the section is an experiment that this script tries, so that the README
    # holds none that nothing checks.
    unlisted = [title for title in found
                if not any(title.startswith(start) for _, start in EXPERIMENTS)]
    if unlisted:
        toolcore.fail("the README's experiment \"%s\" is not in this check's table, so nothing "
                      "tries it" % toolcore.one_line(unlisted[0])[:80])
    with toolcore.scratch() as scratch:
        copy = os.path.join(scratch, "sources")
        ignored = shutil.ignore_patterns("build", ".git", "__pycache__")
        shutil.copytree(source, copy, symlinks=True,
                        ignore=lambda folder, names: ignored(folder, names)
                        if folder == source else shutil.ignore_patterns("__pycache__")(
                            folder, names))
        for name, edits, expected, comparison in planned:
            try_one(name, source, copy, edits, expected, comparison)


def try_one(name, source, copy, edits, expected, comparison):
    """Applies the experiment's edits to the copy, runs the check, and puts the files that it
    edited back as the sources have them; fails the script where the outcome is not the one
    expected. With a comparison, its first command runs before the edits, on the trace
    preset's build of the sources as they stand, and the others after the check."""
    started = time.monotonic()
    if comparison is not None:
        problem = run_commands(name, copy, TRACE_BUILD + comparison[0][:1],
                               os.path.join(copy, "compare.log"))
        if problem is not None:
            toolcore.fail("experiment %s, before its edit: %s" % (name, problem))
    try:
        for edit in edits:
            apply(name, copy, edit)
        problem = check(name, copy, expected, CHECK_TIMEOUT)
        if problem is None and comparison is not None:
            problem = compared(name, copy, comparison)
    finally:
        # copyfile, not copy2: the file gets a new time, newer than what was built from it.
        for path in {path for path, _, _ in edits}:
            shutil.copyfile(os.path.join(source, path), os.path.join(copy, path))
    if problem is not None:
        toolcore.fail("experiment %s: %s" % (name, problem))
    said = "passes" if expected[0] == "passes" else "fails first in %s, as quoted" % expected[1]
    if comparison is not None:
        said += ", and compares as stated"
    print("experiment %-17s %s (%.0f s)" % (name, said, time.monotonic() - started), flush=True)


toolcore.run(main)
