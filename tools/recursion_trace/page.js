// SPDX-License-Identifier: MIT
// Plays the recording that the page holds (docs/recording.md), one step at a time: the source
// with the current line marked, the frames with each variable in the frame whose bytes hold it,
// the value a call returns arriving in its caller, and what the program has written so far.
"use strict";

// One block holds every name of the page: in strict code its functions are the block's too, and
// the window gets none.
{
  // The page's data: a run's view, or, on a page that compares two runs, each run's view as a
  // page of its own would have it, with the rows that align their steps (data.rows).
  const data = JSON.parse(document.getElementById("recording").textContent);
  // A run's view, made whole, as the recording's model made it: each frame once, in a table,
  // what frames of one function and block share given once as their shape, and each step naming
  // its frames by their places in the table, outermost first: how many of the step before's it
  // keeps, then the places of those that follow. Returns the run's steps, each with its frames.
  function loaded(view) {
    // A long string's characters are held once, in texts, and named by their place there.
    const resolve = (value) => {
      if (value && value.string && "text_id" in value.string)
        value.string.text = view.texts[value.string.text_id];
    };
    // Each frame made whole again from its shape, which frames of one function and block share.
    for (const frame of view.frames) {
      const shape = view.shapes[frame.shape];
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
    for (const step of view.steps) {
      if (step.returned) resolve(step.returned.value);
      step.file = step.file === null ? null : view.files[step.file];
      if (step.ended) step.ended = {file: view.files[step.ended[0]], line: step.ended[1]};
    }
    const framesAt = keyframed(view);
    return view.steps.map((step, index) => {
      const shown = Object.assign({}, step);
      Object.defineProperty(shown, "frames", {get: () => framesAt(index)});
      return shown;
    });
  }
  // A step's frames are made when it is looked at, from the nearest keyframe before it, a step's
  // places kept whole: one is kept once the places added since the one before are as many as the
  // frames alive, so that the keyframes take no more room than the steps do. Returns what makes
  // the frames of the run's step at an index.
  function keyframed(view) {
    const keyframes = [];
    let alive = [];
    let added = 0;
    const applied = (places, frames) => {
      places.length = Math.min(places.length, frames.keep);
      for (const place of frames.add) places.push(place);
    };
    view.steps.forEach((step, index) => {
      applied(alive, step.frames);
      added += 1 + step.frames.add.length;
      if (index === 0 || added >= Math.max(16, alive.length)) {
        keyframes.push({index, places: alive.slice()});
        added = 0;
      }
    });
    alive = null;
    // The frames of the steps last looked at, by index: a step is shown with the one before.
    const recent = new Map();
    return (index) => {
      if (recent.has(index)) return recent.get(index);
      let low = 0;
      let high = keyframes.length - 1;
      while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (keyframes[middle].index <= index)
          low = middle;
        else
          high = middle - 1;
      }
      const places = keyframes[low].places.slice();
      for (let at = keyframes[low].index + 1; at <= index; at++)
        applied(places, view.steps[at].frames);
      const frames = places.map((place) => view.frames[place]);
      if (recent.size >= 4) recent.delete(recent.keys().next().value);
      recent.set(index, frames);
      return frames;
    };
  }
  // The runs that the page compares, each as its column draws it; null on a page of one run.
  const byId = (id) => document.getElementById(id);
  // A column's run, with its own ids: a-frames, b-frames.
  function column(view, at) {
    return {
      recording: view,
      steps: loaded(view),
      $: (id) => byId("ab"[at] + "-" + id),
      shownFile: null
    };
  }
  const columns = data.runs ? data.runs.map(column) : null;
  // The run that the functions below draw: the page's one run; on a page that compares two,
  // each column's in turn (within()).
  let recording = columns ? columns[0].recording : data;
  let steps = columns ? columns[0].steps : loaded(data);
  let $ = byId;
  // A step's frames, outermost first.
  function framesOf(index) {
    return steps[index].frames;
  }
  const RECURSIVE = recording.function;
  const deepestIndex = recording.deepest;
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
      if (char === '"' || char === "\\")
        out += "\\" + char;
      else if (code >= 0x20 && code < 0x7f)
        out += char;
      else if (char === "\n")
        out += "\\n";
      else
        out += "\\x" + code.toString(16).padStart(2, "0");
    }
    return '"' + out + '"';
  }
  const hex = (n) => "0x" + n.toString(16);
  // A recorded string, with a mark where the recorder cut it.
  function stringText(string) {
    return quoted(string.text) +
        (string.cut ?
             "... (cut: " + string.text.length + " of " + string.length + " characters shown)" :
             "");
  }

  // A long string folds to its first and last characters, and those around the one that the
  // call's x points at, which is marked; its length is said, and a click opens it in full.
  const FOLD_LONGER = 40;
  const FOLD_ENDS = 8;
  const FOLD_NEAR = 3;
  const opened = new Set();
  function foldedString(string, at, key) {
    const text = string.text;
    const shown = element("span", "string");
    if (text.length <= FOLD_LONGER || opened.has(key)) {
      shown.textContent = stringText(string);
      return shown;
    }
    const keep = [[0, FOLD_ENDS], [text.length - FOLD_ENDS, text.length]];
    if (at !== null && at >= 0 && at < text.length)
      keep.push([Math.max(0, at - FOLD_NEAR), at + FOLD_NEAR + 1]);
    keep.sort((a, b) => a[0] - b[0]);
    const pieces = [];
    for (const [from, to] of keep) {
      const last = pieces[pieces.length - 1];
      if (last && from <= last[1])
        last[1] = Math.max(last[1], to);
      else
        pieces.push([from, to]);
    }
    const inner = (from, to) => quoted(text.slice(from, to)).slice(1, -1);
    shown.append('"');
    pieces.forEach(([from, to], place) => {
      if (place) shown.append(element("span", "gap", "\u2026"));
      if (at !== null && at >= from && at < to) {
        shown.append(inner(from, at), element("mark", "at", inner(at, at + 1)), inner(at + 1, to));
      } else {
        shown.append(inner(from, to));
      }
    });
    const length = string.cut ? string.length : text.length;
    shown.append('"', element("span", "length", " (" + length + " characters)"));
    shown.classList.add("folded");
    shown.tabIndex = 0;
    shown.setAttribute("role", "button");
    shown.title = "Show the whole string";
    const open = () => {
      opened.add(key);
      show(current, null);
    };
    shown.addEventListener("click", open);
    shown.addEventListener("keydown", (event) => {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        open();
      }
    });
    return shown;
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

  // The call's x, as its frame holds it, or null before it is made and in other functions.
  function indexOf(frame) {
    const x = variable(frame, "x");
    return x && x.made && x.value && "number" in x.value ? x.value.number : null;
  }

  // A frame's name, as the model gave it: by every argument that a name can show.
  function frameName(frame) {
    return frame.name;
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
    if (step.event === "call")
      return "call of " + frameName(newest) + ", line " + step.line + " of " + file;
    if (step.event === "jumped")
      return "longjmp back to " + frameName(newest) + ", line " + step.line + " of " + file;
    if (step.event === "return" && step.returned && index > 0) {
      const callee = steps[index - 1].frames.find((f) => f.id === step.returned.frame);
      return "return from " + (callee ? frameName(callee) : "a call") + " to line " + step.line +
          " of " + file;
    }
    return "line " + step.line + " of " + file;
  }

  // The source of the current step's file, with its line marked: at a step past the program's
  // code (the end of the run), the line where the run was when it ended, as the model says.
  let shownFile = null;
  function showSource(step) {
    const pre = $("code");
    const where = step.file !== null ? {file: step.file, line: step.line} : step.ended || null;
    pre.querySelectorAll(".current").forEach((line) => line.classList.remove("current", "ended"));
    $("line-text").textContent = "";
    if (where === null) return null;
    if (shownFile !== where.file) {
      shownFile = where.file;
      $("file").textContent = where.file;
      pre.textContent = "";
      const text = recording.sources[where.file] || "";
      // Beside another run, the lines that differ from the other's source are marked.
      const differs = new Set((recording.differs || {})[where.file] || []);
      text.split("\n").forEach((content, number) => {
        const line = element("span", "line" + (differs.has(number + 1) ? " differs" : ""));
        line.dataset.line = String(number + 1);
        line.append(
            element("span", "number", String(number + 1)), element("span", "text", content));
        pre.append(line);
      });
    }
    const marked = pre.querySelector('[data-line="' + where.line + '"]');
    if (!marked) return null;
    marked.classList.add("current");
    if (step.file === null) marked.classList.add("ended");
    $("line-text").textContent = where.line + ": " + marked.lastChild.textContent.trim();
    return marked;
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
    return !unfolded && count > SHOWN_FIRST + SHOWN_NEAR + 1 && position >= SHOWN_FIRST &&
        position < count - SHOWN_NEAR;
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
    const fold = element(
        "button", "fold",
        "\u2026 " + hidden + " calls of " + RECURSIVE + " like these \u2026 (show them)");
    fold.type = "button";
    fold.addEventListener("click", () => {
      unfolded = true;
      show(current);
    });
    return fold;
  }

  // A frame's box: its name, its own variables, its size and place, and the copies of other
  // frames' variables that live in it; marked as the model says what the step changed.
  function frameBox(step, frame, newest, changed, guests, returned) {
    const entered = (step.entered || []).includes(frame.id);
    const box = element(
        "div",
        "frame" + (frame.function === RECURSIVE ? " recursive" : "") + (newest ? " newest" : "") +
            (entered ? " entered" : ""));
    box.dataset.frameId = String(frame.id);
    box.dataset.function = frame.function;
    box.dataset.name = frameName(frame);
    box.title = WORDS.frame;
    const head = element("div", "frame-head");
    const vars = element("div", "vars");
    head.append(
        element("span", "name", frameName(frame)), vars,
        element("span", "where mono", (frame.top - frame.sp) + " bytes from " + hex(frame.sp)));
    box.append(head);
    if (slotsShown && frame.slots.length) box.append(slotsOf(frame));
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
      copies.append(
          variableElement(v, other, returned, frame, changed.has(other.id + ":" + place)));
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

  // The explanations of the glossary's words, and the words as sentences use them: the word, or
  // the word with -s, -d or -ed (moved); the longest first, so that a phrase wins over its words.
  const GLOSSARY = recording.glossary;
  const TERMS = new RegExp(
      "\\b(" + Object.keys(GLOSSARY).sort((a, b) => b.length - a.length).join("|") +
          ")(?:s|d|ed)?\\b",
      "gi");
  // The glossary's word for a slot or a word found in a sentence: a saved register is named by
  // its register (saved rbp).
  function termOf(word) {
    const lower = word.toLowerCase();
    if (lower in GLOSSARY) return lower;
    return /^saved /.test(lower) ? "saved register" : null;
  }

  // A word that the glossary explains, which opens its explanation in place on a click or a
  // tap, and closes it on another.
  function wordButton(said, term) {
    const button = element("button", "word", said);
    button.type = "button";
    button.dataset.term = term;
    button.title = GLOSSARY[term];
    button.setAttribute("aria-expanded", "false");
    button.addEventListener("click", () => {
      const next = button.nextElementSibling;
      const open = next !== null && next.classList.contains("explained");
      if (open)
        next.remove();
      else
        button.after(element("span", "explained", term + ": " + GLOSSARY[term]));
      button.setAttribute("aria-expanded", String(!open));
    });
    return button;
  }

  // The sentence, with each word that the glossary explains made such a button.
  function worded(text) {
    const made = document.createDocumentFragment();
    let from = 0;
    for (const found of text.matchAll(TERMS)) {
      made.append(text.slice(from, found.index), wordButton(found[0], termOf(found[1])));
      from = found.index + found[0].length;
    }
    made.append(text.slice(from));
    return made;
  }

  // The slots of a frame as the machine uses them, each named by its word, which explains it:
  // the return address, the registers saved for the caller, the canary.
  let slotsShown = false;
  function slotsOf(frame) {
    const list = element("div", "slots mono");
    for (const slot of frame.slots) {
      const shown = element("span", "slot");
      const term = termOf(slot.what);
      shown.append(
          term ? wordButton(slot.what, term) : slot.what,
          " at " + hex(slot.address) + ", " + slot.size + " bytes" +
              ("stored" in slot ? (slot.stored ? ", stored" : ", not stored yet") : ""));
      list.append(shown);
    }
    return list;
  }

  // The note of what the callee returned, and where the value landed.
  function showReturned(step, returned, callee) {
    const note = $("returned");
    note.textContent = "";
    if (!returned || !callee) return;
    // A long string folds here too, and opens on a click.
    const string = returned.value && returned.value.string;
    const value = string ? foldedString(string, null, "returned:" + current) :
        returned.value && "number" in returned.value ? String(returned.value.number) :
                                                       "a value";
    // Where it landed, as the model says it.
    const into = returned.into.replace(/^,/, "") +
        ("address" in returned ? " at " + hex(returned.address) : "");
    note.append(worded(frameName(callee) + " returned "), value, worded(into));
  }

  // What the step's strings did since the step before: each copy made, each move, each
  // destruction, said in a sentence, and the string made marked where the frames show it.
  function showHappened(step) {
    const note = $("happened");
    note.textContent = "";
    for (const [event, address, said] of step.happened || []) {
      const sentence = element("div", "happened " + event);
      sentence.append(worded(said));
      note.append(sentence);
      if (event === "destroyed" || address === null) continue;
      for (const shown of $("frames").querySelectorAll(
               '.var[data-address="' + hex(address) + '"]')) {
        shown.classList.add(event);
      }
    }
  }

  // At the end of a run that an exception nothing caught ended, the step as the stack was when
  // it was thrown: the frames it was thrown through, being unwound, as the model lists them.
  function unwound(step) {
    if (!step.unwinding) return step;
    return Object.assign({}, step, {frames: step.unwinding.map((i) => recording.frames[i])});
  }

  // Draws the step's stack and its heap blocks.
  function showStack(shown, index) {
    const step = unwound(shown);
    const list = $("frames");
    list.textContent = "";
    const returned = step.event === "return" ? step.returned : null;
    const callee =
        returned && index > 0 ? steps[index - 1].frames.find((f) => f.id === returned.frame) : null;
    const changed = new Set((step.changed || []).map(([id, place]) => id + ":" + place));
    const guests = guestsOf(step);
    const count = step.frames.length;
    step.frames.forEach((frame, position) => {
      if (foldedAway(step, position)) {
        if (position === SHOWN_FIRST) list.append(foldButton(count));
        return;
      }
      const box = frameBox(step, frame, position === count - 1, changed, guests, returned);
      if (step.unwinding) {
        box.classList.add("unwinding");
        box.querySelector(".name").append(" (being unwound)");
      }
      list.append(box);
    });
    showReturned(step, returned, callee);
    showHappened(step);
    showHeap(step);
  }

  // A variable as a frame shows it; marked where the model says that the step changed it.
  function variableElement(v, frame, returned, holder, changed) {
    const copy = holder !== null;
    const shown = element("span", "var mono" + (copy ? " copy" : "") + (changed ? " changed" : ""));
    shown.dataset.name = v.name;
    shown.dataset.owner = frameName(frame);
    shown.dataset.address = hex(v.address);
    const label = copy ? v.name + " of " + frameName(frame) : v.name;
    const string = v.value && v.value.string;
    if (string)
      shown.append(
          label + " = ",
          foldedString(string, indexOf(frame), hex(v.address) + ":" + string.text.length));
    else
      shown.append(label + " = " + valueText(v));
    // A string's address is shown, since where each copy lives is the point; a number's or a
    // character's is there on hovering.
    if (string)
      shown.append(" ", element("span", "address", "at " + hex(v.address)));
    else
      shown.title = "at " + hex(v.address);
    if (string && string.heap)
      shown.append(element("span", "address", ", characters on the heap at " + hex(string.data)));
    if (returned && returned.address === v.address) shown.classList.add("arrived");
    return shown;
  }

  // The heap blocks of the strings in the frames, in the stack's order: those of the frames that
  // the stack folds away are one line, where the stack's fold is; the newest block is marked.
  function heapBlocks(step) {
    const blocks = [];
    const seen = new Set();
    let hidden = 0;
    step.frames.forEach((frame, position) => {
      const away = foldedAway(step, position);
      for (const v of frame.variables) {
        const string = v.made && v.value && v.value.string;
        if (!string || !string.heap || seen.has(string.data)) continue;
        seen.add(string.data);
        if (away) {
          hidden += 1;
          continue;
        }
        if (hidden) blocks.push(hidden);
        hidden = 0;
        blocks.push([string, v, frame]);
      }
    });
    if (hidden) blocks.push(hidden);
    return blocks;
  }

  function showHeap(step) {
    const heap = $("heap");
    heap.textContent = "";
    const blocks = heapBlocks(step);
    if (blocks.length === 0) return;
    heap.append(element("h2", null, "Heap: the characters of long strings"));
    let newest = null;
    for (const block of blocks) {
      if (typeof block === "number") {
        heap.append(element(
            "span", "heap-fold",
            "\u2026 " + block + " blocks of the calls folded in the stack \u2026"));
        continue;
      }
      const [string, v, frame] = block;
      newest = element(
          "span", "heap-block mono",
          hex(string.data) + ": " + (string.capacity + 1) + " bytes, " + v.name + " of " +
              frameName(frame));
      newest.dataset.address = hex(string.data);
      heap.append(newest);
    }
    if (newest) newest.classList.add("newest");
  }

  // What the program has written by the step; past what the recording keeps of a stream, its
  // mark says how much more there was.
  function showOutput(step) {
    const past = (stream) => step[stream] > recording[stream].length && recording.cut[stream] ?
        "\n" + recording.cut[stream] :
        "";
    $("stdout").textContent = written(recording.stdout.slice(0, step.stdout)) + past("stdout");
    $("stderr").textContent = written(recording.stderr.slice(0, step.stderr)) + past("stderr");
    $("stderr").hidden = step.stderr === 0;
  }

  // What must be in view once a step is drawn, most wanted first: the newest frame and those
  // the step changed, the step's sentences, the current line, the newest heap block.
  function followed() {
    const frames = $("frames");
    const changed =
        [...frames.querySelectorAll(".var.changed, .var.arrived, .var.copied, .var.moved")];
    return [
      frames.querySelector(".frame.newest"), ...changed.map((shown) => shown.closest(".frame")),
      $("returned"), $("happened"), $("ending"), $("code").querySelector(".current"),
      $("heap").querySelector(".heap-block.newest")
    ].filter((shown) => shown && shown.textContent);
  }

  // The panel that scrolls the element: its nearest ancestor that scrolls, or the document.
  function scrollerOf(shown) {
    for (let box = shown.parentElement; box && box !== document.body; box = box.parentElement) {
      const overflow = getComputedStyle(box).overflowY;
      if ((overflow === "auto" || overflow === "scroll") && box.scrollHeight > box.clientHeight)
        return box;
    }
    return document.scrollingElement;
  }

  // Brings what the step did into view, each inside the panel that scrolls it, never by scrolling
  // the document past its panels: in each panel the first target, then each next one for as long
  // as all of them fit together.
  const MARGIN = 4;
  function follow() {
    const spans = new Map();
    for (const target of followed()) {
      const box = target.getBoundingClientRect();
      if (box.height === 0 && box.width === 0) continue;
      const panel = scrollerOf(target);
      const span = spans.get(panel);
      if (!span) {
        spans.set(panel, {top: box.top, bottom: box.bottom, full: false});
      } else if (!span.full) {
        const top = Math.min(span.top, box.top);
        const bottom = Math.max(span.bottom, box.bottom);
        if (bottom - top <= panel.clientHeight - 2 * MARGIN)
          Object.assign(span, {top, bottom});
        else
          span.full = true;
      }
    }
    for (const [panel, span] of spans) {
      const whole = panel === document.scrollingElement;
      const top = whole ? 0 : panel.getBoundingClientRect().top + panel.clientTop;
      const above = span.top - top - MARGIN;
      const below = span.bottom - (top + (whole ? innerHeight : panel.clientHeight)) + MARGIN;
      if (above < 0)
        panel.scrollTop += above;
      else if (below > 0)
        panel.scrollTop += Math.min(below, above);
    }
  }

  // Frames out of sight are laid out only as they come into view (content-visibility), with a
  // height assumed until then; so the page follows again as layout settles: on the next two
  // frames, and on each change of size of a panel's content for a moment after the step.
  const SETTLE_MS = 1000;
  let settleUntil = 0;
  // Each column of a page that compares two runs follows its own run's action.
  const followShown = () => columns ? columns.forEach((run) => within(run, follow)) : follow();
  function followSoon() {
    settleUntil = performance.now() + SETTLE_MS;
    followShown();
    requestAnimationFrame(() => {
      followShown();
      requestAnimationFrame(followShown);
    });
  }
  const settling = () => {
    if (performance.now() < settleUntil) followShown();
  };
  if (typeof ResizeObserver === "function") {
    const watch = new ResizeObserver(settling);
    for (const run of columns || [{$}]) {
      for (const id of ["frames", "code", "heap", "stack", "source", "output"])
        if (run.$(id)) watch.observe(run.$(id));
    }
  }
  document.addEventListener(
      "contentvisibilityautostatechange", () => requestAnimationFrame(settling), true);

  // The address's fragment names the step shown, and whether the slots are: #step=N, or
  // #step=N&slots=1. Stepping replaces it, once stepping pauses; a jump adds a place to the
  // history, which Back in the browser returns to.
  const FRAGMENT = /^#step=([1-9][0-9]{0,8})(&slots=1)?$/;
  let replacing = null;
  function remember(how) {
    if (how === null) return;
    const hash = "#step=" + (current + 1) + (slotsShown ? "&slots=1" : "");
    clearTimeout(replacing);
    if (how === "push" && location.hash !== hash)
      history.pushState(null, "", hash);
    else if (how !== "push")
      replacing =
          setTimeout(() => location.hash !== hash && history.replaceState(null, "", hash), 250);
  }

  // The note above the timeline: why a link or a typed step was not followed; "" hides it.
  function showNote(said) {
    $("note").textContent = said;
    $("note").hidden = said === "";
  }

  function setSlots(shown) {
    slotsShown = shown;
    $("slots").checked = shown;
  }

  // Opens the step that the fragment names; a fragment that names no step of the run is
  // ignored, with a note that says so. Returns whether it opened one: on opening the page, it
  // opens the step even where it is the one shown; afterwards, only where it differs.
  function fromFragment(event) {
    const hash = location.hash;
    if (hash === "" || hash === "#") return false;
    const found = FRAGMENT.exec(hash);
    if (!found || Number(found[1]) > steps.length) {
      const shown = hash.length > 40 ? hash.slice(0, 40) + "\u2026" : hash;
      showNote(
          "The link's " + shown + " names no step of this run (#step=1 to #step=" + steps.length +
          "): it is ignored.");
      return false;
    }
    showNote("");
    if (!event || Number(found[1]) - 1 !== current || Boolean(found[2]) !== slotsShown) {
      setSlots(Boolean(found[2]));
      show(Number(found[1]) - 1, null);
    }
    return true;
  }

  // The step that the learner typed: a step's number (12, step 12), a call's (call 4, 4th
  // call), or a call's frame by its name as the page shows it (getReverse(x=3)); or null.
  function stepOf(typed) {
    const text = typed.trim().replace(/\s+/g, " ");
    const calls = [];
    steps.forEach((step, index) => step.event === "call" && calls.push(index));
    const pick = (list, number) => number >= 1 && number <= list.length ? list[number - 1] : null;
    let found = /^(?:step )?([0-9]{1,9})$/i.exec(text);
    if (found) return pick(steps.map((_, index) => index), Number(found[1]));
    found = /^(?:call ([0-9]{1,9})|([0-9]{1,9})(?:st|nd|rd|th) call)$/i.exec(text);
    if (found) return pick(calls, Number(found[1] || found[2]));
    const name = text.replace(/ /g, "");
    const call = calls.find(
        (index) => frameName(steps[index].frames[steps[index].frames.length - 1]) === name);
    return call === undefined ? null : call;
  }

  function goTo(event) {
    event.preventDefault();
    const typed = $("goto-input").value;
    const index = stepOf(typed);
    if (index === null) {
      showNote(
          "No step of this run is " + JSON.stringify(typed.slice(0, 40)) +
          ": type a step's number (1 to " + steps.length +
          "), a call's (call 4, 4th call) or its name (" +
          frameName(steps[deepestIndex].frames[steps[deepestIndex].frames.length - 1]) + ").");
      return;
    }
    showNote("");
    show(index, "push");
  }

  // A swipe across the stack or the controls steps: to the left, on; to the right, back.
  const SWIPE = 40;
  function swipes(area) {
    let start = null;
    area.addEventListener("touchstart", (event) => {
      start =
          event.touches.length === 1 ? [event.touches[0].clientX, event.touches[0].clientY] : null;
    }, {passive: true});
    area.addEventListener("touchend", (event) => {
      if (start === null || event.changedTouches.length === 0) return;
      const dx = event.changedTouches[0].clientX - start[0];
      const dy = event.changedTouches[0].clientY - start[1];
      start = null;
      if (Math.abs(dx) >= SWIPE && Math.abs(dx) > 2 * Math.abs(dy))
        show(current + (dx < 0 ? 1 : -1));
    });
  }

  function show(index, how = "replace") {
    if (columns) {
      showBoth(index);
      return;
    }
    current = Math.max(0, Math.min(steps.length - 1, index));
    const step = steps[current];
    const said = describeStep(step, current);
    $("counter").textContent = "Step " + (current + 1) + " of " + steps.length;
    $("event").textContent = said;
    $("back").disabled = current === 0;
    $("next").disabled = current === steps.length - 1;
    $("position").value = String(current);
    $("position").setAttribute("aria-valuetext", "step " + (current + 1) + ": " + said);
    showSource(step);
    showStack(step, current);
    showOutput(step);
    // How the run ended, at its last step.
    $("ending").textContent = "";
    if (current === steps.length - 1) $("ending").append(worded(recording.ending.join(" ")));
    // What the step did stays in view, whatever brought the step.
    followSoon();
    remember(how);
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
      const kind = index === deepestIndex                  ? "deepest" :
          step.event === "call" || step.event === "return" ? step.event :
                                                             null;
      if (!kind) return;
      const mark = element("span", "mark " + kind);
      mark.style.left = (100 * index / last) + "%";
      strip.append(mark);
    });
  }

  // A page of one run: its controls, and its first step, or the one that the address names.
  function single() {
    $("program").textContent =
        recording.program + (recording.partial ? " (partial: " + recording.ending[0] + ")" : "");
    $("position").max = String(steps.length - 1);
    $("back").addEventListener("click", () => show(current - 1));
    $("next").addEventListener("click", () => show(current + 1));
    $("first").addEventListener("click", () => show(0, "push"));
    $("deepest").addEventListener("click", () => show(deepest(), "push"));
    $("position").addEventListener("input", (event) => show(Number(event.target.value)));
    $("goto").addEventListener("submit", goTo);
    $("slots").addEventListener("change", () => {
      setSlots($("slots").checked);
      show(current);
    });
    document.addEventListener("keydown", (event) => {
      if (event.target === $("position") || event.target === $("goto-input"))
        return;  // they take the keys themselves
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      const moves = {
        ArrowRight: current + 1,
        ArrowLeft: current - 1,
        Home: 0,
        End: steps.length - 1,
        d: deepest()
      };
      if (event.key in moves) {
        event.preventDefault();
        show(moves[event.key], event.key.startsWith("Arrow") ? "replace" : "push");
      }
    });
    window.addEventListener("popstate", fromFragment);
    window.addEventListener("hashchange", fromFragment);
    swipes($("stack"));
    swipes(document.querySelector(".controls"));
    marks();
    if (!fromFragment()) show(0, null);
  }

  // A page that compares two runs: both step together, a row at a time (data.rows, which the
  // model aligned: the n-th call of one beside the n-th of the other, and so for returns), each
  // column drawing its run's step with the functions above. A run whose step the row before
  // holds too waits there: the other has steps here that it lacks, or it has run out of steps.
  function within(run, draw) {
    ({recording, steps, $, shownFile} = run);
    const made = draw();
    run.shownFile = shownFile;
    return made;
  }

  // Whether the run waits at the row: its step is the row before's.
  const waitsAt = (at, row) => row > 0 && data.rows[row - 1][at] === data.rows[row][at];

  // Draws the column's run at the row: its source, stack and sentence, and how many frames are
  // alive; returns the sentence.
  function showColumn(at, row) {
    const index = data.rows[row][at];
    const step = steps[index];
    const last = index === steps.length - 1;
    const waits = waitsAt(at, row);
    showSource(step);
    showStack(step, index);
    const frames = framesOf(index);
    const calls = frames.filter((frame) => frame.function === RECURSIVE).length;
    $("count").textContent = frames.length + (frames.length === 1 ? " frame" : " frames") + ", " +
        calls + " of " + RECURSIVE;
    const place = "its step " + (index + 1) + " of " + steps.length;
    const said = !waits ? place + ": " + describeStep(step, index) :
        last            ? "has run out of steps: it ended at " + place + ", and waits" :
                          "waits at " + place + ": the other run has steps here that this one lacks";
    $("event").textContent = said;
    $("run").classList.toggle("waiting", waits);
    $("ending").textContent = "";
    if (last) $("ending").append(worded(recording.ending.join(" ")));
    return said;
  }

  function showBoth(index) {
    current = Math.max(0, Math.min(data.rows.length - 1, index));
    const said = columns.map(
        (run, at) => run.recording.label + ": " + within(run, () => showColumn(at, current)));
    byId("counter").textContent = "Step " + (current + 1) + " of " + data.rows.length;
    byId("event").textContent = said.join("; ");
    byId("back").disabled = current === 0;
    byId("next").disabled = current === data.rows.length - 1;
    byId("position").value = String(current);
    byId("position").setAttribute("aria-valuetext", "step " + (current + 1) + ": " + said[0]);
    followSoon();
  }

  // The timeline's marks: the rows where a run calls or returns, both deepest points, and where
  // each run that ends first ran out of steps.
  function pairMarks() {
    const last = Math.max(1, data.rows.length - 1);
    const ends =
        columns.map((run, at) => data.rows.findIndex((row) => row[at] === run.steps.length - 1));
    data.rows.forEach((row, number) => {
      const events =
          row.map((index, at) => waitsAt(at, number) ? null : columns[at].steps[index].event);
      const kind = number === data.deepest       ? "deepest" :
          ends.includes(number) && number < last ? "ended" :
          events.includes("call")                ? "call" :
          events.includes("return")              ? "return" :
                                                   null;
      if (!kind) return;
      const mark = element("span", "mark " + kind);
      mark.style.left = (100 * number / last) + "%";
      byId("marks").append(mark);
    });
  }

  function compared() {
    const last = data.rows.length - 1;
    byId("position").max = String(last);
    byId("back").addEventListener("click", () => show(current - 1));
    byId("next").addEventListener("click", () => show(current + 1));
    byId("first").addEventListener("click", () => show(0));
    byId("deepest").addEventListener("click", () => show(data.deepest));
    byId("position").addEventListener("input", (event) => show(Number(event.target.value)));
    document.addEventListener("keydown", (event) => {
      if (event.target === byId("position") || event.altKey || event.ctrlKey || event.metaKey)
        return;
      const moves =
          {ArrowRight: current + 1, ArrowLeft: current - 1, Home: 0, End: last, d: data.deepest};
      if (event.key in moves) {
        event.preventDefault();
        show(moves[event.key]);
      }
    });
    for (const run of columns) swipes(run.$("stack"));
    swipes(document.querySelector(".controls"));
    // On a phone the summary is one line, which opens on a tap, leaving the columns the height.
    if (matchMedia("(max-width: 760px)").matches) byId("summary").open = false;
    pairMarks();
    show(0);
  }

  if (columns)
    compared();
  else
    single();
}
