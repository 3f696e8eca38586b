# SPDX-License-Identifier: MIT
"""Tests the page of tools/trace-recursion --html in a real browser (Chromium under WebDriver),
against the recording of the same run: the counter and the marked line, the frames with each copy
of str in the frame that holds it, after real clicks and real key presses; the deepest point;
a returned value arriving in its caller; Back restoring the step before exactly; Back and Next
disabled at the ends; the output at the end equal to a direct run of the program; nothing loaded
from anywhere and no error on the console. A fixture with another string must show its own
values, and a fixture with a long string its heap blocks. Two altered pages, which this test
makes itself, must fail: the other string's page carrying the demonstration's recording, and a
page whose Back does nothing.

Exits 0 if all passed, 77 if the browser cannot run here, 1 otherwise, naming each failure.

With --following, the long checks, at a person's pace, in place of those: at 1280x800, 1024x640
and 390x844, at the deepest point and the first return of the demonstration and of the long
string, the newest frame and the note of a returned value must be on screen and not covered, the
page must not scroll sideways, and it must show no path of this machine; Next over every step
(of LONG_RUN, over those sampled) keeps the action on screen, with and without ResizeObserver; a
page whose stack does not follow the action must fail that. With --screenshots, the deepest
point is drawn at each size into FOLDER. LONG_RUN is a program, or its recording kept with
--json.

Usage: python3 -IB test/trace/page_test.py DEMO OTHER_STRING LONG_STRING [LONG_RUN]
           [--following] [--screenshot FILE] [--screenshots FOLDER]
"""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)
# pylint: disable=wrong-import-position
from recursion_trace import page as trace_page  # noqa: E402
from recursion_trace import recording as recordings  # noqa: E402
from recursion_trace import words as trace_words  # noqa: E402
from toolcore import browser  # noqa: E402

SKIP = 77

STATE = """
const $ = (id) => document.getElementById(id);
const current = document.querySelector('#code .current');
return {
  counter: $('counter').textContent,
  line: current ? Number(current.dataset.line) : null,
  file: $('file').textContent,
  frames: [...document.querySelectorAll('#frames .frame')].map((frame) => ({
    name: frame.dataset.name,
    vars: [...frame.querySelectorAll('.var')].map((v) => ({
      name: v.dataset.name, owner: v.dataset.owner || null, address: v.dataset.address || null,
      text: v.textContent, copy: v.classList.contains('copy'),
      unmade: v.classList.contains('unmade'), arrived: v.classList.contains('arrived')})),
  })),
  stdout: $('stdout').textContent,
  returned: $('returned').textContent,
  heap: [...document.querySelectorAll('#heap .heap-block')].map((block) => block.dataset.address),
  back: $('back').disabled,
  next: $('next').disabled,
  html: document.querySelector('main').innerHTML + $('counter').textContent,
  resources: performance.getEntriesByType('resource').length,
  marks: [...document.querySelectorAll('#marks .mark')].map((mark) =>
    [mark.classList[1], mark.style.left]),
};
"""

# Where the action of the step is on screen: the newest frame, the note of a returned value;
# whether the page scrolls sideways as a whole; and what it shows, to look for machine paths.
FOLLOW = """
const seen = (shown) => {
  if (!shown || !shown.textContent) return null;
  const box = shown.getBoundingClientRect();
  const x = Math.min(Math.max(box.left + 6, 0), innerWidth - 1);
  const y = Math.min(Math.max(box.top + 6, 0), innerHeight - 1);
  const hit = document.elementFromPoint(x, y);
  return {inside: box.top >= 0 && box.bottom <= innerHeight + 1 && box.left >= 0 &&
                  box.right <= innerWidth + 1,
          uncovered: !!hit && (shown === hit || shown.contains(hit))};
};
return {newest: seen(document.querySelector('#frames .frame.newest')),
        returned: seen(document.getElementById('returned')),
        sideways: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        shown: document.documentElement.outerHTML};
"""
SIZES = ((1280, 800), (1024, 640), (390, 844))

GO_TO = """
const position = document.getElementById('position');
position.value = String(arguments[0]);
position.dispatchEvent(new Event('input'));
"""


# What both page tests measure with, in the page: whether a thing is on screen, whole inside
# every panel that clips it and not covered at its middle (wanted(what, element, least px
# high)), each one that is not gathered in missing; and whether the screen is narrow.
VISIBLE = """
const narrow = innerWidth <= 760;
const clip = (shown) => {
  let box = shown.getBoundingClientRect();
  let top = Math.max(box.top, 0), bottom = Math.min(box.bottom, innerHeight);
  let left = Math.max(box.left, 0), right = Math.min(box.right, innerWidth);
  for (let up = shown.parentElement; up; up = up.parentElement) {
    const style = getComputedStyle(up);
    if (style.overflowY === 'visible' && style.overflowX === 'visible') continue;
    const outer = up.getBoundingClientRect();
    top = Math.max(top, outer.top + up.clientTop);
    bottom = Math.min(bottom, outer.top + up.clientTop + up.clientHeight);
    left = Math.max(left, outer.left + up.clientLeft);
    right = Math.min(right, outer.left + up.clientLeft + up.clientWidth);
  }
  return {box, top, bottom, left, right};
};
const missing = [];
const wanted = (what, shown, least) => {
  if (!shown) { missing.push([what, 'absent']); return; }
  const seen = clip(shown);
  const whole = seen.top <= seen.box.top + 1 && seen.bottom >= seen.box.bottom - 1 &&
                seen.left <= seen.box.left + 1 && seen.right >= seen.box.right - 1;
  const hit = whole && document.elementFromPoint((seen.left + seen.right) / 2,
                                                 (seen.top + seen.bottom) / 2);
  if (!whole || !hit || !(hit === shown || shown.contains(hit)))
    missing.push([what, [Math.round(seen.box.top), Math.round(seen.box.bottom),
                         Math.round(seen.top), Math.round(seen.bottom)]]);
  else if (least && seen.box.height < least)
    missing.push([what, 'only ' + seen.box.height + ' px high']);
};
"""


