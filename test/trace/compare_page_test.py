# SPDX-License-Identifier: MIT
"""Tests the page of tools/trace-recursion --compare OTHER --html in a real browser (Chromium
under WebDriver), on the README's comparisons: the program by value against str taken by const
reference (the fixture shared-string), and the recursion against the loop (the fixture loop).
At 1280x800 and 390x844:

- after Deepest point, both runs at their deepest points, each column's innermost call (and at
  1280x800 the two calls above it) whole on screen at once, with the frames of each run's
  deepest point: 12 (11 of getReverse) beside 12 by reference, beside 2 (1 of getReverse) for
  the loop; on the phone Back and Next 44 px high;
- Next over every row: wherever a column shows its n-th call of getReverse, the other shows
  its n-th call too, where it has one, and the same for returns; a column that has no step of
  its own there is marked as waiting, and the run that ends first says that it has run out of
  steps, where the timeline marks it;
- each column marks the lines of its source that differ from the other's, and no line that the
  two have in common at that place;
- the keys (the arrows, Home, End, d) step and jump, and on the phone a swipe across either
  stack steps;
- nothing loaded from anywhere, no error on the console, no path of this machine shown.

A page whose rows pair the steps by their numbers rather than by calls and returns must fail.

With --following, the long checks, at a person's pace, in place of those, on those pages and,
where LONG_RUN is given, 10 characters against LONG_RUN's: at 1280x800, 1024x640 and 390x844,
both deepest points on screen as above, and Next over every row (one in fifty of the long
run's, and those around its deepest point), 30 ms apart and half a second more at every tenth,
keeps each column's innermost frame, the frames among the innermost three that its step changed
(where the panel holds them together), its sentences and its current line on screen, the page
never scrolling sideways, and on the phone Back and Next 44 px high. A page whose columns do not
follow the action must fail that. With --screenshots, the deepest points are drawn at each size
into FOLDER. LONG_RUN is a program, or its recording kept with --json.

Exits 0 if all passed, 77 if the browser cannot run here, 1 otherwise, naming each failure.

Usage: python3 -IB test/trace/compare_page_test.py DEMO SHARED_STRING LOOP [LONG_RUN]
           [--following] [--screenshots FOLDER]
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)
# pylint: disable=wrong-import-position
import page_test  # noqa: E402
from recursion_trace import compare  # noqa: E402
from recursion_trace import page as trace_page  # noqa: E402
from toolcore import browser  # noqa: E402

# What of each column must be on screen: its innermost frame and as many calls above it as
# arguments[0] asks for, the frames among the innermost three that its step changed (where its
# stack's panel holds each with the innermost frame), its sentences and its current line;
# on a narrow screen, Back and Next too, at least 44 px high. Returns what is not, with the
# counter, each column's sentence and whether it waits, and whether the page scrolls sideways.
ON_SCREEN = page_test.VISIBLE + """
const columns = {};
for (const at of ['a', 'b']) {
  const $ = (id) => document.getElementById(at + '-' + id);
  const frames = [...$('frames').querySelectorAll('.frame')];
  if (frames.length) wanted(at + ': the innermost frame', $('frames').querySelector('.newest'));
  for (const frame of frames.slice(-(arguments[0] || 1), -1))
    wanted(at + ': the call ' + frame.dataset.name, frame);
  const line = $('code').querySelector('.current');
  if (line) wanted(at + ': the current line', line);
  // The frames that the step changed, among the innermost three, where the stack's panel holds
  // them together with the innermost frame, as the page follows them: a str passed by
  // reference is main's, at the top of the stack.
  const newest = $('frames').querySelector('.newest');
  const fits = (frame) => {
    const [one, two] = [frame.getBoundingClientRect(), newest.getBoundingClientRect()];
    return Math.max(one.bottom, two.bottom) - Math.min(one.top, two.top) <=
        $('stack').clientHeight - 8;
  };
  for (const changed of $('frames').querySelectorAll(
      '.var.changed, .var.arrived, .var.copied, .var.moved')) {
    const frame = changed.closest('.frame');
    if (frames.slice(-3).includes(frame) && fits(frame))
      wanted(at + ': the frame that ' + changed.dataset.name + ' changed in', frame);
  }
  for (const id of ['event', 'returned', 'happened', 'ending'])
    if ($(id).textContent) wanted(at + ': the sentence #' + at + '-' + id, $(id));
  columns[at] = {said: $('event').textContent, waits: $('run').classList.contains('waiting'),
                 count: $('count').textContent,
                 frames: frames.map((frame) => frame.dataset.name)};
}
if (narrow) for (const id of ['back', 'next'])
  wanted('#' + id, document.getElementById(id), 44);
