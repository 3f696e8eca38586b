// SPDX-License-Identifier: MIT
// Plays the recording that the page holds (docs/recording.md), one step at a time: the source
// with the current line marked, the frames with each variable in the frame whose bytes hold it,
// the value a call returns arriving in its caller, and what the program has written so far.
"use strict";

(function () {
  // The view's data, as the recording's model made it: each frame once, in a table, and each
  // step naming its frames by their places in the table, outermost first.
  const recording = JSON.parse(document.getElementById("recording").textContent);
  const steps = recording.steps.map((step) => Object.assign({}, step, {frames: step.frames.map((i) => recording.frames[i])}));
  const RECURSIVE = recording.function;
  const deepestIndex = recording.deepest;
  const $ = (id) => document.getElementById(id);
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

  function owner(step, address) {
    return step.frames.find((f) => f.sp <= address && address < f.top);
  }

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

  // The frames, main on top; each lists what lives in its bytes.
  function showStack(step, index) {
    const list = $("frames");
    list.textContent = "";
    const returned = step.event === "return" ? step.returned : null;
    const callee = returned && index > 0 ? steps[index - 1].frames.find((f) => f.id === returned.frame) : null;
    step.frames.forEach((frame, position) => {
      const box = element("div", "frame" + (frame.function === RECURSIVE ? " recursive" : "") +
                          (position === step.frames.length - 1 ? " newest" : ""));
      box.dataset.frameId = String(frame.id);
      box.dataset.function = frame.function;
      box.dataset.name = frameName(frame);
      const head = element("div", "frame-head");
      const vars = element("div", "vars");
      head.append(element("span", "name", frameName(frame)), vars,
                  element("span", "where mono", (frame.top - frame.sp) + " bytes from " + hex(frame.sp)));
      box.append(head);
      const copies = element("div", "copies");
      // This frame's own variables that live in it, or are not made yet; then the variables of
      // other frames whose bytes are here: the copy of str made for the call below.
      for (const v of frame.variables) {
        if (!v.made) {
          const shown = element("span", "var unmade", v.name + ": not made yet");
          shown.dataset.name = v.name;
          vars.append(shown);
          continue;
        }
        const home = "address" in v ? owner(step, v.address) : null;
        if (home && home !== frame) continue;
        vars.append(variableElement(v, frame, returned, null));
      }
      for (const other of step.frames) {
        if (other === frame) continue;
        for (const v of other.variables) {
          if (v.made && "address" in v && frame.sp <= v.address && v.address < frame.top) {
            copies.append(variableElement(v, other, returned, frame));
          }
        }
      }
      if (copies.childElementCount) box.append(copies);
      list.append(box);
    });
    const note = $("returned");
    note.textContent = "";
    if (returned && callee) {
      const value = returned.value && returned.value.string ? stringText(returned.value.string) :
        returned.value && "number" in returned.value ? String(returned.value.number) : "a value";
      let into = "";
      if ("address" in returned) {
        const home = owner(step, returned.address);
        const target = home && home.variables.find((v) => v.address === returned.address);
        into = target ? " into " + target.name + " of " + frameName(home) :
          home ? " into a temporary of " + frameName(home) : "";
        into += " at " + hex(returned.address);
      }
      note.textContent = frameName(callee) + " returned " + value + into;
    }
    showHeap(step);
  }

  function variableElement(v, frame, returned, holder) {
    const copy = holder !== null;
    const shown = element("span", "var mono" + (copy ? " copy" : ""));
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
    for (const frame of step.frames) {
      for (const v of frame.variables) {
        const string = v.made && v.value && v.value.string;
        if (string && string.heap && !blocks.has(string.data)) blocks.set(string.data, [string, v, frame]);
      }
    }
    if (blocks.size === 0) return;
    heap.append(element("h2", null, "Heap: the characters of long strings"));
    for (const [data, [string, v, frame]] of blocks) {
      const block = element("span", "heap-block mono",
                            hex(data) + ": " + (string.capacity + 1) + " bytes, " + v.name + " of " + frameName(frame));
      block.dataset.address = hex(data);
      heap.append(block);
    }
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
    showStack(step, current);
    // Past what the recording keeps of a stream, its mark says how much more there was.
    const past = (stream) => step[stream] > recording[stream].length && recording.cut[stream] ? "\n" + recording.cut[stream] : "";
    $("stdout").textContent = recording.stdout.slice(0, step.stdout) + past("stdout");
    $("stderr").textContent = recording.stderr.slice(0, step.stderr) + past("stderr");
    $("stderr").hidden = step.stderr === 0;
    // How the run ended, at its last step.
    $("ending").textContent = current === steps.length - 1 ? recording.ending.join(" ") : "";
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