# Whether each thing that a step must keep in view is on screen: inside the window and inside
# every panel that clips it, and not covered at its middle. The things: the innermost frame (and
# the calls above it, as many innermost calls as arguments[0] asks for), each frame that the step
# changed, the step's sentences, the newest heap block, the current line; on a narrow screen,
# Back and Next too, at least 44 px high, and the current line's text in the bar. Returns what
# is not on screen, as [what, where it is].
ON_SCREEN = VISIBLE + """
// At the run's end the stack is empty; before, the innermost calls asked for (one unless
// told), each whole.
const frames = [...document.querySelectorAll('#frames .frame')];
if (frames.length) wanted('the innermost frame', document.querySelector('#frames .frame.newest'));
for (const frame of frames.slice(-(arguments[0] || 1), -1))
  wanted('the call ' + frame.dataset.name, frame);
const block = document.querySelector('#heap .heap-block.newest');
if (block) wanted('the newest heap block', block);
const line = document.querySelector('#code .current');
if (line) wanted('the current line', line);
for (const changed of document.querySelectorAll(
    '#frames .var.changed, #frames .var.arrived, #frames .var.copied, #frames .var.moved'))
  wanted('the frame that ' + changed.dataset.name + ' changed in', changed.closest('.frame'));
for (const id of ['returned', 'happened', 'ending'])
  if (document.getElementById(id).textContent)
    wanted('the sentence #' + id, document.getElementById(id));
if (narrow) for (const id of ['back', 'next', 'event', 'line-text'])
  if (id !== 'line-text' || line)
    wanted('#' + id, document.getElementById(id), id === 'back' || id === 'next' ? 44 : 0);
return {missing, counter: document.getElementById('counter').textContent,
        sideways: document.documentElement.scrollWidth > document.documentElement.clientWidth};
"""

# Steps with Next, some tens of milliseconds apart, looking at the screen after each; at every
# tenth step looked at and the last, after half a second to settle too. The steps to look at are
# given, as a list of indexes, each reached by Next from the one before, which the slider goes to
# where the page is not there already. Returns the steps where something was off screen.
STEP_WITH_NEXT = """
const [looked, done] = [arguments[0], arguments[arguments.length - 1]];
const check = new Function(arguments[1]);
const pause = (ms) => new Promise((go) => setTimeout(go, ms));
const frame = () => new Promise((go) => requestAnimationFrame(() => go()));
const next = document.getElementById('next');
const position = document.getElementById('position');
const last = Number(position.max);
(async () => {
  const found = [];
  for (const [at, index] of looked.entries()) {
    if (index - 1 !== Number(position.value)) {
      position.value = String(index - 1);
      position.dispatchEvent(new Event('input'));
    }
    next.click();
    await frame();
    await pause(30);
    let state = check();
    // Half a second more to settle, as a person would wait: at every tenth step and the last,
    // and at any step whose action is not on screen yet (a loaded machine lays out slowly).
    if (at % 10 === 9 || index === last || state.missing.length || state.sideways) {
      await pause(500);
      state = check();
    }
    if (state.missing.length || state.sideways)
      found.push([index, state.counter, state.missing, state.sideways]);
  }
  done(found);
})();
"""
# How many steps one script looks at, well within the browser's time to answer.
STEPS_AT_ONCE = 30


def check_next_follows(driver, page, recording, looked=None, first=False):
    """Next, from the first step to the last (or to each step looked at), keeps the action on
    screen at every step; returns the failures (with first, those of the first steps that fail:
    enough for a page that must fail)."""
    driver.get(browser.file_url(page))
    looked = looked or list(range(1, len(recording.steps)))
    found = []
    for at in range(0, len(looked), STEPS_AT_ONCE):
        found += driver.execute_async_script(STEP_WITH_NEXT, looked[at:at + STEPS_AT_ONCE],
                                             ON_SCREEN)
        if first and found:
            break
    return ["after Next to step %d (%s), off screen: %s%s" % (index + 1, counter, missing,
                                                              ", and the page scrolls sideways"
                                                              if sideways else "")
            for index, counter, missing, sideways in found[:3]] + \
        (["... and at %d more steps" % (len(found) - 3)] if len(found) > 3 else [])


def typed(driver, text):
    """Types the text into the box that goes to a step, and presses Enter."""
    box = driver.find_element("id", "goto-input")
    box.clear()
    box.send_keys(text + "\n")


def jumps(recording):
    """Each way of going to a step, as (what, how, the step it must go to): the box, by step
    number, by a call's name and by a call's number; Deepest point; the slider; a link."""
    calls = [step["index"] for step in recording.steps if step["event"] == "call"]
    deepest = recording.deepest()
    innermost = recording.frame_name(deepest["frames"][-1])
    returns = [step["index"] for step in recording.steps if step["event"] == "return"]
    middle = len(recording.steps) // 2
    return [("typing step %d" % (middle + 1), lambda d: typed(d, str(middle + 1)), middle),
            ("typing %s" % innermost, lambda d: typed(d, innermost), deepest["index"]),
            ("typing 4th call", lambda d: typed(d, "4th call"), calls[3]),
            ("typing call 2", lambda d: typed(d, "call 2"), calls[1]),
            ("clicking Deepest point", lambda d: d.find_element("id", "deepest").click(),
             deepest["index"]),
            ("the slider to the first return",
             lambda d: d.execute_script(GO_TO, returns[0]), returns[0]),
            ("pressing End", lambda d: keys_pressed(d, "END"), len(recording.steps) - 1)]


def keys_pressed(driver, name):
    ActionChains, Keys = keys()  # pylint: disable=invalid-name
    driver.find_element("id", "counter").click()
    ActionChains(driver).send_keys(getattr(Keys, name)).perform()


def check_jumps(driver, page, recording):
    """Each way of going to a step goes there and keeps the action on screen, and a link that
    names a step opens it; returns the failures."""
    failures = []
    driver.get(browser.file_url(page))
    for what, how, index in jumps(recording):
        how(driver)
        driver.execute_async_script("setTimeout(arguments[0], 500)")
        state = driver.execute_script(ON_SCREEN)
        if state["counter"] != "Step %d of %d" % (index + 1, len(recording.steps)):
            failures.append("%s goes to %r, not step %d" % (what, state["counter"], index + 1))
        if state["missing"]:
            failures.append("after %s, off screen: %s" % (what, state["missing"]))
    for index in (recording.deepest()["index"], len(recording.steps) - 1):
        driver.get(browser.file_url(page) + "#step=%d" % (index + 1))
        driver.execute_async_script("setTimeout(arguments[0], 500)")
        state = driver.execute_script(ON_SCREEN)
        if state["counter"] != "Step %d of %d" % (index + 1, len(recording.steps)) or \
                state["missing"]:
            failures.append("the link #step=%d opens %r, with off screen: %s"
                            % (index + 1, state["counter"], state["missing"]))
    return failures


