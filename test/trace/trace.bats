#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks of tools/trace-recursion ($RECURSION_DEMO_TRACE) on the recursion-demo executable named by
# $RECURSION_DEMO, an unoptimised build with debug information, and on the small fixture programs
# of test/trace/fixtures, listed with colons in $RECURSION_DEMO_TRACE_FIXTURES: only a tool that
# really runs and reads the program can pass them.

load ../support/helpers

setup_file() {
  find_real_python
}

setup() {
  real_python_first
  demo=${RECURSION_DEMO:?set RECURSION_DEMO to a recursion-demo built with debug information}
  trace_tool=${RECURSION_DEMO_TRACE:?set RECURSION_DEMO_TRACE to tools/trace-recursion}
  expected=${RECURSION_DEMO_EXPECTED:-$BATS_TEST_DIRNAME/../expected-output}
  out=$BATS_TEST_TMPDIR/stdout
  err=$BATS_TEST_TMPDIR/stderr
}

# Prints the path of the fixture program with the given name.
fixture() {
  local path
  tr ':' '\n' <<<"${RECURSION_DEMO_TRACE_FIXTURES:?set RECURSION_DEMO_TRACE_FIXTURES}" |
    while read -r path; do
      if [ "${path##*/}" = "recursion-demo-trace-$1" ]; then
        echo "$path"
      fi
    done | grep . || { echo "no fixture named $1" >&2; return 1; }
}

# Copies the fixture program with the given name into the case's own folder, and prints the
# copy's path: a case that looks for the processes of a program by its path then sees none of
# another case's, which may run the same fixture at the same time.
own_fixture() {
  local copy=$BATS_TEST_TMPDIR/$1
  cp "$(fixture "$1")" "$copy" && echo "$copy"
}

# Skips the test where gdb cannot run a program under its control, as in some containers.
require_tracing() {
  "${GDB:-gdb}" -nx -batch -ex run --args true >/dev/null 2>&1 ||
    skip "gdb cannot trace processes here"
}

# Says whether the program was built with AddressSanitizer: it names the sanitizer's __asan_init.
built_with_asan() {
  nm "$1" 2>/dev/null | grep -q ' __asan_init$'
}

# Traces the program into $out and $err, and checks that the tool succeeded and said nothing on
# standard error.
trace_ok() {
  local status=0
  "$trace_tool" "$@" >"$out" 2>"$err" || status=$?
  cat "$err"
  expect_equal "trace-recursion's exit status" "$status" 0
  expect "nothing on standard error" [ ! -s "$err" ]
}

# Prints, joined by '|', the calls of the trace in $out, each as its indentation and x=X.
calls_of_trace() {
  sed -n 's/^\( *\)call x=\(-\?[0-9]*\) .*/\1x=\2/p' "$out" | paste -sd '|'
}

# Prints, joined by '|', the returns of the trace in $out, each as its indentation and string.
returns_of_trace() {
  sed -n 's/^\( *\)return \("[^"]*"\).*/\1\2/p' "$out" | paste -sd '|'
}

# Records the program named last, with the options before it, once for this file under the name
# given first, and puts its trace in $out and $err, the recording's path in $json and its facts
# (test/trace/facts.py) in $facts; checks that the tool succeeded and said nothing on standard
# error. A later case that asks for the same name reuses the first recording.
recorded() {
  local name=$1 status
  shift
  kept=$BATS_FILE_TMPDIR/recorded-$name
  if [ ! -e "$kept.status" ]; then
    status=0
    "$trace_tool" --json "$kept.json" "$@" >"$kept.trace" 2>"$kept.stderr" || status=$?
    if [ "$status" -eq 0 ]; then
      python3 -IB "$BATS_TEST_DIRNAME/facts.py" "$kept.json" >"$kept.facts" || status=$?
    fi
    echo "$status" >"$kept.status"
  fi
  cp "$kept.trace" "$out"
  cp "$kept.stderr" "$err"
  cat "$err"
  expect_equal "trace-recursion's exit status" "$(cat "$kept.status")" 0
  expect "nothing on standard error" [ ! -s "$err" ]
  json=$kept.json
  facts=$kept.facts
}

# Prints the fact of that name from $facts.
fact() {
  sed -n "s/^$1=//p" "$facts"
}

# Sets $string to what the program itself prints after "Before Recursion: ", never to what the
# recording says, and $n to its length.
program_string() {
  string=$("$demo" | sed -n 's/^Before Recursion: //p')
  [ -n "$string" ] || { echo "the program printed no \"Before Recursion:\" line" >&2; return 1; }
  n=${#string}
}

# bats test_tags=learn
@test "traces n + 1 calls going down and n + 1 returns coming back up, for the program's string" {
  require_tracing
  program_string
  recorded demo "$demo"
  # The calls of getReverse, from x = n - 1 down to the base case at -1.
  expect_equal "calls of getReverse" "$(fact calls)" $((n + 1))
  expect_equal "x of each call, in order" "$(fact xs)" "$(seq $((n - 1)) -1 -1 | paste -sd ,)"
  # In the text, each call on a line of its own, indented by its depth; each return too, with
  # the reversal of positions 0 to its x, innermost first.
  expect_equal "calls, indented by depth" "$(calls_of_trace)" "$(for ((x = n - 1; x >= -1; x--)); do
    printf '%*sx=%s\n' $((2 * (n - 1 - x))) '' "$x"
  done | paste -sd '|')"
  expect_equal "returns, innermost first" "$(returns_of_trace)" "$(
    for ((k = 0; k <= n; k++)); do
      printf '%*s"%s"\n' $((2 * (n - k))) '' "$(printf '%s' "${string:0:k}" | rev)"
    done | paste -sd '|')"
}

# bats test_tags=learn
@test "every level has its own copy of the string" {
  require_tracing
  program_string
  recorded demo "$demo"
  expect_equal "strings given to getReverse (a loop is called once, and has one frame)" \
    "$(fact strings)" "$string"
  expect_equal "addresses of str, one for each call's copy (a str taken by reference has one)" \
    "$(fact addresses)" $((n + 1))
  expect_equal "copies of str alive at the deepest point" "$(fact deepest_copies)" $((n + 1))
  # The text says so at the deepest point, on a line of its own.
  expect_line "^ *$((n + 1)) copies of str alive, $(fact stack_in_use) bytes of stack in use\$" \
    "$out" "that $((n + 1)) copies of str are alive at the deepest point"
  # Each call's line gives its x, the whole string, its copy's address and the frame holding it.
  expect_equal "call lines in the trace's format" \
    "$(grep -c '^ *call x=-\?[0-9]* str="'"$string"'" at 0x[0-9a-f]* in .*'"'"'s frame$' "$out")" \
    $((n + 1))
}

# bats test_tags=learn
@test "explains the stack: it grows down, and what a level and the stack in use measure" {
  require_tracing
  program_string
  recorded demo "$demo"
  used=$(fact stack_in_use)
  expect_line '^- It grows down' "$out" "that the stack grows down"
  expect_line "^- $used bytes of stack in use: from main's stack pointer down to the" "$out" \
    "how many bytes of stack are in use, from main's stack pointer down"
  # The frames of getReverse are all of one size, which the text gives, and consecutive levels'
  # copies lie one frame apart.
  frame=$(fact frame_sizes)
  expect_line "^- Each call of getReverse takes $frame bytes of stack" "$out" \
    "the size of one call's frame"
  expect_equal "distance between two levels' copies" "$(fact copy_gaps)" "$frame"
  # The stack in use is the sum of the frames, one for each call alive.
  expect_equal "frames of getReverse at the deepest point" "$(fact deepest_frames)" $((n + 1))
  expect_equal "stack in use, against the sum of the frames" "$used" "$(fact frame_sum)"
  expect_equal "stack in use, against n + 1 frames of one size" "$used" $(((n + 1) * frame))
}

# bats test_tags=learn
@test "shows the program's own output after the trace, apart from it" {
  require_tracing
  recorded demo "$demo"
  # Every line before the first empty one belongs to the trace.
  refute grep -qv -e '^ *call ' -e '^ *return ' -e '^ *wrote ' -e '^ *[0-9]* cop' -e '^ *unwound ' \
    <(sed '/^$/q' "$out" | sed '$d')
  sed '1,/^The program wrote/d' "$out" >"$BATS_TEST_TMPDIR/program-part"
  expect_line '^The program wrote 3 lines, the first one empty:$' "$out" \
    "that the program wrote 3 lines, the first one empty"
  expect_same_output "$expected" "$BATS_TEST_TMPDIR/program-part"
}

@test "traces what the program really does, not what recursion-demo would" {
  require_tracing
  trace_ok "$(fixture other-string)"
  expect_equal "calls" "$(calls_of_trace)" "x=2|  x=1|    x=0|      x=-1"
  expect_equal "returns" "$(returns_of_trace)" '      ""|    "a"|  "ba"|"cba"'
  expect_equal "copies of str" "$(grep -c 'str="abc"' "$out")" 4
  expect_line '4 copies of str alive' "$out" "that 4 copies of str are alive"
  expect_equal "the program's output" "$(sed '1,/^The program wrote 1 line:$/d' "$out")" "cba"
}

@test "shows what the program wrote to standard error after its output" {
  require_tracing
  # The fixture writes the very line that gdb writes when tracing is refused.
  trace_ok "$(fixture noisy-stderr)"
  expect_equal "after the output" "$(sed '1,/^The program wrote to standard error:$/d' "$out")" \
    "ptrace: Operation not permitted"
}

# Checks that a run that ended with the given status failed, printed nothing, and gave the reason
# on standard error, in one line.
check_refused() {
  cat "$err"
  expect "a failure, not status 0" [ "$1" -ne 0 ]
  expect "nothing on standard output" [ ! -s "$out" ]
  expect_equal "lines on standard error" "$(wc -l <"$err")" 1
  expect_line "^trace-recursion: $2" "$err" "why it refused"
}