return {missing, counter: document.getElementById('counter').textContent, columns,
        sideways: document.documentElement.scrollWidth > document.documentElement.clientWidth};
"""

# Steps with Next through the rows given, each reached by Next from the one before (the slider
# goes to the row before where the page is not there already); at a person's pace (arguments[2]),
# 30 ms apart and half a second more at every tenth, the last, and any where something is off
# screen, else a frame apart; returns, for each row, what ON_SCREEN found.
STEP_WITH_NEXT = """
const [looked, check, paced, done] = [arguments[0], new Function(arguments[1]), arguments[2],
                                      arguments[3]];
const pause = (ms) => new Promise((go) => setTimeout(go, ms));
const frame = () => new Promise((go) => requestAnimationFrame(() => go()));
const next = document.getElementById('next');
const position = document.getElementById('position');
(async () => {
  const found = [];
  for (const [at, row] of looked.entries()) {
    if (row - 1 !== Number(position.value)) {
      position.value = String(row - 1);
      position.dispatchEvent(new Event('input'));
    }
    next.click();
    await frame();
    if (paced) await pause(30);
    let state = check();
    if (paced && (at % 10 === 9 || at === looked.length - 1 || state.missing.length ||
                  state.sideways)) {
      await pause(500);
      state = check();
    }
    found.push([row, state]);
  }
  done(found);
})();
"""
STEPS_AT_ONCE = 30

# The lines of each column's source that are marked as differing, and those that are not.
LINES = """
return ['a', 'b'].map((at) => [...document.querySelectorAll('#' + at + '-code .line')].map(
    (line) => [line.lastChild.textContent, line.classList.contains('differs')]));
"""


def compared(tool, work, name, programs, labels=()):
    """Makes the page and the kept comparison of the two programs: returns the page's path and
    the runs."""
    page, kept = os.path.join(work, name + ".html"), os.path.join(work, name + ".json")
    options = [option for label in labels for option in ("--label", label)]
    ran = subprocess.run([tool, "--compare", programs[1]] + options +
                         ["--json", kept, "--html", page, programs[0]],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, timeout=300, check=False)
    if ran.returncode != 0:
        raise RuntimeError("trace-recursion failed on %s: %s" % (programs, ran.stderr.decode()))
    with open(kept, encoding="utf-8") as data:
        return page, compare.read(json.load(data), kept)


def deepest_frames(run):
    """The frames of the run's deepest point, by name, as the page must show them."""
    recording = run.recording
    return [recording.frame_name(frame) for frame in recording.deepest()["frames"]]


def count_said(run):
    """How the column counts the frames of the run's deepest point."""
    frames = run.recording.deepest()["frames"]
    calls = len(run.recording.recursive_frames(run.recording.deepest()))
    return "%d frame%s, %d of %s" % (len(frames), "" if len(frames) == 1 else "s", calls,
                                     run.recording.function)