# Fragments that name no step of a run, each ignored with a note: the page opens at its first
# step, runs and loads nothing that the fragment says.
IGNORED = ("#step=-1", "#step=99999999", "#step=<script>window.ran=1</script>", "#slots=abc",
           "#step=0", "#step=2&slots=2", "#step=2&other=1", "#Step=2")
OPENED = """return {counter: document.getElementById('counter').textContent,
    note: document.getElementById('note').hidden ? null :
        document.getElementById('note').textContent,
    ran: 'ran' in window, scripts: document.scripts.length, hash: location.hash,
    history: history.length, slots: document.getElementById('slots').checked,
    slotWords: [...document.querySelectorAll('#frames .frame.newest .slots .word')].map(
        (word) => word.dataset.term),
    resources: performance.getEntriesByType('resource').length};"""


def opened(driver, page, fragment):
    driver.get("about:blank")
    driver.get(browser.file_url(page) + fragment)
    return driver.execute_script(OPENED)


def check_fragments(checks, driver, page, recording):
    """A fragment that names no step is ignored with a note, and runs nothing; then the
    history's checks, in a tab of their own."""
    count = len(recording.steps)
    for fragment in IGNORED + ("#step=%d" % (count + 1),):
        state = opened(driver, page, fragment)
        checks.expect(state["counter"] == "Step 1 of %d" % count and state["note"] and
                      "ignored" in state["note"] and not state["ran"] and state["scripts"] == 2
                      and state["resources"] == 0,
                      "the link %s opens %r with the note %r (ran: %s, %d scripts)"
                      % (fragment, state["counter"], state["note"], state["ran"],
                         state["scripts"]))
    # In a tab of its own, whose history is this page's alone (Chromium keeps 50 places).
    driver.switch_to.new_window("tab")
    try:
        check_history(checks, driver, page, recording)
    finally:
        driver.close()
        driver.switch_to.window(driver.window_handles[0])


def check_history(checks, driver, page, recording):
    """A link opens the step it names, with the slots where it says so; Next replaces the
    fragment, adding nothing to the history; a jump adds a place, which Back returns from."""
    count = len(recording.steps)
    state = opened(driver, page, "#step=5&slots=1")
    checks.expect(state["counter"] == "Step 5 of %d" % count and state["slots"] and
                  not state["note"], "#step=5&slots=1 opens %r, slots %s, note %r"
                  % (state["counter"], state["slots"], state["note"]))
    shapes = {slot["what"] for slot in recording.steps[4]["frames"][-1].get("slots", [])}
    checks.expect(shapes and "return address" in state["slotWords"] and
                  ("stack canary" in state["slotWords"]) == ("stack canary" in shapes),
                  "the slots drawn in the newest frame are %s, of %s" % (state["slotWords"],
                                                                         shapes))
    before = state["history"]
    for _ in range(3):
        driver.find_element("id", "next").click()
    driver.execute_async_script("setTimeout(arguments[0], 600)")
    state = driver.execute_script(OPENED)
    checks.expect(state["hash"] == "#step=8&slots=1" and state["history"] == before,
                  "after Next three times the address ends in %r, not #step=8&slots=1, and the "
                  "history is %d places long, not %d" % (state["hash"], state["history"], before))
    typed(driver, "3")
    state = driver.execute_script(OPENED)
    checks.expect(state["hash"] == "#step=3&slots=1" and state["history"] == before + 1,
                  "going to step 3 makes the address %r, the history %d places long, not %d"
                  % (state["hash"], state["history"], before + 1))
    driver.back()
    state = driver.execute_script(OPENED)
    checks.expect(state["counter"] == "Step 8 of %d" % count, "the browser's Back after going "
                  "to step 3 shows %r, not step 8" % state["counter"])
    driver.find_element("id", "slots").click()
    driver.execute_async_script("setTimeout(arguments[0], 600)")
    state = driver.execute_script(OPENED)
    checks.expect(state["hash"] == "#step=8" and not state["slotWords"],
                  "with the slots turned off the address ends in %r and the newest frame shows "
                  "the slots %s" % (state["hash"], state["slotWords"]))


WORD = """
const word = document.querySelector('#happened button.word[data-term="' + arguments[0] + '"]');
if (!word) return null;
word.click();
const opened = word.nextElementSibling && word.nextElementSibling.classList.contains('explained')
    ? word.nextElementSibling.textContent : null;
word.click();
const after = word.nextElementSibling;
return [opened, !(after && after.classList.contains('explained'))];
"""


def check_words(checks, driver, recording):
    """Each word of a step's sentence that the glossary explains opens its explanation in place
    on a click, and closes it on another: copy, move, destructor, at their first steps."""
    for term in ("copy", "move", "destructor"):
        at = [step["index"] for step in recording.steps
              if any(re.search(r"\b%s" % term, said) for _, _, said in
                     recording.string_events(step))]
        if not checks.expect(at, "no sentence says %r" % term):
            continue
        driver.execute_script(GO_TO, at[0])
        shown = driver.execute_script(WORD, term)
        checks.expect(shown and shown[0] and trace_words.GLOSSARY[term] in shown[0] and shown[1],
                      "at step %d, the word %r of the sentence explains %s"
                      % (at[0] + 1, term, shown))


def swipe(driver, across, dx):
    """A finger across the element, dx pixels sideways, through the browser's touch input."""
    box = driver.execute_script("const box = arguments[0].getBoundingClientRect();"
                                "return [box.left + box.width / 2, box.top + box.height / 2];",
                                driver.find_element("css selector", across))
    x, y = box
    for kind, points in (("touchStart", [{"x": x - dx / 2, "y": y}]),
                         ("touchMove", [{"x": x, "y": y}]),
                         ("touchMove", [{"x": x + dx / 2, "y": y}]), ("touchEnd", [])):
        driver.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})