# bats test_tags=inputs
@test "refuses, in one line that says why, what it cannot trace" {
  require_tracing
  objcopy --strip-debug "$demo" "$BATS_TEST_TMPDIR/no-debug"
  printf '#!/bin/sh\necho hello\n' >"$BATS_TEST_TMPDIR/script"
  printf 'not a program\n' >"$BATS_TEST_TMPDIR/text"
  chmod +x "$BATS_TEST_TMPDIR/script" "$BATS_TEST_TMPDIR/text"
  while IFS='|' read -r program options reason; do
    echo "# $program $options: $reason"
    case $program in
      @*) program=$(fixture "${program#@}") ;;
      *) program=$BATS_TEST_TMPDIR/$program ;;
    esac
    status=0
    # shellcheck disable=SC2086 # the options are split on purpose
    "$trace_tool" $options "$program" >"$out" 2>"$err" || status=$?
    check_refused "$status" "$reason"
  done <<'ROWS'
no-debug||the program has no debug information
script||.* is not a compiled program (ELF)
text||.* is not a compiled program (ELF)
@optimised||the program is optimised
@other-string|--function noSuchFunction|no function noSuchFunction in recursion-demo-trace-other-string$
ROWS
  # A path that a recording cannot keep as a line of text is refused before gdb runs: the
  # program's own, or the one that a link leads to.
  mkdir "$BATS_TEST_TMPDIR/new
line"
  cp "$demo" "$BATS_TEST_TMPDIR/new
line/demo"
  ln -s "$BATS_TEST_TMPDIR/new
line/demo" "$BATS_TEST_TMPDIR/linked"
  printf '#!/bin/sh\ntouch "%s/gdb-ran"\nexit 1\n' "$BATS_TEST_TMPDIR" >"$BATS_TEST_TMPDIR/spy"
  chmod +x "$BATS_TEST_TMPDIR/spy"
  for program in "$BATS_TEST_TMPDIR/new
line/demo" "$BATS_TEST_TMPDIR/linked"; do
    status=0
    GDB=$BATS_TEST_TMPDIR/spy "$trace_tool" "$program" >"$out" 2>"$err" || status=$?
    check_refused "$status" "the program's path, \".*/new\\\\nline/demo\", holds a control"
    [ ! -e "$BATS_TEST_TMPDIR/gdb-ran" ]
  done
}

# The ending that a run's views must say, joined into one line: the text trace's section, the
# picture's lines and the page's data, as stdout, view.svg and view.html in the folder given
# (the test's own by default).
ending_of_views() {
  local views=${1:-$BATS_TEST_TMPDIR}
  sed -n '/^How it ended/,/^$/p' "$views/stdout" | sed '1d; s/^- //' | tr '\n' ' ' | tr -s ' '
  echo
  sed -n 's/^<text x="40" y="[0-9.]*">\(.*\)<\/text>$/\1/p' "$views/view.svg" |
    sed 's/&quot;/"/g; s/&gt;/>/g; s/&lt;/</g; s/&amp;/\&/g' | tr '\n' ' ' | tr -s ' '
  echo
  python3 -IB -c '
import html, json, re, sys
page = open(sys.argv[1], encoding="utf-8").read()
data = re.search(r"<script type=\"application/json\" id=\"recording\">(.*?)</script>", page, re.S)[1]
print(" ".join(json.loads(data)["ending"]))' "$views/view.html"
}

# bats test_tags=endings,waits
@test "keeps every ending, and all three views say how the program ended" {
  require_tracing
  # Each row: a fixture (or the program itself), options, the tool's exit status, and what each
  # view must say, in a sentence of its own, of how the run ended. The rows run at once, each in
  # a folder of its own, since two of them wait on a timeout; then each is checked in turn.
  mapfile -t rows <<'ROWS'
demo||0|The program exited with status 0: it succeeded.
@exit-3||0|The program exited with status 3: it reports a failure.
@crash||0|SIGSEGV in getReverse(x=6)
@abort-after||0|The program was killed by SIGABRT in main.
@no-base-case||0|The program threw std::out_of_range: "basic_string::at: __n (which is 18446744073709551615) >= this->size() (which is 10)", thrown in getReverse(x=-1), which nothing caught, so it was ended (std::terminate, then SIGABRT).
@caught||0|The program exited with status 0: it succeeded.
@stops-itself||0|The program exited with status 0: it succeeded.
@large-frames||0|, in frames of up to 104
@alloca-frames||0|, in frames of up to 104
@runs-another||0|, which the trace cannot follow. The program exited with status 0: it succeeded.
@endless|--max-depth 40|1|The recording stopped at 40 calls of getReverse deep (--max-depth), and the program ran on untraced to its end. To record further, raise --max-depth. The stack ran out before any call reached the base case:
demo|--max-steps 20|1|The recording stopped at 20 steps (--max-steps), and the program ran on untraced to its end. To record further, raise --max-steps. The program exited with status 0: it succeeded.
@never-returns|--timeout 6|1|The recording stopped after 6 seconds (--timeout): this is what was recorded until then. To record further, raise --timeout.
@never-exits|--timeout 6|1|The recording stopped after 6 seconds (--timeout)
ROWS
  local row program options status said views
  for row in "${!rows[@]}"; do
    IFS='|' read -r program options status said <<<"${rows[$row]}"
    case $program in
      @*) program=$(fixture "${program#@}") ;;
      *) program=$demo ;;
    esac
    views=$BATS_TEST_TMPDIR/row-$row
    mkdir "$views"
    # shellcheck disable=SC2086 # the options are split on purpose
    {
      local ran=0
      "$trace_tool" $options --svg "$views/view.svg" --html "$views/view.html" "$program" \
        >"$views/stdout" 2>"$views/stderr" || ran=$?
      echo "$ran" >"$views/status"
    } &
  done
  wait
  for row in "${!rows[@]}"; do
    IFS='|' read -r program options status said <<<"${rows[$row]}"
    echo "# $program $options"
    views=$BATS_TEST_TMPDIR/row-$row
    cat "$views/stderr"
    expect_equal "the tool's exit status" "$(cat "$views/status")" "$status"
    if [ "$status" -ne 0 ]; then
      expect_equal "lines on standard error" "$(wc -l <"$views/stderr")" 1
      expect_line "^trace-recursion: the recording stopped .*; what was recorded is shown, marked as partial; to record further, raise --" "$views/stderr" \
        "which limit stopped the recording"
      expect_line '^How it ended (the recording is partial):$' "$views/stdout" "that the trace is partial"
      expect "the picture marked as partial" grep -q 'recorded (the recording is partial)<' \
        "$views/view.svg"
    else
      expect "nothing on standard error" [ ! -s "$views/stderr" ]
    fi
    ending_of_views "$views" >"$views/endings"
    cat "$views/endings"
    expect_equal "views that say it" "$(grep -cF -- "$said" "$views/endings")" 3
  done
}