def check_deepest(checks, driver, runs, long_run, innermost):
    """Deepest point: both columns at their deepest points, as many innermost calls as asked
    for on screen at once in each, with the deepest point's frames."""
    driver.find_element("id", "deepest").click()
    driver.execute_async_script("setTimeout(arguments[0], 500)")
    state = driver.execute_script(ON_SCREEN, innermost)
    checks.expect(not state["missing"], "after Deepest point, off screen: %s" % state["missing"])
    for at, run in zip("ab", runs):
        shown = state["columns"][at]
        checks.expect(shown["count"] == count_said(run), "after Deepest point, %s counts %r, not "
                      "%r" % (run.label, shown["count"], count_said(run)))
        # A deep stack folds the calls far from its ends.
        wanted = deepest_frames(run)
        checks.expect(shown["frames"] == wanted or long_run and shown["frames"][-3:] ==
                      wanted[-3:], "after Deepest point, %s shows the frames %s, not %s"
                      % (run.label, shown["frames"][-4:], wanted[-4:]))


def stepped(driver, page, rows, paced, first=False):
    """Next to each row given, at a person's pace or not; returns, for each, what the page showed
    (with first, up to the first rows where something is off screen: enough for a page that must
    fail)."""
    driver.get(browser.file_url(page))
    found = []
    for at in range(0, len(rows), STEPS_AT_ONCE):
        found += driver.execute_async_script(STEP_WITH_NEXT, rows[at:at + STEPS_AT_ONCE],
                                             ON_SCREEN, paced)
        if first and off_screen(found):
            break
    return found


def off_screen(shown):
    """The rows where something was off screen, or the page scrolled sideways, as (row, counter,
    what was missing, whether it scrolled)."""
    return [(row, state["counter"], state["missing"], state["sideways"]) for row, state in shown
            if state["missing"] or state["sideways"]]


def events(said, function):
    """Whether the column's sentence tells a call of the traced function or a return from it:
    "call", "return", or None."""
    found = re.match(r"its step \d+ of \d+: (call of|return from) %s\(" % re.escape(function),
                     said)
    return found[1].split()[0] if found else None


def check_aligned(checks, runs, shown):
    """Wherever a column shows its n-th call (or return) of the traced function, the other
    shows its n-th too, where it has as many; a column that repeats its step is marked as
    waiting."""
    counts = [{"call": 0, "return": 0}, {"call": 0, "return": 0}]
    seen = [{}, {}]
    for row, state in shown:
        for number, at in enumerate("ab"):
            column = state["columns"][at]
            kind = events(column["said"], runs[number].recording.function)
            if kind is not None:
                counts[number][kind] += 1
                seen[number][row] = (kind, counts[number][kind])
            checks.expect(column["waits"] == column["said"].startswith(("waits", "has run out")),
                          "at row %d, %s is marked %s waiting, but says %r"
                          % (row + 1, runs[number].label, "as" if column["waits"] else "not",
                             column["said"]))
    by_event = [{value: row for row, value in each.items()} for each in seen]
    for event, row in by_event[0].items():
        if event in by_event[1]:
            checks.expect(by_event[1][event] == row, "the %s %d of %s is at row %d, and %s's "
                          "at row %d" % (event[0], event[1], runs[0].label, row + 1,
                                         runs[1].label, by_event[1][event] + 1))


def check_ran_out(checks, runs, shown, rows_count):
    """At the last row, the run with fewer steps says that it has run out of them."""
    last = shown[-1][1]["columns"] if shown and shown[-1][0] == rows_count - 1 else None
    if checks.expect(last is not None, "Next never reached the last row"):
        shorter = 0 if len(runs[0].recording.steps) < len(runs[1].recording.steps) else 1
        checks.expect(last["ab"[shorter]]["said"].startswith("has run out of steps"),
                      "at the last row, %s, the shorter run, says %r"
                      % (runs[shorter].label, last["ab"[shorter]]["said"]))


def check_differs(checks, driver, runs):
    """At the deepest points, each column marks the lines that differ from the other's source:
    the signature, whose str differs by value and by reference, and not the base case's test,
    which both hold at that place."""
    driver.find_element("id", "deepest").click()
    lines = driver.execute_script(LINES)
    for at, (run, shown) in enumerate(zip(runs, lines)):
        marked = {text.strip() for text, differs in shown if differs}
        kept = {text.strip() for text, differs in shown if not differs}
        signature = [text for text in marked if text.startswith("std::string getReverse(")]
        checks.expect(signature and "if (x < 0) {" in kept and "}" in kept,
                      "column %s (%s) marks %s as differing, and keeps %s"
                      % ("ab"[at], run.label, sorted(marked)[:6], sorted(kept)[:6]))


