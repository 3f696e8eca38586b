// SPDX-License-Identifier: MIT
// Plays the recording that the page holds (docs/recording.md), one step at a time: the source
// with the current line marked, the frames with each variable in the frame whose bytes hold it,
// the value a call returns arriving in its caller, and what the program has written so far.
"use strict";

(function () {
  // The view's data, as the recording's model made it: each frame once, in a table, what frames
  // of one function and block share given once as their shape, and each step naming its frames
  // by their places in the table, outermost first: how many of the step
  // before's it keeps, then the places of those that follow.
  const recording = JSON.parse(document.getElementById("recording").textContent);
  // A long string's characters are held once, in texts, and named by their place there.
  const resolve = (value) => {
    if (value && value.string && "text_id" in value.string) value.string.text = recording.texts[value.string.text_id];
  };
  // Each frame made whole again from its shape, which frames of one function and block share.
  for (const frame of recording.frames) {
    const shape = recording.shapes[frame.shape];
    frame.function = shape.function;
    frame.file = shape.file;
    frame.variables = shape.variables.map(([name, kind, type, line], at) => {
      const own = frame.vars[at];
      const made = {name, kind, type, line, made: own !== 0};
      if (own !== 0) {
        if ("a" in own) made.address = own.a;
        if ("s" in own) made.size = own.s;
        if ("v" in own) made.value = own.v;
        // The id of the frame whose bytes hold it, where that is not its own frame: 0 for none.
        if ("h" in own) made.home = own.h;
      }
      return made;
    });
    frame.slots = shape.slots.map(([what, offset, size]) => {
      const slot = {what, address: frame.top + offset, size};
      if (what === "stack canary" && "stored" in frame) slot.stored = frame.stored;
      return slot;
    });
    delete frame.vars;
    frame.variables.forEach((v) => resolve(v.value));
  }
  for (const step of recording.steps) {
    if (step.returned) resolve(step.returned.value);
    step.file = step.file === null ? null : recording.files[step.file];
  }
  const steps = [];
  for (const step of recording.steps) {
    const kept = steps.length ? steps[steps.length - 1].frames.slice(0, step.frames.keep) : [];
    steps.push(Object.assign({}, step, {frames: kept.concat(step.frames.add.map((i) => recording.frames[i]))}));
  }
  const RECURSIVE = recording.function;
  const deepestIndex = recording.deepest;
  const $ = (id) => document.getElementById(id);
  // The bytes that the program wrote (one character for each byte, as the recording keeps
  // them), shown as the UTF-8 text that a terminal would show; a byte that is not UTF-8 shows as
  // U+FFFD.
  const utf8 = new TextDecoder("utf-8");
  const written = (bytes) => utf8.decode(Uint8Array.from(bytes, (c) => c.charCodeAt(0)));
  let current = 0;

  // A byte string (code points 0 to 255) double-quoted, with anything unprintable escaped.
  function quoted(text) {
    let out = "";
    for (const char of text) {
      const code = char.charCodeAt(0);
      if (char === '"' || char === "\\") out += "\\" + char;
      else if (code >= 0x20 && code < 0x7f) out += char;
      else if (char === "\n") out += "\\n";
      else out += "\\x" + code.toString(16).padStart(2, "0");
    }
    return '"' + out + '"';
  }
  const hex = (n) => "0x" + n.toString(16);
  // A recorded string, with a mark where the recorder cut it.
  function stringText(string) {
    return quoted(string.text) + (string.cut ? "... (cut: " + string.text.length + " of " + string.length + " characters shown)" : "");
  }

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  function variable(frame, name) {
    return frame.variables.find((v) => v.name === name);
  }

  function frameName(frame) {
    const x = variable(frame, "x");
    if (x && x.made && x.value && "number" in x.value) return frame.function + "(x=" + x.value.number + ")";
    return frame.function;
  }

  // Whether the variable lives in the bytes of a frame other than its own, as the model says.
  const elsewhere = (v) => "home" in v && v.home !== 0;

  function valueText(v) {
    const value = v.value || {};
    if (value.string) return stringText(value.string);
    if ("char" in value) return "'" + quoted(String.fromCharCode(value.char)).slice(1, -1) + "'";
    if ("number" in value) return String(value.number);
    if ("unreadable" in value) return "(unreadable here)";
    return String(value.other || "");
  }

  function describeStep(step, index) {
    if (step.event === "exit" || step.frames.length === 0) return recording.ending.join(" ");
    const newest = step.frames[step.frames.length - 1];
    const file = step.file.split("/").pop();
    if (step.event === "call") return "call of " + frameName(newest) + ", line " + step.line + " of " + file;
    if (step.event === "return" && step.returned && index > 0) {
      const callee = steps[index - 1].frames.find((f) => f.id === step.returned.frame);
      return "return from " + (callee ? frameName(callee) : "a call") + " to line " + step.line + " of " + file;
    }
    return "line " + step.line + " of " + file;
  }

  // The source of the current step's file, with its line marked.
  let shownFile = null;
  function showSource(step) {
    const pre = $("code");
    if (step.file === null) {
      pre.querySelectorAll(".current").forEach((line) => line.classList.remove("current"));
      return;
    }
    if (shownFile !== step.file) {
      shownFile = step.file;
      $("file").textContent = step.file;
      pre.textContent = "";
      const text = recording.sources[step.file] || "";
      text.split("\n").forEach((content, number) => {
        const line = element("span", "line");
        line.dataset.line = String(number + 1);
        line.append(element("span", "number", String(number + 1)), content);
        pre.append(line);
      });
    }
    pre.querySelectorAll(".current").forEach((line) => line.classList.remove("current"));
    const marked = pre.querySelector('[data-line="' + step.line + '"]');
    if (marked) {
      marked.classList.add("current");
      marked.scrollIntoView({block: "nearest"});
    }
  }

  // The frames, main on top; each lists what lives in its bytes. A deep stack shows its first
  // frames and those near the action, and folds those between into one line, which opens.
  const SHOWN_NEAR = 24;
  const SHOWN_FIRST = 3;
  let unfolded = false;
  // Whether the frame at the position given is one of those that the stack folds into one line:
  // far from both ends of a deep stack, until the learner opens the fold.
  function foldedAway(step, position) {
    const count = step.frames.length;
    return !unfolded && count > SHOWN_FIRST + SHOWN_NEAR + 1 &&
      position >= SHOWN_FIRST && position < count - SHOWN_NEAR;
  }

  // The variables of other frames whose bytes are in each frame, by frame id: the copy of str
  // made for the call below lives in its caller's frame.
  function guestsOf(step) {
    const guests = new Map();
    for (const other of step.frames) {
      other.variables.forEach((v, place) => {
        if (!v.made || !elsewhere(v)) return;
        if (!guests.has(v.home)) guests.set(v.home, []);
        guests.get(v.home).push([v, other, place]);
      });
    }
    return guests;
  }

  // The one line that stands for the calls folded away, which opens them on a click.
  function foldButton(count) {
    const hidden = count - SHOWN_NEAR - SHOWN_FIRST;
    const fold = element("button", "fold", "\u2026 " + hidden + " calls of " + RECURSIVE + " like these \u2026 (show them)");
    fold.type = "button";
    fold.addEventListener("click", () => { unfolded = true; show(current); });
    return fold;
  }

  // A frame's box: its name, its own variables, its size and place, and the copies of other
  // frames' variables that live in it; marked as the model says what the step changed.
  function frameBox(step, frame, newest, changed, guests, returned) {
    const entered = (step.entered || []).includes(frame.id);
    const box = element("div", "frame" + (frame.function === RECURSIVE ? " recursive" : "") +
                        (newest ? " newest" : "") + (entered ? " entered" : ""));
    box.dataset.frameId = String(frame.id);
    box.dataset.function = frame.function;
    box.dataset.name = frameName(frame);
    box.title = WORDS.frame;
    const head = element("div", "frame-head");
    const vars = element("div", "vars");
    head.append(element("span", "name", frameName(frame)), vars,
                element("span", "where mono", (frame.top - frame.sp) + " bytes from " + hex(frame.sp)));
    box.append(head);
    const copies = element("div", "copies");
    // This frame's own variables that live in it, or are not made yet; then the variables of
    // other frames whose bytes are here: the copy of str made for the call below.
    frame.variables.forEach((v, place) => {
      if (!v.made) {
        const shown = element("span", "var unmade", v.name + ": not made yet");
        shown.dataset.name = v.name;
        shown.title = WORDS.unmade;
        vars.append(shown);
        return;
      }
      if (elsewhere(v)) return;
      vars.append(variableElement(v, frame, returned, null, changed.has(frame.id + ":" + place)));
    });
    for (const [v, other, place] of guests.get(frame.id) || []) {
      copies.append(variableElement(v, other, returned, frame, changed.has(other.id + ":" + place)));
    }
    // A copy made for a call that has returned, which stays until its destructor runs.
    for (const [place, name] of step.lingering || []) {
      const other = recording.frames[place];
      const v = variable(other, name);
      if (!v || v.home !== frame.id) continue;
      const shown = variableElement(v, other, returned, frame, false);
      shown.classList.add("lingering");
      shown.title = WORDS.lingering;
      shown.append(" (its call has returned; not destroyed yet)");
      copies.append(shown);
    }
    if (copies.childElementCount) box.append(copies);
    return box;
  }

  // The note of what the callee returned, and where the value landed.
  function showReturned(step, returned, callee) {
    const note = $("returned");
    note.textContent = "";
    if (!returned || !callee) return;
    const value = returned.value && returned.value.string ? stringText(returned.value.string) :
      returned.value && "number" in returned.value ? String(returned.value.number) : "a value";
    // Where it landed, as the model says it.
    const into = returned.into.replace(/^,/, "") + ("address" in returned ? " at " + hex(returned.address) : "");
    note.textContent = frameName(callee) + " returned " + value + into;
  }

  // What the step's strings did since the step before: each copy made, each move, each
  // destruction, said in a sentence, and the string made marked where the frames show it.
  function showHappened(step) {
    const note = $("happened");
    note.textContent = "";
    for (const [event, address, said] of step.happened || []) {
      note.append(element("div", "happened " + event, said));
      if (event === "destroyed") continue;
      for (const shown of $("frames").querySelectorAll('.var[data-address="' + hex(address) + '"]')) {
        shown.classList.add(event);
      }
    }
  }

  // Draws the step's stack; returns the newest frame's box.
  function showStack(step, index) {
    const list = $("frames");
    list.textContent = "";
    const returned = step.event === "return" ? step.returned : null;
    const callee = returned && index > 0 ? steps[index - 1].frames.find((f) => f.id === returned.frame) : null;
    const changed = new Set((step.changed || []).map(([id, place]) => id + ":" + place));
    const guests = guestsOf(step);
    const count = step.frames.length;
    let newestBox = null;
    step.frames.forEach((frame, position) => {
      if (foldedAway(step, position)) {
        if (position === SHOWN_FIRST) list.append(foldButton(count));
        return;
      }
      const box = frameBox(step, frame, position === count - 1, changed, guests, returned);
      list.append(box);
      if (position === count - 1) newestBox = box;
    });
    showReturned(step, returned, callee);
    showHappened(step);
    showHeap(step);
    return newestBox;
  }

  // A variable as a frame shows it; marked where the model says that the step changed it.
  function variableElement(v, frame, returned, holder, changed) {
    const copy = holder !== null;
    const shown = element("span", "var mono" + (copy ? " copy" : "") + (changed ? " changed" : ""));
    shown.dataset.name = v.name;
    shown.dataset.owner = frameName(frame);
    shown.dataset.address = hex(v.address);
    const label = copy ? v.name + " of " + frameName(frame) : v.name;
    shown.append(label + " = " + valueText(v));
    const string = v.value && v.value.string;
    // A string's address is shown, since where each copy lives is the point; a number's or a
    // character's is there on hovering.
    if (string) shown.append(" ", element("span", "address", "at " + hex(v.address)));
    else shown.title = "at " + hex(v.address);
    if (string && string.heap) shown.append(element("span", "address", ", characters on the heap at " + hex(string.data)));
    if (returned && returned.address === v.address) shown.classList.add("arrived");
    return shown;
  }

  function showHeap(step) {
    const heap = $("heap");
    heap.textContent = "";
    const blocks = new Map();
    let hidden = 0;
    step.frames.forEach((frame, position) => {
      for (const v of frame.variables) {
        const string = v.made && v.value && v.value.string;
        if (!string || !string.heap || blocks.has(string.data)) continue;
        // The blocks of the frames that the stack folds away are counted, not listed.
        if (foldedAway(step, position)) hidden += 1;
        else blocks.set(string.data, [string, v, frame]);
      }
    });
    if (blocks.size === 0 && hidden === 0) return;
    heap.append(element("h2", null, "Heap: the characters of long strings"));
    for (const [data, [string, v, frame]] of blocks) {
      const block = element("span", "heap-block mono",
                            hex(data) + ": " + (string.capacity + 1) + " bytes, " + v.name + " of " + frameName(frame));
      block.dataset.address = hex(data);
      heap.append(block);
    }
    if (hidden) heap.append(element("span", "heap-block", "\u2026 and " + hidden + " blocks of the calls folded above \u2026"));
  }

  function show(index) {
    current = Math.max(0, Math.min(steps.length - 1, index));
    const step = steps[current];
    $("counter").textContent = "Step " + (current + 1) + " of " + steps.length;
    $("event").textContent = describeStep(step, current);
    $("back").disabled = current === 0;
    $("next").disabled = current === steps.length - 1;
    $("position").value = String(current);
    $("position").setAttribute("aria-valuetext", "step " + (current + 1) + ": " + describeStep(step, current));
    showSource(step);
    const newest = showStack(step, current);
    // Past what the recording keeps of a stream, its mark says how much more there was.
    const past = (stream) => step[stream] > recording[stream].length && recording.cut[stream] ? "\n" + recording.cut[stream] : "";
    $("stdout").textContent = written(recording.stdout.slice(0, step.stdout)) + past("stdout");
    $("stderr").textContent = written(recording.stderr.slice(0, step.stderr)) + past("stderr");
    $("stderr").hidden = step.stderr === 0;
    // How the run ended, at its last step.
    $("ending").textContent = current === steps.length - 1 ? recording.ending.join(" ") : "";
    // What the step changed stays in view: the newest frame, and below it the note of a
    // returned value, or of how the run ended.
    // Twice: frames out of sight are laid out only as they come into view (content-visibility),
    // so the first scroll may bring in frames whose height differs from the one assumed.
    for (let pass = 0; pass < 2; pass++) {
      for (const shown of [$("ending"), $("happened"), $("returned"), newest]) {
        if (shown && shown.textContent) shown.scrollIntoView({block: "nearest", inline: "nearest"});
      }
    }
  }

  // The words of the page, each explained in a sentence: in the legend, and on hovering.
  const WORDS = recording.words;
  for (const [word, said] of Object.entries(recording.glossary)) {
    $("glossary").append(element("dt", null, word), element("dd", null, said));
  }

  const deepest = () => deepestIndex;

  function marks() {
    const strip = $("marks");
    const last = Math.max(1, steps.length - 1);
    steps.forEach((step, index) => {
      const kind = index === deepestIndex ? "deepest" : step.event === "call" || step.event === "return" ? step.event : null;
      if (!kind) return;
      const mark = element("span", "mark " + kind);
      mark.style.left = (100 * index / last) + "%";
      strip.append(mark);
    });
  }

  $("program").textContent = recording.program + (recording.partial ? " (partial: " + recording.ending[0] + ")" : "");
  $("position").max = String(steps.length - 1);
  $("back").addEventListener("click", () => show(current - 1));
  $("next").addEventListener("click", () => show(current + 1));
  $("first").addEventListener("click", () => show(0));
  $("deepest").addEventListener("click", () => show(deepest()));
  $("position").addEventListener("input", (event) => show(Number(event.target.value)));
  document.addEventListener("keydown", (event) => {
    if (event.target === $("position")) return;  // the timeline moves by the arrow keys itself
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const moves = {ArrowRight: current + 1, ArrowLeft: current - 1, Home: 0, End: steps.length - 1, d: deepest()};
    if (event.key in moves) {
      event.preventDefault();
      show(moves[event.key]);
    }
  });
  marks();
  show(0);
})();