# bats test_tags=endings
@test "gdb ended by SIGTERM or SIGHUP, from the program or from anyone, is told in every view" {
  require_tracing
  # Each row: the signal, and who sends it to gdb: the program (its parent), or this test.
  while IFS='|' read -r signal sender; do
    echo "# SIG$signal from $sender"
    ran=0
    if [ "$sender" = program ]; then
      "$trace_tool" --svg "$BATS_TEST_TMPDIR/view.svg" --html "$BATS_TEST_TMPDIR/view.html" \
        "$(fixture signals-parent)" >"$out" 2>"$err" || ran=$?
    else
      program=$(own_fixture never-returns)
      mkdir -p "$BATS_TEST_TMPDIR/scratch"
      TMPDIR=$BATS_TEST_TMPDIR/scratch "$trace_tool" --timeout 60 \
        --svg "$BATS_TEST_TMPDIR/view.svg" --html "$BATS_TEST_TMPDIR/view.html" "$program" \
        >"$out" 2>"$err" &
      tool=$!
      # Once the recorder has recorded a step (a slow machine, or a sanitizer build, takes
      # seconds to reach main), gdb alone is signalled.
      for _ in $(seq 300); do
        grep -qs '^{"step"' "$BATS_TEST_TMPDIR"/scratch/*/recording && break
        sleep 0.1
      done
      sleep 0.5
      debugger=$(ps -eo pid=,args= | awk -v run="recorder.py --args $program" \
        'substr($0, length($0) - length(run) + 1) == run { print $1 }')
      [ -n "$debugger" ] || { echo "no gdb runs the program" >&2; return 1; }
      kill "-$signal" "$debugger"
      wait "$tool" || ran=$?
      expect_equal "the program's processes left" "$(running_as "$program")" ""
    fi
    cat "$err"
    said="gdb was ended by SIG$signal before the program ended."
    expect_equal "the tool's exit status" "$ran" 1
    expect_equal "standard error" "$(cat "$err")" \
      "trace-recursion: $said What was recorded until then is shown."
    ending_of_views >"$BATS_TEST_TMPDIR/endings"
    cat "$BATS_TEST_TMPDIR/endings"
    expect_equal "views that say it" "$(grep -cF -- "$said" "$BATS_TEST_TMPDIR/endings")" 3
  done <<'ROWS'
TERM|program
TERM|test
HUP|test
ROWS
}

# bats test_tags=endings
@test "a program that runs another is recorded up to there, and the other's output is kept" {
  require_tracing
  recorded runs-another "$(fixture runs-another)"
  echo="$(realpath /bin/echo)"
  expect_line "^- The program ran another program ($echo), which the trace cannot" "$out" \
    "the program run, by its path"
  python3 -IB -c '
import json, sys
sys.path.insert(0, sys.argv[2])
from recursion_trace import recording
run = recording.Recording.load(sys.argv[1])
assert run.ending["exec"] == {"path": sys.argv[3]} and run.ending["exit_code"] == 0, run.ending
# What both programs wrote, in order, and the recording up to the exec, at x=6.
assert run.stdout == "before the exec\necho ran\n", run.stdout
last = run.steps[-2]
assert run.frame_name(last["frames"][-1]) == "getReverse(x=6)", run.frame_name(last["frames"][-1])
assert run.steps[-1]["event"] == "exit", run.steps[-1]
' "$json" "${trace_tool%/*}" "$echo"
}

# bats test_tags=endings
@test "a longjmp back to main leaves the frames it jumped over, there, and main runs on, traced" {
  require_tracing
  status=0
  "$trace_tool" --json "$BATS_TEST_TMPDIR/jump.json" --svg "$BATS_TEST_TMPDIR/view.svg" \
    --html "$BATS_TEST_TMPDIR/view.html" "$(fixture jumps-back)" >"$out" 2>"$err" || status=$?
  cat "$err"
  expect_equal "the tool's exit status" "$status" 0
  expect "nothing on standard error" [ ! -s "$err" ]
  # The trace: the jump, where the calls were left, then main's output, at main's depth.
  expect_equal "the trace after the deepest point" \
    "$(sed -n '/copies of str alive/,/^$/p' "$out" | sed '1d; $d')" \
    "jumped over 8 calls of getReverse, from getReverse(x=2): a longjmp left them without returning, back into main
wrote \"jumped back to main\\n\""
  said="A longjmp jumped back into main, over 8 calls of getReverse: the stack pointer moved up"
  expect "the picture says it" grep -qF "$said" "$BATS_TEST_TMPDIR/view.svg"
  expect "the page says it" grep -qF "$said" "$BATS_TEST_TMPDIR/view.html"
  python3 -IB -c '
import sys
sys.path.insert(0, sys.argv[2])
from recursion_trace import recording
run = recording.Recording.load(sys.argv[1])
jumps = [step for step in run.steps if step["event"] == "jumped"]
assert len(jumps) == 1 and run.exit_code == 0, (jumps, run.ending)
jump = jumps[0]
before = run.steps[jump["index"] - 1]
# Left at the step where the stack pointer jumped: from getReverse(x=2), at its longjmp, up over
# every call of getReverse, to main, which called setjmp.
assert run.frame_name(before["frames"][-1]) == "getReverse(x=2)", before["frames"][-1]
assert before["line"] == 24 and jump["line"] == 32, (before["line"], jump["line"])
assert [frame["function"] for frame in jump["frames"]] == ["main"], jump["frames"]
over = run.jumped_over(jump)
assert [frame["id"] for frame in over] == [frame["id"] for frame in before["frames"][1:]]
assert jump["frames"][0]["sp"] >= over[0]["top"] > over[-1]["sp"] == before["frames"][-1]["sp"]
# Nothing outlives them: a longjmp runs no destructor, and the calls never return.
assert not any(run.lingering[jump["index"]:]) and not any(
    step.get("returned") for step in run.steps[jump["index"]:]), run.lingering
# What follows is main'"'"'s: its lines, and its output, which reaches the system there.
after = run.steps[jump["index"] + 1:-1]
assert after and all(len(step["frames"]) == 1 for step in after), after
assert all(step["stdout"] == 0 for step in run.steps[:jump["index"] + 1])
assert run.steps[-2]["stdout"] == len("jumped back to main\n") == len(run.stdout), run.stdout
' "$BATS_TEST_TMPDIR/jump.json" "${trace_tool%/*}"
}

# bats test_tags=endings
@test "an exception that nothing caught: its last step keeps the frames it was thrown through" {
  require_tracing
  recorded no-base-case "$(fixture no-base-case)"
  "$trace_tool" --recording "$json" --svg "$BATS_TEST_TMPDIR/view.svg" \
    --html "$BATS_TEST_TMPDIR/view.html" >/dev/null
  expect_line '^ \{20\}being unwound: 11 calls of getReverse, from getReverse(x=-1), which the exception was thrown through; nothing caught it$' \
    "$out" "the calls being unwound, at the depth of the call that threw"
  expect_equal "boxes of the picture being unwound" \
    "$(grep -c 'from 0x[0-9a-f]*, being unwound</text>' "$BATS_TEST_TMPDIR/view.svg")" 12
  expect "the picture says it" grep -qF \
    "Being unwound: 12 frames, from getReverse(x=-1) out to main, which the exception" \
    "$BATS_TEST_TMPDIR/view.svg"
  # The page's last step shows the frames of the step before, the one that threw, as they were.
  python3 -IB -c '
import json, re, sys
sys.path.insert(0, sys.argv[3])
from recursion_trace import recording
run = recording.Recording.load(sys.argv[1])
page = open(sys.argv[2], encoding="utf-8").read()
data = json.loads(re.search(r"id=\"recording\">(.*?)</script>", page, re.S)[1])
last, thrown = data["steps"][-1], run.steps[-2]
assert [data["frames"][place]["id"] for place in last["unwinding"]] == \
    [frame["id"] for frame in thrown["frames"]], last
assert thrown["frames"][-1]["id"] == run.ending["exception"]["frame"], run.ending
assert any(event == "unwinding" for event, _, _ in last["happened"]), last
assert not any("unwinding" in step for step in data["steps"][:-1])
' "$json" "$BATS_TEST_TMPDIR/view.html" "${trace_tool%/*}"
}

# bats test_tags=endings
@test "a value too large to read is told so, in every view, and the run goes on" {
  require_tracing
  "$trace_tool" --json "$BATS_TEST_TMPDIR/large.json" --svg "$BATS_TEST_TMPDIR/view.svg" \
    --html "$BATS_TEST_TMPDIR/view.html" "$(fixture large-frames)" >"$out" 2>"$err"
  said="too large to show (1048576 bytes)"
  expect "the picture says it" grep -qF "block = $said<" "$BATS_TEST_TMPDIR/view.svg"
  expect "the page's data says it" grep -qF "\"other\":\"$said\"" "$BATS_TEST_TMPDIR/view.html"
  # Frames of 1 MiB are drawn at less than a pixel a byte: the picture is one that can be seen.
  height=$(sed -n '1s/^<svg [^>]* height="\([0-9]*\)".*/\1/p' "$BATS_TEST_TMPDIR/view.svg")
  echo "the picture is $height pixels tall"
  expect "a picture less than 8000 pixels tall" [ "${height:-99999999}" -lt 8000 ]
  # Recorded at every step after its line, then the stack ran out.
  python3 -IB -c '
import json, sys
sys.path.insert(0, sys.argv[2])
from recursion_trace import recording
run = recording.Recording.load(sys.argv[1])
values = [variable["value"] for step in run.steps for frame in step["frames"]
          for variable in frame["variables"] if variable["name"] == "block" and variable["made"]]
assert values and all(value == {"other": sys.argv[3]} for value in values), values[:3]
# Killed by the fault; or, where AddressSanitizer handles it, ended as its handler exits.
ended = run.ending["signal"] == "SIGSEGV" or (sys.argv[4] == "asan" and run.exit_code == 1)
assert run.ending["overflow"]["depth"] >= 2 and ended, run.ending
' "$BATS_TEST_TMPDIR/large.json" "${trace_tool%/*}" "$said" \
    "$(built_with_asan "$(fixture large-frames)" && echo asan)"
}