def check_swipes(driver, page, recording):
    """A swipe to the left on the stack steps on, to the right on the controls steps back."""
    driver.get(browser.file_url(page))
    driver.execute_script(GO_TO, 3)
    count = len(recording.steps)
    found = []
    for across, dx, index in (("#stack", -200, 4), (".controls", 200, 3)):
        swipe(driver, across, dx)
        counter = driver.execute_script(STATE)["counter"]
        if counter != "Step %d of %d" % (index + 1, count):
            found.append("a swipe of %d px across %s shows %r, not step %d"
                         % (dx, across, counter, index + 1))
    return found


class Checks:
    """The failures of one page, each said once."""

    def __init__(self, what):
        self.what = what
        self.failures = []

    def expect(self, condition, said):
        if not condition:
            self.failures.append("%s: %s" % (self.what, said))
        return condition


def expected_frames(recording, step):
    """The frames as the page must show them: each frame's name, and the copies of str that
    live in it, each as (the call it belongs to, its address)."""
    frames = []
    for frame in step["frames"]:
        copies = []
        for other in step["frames"]:
            variable = recording.variable(other, "str")
            if other is frame or variable is None or not variable["made"]:
                continue
            if "address" in variable and frame["sp"] <= variable["address"] < frame["top"]:
                copies.append((recording.frame_name(other), hex(variable["address"])))
        frames.append((recording.frame_name(frame), copies))
    return frames


def shown_frames(state):
    return [(frame["name"], [(v["owner"], v["address"]) for v in frame["vars"]
                             if v["copy"] and v["name"] == "str"]) for frame in state["frames"]]


def check_step(checks, recording, state, index, how):
    step = recording.steps[index]
    checks.expect(state["counter"] == "Step %d of %d" % (index + 1, len(recording.steps)),
                  "after %s, the counter says %r, not step %d" % (how, state["counter"], index + 1))
    if step["file"] is not None:
        # The source is named from the folder of the program's sources, not by a path of the
        # machine that recorded it.
        checks.expect(state["line"] == step["line"] and not state["file"].startswith("/") and
                      step["file"].endswith("/" + state["file"]),
                      "after %s, line %s of %s is marked, not line %s of %s"
                      % (how, state["line"], state["file"], step["line"], step["file"]))
    checks.expect(shown_frames(state) == expected_frames(recording, step),
                  "after %s, the frames are %s, not %s"
                  % (how, shown_frames(state), expected_frames(recording, step)))
    output = as_text(recording.output_until(step))
    checks.expect(state["stdout"] == output, "after %s, the output is %r, not %r"
                  % (how, state["stdout"], output))


def as_text(written):
    """What the program wrote, kept one character for each byte, as a terminal shows it: UTF-8,
    with U+FFFD for each byte that is not."""
    return written.encode("latin-1").decode("utf-8", "replace")


def check_timeline(checks, recording, state):
    """The timeline marks each call and return where it comes, and the deepest point."""
    last = max(1, len(recording.steps) - 1)
    deepest_index = recording.deepest()["index"]
    marks = [("deepest" if step["index"] == deepest_index else step["event"],
              100 * step["index"] / last) for step in recording.steps
             if step["index"] == deepest_index or step["event"] in ("call", "return")]
    shown = [(kind, float(left.rstrip("%"))) for kind, left in state["marks"]]
    checks.expect(len(shown) == len(marks) and all(
        kind == want and abs(left - at) < 0.01 for (kind, left), (want, at) in zip(shown, marks)),
                  "the timeline's marks are %s, not %s" % (shown[:4], marks[:4]))


def keys():
    """Selenium's real key presses and the keys' names."""
    # pylint: disable-next=import-outside-toplevel
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys  # pylint: disable=import-outside-toplevel
    return ActionChains, Keys


def check_stepping(checks, driver, recording):
    """Real clicks on Next, then real key presses, each show the step they go to."""
    ActionChains, Keys = keys()  # pylint: disable=invalid-name
    index = 0
    for _ in range(2):
        driver.find_element("id", "next").click()
        index += 1
        check_step(checks, recording, driver.execute_script(STATE), index, "clicking Next")
    for _ in range(2):
        ActionChains(driver).send_keys(Keys.ARROW_RIGHT).perform()
        index += 1
        check_step(checks, recording, driver.execute_script(STATE), index,
                   "pressing the right arrow")
    ActionChains(driver).send_keys(Keys.ARROW_LEFT).perform()
    index -= 1
    check_step(checks, recording, driver.execute_script(STATE), index, "pressing the left arrow")


def check_deepest(checks, driver, recording):
    """The deepest point: every level's copy, each in its caller's frame, and main's own string;
    Next then Back restores it exactly."""
    deepest = recording.deepest()
    driver.find_element("id", "deepest").click()
    state = driver.execute_script(STATE)
    check_step(checks, recording, state, deepest["index"], "clicking Deepest point")
    main = [frame for frame in state["frames"] if frame["name"] == "main"]
    main_strings = [v["name"] for v in main[0]["vars"] if not v["copy"] and v["address"]] \
        if main else []
    recorded_main = [v["name"] for v in deepest["frames"][0]["variables"]
                     if recording.string(v) is not None and
                     recording.owner(deepest, v["address"]) is deepest["frames"][0]]
    checks.expect(main_strings == recorded_main, "at the deepest point main shows %s, not %s"
                  % (main_strings, recorded_main))
    heap = sorted({hex(string["data"]) for frame in deepest["frames"]
                   for string in map(recording.string, frame["variables"])
                   if string is not None and string["heap"]})
    checks.expect(sorted(state["heap"]) == heap, "at the deepest point the heap blocks are %s, "
                  "not %s" % (state["heap"], heap))

    # Back restores the step before, exactly.
    before = state["html"]
    driver.find_element("id", "next").click()
    driver.find_element("id", "back").click()
    state = driver.execute_script(STATE)
    checks.expect(state["html"] == before, "Next then Back does not restore the step before")
    check_step(checks, recording, state, deepest["index"], "clicking Next, then Back")