def check_keys(checks, driver, deepest, rows_count, width):
    """Real key presses step and jump, as on the page of one run; on the phone, a swipe across
    either stack steps on or back."""
    ActionChains, Keys = page_test.keys()  # pylint: disable=invalid-name
    driver.find_element("id", "counter").click()
    moves = [(Keys.HOME, 0), (Keys.ARROW_RIGHT, 1), (Keys.ARROW_RIGHT, 2), (Keys.ARROW_LEFT, 1),
             ("d", deepest), (Keys.END, rows_count - 1), (Keys.HOME, 0)]
    for key, row in moves:
        ActionChains(driver).send_keys(key).perform()
        counter = driver.find_element("id", "counter").text
        checks.expect(counter == "Step %d of %d" % (row + 1, rows_count),
                      "a key press shows %r, not row %d" % (counter, row + 1))
    if width <= 760:
        for across, dx, row in (("#b-stack", -200, 1), ("#a-stack", 200, 0)):
            page_test.swipe(driver, across, dx)
            counter = driver.find_element("id", "counter").text
            checks.expect(counter == "Step %d of %d" % (row + 1, rows_count),
                          "a swipe of %d px across %s shows %r" % (dx, across, counter))


def opened(driver, checks, name, page, runs, width, screenshots):
    """Opens the page and checks both deepest points; returns the number of rows and the row of
    the deepest points."""
    driver.get(browser.file_url(page))
    rows_count = int(driver.execute_script("return Number(document.getElementById('position')"
                                           ".max) + 1"))
    check_deepest(checks, driver, runs, name == "long", 3 if width >= 1280 else 1)
    if screenshots:
        driver.save_screenshot(os.path.join(screenshots, "compare-%s-%d.png" % (name, width)))
    return rows_count, int(driver.execute_script("return document.getElementById('position')"
                                                 ".value"))


def check_console(checks, driver):
    """Nothing went wrong on the console."""
    errors = [entry["message"] for entry in driver.get_log("browser")
              if entry.get("level") in ("SEVERE", "WARNING")]
    checks.expect(not errors, "the console says: %s" % errors)


def check_pair(driver, name, page, runs, width, paths):
    """The checks of one page at one size but the long ones; returns the failures."""
    checks = page_test.Checks("%s at %d px wide" % (name, width))
    rows_count, deepest = opened(driver, checks, name, page, runs, width, None)
    check_keys(checks, driver, deepest, rows_count, width)
    shown = stepped(driver, page, list(range(1, rows_count)), paced=False)
    check_aligned(checks, runs, shown)
    check_ran_out(checks, runs, shown, rows_count)
    if name == "const-reference":
        check_differs(checks, driver, runs)
    marks = driver.execute_script("return [...document.querySelectorAll('#marks .mark.ended')]"
                                  ".length")
    checks.expect(marks == 1, "the timeline marks %d places where a run ended first" % marks)
    html = driver.execute_script("return document.documentElement.outerHTML")
    checks.expect(not [path for path in paths if path + "/" in html],
                  "the page shows a path of this machine")
    checks.expect(not driver.execute_script("return performance.getEntriesByType('resource')"
                                            ".length"), "the page loaded a resource")
    check_console(checks, driver)
    return checks.failures


def check_following(driver, name, page, runs, width, screenshots, first=False):
    """The long checks of one page at one size: both deepest points on screen, and Next over
    every row (the long run's sampled), at a person's pace, keeping each column's action on
    screen; returns the failures (with first, those of the first rows that fail)."""
    checks = page_test.Checks("%s at %d px wide" % (name, width))
    long_run = name == "long"
    rows_count, deepest = opened(driver, checks, name, page, runs, width, screenshots)
    near = set(range(deepest - 5, deepest + 6))
    rows = [row for row in range(1, rows_count) if not long_run or row in near or row % 50 == 0
            or row == rows_count - 1]
    off = off_screen(stepped(driver, page, rows, paced=True, first=first))
    checks.expect(not off, "after Next, off screen at %d rows, first: %s" % (len(off), off[:2]))
    check_console(checks, driver)
    return checks.failures