# bats test_tags=endings
@test "a stack that ran out: its depth is the calls counted from the stack apart, at the same stop" {
  require_tracing
  # At the fault, test/trace/overflow-count.py, sourced into the recorder's gdb, counts the
  # calls whose return address is on the stack, up the frame pointers from the stack pointer.
  while IFS='|' read -r name options; do
    echo "# $name $options"
    rm -f "$BATS_TEST_TMPDIR/count"
    ran=0
    real_gdb=${GDB:-$(command -v gdb)}
    # shellcheck disable=SC2086 # the options are split on purpose
    OVERFLOW_COUNT=$BATS_TEST_TMPDIR/count REAL_GDB=$real_gdb \
      GDB=$BATS_TEST_DIRNAME/gdb-counting-overflow "$trace_tool" $options \
      --json "$BATS_TEST_TMPDIR/flow.json" "$(fixture "$name")" >"$out" 2>"$err" || ran=$?
    expect_equal "the tool's exit status" "$ran" "$([ -n "$options" ] && echo 1 || echo 0)"
    counted=$(sed -n 's/^count //p' "$BATS_TEST_TMPDIR/count")
    depth=$(python3 -IB -c 'import json, sys
print(json.load(open(sys.argv[1]))["ending"]["overflow"]["depth"])' "$BATS_TEST_TMPDIR/flow.json")
    echo "the recording says $depth calls deep; counted from the stack: $counted"
    expect "a count greater than one" [ "${counted:-0}" -gt 1 ]
    expect_equal "the overflow's depth" "$depth" "$counted"
  done <<'ROWS'
endless|--max-depth 30
large-frames|
alloca-frames|
ROWS
}

# bats test_tags=endings,stress
@test "signalled or killed at any moment, it leaves no program, nothing that it forked, no scratch" {
  require_tracing
  program=$(own_fixture forks-and-hangs)
  scratch=$BATS_TEST_TMPDIR/scratch
  mkdir "$scratch"
  signals=(TERM INT HUP KILL)
  for run in $(seq 60); do
    signal=${signals[run % 4]}
    # The program's child leaves for a session of its own. The signal comes within the first
    # second: as Python starts, as gdb starts, while the program is recorded, or once it hangs.
    signal_at_random "run $run" "$signal" 1000 env TMPDIR="$scratch" TRACE_FIXTURE_SESSION=1 \
      "$trace_tool" --timeout 60 "$program"
    # After SIGKILL, the tool's worker ends what is left on its own, a moment later.
    for _ in $(seq 50); do
      [ -z "$(running_as "$program")$(ls -A "$scratch")" ] && break
      sleep 0.1
    done
    expect_equal "processes left by run $run (SIG$signal)" "$(running_as "$program")" ""
    expect_equal "scratch left by run $run (SIG$signal)" "$(ls -A "$scratch")" ""
  done
}

# bats test_tags=endings,waits
@test "at --timeout the program is ended, and what it started in its process group with it" {
  require_tracing
  child_file=$BATS_TEST_TMPDIR/child
  status=0
  TRACE_FIXTURE_CHILD=$child_file "$trace_tool" --timeout 5 "$(fixture forks-and-hangs)" \
    >"$out" 2>"$err" || status=$?
  cat "$err"
  expect_equal "trace-recursion's exit status" "$status" 1
  expect_line 'The recording stopped after 5 seconds (--timeout)' "$out" "the timeout"
  expect "the child's pid written to $child_file" [ -s "$child_file" ]
  child=$(cat "$child_file")
  for _ in $(seq 50); do alive "$child" || break; sleep 0.1; done
  if alive "$child"; then
    kill -KILL "$child"
    echo "the program's child $child was left running" >&2
    return 1
  fi
}

# bats test_tags=endings,waits
@test "a program that writes without end takes only the output kept from the disk, and all is counted" {
  require_tracing
  scratch=$BATS_TEST_TMPDIR/scratch
  mkdir "$scratch"
  status=0
  # Past --max-steps the program runs on untraced, writing at full speed, until the timeout.
  TMPDIR=$scratch "$trace_tool" --max-steps 40 --timeout 6 "$(fixture writes-256-mib)" \
    >"$out" 2>"$err" &
  tool=$!
  written=0
  for _ in $(seq 200); do
    output=$(find "$scratch" -name program-output 2>/dev/null)
    written=$(stat -c %s "$output" 2>/dev/null || echo 0)
    ((written >= 268435456)) && break
    sleep 0.05
  done
  sleep 0.3
  used=$(du -sk "$scratch" | cut -f1)
  wait "$tool" || status=$?
  cat "$err"
  echo "the program wrote $written bytes; the scratch folder took $used KiB"
  ((written >= 268435456))
  # What is kept, 1 MiB of each stream, and the recording: far below the 256 MiB written.
  ((used < 8192))
  expect_equal "trace-recursion's exit status" "$status" 1
  expect_line '^\[cut: the program wrote 268435467 bytes here; the recording keeps the first 1048576\]$' \
    "$out" "how much the recording kept"
}

# bats test_tags=endings
@test "a full TMPDIR, or a full disk for the outputs, is one line, and leaves every output as it was" {
  require_tracing
  unshare -m true 2>/dev/null || skip "cannot make a mount namespace here (needs root)"
  full=$BATS_TEST_TMPDIR/full
  mkdir "$full"
  # A TMPDIR too small for the recording.
  status=0
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m sh -c 'mount -t tmpfs -o size=16k none "$1" && shift && TMPDIR=$0 exec "$@"' "$full" \
    "$full" "$trace_tool" "$demo" >"$out" 2>"$err" || status=$?
  check_refused "$status" "no space left in TMPDIR ($full)"
  # Outputs on a disk with room for neither: the one already there is as it was.
  status=0
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m sh -c 'mount -t tmpfs -o size=1m none "$1" && echo old >"$1/r.json" &&
    { head -c 2m /dev/zero >"$1/fill" 2>/dev/null || true; } &&
    "$2" --json "$1/r.json" --html "$1/p.html" "$3"; status=$?
    cat "$1/r.json"; ls -A "$1"; exit "$status"' sh "$full" "$trace_tool" "$demo" \
    >"$out" 2>"$err" || status=$?
  cat "$err"
  expect "a failure, not status 0" [ "$status" -ne 0 ]
  expect_equal "lines on standard error" "$(wc -l <"$err")" 1
  expect "one line naming the full file" \
    grep -qE "^trace-recursion: cannot write $full/(r\.json|p\.html): No space left on device$" "$err"
  expect_equal "the recording already there, and the files" "$(tail -n 3 "$out")" \
    "$(printf 'old\nfill\nr.json')"
}

# Records the endless recursion past --max-depth 30 once for this file, with every view, into
# $endless (the recording) and $endless_views (the trace, .svg and .html beside it); checks that
# the tool stopped at the limit, with status 1.
endless_recorded() {
  endless=$BATS_FILE_TMPDIR/endless.json endless_views=$BATS_FILE_TMPDIR/endless
  if [ ! -e "$endless_views.status" ]; then
    local status=0
    "$trace_tool" --max-depth 30 --json "$endless" --svg "$endless_views.svg" \
      --html "$endless_views.html" "$(fixture endless)" >"$endless_views.trace" \
      2>"$endless_views.stderr" || status=$?
    echo "$status" >"$endless_views.status"
  fi
  expect_equal "the tool's exit status, at the limit" "$(cat "$endless_views.status")" 1
}

# bats test_tags=endings
@test "a stack that ran out: the depth counted from the calls agrees with the stack pointer's" {
  require_tracing
  endless_recorded
  # The depth counted at the fault from the calls followed and the innermost call's place,
  # against the one worked out from the stack pointer there and the frames of the same run:
  # main's top, and one call's size.
  python3 -IB -c '
import json, sys
sys.path.insert(0, sys.argv[2])
from recursion_trace import recording
run = recording.Recording.load(sys.argv[1])
flow = run.ending["overflow"]
assert flow["depth_from"] == "calls", flow
# Killed by the fault, or, in a sanitized build, ended by the handler of the sanitizer.
assert run.ending["signal"] == "SIGSEGV" and run.ending["exit_code"] is None or \
    run.ending["received"]["signal"] == "SIGSEGV" and run.ending["exit_code"], run.ending
step = run.deepest()
main, calls = step["frames"][0], run.recursive_frames(step)
size = calls[-1]["top"] - calls[-1]["sp"]
worked_out = (main["sp"] - flow["innermost_sp"]) / size
print("counted %d, worked out %.1f" % (flow["depth"], worked_out))
assert abs(flow["depth"] - worked_out) <= 1, (flow["depth"], worked_out)
assert flow["stack_start"] - (1 << 20) <= flow["fault_address"] < flow["stack_start"] + 4096
assert flow["stack_limit"] is None or flow["stack_used"] >= flow["stack_limit"] - 65536, flow
# The copy made for the call past the limit, noted at the last step: that call was never
# recorded, and no view tells of its strings.
from recursion_trace import page, text
made = [event["address"] for event in run.steps[-1].get("objects", [])]
assert made and not run.string_events(run.steps[-1]), run.steps[-1]
assert "happened" not in page.view_data(run)["steps"][-1]
assert not any("%x" % address in text.text(run) for address in made)
' "$endless" "${trace_tool%/*}"
}

# bats test_tags=endings
@test "a stack that ran out: every view ends with the innermost calls and the line that faulted" {
  require_tracing
  endless_recorded
  # What gdb read at the fault: the innermost calls, one below the other, the last of them the
  # call that the depth counts; and the instruction that faulted, on the innermost call's line.
  python3 -IB -c '
import html, json, re, sys
sys.path.insert(0, sys.argv[2])
from recursion_trace import recording
run = recording.Recording.load(sys.argv[1])
flow = run.ending["overflow"]
calls, fault = flow["innermost"], flow["fault"]
assert 1 < len(calls) <= 8 and all(call["function"] == "getReverse" for call in calls), calls
assert all(inner["top"] == outer["sp"] for outer, inner in zip(calls, calls[1:])), calls
assert calls[-1]["sp"] == flow["innermost_sp"], flow
xs = [variable["value"]["number"] for call in calls for variable in call["variables"]
      if variable["name"] == "x" and "number" in variable["value"]]
assert xs and set(xs) == {9}, xs
# Where the stack runs out depends on where it starts: the innermost call may fault storing x
# itself, which is then unreadable, at the address that faulted; no other x is.
unread = [(at, variable) for at, call in enumerate(calls) for variable in call["variables"]
          if variable["name"] == "x" and "number" not in variable["value"]]
assert all(at == len(calls) - 1 and variable["address"] == flow["fault_address"]
           for at, variable in unread), unread
line = run.sources[fault["file"]].splitlines()[fault["line"] - 1].strip()
print("the stack ran out at line %d (%s), %s in %s" % (
    fault["line"], line, fault["instruction"], fault["function"]))
# Where the stack ran out depends on where it starts: in the prologue of a call (line 11), storing
# an argument, calling str.at (line 15) or making the copy for the next call (line 16).
assert fault["line"] == calls[-1]["line"] and fault["line"] in (11, 15, 16), (fault, calls[-1])
assert re.fullmatch(r"(push|sub|call|mov)\w* .*", fault["instruction"]), fault
fold = "\u2026 {:,} calls not recorded \u2026".format(flow["depth"] - len(calls) - 30)
# The text: the fold after the calls recorded, the innermost calls, and the line.
trace = open(sys.argv[3] + ".trace", encoding="utf-8").read().splitlines()
at = [number for number, text in enumerate(trace) if text.endswith(fold)]
assert len(at) == 1 and "30 copies of str alive" in trace[at[0] - 1], trace[at[0] - 2:at[0] + 1]
assert trace[at[0] + len(calls) + 1].endswith("the stack ran out at line %d: %s"
                                              % (fault["line"], line)), trace[at[0]:]
# The picture: the fold, and a box for each innermost call below it.
picture = html.unescape(open(sys.argv[3] + ".svg", encoding="utf-8").read())
assert picture.count("getReverse", picture.index(fold)) >= len(calls), picture[-3000:]
# The page: the innermost calls as its last steps, before the run ends.
page = open(sys.argv[3] + ".html", encoding="utf-8").read()
data = json.loads(re.search(r"id=\"recording\">(.*?)</script>", page, re.S)[1])
steps = data["steps"]
assert [step["event"] for step in steps[-len(calls) - 1:]] == ["call"] * len(calls) + ["exit"]
assert fold in [entry["name"] for entry in data["frames"]], fold
' "$endless" "${trace_tool%/*}" "$endless_views"
}

# bats test_tags=endings
@test "a stack without a limit: the program gets the usual 8 MiB" {
  require_tracing
  # The program says its stack's soft limit on standard error; it runs no deeper than it must,
  # so a tool that gave no limit fails here without running out of memory.
  (ulimit -s unlimited && exec "$trace_tool" "$(fixture environment)") >"$out" 2>"$err"
  cat "$err"
  expect_equal "the limit the program saw" \
    "$(sed -n 's/^stack limit: //p' "$out")" 8388608
}

@test "a learner's own functions: each call under its caller, each return its true value or nothing" {
  require_tracing
  program=$(fixture own-functions)
  while IFS='|' read -r function calls returns; do
    echo "# $function"
    trace_ok --function "$function" "$program"
    # Each call as its indentation and the arguments that are not strings, joined by commas;
    # each return's value.
    expect_equal "$function's calls" "$(sed -n 's/^\( *\)call \(.*\)/\1\2/p' "$out" |
      sed 's/ [A-Za-z_]*=".*//' | paste -sd ,)" "$calls"
    expect_equal "$function's returns" \
      "$(sed -n 's/^ *return \([^,]*\).*/\1/p' "$out" | paste -sd ,)" "$returns"
    # None of them takes a string by value: no copy of one is spoken of.
    refute grep -E 'cop(y|ies) of str\b' "$out"
  done <<'ROWS'
factorial|n=5,  n=4,    n=3,      n=2,        n=1,          n=0|1,1,2,6,24,120
power|base=1.5 e=3,  base=1.5 e=2,    base=1.5 e=1,      base=1.5 e=0|1,1.5,2.25,3.375
countDown|k=2,  k=1,    k=0,      k=-1|nothing,nothing,nothing,nothing
fibonacci|n=4,  n=3,    n=2,      n=1,      n=0,    n=1,  n=2,    n=1,    n=0|1,0,1,1,2,1,0,1,3
sumDigits|from=0,  from=1,    from=2,      from=3,        from=4|0,4,7,9,10
ROWS
}