def check_first_return(checks, driver, recording):
    """The first return: the value arrives in the caller's result."""
    returns = [step for step in recording.steps if step["event"] == "return" and
               step.get("returned", {}).get("address") is not None and
               "string" in step["returned"].get("value", {})]
    if checks.expect(returns, "the recording has no return of a string"):
        step = returns[0]
        driver.execute_script(GO_TO, step["index"])
        state = driver.execute_script(STATE)
        arrived = [v["address"] for frame in state["frames"] for v in frame["vars"] if v["arrived"]]
        checks.expect(arrived == [hex(step["returned"]["address"])],
                      "at the first return, %s is marked as arriving, not %s"
                      % (arrived, hex(step["returned"]["address"])))
        value = trace_words.quoted(step["returned"]["value"]["string"]["text"])
        checks.expect(value in state["returned"], "at the first return the page says %r, "
                      "without %s" % (state["returned"], value))


def check_string_events(checks, driver, recording):
    """The first copy made, in the step of its call; at the first return, the call's copy still
    in its caller's frame, marked as not destroyed yet; at the step that destroys it, the
    sentence that says so, and the copy gone."""
    shown = """return {happened: document.getElementById("happened").innerText,
        lingering: [...document.querySelectorAll(".var.lingering")].map((e) =>
            [e.dataset.address, e.closest(".frame").dataset.name]),
        copied: [...document.querySelectorAll(".var.copied")].map((e) => e.dataset.address)};"""
    copied = [step for step in recording.steps if any(
        event == "copied" for event, _, _ in recording.string_events(step))]
    if not checks.expect(copied, "the recording notes no copy made"):
        return
    driver.execute_script(GO_TO, copied[0]["index"])
    state = driver.execute_script(shown)
    events = recording.string_events(copied[0])
    checks.expect(events[0][2] in state["happened"], "at the first call the page says %r, not %r"
                  % (state["happened"], events[0][2]))
    checks.expect(state["copied"] == [hex(events[0][1])], "the copy made is marked at %s, not %s"
                  % (state["copied"], hex(events[0][1])))
    lingering = [index for index, found in enumerate(recording.lingering) if found]
    if not checks.expect(lingering, "no copy outlives its call"):
        return
    index = lingering[0]
    variable, _ = recording.lingering[index][0]
    home = recording.frame_name(recording.owner(recording.steps[index], variable["address"]))
    driver.execute_script(GO_TO, index)
    state = driver.execute_script(shown)
    checks.expect(state["lingering"] == [[hex(variable["address"]), home]],
                  "at step %d the copy not destroyed yet shows as %s, not at %s in %s"
                  % (index, state["lingering"], hex(variable["address"]), home))
    after = recording.steps[index + 1]
    destroyed = [said for event, address, said in recording.string_events(after)
                 if event == "destroyed" and address == variable["address"]]
    driver.execute_script(GO_TO, index + 1)
    state = driver.execute_script(shown)
    checks.expect(destroyed and destroyed[0] in state["happened"] and not state["lingering"],
                  "at the step after, the page says %r and shows %s, not the copy destroyed"
                  % (state["happened"], state["lingering"]))


def check_ends(checks, driver, recording, direct_output):
    """End and Home go to the ends; at the last step the page shows what the program writes."""
    ActionChains, Keys = keys()  # pylint: disable=invalid-name
    ActionChains(driver).send_keys(Keys.END).perform()
    state = driver.execute_script(STATE)
    last = len(recording.steps) - 1
    check_step(checks, recording, state, last, "pressing End")
    checks.expect(state["next"], "Next is not disabled at the last step")
    ended = [step for step in recording.steps if step["file"] is not None][-1]
    checks.expect(state["line"] == ended["line"] and ended["file"].endswith("/" + state["file"]),
                  "at the last step line %s of %s is marked, not line %s of %s, where the run "
                  "ended" % (state["line"], state["file"], ended["line"], ended["file"]))
    checks.expect(state["stdout"] == direct_output.decode("utf-8", "replace"),
                  "at the last step the output is %r, not what the program writes, %r"
                  % (state["stdout"], direct_output))
    ActionChains(driver).send_keys(Keys.HOME).perform()
    checks.expect(driver.execute_script(STATE)["back"], "Back is not disabled after Home")


def check_page(driver, page, recording, direct_output):
    """Opens the page and checks it against the recording; returns the failures."""
    checks = Checks(os.path.basename(page))
    driver.get(browser.file_url(page))
    state = driver.execute_script(STATE)
    check_step(checks, recording, state, 0, "opening")
    checks.expect(state["back"], "Back is not disabled at the first step")
    check_timeline(checks, recording, state)
    check_stepping(checks, driver, recording)
    check_deepest(checks, driver, recording)
    check_first_return(checks, driver, recording)
    check_string_events(checks, driver, recording)
    check_ends(checks, driver, recording, direct_output)
    check_words(checks, driver, recording)
    check_fragments(checks, driver, page, recording)
    state = driver.execute_script(STATE)
    checks.expect(state["resources"] == 0, "the page loaded %d resources" % state["resources"])
    errors = [entry["message"] for entry in driver.get_log("browser")
              if entry.get("level") in ("SEVERE", "WARNING")]
    checks.expect(not errors, "the console says: %s" % errors)
    return checks.failures


def machine_paths(work, programs):
    """The absolute paths of this machine that no page may show: the checkout, the build
    folders, the home folder and the scratch folders."""
    paths = {os.path.realpath(os.path.join(HERE, "..", "..")), os.path.realpath(work),
             tempfile.gettempdir(), os.path.expanduser("~")}
    paths |= {os.path.dirname(os.path.realpath(program)) for program in programs}
    return sorted(path for path in paths if path not in ("/", "/root") or path == "/root")


def at_each_size(check, sizes=SIZES):
    """The failures of check(width, height) at each size, each size in a browser of its own, all
    at once: the checks step at a person's pace, and wait far more than they work."""
    with concurrent.futures.ThreadPoolExecutor(len(sizes)) as pool:
        return [failure for found in pool.map(lambda size: check(*size), sizes)
                for failure in found]


def check_follows(pages, paths, screenshots):
    """At each size, at the deepest point and at the first return of each page: the newest frame,
    and at the return the note of where the value landed, are on screen and not covered; the page
    does not scroll sideways as a whole; it shows no path of this machine. Returns the failures."""
    return at_each_size(lambda width, height: check_follows_at(pages, paths, screenshots, width,
                                                               height))


