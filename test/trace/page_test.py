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

At 1280x800, 1024x640 and 390x844, at the deepest point and the first return of the demonstration
and of the long string, the newest frame and the note of a returned value must be on screen and
not covered, the page must not scroll sideways, and it must show no path of this machine; a page
whose stack does not follow the action must fail that. With --screenshots, the deepest point is
drawn at each size into FOLDER.

Usage: python3 -IB test/trace/page_test.py DEMO OTHER_STRING LONG_STRING [--screenshot FILE]
           [--screenshots FOLDER]
"""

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


def check_follows(pages, paths, screenshots):
    """At each size, at the deepest point and at the first return of each page: the newest frame,
    and at the return the note of where the value landed, are on screen and not covered; the page
    does not scroll sideways as a whole; it shows no path of this machine. Returns the failures."""
    failures = []
    for width, height in SIZES:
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
                failures += checks.failures
    return failures


def make(tool, program, work, name):
    """Records the program with the tool: returns the page's path, the recording and what the
    program writes when run directly."""
    page, kept = os.path.join(work, name + ".html"), os.path.join(work, name + ".json")
    ran = subprocess.run([tool, "--json", kept, "--html", page, program], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120,
                         check=False)
    if ran.returncode != 0:
        raise RuntimeError("trace-recursion failed on %s: %s" % (program, ran.stderr.decode()))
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


def check_following(work, pages, paths, screenshots):
    """The stack follows the action on every screen; a page whose stack stays where it was must
    fail that. Returns the failures."""
    followed = {name: (pages[name][0], pages[name][1]) for name in ("demo", "long-string")}
    failures = check_follows(followed, paths, screenshots)
    print("following the action: %s" % ("passed" if not failures else
                                        "%d failures" % len(failures)))
    script = trace_page._read("page.js")  # pylint: disable=protected-access
    still = script.replace("if (shown && shown.textContent) shown.scrollIntoView(",
                           "if (false) shown.scrollIntoView(")
    if still == script:
        failures.append("the page's scrolling to the action was not found, so it could not be "
                        "broken")
    altered = altered_page(work, "stays-where-it-was", pages["demo"][1], still)
    return failures + must_fail("a stack that does not follow the action",
                                check_follows({"altered": (altered, pages["demo"][1])}, paths,
                                              None))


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


def checked(driver, work, arguments, screenshot, screenshots):
    """Makes the three pages and runs every check on them; returns the failures."""
    tool = os.path.join(TOOLS, "trace-recursion")
    pages = {name: make(tool, program, work, name) for name, program in
             zip(("demo", "other-string", "long-string"), arguments)}
    failures = []
    for name, (page, recording, direct) in pages.items():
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
    failures += check_following(work, pages, machine_paths(work, arguments), screenshots)
    return failures


def main(arguments):
    screenshot = screenshots = None
    if "--screenshot" in arguments:
        at = arguments.index("--screenshot")
        screenshot = arguments[at + 1]
        del arguments[at:at + 2]
    if "--screenshots" in arguments:
        at = arguments.index("--screenshots")
        screenshots = arguments[at + 1]
        del arguments[at:at + 2]
    if len(arguments) != 3:
        print("page_test: usage: page_test.py DEMO OTHER_STRING LONG_STRING [--screenshot FILE]",
              file=sys.stderr)
        return 2
    try:
        browser.find_or_rerun(__file__, arguments +
                              (["--screenshot", screenshot] if screenshot else []) +
                              (["--screenshots", screenshots] if screenshots else []))
    except browser.BrowserMissing as missing:
        print("page_test: skipped: %s" % missing)
        return SKIP
    work = tempfile.mkdtemp(prefix="page-test.")
    try:
        with browser.session() as driver:
            failures = checked(driver, work, arguments, screenshot, screenshots)
    except Exception as error:  # pylint: disable=broad-except
        # A tool or the browser failed before the checks could say anything: one line.
        failures = ["could not test the page: %s" % " ".join(str(error).split())]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("page_test: %s" % failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