# bats test_tags=inputs
@test "--function takes every name that C++ gives a function, and refuses what gdb would misread" {
  require_tracing
  program=$(fixture own-functions)
  while IFS='|' read -r function calls; do
    echo "# $function"
    trace_ok --function "$function" "$program"
    expect_equal "the calls of $function" \
      "$(sed -n 's/^\( *\)call \([^ ]*\).*/\1\2/p' "$out" | paste -sd ,)" "$calls"
  done <<'ROWS'
ns::depth|n=2,  n=1,    n=0
halve<int>|n=8,  n=4,    n=2,      n=1
Stepper::operator()|n=2,  n=1,    n=0
twice(int)|n=2,  n=1,    n=0
ROWS
  while IFS='|' read -r function reason; do
    echo "# $function"
    status=0
    "$trace_tool" --function "$function" "$program" >"$out" 2>"$err" || status=$?
    check_refused "$status" "$reason"
  done <<'ROWS'
twice|twice names 2 functions: twice(int), twice(double); give one with its parameters, such as --function 'twice(int)'$
a;b|--function takes a function's name
f'x|--function takes a function's name
$(touch x)|--function takes a function's name
*0x1234|--function takes a function's name
-line 3|--function takes a function's name
ROWS
}

@test "shows its progress on a terminal, redrawn in place and cleared at the end" {
  require_tracing
  command -v script >/dev/null || skip "script is not installed (Debian: bsdutils)"
  local typescript=$BATS_TEST_TMPDIR/typescript command
  # A run that lasts two seconds however fast the machine records: its base case never returns.
  printf -v command '%q ' "$trace_tool" --timeout 2 "$(fixture never-returns)"
  # script gives the tool a terminal for its standard error; its standard output is a file.
  status=0
  script -qec "$command >$(printf '%q' "$out")" "$typescript" </dev/null >/dev/null || status=$?
  expect_equal "trace-recursion's exit status, that of a partial recording" "$status" 1
  python3 -IB - "$typescript" <<'PYTHON'
import re
import sys

shown = open(sys.argv[1], "rb").read()
drawn = [match.end() for match in
         re.finditer(rb"\r\x1b\[Krecording: \d+ steps, \d+ calls of getReverse alive, \d+ s", shown)]
if len(drawn) < 2:
    sys.exit("the progress line was drawn %d times on the terminal: %r" % (len(drawn), shown[-300:]))
if b"\r\x1b[K" not in shown[drawn[-1]:]:
    sys.exit("the progress line was not cleared at the end: %r" % shown[drawn[-1]:][:300])
PYTHON
  expect_line '^call x=9 str=' "$out" "the trace on standard output"
}

@test "--compare: two runs side by side, the first difference said, the comparison kept" {
  require_tracing
  local saved=$BATS_TEST_TMPDIR/compared.json
  trace_ok --compare "$(fixture shared-string)" --label "by value" --label "by reference" \
    --json "$saved" --svg "$BATS_TEST_TMPDIR/pair.svg" --html "$BATS_TEST_TMPDIR/pair.html" \
    "$demo"
  # The copies of str at the deepest point: one for each call by value, main's alone by reference.
  expect_line '^places of str at the deepest point  *11  *1$' "$out" "11 places of str against 1"
  expect_line '^calls of getReverse  *11  *11$' "$out" "11 calls in each run"
  expect_line '^bytes a frame of getReverse  *[1-9][0-9]*  *[1-9][0-9]*$' "$out" "the frame sizes"
  # The stack in use at the deepest point, of each: its 11 frames of getReverse, each as large
  # as the row of a frame's bytes says.
  local sizes used
  sizes=$(sed -n 's/^bytes a frame of getReverse  *\([0-9]*\)  *\([0-9]*\)$/\1 \2/p' "$out")
  used=$(sed -n 's/^stack in use at the deepest point  *\([0-9]*\) bytes  *\([0-9]*\) bytes$/\1 \2/p' \
    "$out")
  expect_equal "the stack in use of each" "$used" \
    "$((11 * ${sizes% *})) $((11 * ${sizes#* }))"
  expect_line "^The first difference: at the call of getReverse(x=9): in \"by value\", its str is a copy in main's frame; in \"by reference\", its str is main's myString\.$" \
    "$out" "the first difference"
  # The picture: both stacks, each titled by its label, at one scale of bytes, its own
  # arrowhead each.
  expect_equal "the pictures' scales" "$(grep -o '([0-9.]* pixels a byte)' \
    "$BATS_TEST_TMPDIR/pair.svg" | sort -u | wc -l) $(grep -c 'The stack at the deepest' \
    "$BATS_TEST_TMPDIR/pair.svg")" "1 2"
  expect_line '>by reference: The stack at the deepest point' "$BATS_TEST_TMPDIR/pair.svg" \
    "the second run's title"
  expect_line 'id="arrow-1"' "$BATS_TEST_TMPDIR/pair.svg" "the second picture's arrowhead"
  # The kept comparison is shown again as it was, without running anything.
  cp "$out" "$BATS_TEST_TMPDIR/first"
  trace_ok --recording "$saved" --svg "$BATS_TEST_TMPDIR/again.svg" \
    --html "$BATS_TEST_TMPDIR/again.html"
  expect_same_output "$BATS_TEST_TMPDIR/first" "$out"
  expect_same_output "$BATS_TEST_TMPDIR/pair.svg" "$BATS_TEST_TMPDIR/again.svg"
  # The page: a column for each run, by its label, and the table on top; the same again from
  # the kept comparison.
  expect_line 'id="a-run" aria-label="by value"' "$BATS_TEST_TMPDIR/pair.html" "the first column"
  expect_line 'id="b-run" aria-label="by reference"' "$BATS_TEST_TMPDIR/pair.html" \
    "the second column"
  expect_line '<tr><th>places of str at the deepest point</th><td>11</td><td>1</td></tr>' \
    "$BATS_TEST_TMPDIR/pair.html" "the summary's table"
  expect_same_output "$BATS_TEST_TMPDIR/pair.html" "$BATS_TEST_TMPDIR/again.html"
  # A recording kept alone compares with a program; the loop makes one call against eleven.
  trace_ok --json "$BATS_TEST_TMPDIR/loop.json" "$(fixture loop)"
  trace_ok --compare "$BATS_TEST_TMPDIR/loop.json" "$demo"
  expect_line '^calls of getReverse  *11  *1$' "$out" "11 calls against 1"
  expect_line '^The first difference: A makes 11 calls, B only 1: after call 1, B has run out of calls\.$' \
    "$out" "where the loop ran out of calls"
}

@test "--compare of a g++ and a clang++ build draws their frames at one scale of bytes" {
  require_tracing
  command -v clang++ >/dev/null || skip "clang++ is not installed (Debian: clang)"
  local root=$BATS_TEST_DIRNAME/../.. picture=$BATS_TEST_TMPDIR/compilers.svg
  # As the trace preset builds it, unoptimised, with the types' debug information.
  clang++ -g -O0 -fstandalone-debug -std=c++17 -I"$root/src" -o "$BATS_TEST_TMPDIR/clang-demo" \
    "$root/src/main.cpp" "$root/src/reverse.cpp"
  trace_ok --compare "$BATS_TEST_TMPDIR/clang-demo" --label g++ --label clang++ \
    --svg "$picture" "$demo"
  # Each picture's frames of getReverse: as many pixels a byte in both, and the sizes the
  # table gives.
  python3 -IB - "$picture" "$out" <<'PYTHON'
import re
import sys

picture, text = (open(path, encoding="utf-8").read() for path in sys.argv[1:])
sizes = re.search(r"^bytes a frame of getReverse +(\d+) +(\d+)$", text, re.M).groups()
scales = set()
for part, size in zip(picture.split('<g transform="translate(')[1:], sizes):
    boxes = re.findall(r'<rect [^>]*height="([\d.]+)"[^\n]*\n'
                       r'<text [^>]*>getReverse\(x=-?\d+\): (\d+) bytes', part)
    if len(boxes) != 11 or any(int(said) != int(size) for _, said in boxes):
        sys.exit("a picture draws %s, not 11 frames of %s bytes" % (boxes, size))
    scales |= {round(float(height) / int(said), 3) for height, said in boxes}
if len(scales) != 1:
    sys.exit("the two pictures draw frames at %s pixels a byte, not at one scale" % scales)
print("frames of %s and %s bytes, at %s pixels a byte" % (sizes + (scales.pop(),)))
PYTHON
}