def check_follows_at(pages, paths, screenshots, width, height):
    """check_follows() at one size."""
    failures = []
    with browser.session(width, height) as driver:
        for name, (page, recording) in pages.items():
            checks = Checks("%s at %dx%d" % (os.path.basename(page), width, height))
            driver.get(browser.file_url(page))
            returns = [step["index"] for step in recording.steps
                       if step["event"] == "return" and "returned" in step]
            for how, index in (("the deepest point", recording.deepest()["index"]),
                               ("the first return", returns[0] if returns else None)):
                if not checks.expect(index is not None, "no return to go to"):
                    continue
                driver.execute_script(GO_TO, index)
                state = driver.execute_script(FOLLOW)
                checks.expect(state["newest"] and state["newest"]["inside"] and
                              state["newest"]["uncovered"],
                              "at %s the newest frame is not on screen: %s"
                              % (how, state["newest"]))
                if how == "the first return":
                    checks.expect(state["returned"] and state["returned"]["inside"] and
                                  state["returned"]["uncovered"],
                                  "at %s the note of the value returned is not on screen: "
                                  "%s" % (how, state["returned"]))
                checks.expect(not state["sideways"], "at %s the page scrolls sideways" % how)
                shown = [path for path in paths if path + "/" in state["shown"]]
                checks.expect(not shown, "at %s the page shows %s" % (how, shown))
                if screenshots and how == "the deepest point":
                    path = os.path.join(screenshots, "page-%s-%dx%d.png" % (name, width,
                                                                            height))
                    driver.save_screenshot(path)
                    print("drew %s" % path)
            checks.failures += ["%s: %s" % (checks.what, failure) for failure in
                                check_moving(driver, name, page, recording, width)]
            failures += checks.failures
    return failures


def is_recording(path):
    """Whether the file is a recording kept with --json (it starts with {), not a program."""
    with open(path, "rb") as given:
        return given.read(64).lstrip()[:1] == b"{"


def make(tool, program, work, name):
    """Records the program with the tool: returns the page's path, the recording and what the
    program writes when run directly. Given a kept recording, makes the page from it, and the
    program's own output is None."""
    page, kept = os.path.join(work, name + ".html"), os.path.join(work, name + ".json")
    kept_already = is_recording(program)
    command = ["--html", page, "--recording", program] if kept_already else \
        ["--json", kept, "--html", page, program]
    ran = subprocess.run([tool] + command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, timeout=120, check=False)
    if ran.returncode != 0:
        raise RuntimeError("trace-recursion failed on %s: %s" % (program, ran.stderr.decode()))
    if kept_already:
        return page, recordings.Recording.load(program), None
    direct = subprocess.run([program], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            timeout=60, check=True).stdout
    return page, recordings.Recording.load(kept), direct


def altered_page(work, name, recording, script=None):
    """Writes a page of the recording, with the script given in place of the page's own."""
    path = os.path.join(work, name + ".html")
    with open(path, "w", encoding="utf-8") as out:
        out.write(trace_page.page(recording, script=script))
    return path


def must_fail(what, found):
    """The failures of an altered page that the checks must catch: none, where they did."""
    print("altered, %s: %d failures, as it must" % (what, len(found)))
    return [] if found else ["a page with %s passed the checks" % what]


def check_altered(driver, work, pages):
    """Altered pages, each of which the checks of check_page must fail; returns the failures."""
    failures = []
    script = trace_page._read("page.js")  # pylint: disable=protected-access
    page, recording, direct = pages["other-string"]
    altered = altered_page(work, "other-string-with-the-demo's-recording", pages["demo"][1])
    failures += must_fail("another program's recording",
                          check_page(driver, altered, recording, direct))
    broken = script.replace('$("back").addEventListener("click", () => show(current - 1));',
                            '$("back").addEventListener("click", () => {});')
    if broken == script:
        failures.append("the Back button's handler was not found, so it could not be broken")
    page, recording, direct = pages["demo"]
    altered = altered_page(work, "back-does-nothing", recording, broken)
    failures += must_fail("a Back that does nothing",
                          check_page(driver, altered, recording, direct))
    return failures


def check_model_only(driver, work, recording):
    """The page shows where each variable lives as the view model says, and works nothing out
    itself: a model that puts the innermost call's str in main's frame, which is wrong, must show
    it there. Returns the failures."""
    data = trace_page.view_data(recording)
    name = recording.string_name()
    calls = [entry for entry in data["frames"]
             if data["shapes"][entry["shape"]]["function"] == recording.function]
    innermost = max(calls, key=lambda entry: entry["id"])
    names = [variable[0] for variable in data["shapes"][innermost["shape"]]["variables"]]
    own = innermost["vars"][names.index(name)]
    if not isinstance(own, dict) or "h" not in own:
        return ["the innermost call's %s is not in another frame, so it cannot be moved" % name]
    main = data["frames"][data["steps"][0]["frames"]["add"][0]]["id"]
    own["h"] = main
    altered = os.path.join(work, "model-puts-a-copy-in-main.html")
    with open(altered, "w", encoding="utf-8") as out:
        out.write(trace_page.page(recording, data=data))
    driver.get(browser.file_url(altered))
    driver.execute_script(GO_TO, recording.deepest()["index"])
    frames = driver.execute_script(STATE)["frames"]
    innermost_name = recording.frame_name(recording.frame_by_id(recording.deepest(),
                                                                innermost["id"]))
    where = [frame["name"] for frame in frames for v in frame["vars"]
             if v["copy"] and v["name"] == name and v["owner"] == innermost_name]
    print("a model's wrong owner: shown in %s" % where)
    return [] if where == ["main"] else [
        "a view model that puts %s of %s in main's frame shows it in %s: the page works out "
        "owners itself" % (name, innermost_name, where)]


def check_utf8(driver, work, recording):
    """What the program wrote is shown as UTF-8, as a terminal shows it: here the recording with
    "é" (two bytes) and a byte that is not UTF-8 written at its end. Returns the failures."""
    data = json.loads(json.dumps(recording.data))
    data["stdout"] += "\u00c3\u00a9\u00ff\n"
    data["steps"][-1]["stdout"] += 4
    driver.get(browser.file_url(altered_page(work, "writes-utf-8", recordings.Recording(data))))
    driver.execute_script(GO_TO, len(data["steps"]) - 1)
    shown = driver.execute_script(STATE)["stdout"]
    utf8 = shown.endswith("\u00e9\ufffd\n")
    print("UTF-8 output: %s" % ("passed" if utf8 else repr(shown[-8:])))
    return [] if utf8 else ["the page shows %r for UTF-8 \"é\" and a byte that is not UTF-8"
                            % shown[-8:]]