def check_sizes(check, pages, sizes):
    """check(driver, name, page, runs, width) on each page at each size, each size in a browser
    of its own, all at once; returns the failures."""
    def at(width, height):
        failures = []
        with browser.session(width, height) as driver:
            for name, (page, runs) in pages.items():
                failures += check(driver, name, page, runs, width)
        return failures
    return page_test.at_each_size(at, sizes)


def altered_page(work, runs, what, script=None, aligned=None):
    """The page of the two runs, with the script given in place of the page's own and its rows
    made by aligned in place of compare.aligned; returns its path."""
    path = os.path.join(work, "altered-%s.html" % what.replace(" ", "-"))
    by_calls = compare.aligned
    compare.aligned = aligned or by_calls
    try:
        with open(path, "w", encoding="utf-8") as out:
            out.write(trace_page.compared_page(runs, script=script))
    finally:
        compare.aligned = by_calls
    return path


def by_number(pair):
    """Rows that pair the two runs' steps by their numbers."""
    counts = [len(run.recording.steps) for run in pair]
    return [[min(row, counts[0] - 1), min(row, counts[1] - 1)] for row in range(max(counts))]


def check_altered(what, path, runs, check, caught):
    """The checks of an altered page, which must fail, with a failure that says caught; returns
    the failures."""
    with browser.session(1024, 640) as driver:
        found = check(driver, "loop", path, runs, 1024)
    return page_test.must_fail(what, [failure for failure in found if caught in failure])


def checked(work, arguments, following, screenshots):
    """Makes the pages, and runs the checks on them (with following, only the long ones)."""
    tool = os.path.join(TOOLS, "trace-recursion")
    demo, shared, loop = arguments[:3]
    pages = {"const-reference": compared(tool, work, "const-reference", (demo, shared),
                                         ("by value", "by reference")),
             "loop": compared(tool, work, "loop", (demo, loop), ("recursion", "loop"))}
    loop_runs = pages["loop"][1]
    if following:
        if len(arguments) == 4:
            pages["long"] = compared(tool, work, "long", (demo, arguments[3]))
        script = trace_page._read("page.js")  # pylint: disable=protected-access
        still = script.replace("columns.forEach((run) => within(run, follow))", "null")
        if still == script:
            return ["the columns' following was not found, so it could not be broken"]
        what = "columns that do not follow the action"
        altered = (what, altered_page(work, loop_runs, what, script=still), loop_runs,
                   lambda *given: check_following(*given, None, first=True), "off screen")
        sizes = page_test.SIZES

        def check(*given):
            return check_following(*given, screenshots)
    else:
        paths = page_test.machine_paths(work, arguments)
        what = "rows that pair steps by number"
        altered = (what, altered_page(work, loop_runs, what, aligned=by_number), loop_runs,
                   lambda *given: check_pair(*given, []), " at row ")
        sizes = (page_test.SIZES[0], page_test.SIZES[-1])

        def check(*given):
            return check_pair(*given, paths)
    # The sizes and the altered page, each in browsers of its own, at once.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        at_sizes = pool.submit(check_sizes, check, pages, sizes)
        failing = pool.submit(check_altered, *altered)
        failures = at_sizes.result()
        print("two columns at %d sizes%s: %s" % (len(sizes), ", at a person's pace" if following
                                                 else "", "passed" if not failures else
                                                 "%d failures" % len(failures)))
        return failures + failing.result()


def main(arguments):
    return page_test.run_test(
        __file__, "compare_page_test.py DEMO SHARED_STRING LOOP [LONG_RUN] [--following] "
        "[--screenshots FOLDER]", arguments, (("--screenshots",), ("--following",)),
        lambda work, programs, options: checked(work, programs, options["--following"],
                                                options["--screenshots"]))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