# bats test_tags=inputs
@test "--compare refuses, in one line, what it cannot compare" {
  require_tracing
  local saved=$BATS_TEST_TMPDIR/kept.json later=$BATS_TEST_TMPDIR/later.json
  trace_ok --json "$saved" "$demo"
  trace_ok --function fibonacci --json "$BATS_TEST_TMPDIR/other.json" "$(fixture own-functions)"
  python3 -IB -c 'import json, sys
json.dump({"format": "recursion-demo comparison", "version": 2, "runs": []}, open(sys.argv[1], "w"))' \
    "$later"
  # Runs the tool with the arguments after the reason, which it must give in one line.
  refused() {
    local reason=$1 status=0
    shift
    echo "# $*"
    "$trace_tool" "$@" >"$out" 2>"$err" || status=$?
    check_refused "$status" "$reason"
  }
  refused "the same file is given twice to compare; give two runs$" --compare "$demo" "$demo"
  refused "the same file is given twice to compare; give two runs$" \
    --compare "$saved" --recording "$saved"
  refused "the runs follow two functions, getReverse and fibonacci; compare runs of one$" \
    --compare "$BATS_TEST_TMPDIR/other.json" --recording "$saved"
  refused "--check-steps checks one run's recording; give it without --compare$" \
    --compare "$saved" --check-steps "$BATS_TEST_TMPDIR/steps" "$demo"
  refused "--label is given twice with --compare, a short name for each run$" \
    --compare "$saved" --label one "$demo"
  refused "--label names the runs of --compare; give it with --compare$" \
    --label one --label two "$demo"
  refused ".*later.json: the comparison's version is 2; this tool reads version 1$" \
    --recording "$later"
}

# bats test_tags=inputs
@test "follows the function named by --function, and sources wherever they are" {
  require_tracing
  mkdir -p "$BATS_TEST_TMPDIR/src"
  sed 's/getReverse/reverseFrom/g' "$BATS_TEST_DIRNAME/../../src/reverse.cpp" \
    "$BATS_TEST_DIRNAME/fixtures/other-string.cpp" | grep -v '#include "reverse.hpp"' \
    >"$BATS_TEST_TMPDIR/src/renamed.cpp"
  # Compiled as if its source were under /opt, where system software lives: the program's own
  # sources are told apart by its compile units, not by where they are.
  g++ -g -O0 -std=c++17 -fdebug-prefix-map="$BATS_TEST_TMPDIR/src=/opt/renamed" \
    -o "$BATS_TEST_TMPDIR/renamed" "$BATS_TEST_TMPDIR/src/renamed.cpp"
  trace_ok --function reverseFrom "$BATS_TEST_TMPDIR/renamed"
  expect_equal "calls" "$(calls_of_trace)" "x=2|  x=1|    x=0|      x=-1"
  expect_line '^- Each call of reverseFrom takes [0-9]* bytes of stack' "$out" \
    "the frame size of reverseFrom"
  # Without it, the tool names what it looked for.
  status=0
  "$trace_tool" "$BATS_TEST_TMPDIR/renamed" >"$out" 2>"$err" || status=$?
  check_refused "$status" "no function getReverse in renamed$"
}

# bats test_tags=inputs
@test "records a program and its sources in any folder, under any locale" {
  require_tracing
  # A folder with a space, UTF-8 and a byte that is not UTF-8 in its name.
  folder=$BATS_TEST_TMPDIR/$'dir \xc3\xa9 \xff'
  mkdir "$folder"
  cp "$BATS_TEST_DIRNAME/../../src/"*.cpp "$BATS_TEST_DIRNAME/../../src/"*.hpp "$folder/"
  g++ -g -O0 -std=c++17 -o "$folder/demo" "$folder/main.cpp" "$folder/reverse.cpp"
  for locale in C C.UTF-8; do
    echo "# LC_ALL=$locale"
    LC_ALL=$locale trace_ok --html "$BATS_TEST_TMPDIR/page.html" "$folder/demo"
    expect_equal "calls" "$(grep -c '^ *call x=' "$out")" 11
    expect_line '<small id="program">demo<' "$BATS_TEST_TMPDIR/page.html" "the program's name"
  done
}

# bats test_tags=inputs
@test "the program gets the user's environment, and a recording keeps a stated amount of output" {
  require_tracing
  program=$(fixture environment)
  ASAN_OPTIONS=mine=1 trace_ok --json "$BATS_TEST_TMPDIR/kept.json" "$program"
  # A sanitized program keeps detect_leaks=0: LeakSanitizer cannot run under a debugger.
  leaks=
  if nm "$program" | grep -q ' __asan_init$'; then
    leaks=:detect_leaks=0
  fi
  # The user's HOME too, although gdb ran with another, so as not to run the user's Python.
  expect_equal "the environment that the program saw" \
    "$(sed -n '/^The program wrote/,$p' "$out" | grep -e '^TRACE' -e '^TOOLCORE' -e '^ASAN' -e '^HOME=' |
      sort | paste -sd ' ')" \
    "ASAN_OPTIONS=mine=1$leaks HOME=$HOME"
  # ASAN_OPTIONS=mine=1, HOME, "ab" and 3 MiB of y, each on a line of its own.
  expect_line "^\\[cut: the program wrote $((3145752 + ${#leaks} + ${#HOME} + 6)) bytes here; the recording keeps the first 1048576\\]\$" \
    "$out" "how much the recording kept"
  # The recording keeps 1 MiB of the output, and its steps: far less than the 3 MiB written.
  expect "a recording of less than 2 MB" [ "$(stat -c %s "$BATS_TEST_TMPDIR/kept.json")" -lt 2000000 ]
  # A second thread is refused, in one line.
  status=0
  "$trace_tool" "$(fixture second-thread)" >"$out" 2>"$err" || status=$?
  check_refused "$status" "the program started a second thread; the recorder follows a program of one thread only"
}

# bats test_tags=inputs
@test "the program gets the caller's environment byte for byte, and gdb parses none of it" {
  require_tracing
  program=$(fixture environment)
  ran=$BATS_TEST_TMPDIR/ran
  # Values that a gdb command would run, trim, split or mangle, and a value that is not UTF-8;
  # no LANG, so that the tool's Python sets LC_CTYPE in its own environment.
  local asan_options=$'a=1\nshell touch '"$ran"
  if built_with_asan "$program"; then
    # AddressSanitizer refuses options that it cannot parse: a value that it takes, which gdb
    # would still split at its line's end and trim. The tool adds detect_leaks=0 to it, as it
    # says, since the leak check cannot run under a tracer.
    asan_options=$'verbosity=0\nhalt_on_error=1 '
  fi
  given=(PATH=/usr/bin:/bin "GDB=${GDB:-gdb}" RECURSION_DEMO_ENVIRONMENT_DUMP=environment
    $'HOME=/root\nshell touch '"$ran" "ASAN_OPTIONS=$asan_options"
    'TRAILING=/tmp/a b ' 'LEADING= x' 'EQUALS=a=b=c' "QUOTES=\"'\\\$(touch $ran)" $'BYTES=\xff\xc3('
    'EMPTY=' 'TRACE_RECURSION_FUNCTION=mine')
  for lines in "" "LINES=7 COLUMNS=13"; do
    echo "# ${lines:-no LINES or COLUMNS}"
    mkdir -p "$BATS_TEST_TMPDIR/direct" "$BATS_TEST_TMPDIR/traced"
    # shellcheck disable=SC2086 # $lines is split on purpose
    (cd "$BATS_TEST_TMPDIR/direct" && env -i "${given[@]}" $lines "$program" >/dev/null)
    if built_with_asan "$program"; then
      sed -z -i 's/^ASAN_OPTIONS=.*$/&:detect_leaks=0/' "$BATS_TEST_TMPDIR/direct/environment"
    fi
    # shellcheck disable=SC2086
    (cd "$BATS_TEST_TMPDIR/traced" && env -i "${given[@]}" $lines "$trace_tool" "$program" \
      >"$out" 2>"$err") || { cat "$err"; return 1; }
    cmp "$BATS_TEST_TMPDIR/direct/environment" "$BATS_TEST_TMPDIR/traced/environment" || {
      diff <(tr '\0' '\n' <"$BATS_TEST_TMPDIR/direct/environment") \
        <(tr '\0' '\n' <"$BATS_TEST_TMPDIR/traced/environment")
      return 1
    }
    [ ! -e "$ran" ] || { echo "a value of the environment ran a command" >&2; return 1; }
  done
}

@test "--help says every option, with its default, and how the exit status is set" {
  trace_ok --help
  for option in --json --svg --html --recording --timeout --max-steps --max-depth --function; do
    grep -q -- "^ *$option" "$out" || { echo "--help leaves out $option" >&2; return 1; }
  done
  for default in 300 20000 1100 getReverse; do
    tr -s ' \n' ' ' <"$out" | grep -q "(default: $default)" ||
      { echo "--help does not give the default $default" >&2; return 1; }
  done
  expect_line '^Exits 0 when the program' "$out" "the exit statuses, in --help"
}