def check_unwinding(driver, work, recording):
    """At the last step of a run that an exception nothing caught ended, the stack panel shows
    the frames it was thrown through, as they were, each marked as being unwound: here the run
    cut at its deepest point, and thrown from there. Returns the failures."""
    data = json.loads(json.dumps(recording.data))
    deepest = recording.deepest()
    thrown = deepest["frames"]
    data["steps"] = data["steps"][:deepest["index"] + 1] + [
        {"index": deepest["index"] + 1, "event": "exit", "file": None, "line": None,
         "left": [frame["id"] for frame in reversed(thrown)], "stdout": deepest["stdout"],
         "stderr": deepest["stderr"]}]
    data["ending"] = {"exit_code": None, "signal": "SIGABRT",
                      "exception": {"type": "std::out_of_range", "frame": thrown[-1]["id"]}}
    driver.get(browser.file_url(altered_page(work, "throws", recordings.Recording(data))))
    driver.execute_script(GO_TO, len(data["steps"]) - 1)
    shown = [frame["name"] for frame in driver.execute_script(STATE)["frames"]]
    marked = driver.execute_script(
        "return [...document.querySelectorAll('#frames .frame.unwinding .name')]"
        ".map((name) => name.textContent);")
    expected = [recording.frame_name(frame) for frame in thrown]
    print("thrown through, at the last step: %d frames shown, %d marked"
          % (len(shown), len(marked)))
    return [] if shown == expected and marked == [
        name + " (being unwound)" for name in expected] else [
            "at an exception's end the page shows %s, marked %s, not %s being unwound"
            % (shown, marked, expected)]


def sampled(recording):
    """The steps of a long run that stepping looks at: those around the deepest point and the
    first return, and one in fifty of the others."""
    deepest = recording.deepest()["index"]
    first_return = min([step["index"] for step in recording.steps if step["event"] == "return"],
                       default=deepest)
    near = {at + offset for at in (deepest, first_return) for offset in range(-5, 6)}
    return sorted(index for index in range(1, len(recording.steps))
                  if index in near or index % 50 == 0)


def check_moving(driver, name, page, recording, width):
    """Next at every step (of a long run, at those sampled), each way of jumping, and on a narrow
    screen a swipe, each keep the action on screen; a long run's deepest point shows its three
    innermost calls together, their strings folded. Returns the failures."""
    looked = sampled(recording) if name == "long-run" else None
    found = check_next_follows(driver, page, recording, looked)
    found += check_jumps(driver, page, recording)
    if width <= 760:
        found += check_swipes(driver, page, recording)
    elif name == "long-run":
        found += check_innermost_three(driver, page, recording)
    return found


# The strings of the innermost calls' frames: for each, the call whose x it is given, the text
# that it shows, the character marked, and the text once it is clicked.
FOLDED = """
const shown = [];
for (const v of [...document.querySelectorAll('#frames .var')].slice(-12)) {
  const string = v.querySelector('.string');
  const mark = string && string.querySelector('mark.at');
  if (!string || !string.classList.contains('folded')) continue;
  shown.push([v.dataset.owner, string.textContent, mark ? mark.textContent : null]);
}
const first = document.querySelector('#frames .string.folded');
if (first) first.click();
const opened = first && document.querySelector('#frames .var[data-address="' +
    first.closest('.var').dataset.address + '"] .string');
return [shown, opened ? opened.textContent : null];
"""


# The length of the strings of the long run, quoted, at least.
FOLD_OPENED = 1002


def check_innermost_three(driver, page, recording):
    """At the deepest point of a long run the three innermost calls are on screen together, and
    each long string in them is folded, keeping its length and the character that its call's x
    points at; a click opens it in full. Returns the failures."""
    driver.get(browser.file_url(page))
    deepest = recording.deepest()
    driver.execute_script(GO_TO, deepest["index"])
    driver.execute_async_script("setTimeout(arguments[0], 500)")
    found = ["at the deepest point, off screen: %s" % missing
             for missing in driver.execute_script(ON_SCREEN, 3)["missing"]]
    folded, opened = driver.execute_script(FOLDED)
    names = {recording.frame_name(frame): frame for frame in deepest["frames"]}
    for owner, text, marked in folded:
        frame = names.get(owner)
        string = recording.string(recording.variable(frame, "str")) if frame else None
        x = recording.variable(frame, "x")["value"]["number"] if frame else None
        if string is None or len(text) > 60 or "(%d characters)" % len(string["text"]) not in \
                text or (0 <= x < len(string["text"])) != (marked == string["text"][x:x + 1]):
            found.append("the str of %s shows as %r, marked %r: not folded around its x" %
                         (owner, text, marked))
    # Opened, a string of the run shows each of its characters.
    if not folded or opened is None or "\u2026" in opened or len(opened) < FOLD_OPENED:
        found.append("at the deepest point %d strings are folded, and a click opens one as %r"
                     % (len(folded), (opened or "")[:80]))
    return found


def check_without_resize_observer(pages):
    """A browser without ResizeObserver, deleted before the page's script runs, still steps with
    Next and jumps, keeping the action on screen, at the two smaller sizes. Returns the
    failures."""
    def at(width, height):
        failures = []
        with browser.session(width, height) as driver:
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": "delete window.ResizeObserver;"})
            for name in ("demo", "long-string"):
                page, recording = pages[name][:2]
                found = check_next_follows(driver, page, recording)
                if driver.execute_script("return typeof ResizeObserver") != "undefined":
                    found.append("ResizeObserver could not be deleted, so this was not tried")
                found += check_jumps(driver, page, recording)
                failures += ["%s at %dx%d without ResizeObserver: %s"
                             % (name, width, height, failure) for failure in found]
        return failures
    failures = at_each_size(at, SIZES[1:])
    print("without ResizeObserver: %s" % ("passed" if not failures else
                                          "%d failures" % len(failures)))
    return failures


def check_still(page, recording, width, height):
    """Next on a page that must fail the following: the failures of its first steps that fail,
    at one size."""
    with browser.session(width, height) as driver:
        return ["at %dx%d: %s" % (width, height, failure) for failure in
                check_next_follows(driver, page, recording, first=True)]


def check_following(work, pages, paths, screenshots):
    """The stack follows the action on every screen; a page whose stack stays where it was must
    fail that. Returns the failures."""
    followed = {name: (pages[name][0], pages[name][1]) for name in ("demo", "long-string",
                                                                    "long-run") if name in pages}
    script = trace_page._read("page.js")  # pylint: disable=protected-access
    still = script.replace("function follow() {", "function follow() {\n    return;")
    altered = altered_page(work, "stays-where-it-was", pages["demo"][1], still)
    # The three, each in browsers of its own, at once.
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        following = pool.submit(check_follows, followed, paths, screenshots)
        without = pool.submit(check_without_resize_observer, pages)
        still_failures = pool.submit(at_each_size, lambda width, height: check_still(
            altered, pages["demo"][1], width, height))
        failures = following.result()
        print("following the action: %s" % ("passed" if not failures else
                                            "%d failures" % len(failures)))
        failures += without.result()
        if still == script:
            failures.append("the page's scrolling to the action was not found, so it could not "
                            "be broken")
        return failures + must_fail("a stack that does not follow the action",
                                    still_failures.result())


# The tracked picture of the page, and how to draw it again.
TRACKED_PICTURE = os.path.join(HERE, "..", "..", "docs", "page.png")
REDRAW = "tools/screenshot-page build/trace/page.html docs/page.png"


def check_tracked_picture(driver, page, recording):
    """docs/page.png shows the text of this page at the deepest point, addresses aside, where the
    build is the one that drew it: g++ without sanitizers (the frames' sizes are the
    compiler's). Returns the failures."""
    producer = recording.data["program"].get("producer", "")
    if not producer.startswith("GNU C++") or "-fsanitize" in producer:
        print("docs/page.png: compared only in a g++ build without sanitizers, as it was drawn")
        return []
    with open(TRACKED_PICTURE, "rb") as picture:
        tracked = browser.text_of(picture.read())
    fresh = browser.deepest_point(driver, page)[1]

    def masked(text):
        return re.sub(r"0x[0-9a-f]+", "0x_", text or "").splitlines()
    if tracked is None:
        return ["docs/page.png holds no text of the page; redraw it: " + REDRAW]
    differ = [(old, new) for old, new in zip(masked(tracked), masked(fresh)) if old != new]
    if differ or len(masked(tracked)) != len(masked(fresh)):
        first = differ[0] if differ else ("%d lines" % len(masked(tracked)),
                                          "%d lines" % len(masked(fresh)))
        return ["docs/page.png is not the page any more (it shows %r where the page shows %r); "
                "redraw it: %s" % (first[0], first[1], REDRAW)]
    print("docs/page.png: the page's text, addresses aside")
    return []


def checked(driver, work, arguments, screenshot, screenshots, following):
    """Makes the pages and runs the checks on them (with following, only the long ones that step
    at a person's pace and at each size at once); returns the failures."""
    tool = os.path.join(TOOLS, "trace-recursion")
    # The long checks do not look at the other string.
    pages = {name: make(tool, program, work, name) for name, program in
             zip(("demo", "other-string", "long-string", "long-run"), arguments)
             if not (following and name == "other-string")}
    if following:
        return check_following(work, pages, machine_paths(work, arguments), screenshots)
    failures = []
    for name, (page, recording, direct) in pages.items():
        if name == "long-run":
            continue
        found = check_page(driver, page, recording, direct)
        print("%s: %s" % (name, "passed" if not found else "%d failures" % len(found)))
        failures += found
    if screenshot:
        with open(screenshot, "wb") as out:
            out.write(browser.deepest_point(driver, pages["demo"][0])[0])
    failures += check_tracked_picture(driver, *pages["demo"][:2])
    failures += check_altered(driver, work, pages)
    failures += check_utf8(driver, work, pages["demo"][1])
    failures += check_model_only(driver, work, pages["demo"][1])
    failures += check_unwinding(driver, work, pages["demo"][1])
    return failures


def options_taken(arguments, valued, flags):
    """Takes the options out of the arguments, in place: returns each valued option's value (None
    where it is not given) and each flag's presence, by name, and the options again as given, to
    run the test again with; None where a valued option lacks its value."""
    options, again = {}, []
    for name in valued:
        options[name] = None
        if name in arguments:
            at = arguments.index(name)
            if at + 1 == len(arguments):
                return None
            options[name] = arguments[at + 1]
            del arguments[at:at + 2]
            again += [name, options[name]]
    for name in flags:
        options[name] = name in arguments
        if options[name]:
            arguments.remove(name)
            again.append(name)
    return options, again


def run_test(script, usage, arguments, options, check):
    """A page test's command: takes the options (valued and flags, as options_taken() does),
    checks that three or four programs are left, runs the test again under the interpreter that
    has selenium where this one lacks it, then check(work, programs, options) in a scratch
    folder. Prints each failure in a line and returns 1 where there is one, 0 where there is
    none, SKIP where the browser cannot run here and 2 for a bad command line."""
    name = os.path.splitext(os.path.basename(script))[0]
    taken = options_taken(arguments, *options)
    if taken is None or len(arguments) not in (3, 4):
        print("%s: usage: %s" % (name, usage), file=sys.stderr)
        return 2
    try:
        browser.find_or_rerun(script, arguments + taken[1])
    except browser.BrowserMissing as missing:
        print("%s: skipped: %s" % (name, missing))
        return SKIP
    work = tempfile.mkdtemp(prefix=name.replace("_", "-") + ".")
    try:
        failures = check(work, arguments, taken[0])
    except Exception as error:  # pylint: disable=broad-except
        # A tool or the browser failed before the checks could say anything: one line.
        failures = ["could not test the page: %s" % " ".join(str(error).split())]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("%s: %s" % (name, failure), file=sys.stderr)
    return 1 if failures else 0


def main(arguments):
    def check(work, programs, options):
        with browser.session() as driver:
            return checked(driver, work, programs, options["--screenshot"],
                           options["--screenshots"], options["--following"])
    return run_test(__file__, "page_test.py DEMO OTHER_STRING LONG_STRING [LONG_RUN] "
                    "[--following] [--screenshot FILE] [--screenshots FOLDER]", arguments,
                    (("--screenshot", "--screenshots"), ("--following",)), check)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