@test "each step rebuilt from what changed is the step read whole, every key documented, on every fixture" {
  require_tracing
  # Every fixture is checked, and the demonstration, so that a new fixture is checked here as
  # soon as it is built; but these, whose run this case cannot check, for the reason given.
  local -A exceptions=(
    [never-exits]="never ends by itself; its own case stops it"
    [never-returns]="never ends by itself; its own case stops it"
    [forks-and-hangs]="hangs until it is ended; its own case ends it"
    [writes-256-mib]="writes until it is ended; its own case ends it"
    [stops-itself]="is stopped and continued from outside; its own case checks that"
    [second-thread]="is refused: the recorder follows one thread"
    [signals-parent]="ends gdb, so it is never recorded to its end; its own case checks it"
    [optimised]="is refused: an optimised build cannot show every copy"
  )
  # And the options that keep a fixture's run short, or name the function it has.
  local -A options=([endless]="--max-depth 12" [own-functions]="--function fibonacci")
  local names=(demo) path name
  while read -r path; do
    names+=("${path##*/recursion-demo-trace-}")
  done < <(tr ':' '\n' <<<"$RECURSION_DEMO_TRACE_FIXTURES")
  for name in "${!exceptions[@]}" "${!options[@]}"; do
    printf '%s\n' "${names[@]}" | grep -qx "$name" ||
      { echo "the exceptions name $name, which is not a fixture"; return 1; }
  done
  # The runs at once, each in a folder of its own; then each is checked in turn.
  local checked=()
  for name in "${names[@]}"; do
    if [ -n "${exceptions[$name]:-}" ]; then
      echo "# $name: not checked here: it ${exceptions[$name]}"
      continue
    fi
    checked+=("$name")
    mkdir "$BATS_TEST_TMPDIR/$name"
    {
      local ran=0
      # shellcheck disable=SC2086 # the options are split on purpose
      "$trace_tool" ${options[$name]:-} --check-steps "$BATS_TEST_TMPDIR/$name/full" \
        --json "$BATS_TEST_TMPDIR/kept-$name.json" \
        "$(fixture "$name" 2>/dev/null || echo "$demo")" \
        >"$BATS_TEST_TMPDIR/$name/stdout" 2>"$BATS_TEST_TMPDIR/$name/stderr" || ran=$?
      echo "$ran" >"$BATS_TEST_TMPDIR/$name/status"
    } &
  done
  wait
  for name in "${checked[@]}"; do
    echo "# $name ${options[$name]:-}"
    [ "$(cat "$BATS_TEST_TMPDIR/$name/status")" -eq 0 ] || [ -n "${options[$name]:-}" ] ||
      { cat "$BATS_TEST_TMPDIR/$name/stderr"; return 1; }
    python3 -IB "$BATS_TEST_DIRNAME/full_reread.py" "$BATS_TEST_TMPDIR/kept-$name.json" \
      "$BATS_TEST_TMPDIR/$name/full"
  done
  # Every key of every recording is one that docs/recording.md describes.
  python3 -IB "$BATS_TEST_DIRNAME/recording_keys.py" "$BATS_TEST_DIRNAME/../../docs/recording.md" \
    "$BATS_TEST_TMPDIR"/kept-*.json
}

# bats test_tags=inputs
@test "refuses to run without gdb, a program, or with a bad option" {
  while IFS='|' read -r gdb args reason; do
    echo "# $args: $reason"
    status=0
    # Split on spaces, then the paths named, which may hold spaces.
    read -ra words <<<"$args"
    words=("${words[@]//@demo/$demo}")
    gdb=${gdb//@tmp/$BATS_TEST_TMPDIR}
    GDB=${gdb:-${GDB:-gdb}} "$trace_tool" "${words[@]//@tmp/$BATS_TEST_TMPDIR}" >"$out" 2>"$err" ||
      status=$?
    check_refused "$status" "$reason"
  done <<'ROWS'
@tmp/no-such-gdb|@demo|gdb is not installed
|@tmp/no-such-program|.* is not an executable file
||usage:
|--timeout 0 @demo|--timeout takes a whole number
|--timeout 99999999999999999999 @demo|--timeout takes a whole number
|--svg @demo @demo|.* is the program itself
|--svg @tmp/no-such-folder/stack.svg @demo|cannot write
|--frobnicate @demo|usage:
|--time 10 @demo|usage:
|--svg @tmp/s.svg --recordi @tmp/r.json|usage:
ROWS
}

# bats test_tags=inputs
@test "a bare program name is the file in the current folder, never one found on PATH" {
  mkdir "$BATS_TEST_TMPDIR/bin" "$BATS_TEST_TMPDIR/here"
  cp "$demo" "$BATS_TEST_TMPDIR/bin/recursion-demo-on-path"
  cd "$BATS_TEST_TMPDIR/here"
  status=0
  PATH=$BATS_TEST_TMPDIR/bin:$PATH "$trace_tool" recursion-demo-on-path >"$out" 2>"$err" ||
    status=$?
  check_refused "$status" "./recursion-demo-on-path is not an executable file"
}

@test "the README's shortened trace is the program's, line for line, in order" {
  require_tracing
  recorded demo "$demo"
  python3 -IB - "$BATS_TEST_DIRNAME/../../README.md" "$out" "$kept.json" <<'PYTHON'
import json, re, sys
readme, trace = (open(path, encoding="utf-8").read() for path in sys.argv[1:3])
# The README's figures are those of a g++ Debug build; other builds have other frame sizes.
producer = json.load(open(sys.argv[3]))["program"]["producer"] or ""
same_build = producer.startswith("GNU C++") and not re.search(r"-fsanitize|-fprofile", producer)
# The code block after the sentence that introduces the trace.
after = readme.split("the tool prints the same run as a trace", 1)
if len(after) != 2:
    sys.exit("the README does not introduce its trace any more")
block = re.search(r"\n```\n(.*?)\n```", after[1], re.S)[1].split("\n")
lines = trace.split("\n")
place = 0
for shown in block:
    if shown.strip() in ("...", ""):
        continue
    # The addresses change from run to run, and an elided note ends in "...".
    pattern = re.escape(shown.rstrip(".").rstrip() if shown.endswith("...") else shown)
    pattern = re.sub(r"0x[0-9a-f]+", "0x[0-9a-f]+", pattern)
    if not same_build:
        pattern = re.sub(r"[0-9]+\\ bytes", "[0-9]+ bytes", pattern)
    pattern = "^" + pattern + ("" if shown.endswith("...") else "$")
    while place < len(lines) and not re.match(pattern, lines[place]):
        place += 1
    if place == len(lines):
        sys.exit("README.md shows a line that a fresh trace does not have there: " + shown)
    place += 1
PYTHON
}

@test "docs/stack.svg is the program's picture, addresses aside, where the build is the same" {
  require_tracing
  recorded demo "$demo"
  trace_ok --svg "$BATS_TEST_TMPDIR/stack.svg" --recording "$json"
  producer=$(python3 -IB -c 'import json, sys; print(json.load(open(sys.argv[1]))["program"]["producer"])' "$json")
  if [[ $producer != "GNU C++"* || $producer == *-fsanitize* ]]; then
    # Frame sizes are the compiler's: another build draws another picture.
    echo "# compared only in a g++ build without sanitizers, as the tracked picture was drawn"
    return 0
  fi
  if ! diff <(sed -E 's/0x[0-9a-f]+/0x_/g' "$BATS_TEST_DIRNAME/../../docs/stack.svg") \
    <(sed -E 's/0x[0-9a-f]+/0x_/g' "$BATS_TEST_TMPDIR/stack.svg"); then
    echo "docs/stack.svg is not the program's picture any more; redraw it as docs/maintainers.md" \
      "says: tools/trace-recursion --svg docs/stack.svg build/trace/recursion-demo" >&2
    return 1
  fi
}

@test "draws the stack at the deepest point, each copy in its caller's frame, as gdb has it; each move told" {
  require_tracing
  svg=$BATS_TEST_TMPDIR/stack.svg
  recorded demo "$demo"
  # Drawn from the recording that this file made once, as --svg would have drawn it then.
  trace_ok --svg "$svg" --recording "$json"
  # main's frame and one box for each of the eleven calls, each with what the machine keeps there.
  expect_equal "frames drawn" "$(grep -c '^<rect x=' "$svg")" 12
  local slots=("return address" "saved rbp" "stack canary") producer
  producer=$(python3 -IB -c 'import json, sys; print(json.load(open(sys.argv[1]))["program"]["producer"])' "$json")
  if built_with_asan "$demo" && [[ $producer != "GNU C++"* ]]; then
    # clang++'s AddressSanitizer realigns each frame and keeps the canary from the realigned
    # base, at no fixed place from the frame's top: the picture does not show it there.
    echo "# the canary is not drawn in a clang++ build with AddressSanitizer"
    slots=("return address" "saved rbp")
  fi
  for what in "${slots[@]}"; do
    expect_equal "frames that show their $what" "$(grep -c ">${what}[< ]" "$svg")" 12
  done
  # Every frame but the innermost has stored its canary; the innermost stands on its first line,
  # where g++'s prologue has not stored it yet, and clang++'s has.
  if [ "${#slots[@]}" -eq 3 ]; then
    unstored=$(grep -c '>stack canary (not stored yet)<' "$svg" || true)
    [ "$unstored" -le 1 ] || { echo "$unstored frames show a canary not stored yet" >&2; return 1; }
    expect_equal "frames with their canary stored" "$(grep -c '>stack canary<' "$svg")" \
      $((12 - unstored))
  fi
  # At the deepest point no call has returned yet, so no value is drawn as returned.
  refute grep -q '>"9876543210"<' "$svg"
  refute grep -q '>returns<' "$svg"
  expect_line '>main: [1-9][0-9]* bytes, from 0x' "$svg" "main's frame"
  # The recording, the text, the picture and gdb itself agree on where each copy lives, and on
  # each move, which the model tells as a move.
  python3 -IB "$BATS_TEST_DIRNAME/copies_agree.py" "$json" "$out" "$svg" "$demo"
  python3 -IB "$BATS_TEST_DIRNAME/moves_agree.py" "$json" "$demo"
  if command -v rsvg-convert >/dev/null; then
    rsvg-convert -o "$BATS_TEST_TMPDIR/stack.png" "$svg"
  fi
}

@test "a failed trace leaves the picture as it was, follows no link, and leaves no scratch file" {
  require_tracing
  mkdir "$BATS_TEST_TMPDIR/pictures"
  svg=$BATS_TEST_TMPDIR/pictures/stack.svg
  echo "the old picture" >"$svg"
  status=0
  objcopy --strip-debug "$demo" "$BATS_TEST_TMPDIR/no-debug"
  "$trace_tool" --svg "$svg" "$BATS_TEST_TMPDIR/no-debug" >"$out" 2>"$err" || status=$?
  check_refused "$status" "the program has no debug information"
  expect_equal "the picture" "$(cat "$svg")" "the old picture"
  # An old picture is replaced whole.
  trace_ok --svg "$svg" "$demo"
  expect_line '^<svg' "$svg" "a picture"
  refute grep -q 'the old picture' "$svg"
  # A link in the picture's place is replaced, never written through.
  echo "someone else's file" >"$BATS_TEST_TMPDIR/victim"
  rm "$svg"
  ln -s "$BATS_TEST_TMPDIR/victim" "$svg"
  trace_ok --svg "$svg" "$demo"
  expect_equal "the linked file" "$(cat "$BATS_TEST_TMPDIR/victim")" "someone else's file"
  expect "a file in place of the link" [ ! -L "$svg" ]
  expect_line '^<svg' "$svg" "a picture"
  expect_equal "files in the picture's folder" "$(ls -A "$BATS_TEST_TMPDIR/pictures")" "stack.svg"
}

# bats test_tags=inputs
@test "fails, printing no trace, where the system does not allow tracing" {
  require_tracing
  strace -o /dev/null true 2>/dev/null || skip "strace cannot trace processes here"
  # A process that strace already traces cannot be traced by gdb as well.
  status=0
  strace -f -o /dev/null "$trace_tool" "$demo" >"$out" 2>"$err" || status=$?
  check_refused "$status" "the system does not allow tracing"
}

# bats test_tags=inputs
@test "gdb runs the program without the user's shell, gdb settings or Python settings" {
  require_tracing
  mkdir "$BATS_TEST_TMPDIR/planted" "$BATS_TEST_TMPDIR/home"
  for module in re os sys gdb gdbstart encodings; do
    printf 'open("%s", "w").write("imported")\n' "$BATS_TEST_TMPDIR/imported-$module" \
      >"$BATS_TEST_TMPDIR/planted/$module.py"
  done
  printf '#!/bin/sh\ntouch "%s"\nexit 1\n' "$BATS_TEST_TMPDIR/shell-ran" >"$BATS_TEST_TMPDIR/shell"
  chmod +x "$BATS_TEST_TMPDIR/shell"
  printf 'shell touch %s\n' "$BATS_TEST_TMPDIR/gdbinit-ran" >"$BATS_TEST_TMPDIR/home/.gdbinit"
  # The user's own site customisation, where gdb's Python would look for it.
  site=$(HOME=$BATS_TEST_TMPDIR/home "${GDB:-gdb}" -nx -batch \
    -ex 'python import site; print(site.getusersitepackages())')
  expect "gdb's user site under the HOME given, not $site" \
    [ "${site#"$BATS_TEST_TMPDIR/home/"}" != "$site" ]
  mkdir -p "$site"
  printf 'open("%s", "w").write("ran")\n' "$BATS_TEST_TMPDIR/usercustomize-ran" \
    >"$site/usercustomize.py"
  printf 'import os; open("%s", "w").write("ran")\n' "$BATS_TEST_TMPDIR/pth-ran" >"$site/planted.pth"
  # A program in a folder whose name a shell would run as a command.
  # shellcheck disable=SC2016 # not to be expanded
  folder=$BATS_TEST_TMPDIR/'x`{touch,PWNED}`y $(touch PWNED2)'
  mkdir "$folder"
  cp "$demo" "$folder/recursion-demo"
  cd "$BATS_TEST_TMPDIR"
  SHELL=$BATS_TEST_TMPDIR/shell HOME=$BATS_TEST_TMPDIR/home PYTHONPATH=$BATS_TEST_TMPDIR/planted \
    PYTHONHOME=$BATS_TEST_TMPDIR/no-python-here trace_ok "$folder/recursion-demo"
  expect_line '^call x=9 str="0123456789"' "$out" "the first call"
  expect_equal "what ran that was not asked for" \
    "$(find "$BATS_TEST_TMPDIR" -name 'imported-*' -o -name '*-ran' -o -name 'PWNED*')" ""
}

@test "the notes say what each experiment of the README really does" {
  require_tracing
  # Each row: a fixture, and what its trace must say, each of the |-separated patterns a line.
  while IFS=';' read -r name said; do
    echo "# $name"
    recorded "$name" "$(fixture "$name")"
    IFS='|' read -ra patterns <<<"$said"
    for pattern in "${patterns[@]}"; do
      grep -q -- "$pattern" "$out" || { echo "no line says: $pattern" >&2; return 1; }
    done
  done <<'ROWS'
shared-string;^ *1 copy of str alive|^- One shared string: every level's str is at the same address, 0x[0-9a-f]*,$|keeps them in its own 32 bytes, on the stack
loop;^- One frame: getReverse was called once and never called itself|^call x=9 .* in main's frame$|^ *1 copy of str alive
long-string;^- The characters are on the heap: a string of 20 characters keeps them in a|^ *21 copies of str alive
base-at-zero;The deepest point is the deepest frame recorded: getReverse(x=0),|^ *10 copies of str alive
print-each-level;^  wrote "x=3\\n"$|^ \{10\}wrote "x=-1\\n"$|^return "3210", into a temporary of main$
ROWS
  # Output that each level wrote comes in the trace where it was written: x=2 after the call
  # with x=2, and before the call with x=1.
  recorded print-each-level "$(fixture print-each-level)"
  expect_equal "calls and output, in order" \
    "$(grep -o -e '^ *call x=-\?[0-9]*' -e 'wrote "x=-\?[0-9]*' "$out" | tr -d ' ' | paste -sd ' ')" \
    'callx=3 wrote"x=3 callx=2 wrote"x=2 callx=1 wrote"x=1 callx=0 wrote"x=0 callx=-1 wrote"x=-1'
}

@test "stops at its limits, counting calls of the traced function, and says which" {
  require_tracing
  # Eleven calls of getReverse are alive at the deepest point, and main is not one of them.
  trace_ok --max-depth 11 "$demo"
  expect_line '^ *11 copies of str alive' "$out" "that 11 copies of str are alive"
  while IFS='|' read -r options reason; do
    echo "# $options: $reason"
    status=0
    # shellcheck disable=SC2086 # the options are split on purpose
    "$trace_tool" $options "$demo" >"$out" 2>"$err" || status=$?
    cat "$err"
    expect_equal "trace-recursion's exit status" "$status" 1
    expect_equal "lines on standard error" "$(wc -l <"$err")" 1
    expect_line "^trace-recursion: $reason" "$err" "why it refused"
  done <<'ROWS'
--max-steps 20|the recording stopped at 20 steps (--max-steps); what was recorded is shown
--max-depth 10|the recording stopped at 10 calls of getReverse deep (--max-depth)
--max-steps 0|--max-steps takes a whole number
--max-depth x|--max-depth takes a whole number
ROWS
  # What was recorded before the limit is shown: ten calls, and none deeper.
  "$trace_tool" --max-depth 10 "$demo" >"$out" 2>"$err" || true
  expect_equal "calls recorded" "$(grep -c '^ *call x=' "$out")" 10
}

@test "keeps the recording, and shows a kept recording again without running anything" {
  require_tracing
  recorded demo "$demo"
  cp "$out" "$BATS_TEST_TMPDIR/first"
  # A PATH without gdb: the kept recording needs none.
  mkdir "$BATS_TEST_TMPDIR/bin"
  ln -s "$(python3 -I -c 'import sys; print(sys.executable)')" "$BATS_TEST_TMPDIR/bin/python3"
  PATH=$BATS_TEST_TMPDIR/bin "$trace_tool" --svg "$BATS_TEST_TMPDIR/again.svg" --recording "$json" \
    >"$out"
  # The same trace; the program's output, which a recording may bring from anyone, is quoted.
  cmp <(sed '/^The program wrote/,$d' "$BATS_TEST_TMPDIR/first") <(sed '/^The program wrote/,$d' "$out")
  expect_equal "the output, replayed" "$(sed -n '/^The program wrote/,$p' "$out")" \
    "$(printf '%s\n' 'The program wrote 3 lines, the first one empty; from a recording, each line is shown quoted:' \
      '"\n"' '"Before Recursion: 0123456789\n"' '"After Recursion: 9876543210\n"')"
  expect_line '^<svg' "$BATS_TEST_TMPDIR/again.svg" "a picture"
  python3 -I -c '
import json, sys
recording = json.load(open(sys.argv[1]))
assert recording["format"] == "recursion-demo recording" and recording["version"] == 2
assert recording["function"] == "getReverse" and recording["ending"]["exit_code"] == 0
# After the first step, each step holds only what changed: no step holds every frame again.
assert all("frames" not in step for step in recording["steps"][1:])
assert recording["program"]["build_id"] and recording["program"]["producer"]
assert any(path.endswith("src/reverse.cpp") for path in recording["sources"])
assert [step["event"] for step in recording["steps"]][:2] == ["call", "line"]
assert recording["steps"][-1]["event"] == "exit"' "$json"
  printf '{"format": "something else"}\n' >"$BATS_TEST_TMPDIR/other.json"
  status=0
  "$trace_tool" --recording "$BATS_TEST_TMPDIR/other.json" >"$out" 2>"$err" || status=$?
  check_refused "$status" "not a recording of recursion-demo"
  printf '{"format": "recursion-demo recording", "version": 1, "steps": []}\n' \
    >"$BATS_TEST_TMPDIR/old.json"
  status=0
  "$trace_tool" --recording "$BATS_TEST_TMPDIR/old.json" >"$out" 2>"$err" || status=$?
  check_refused "$status" "a recording of version 1, which this tool no longer reads; record the program again"
  # A recording is read only from a regular file: a FIFO is refused at once, never waited on.
  mkfifo "$BATS_TEST_TMPDIR/fifo"
  status=0
  timeout 20 "$trace_tool" --recording "$BATS_TEST_TMPDIR/fifo" >"$out" 2>"$err" || status=$?
  check_refused "$status" ".*/fifo is not a regular file"
  # One file named for two outputs would lose one of them.
  status=0
  "$trace_tool" --svg "$BATS_TEST_TMPDIR/x" --html "$BATS_TEST_TMPDIR/x" --recording "$json" \
    >"$out" 2>"$err" || status=$?
  check_refused "$status" "the same file is named for two outputs"
}
