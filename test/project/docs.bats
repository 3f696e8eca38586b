#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks that the README, the maintainers' document and the manual page stay true to the code and
# to each other, readable in a terminal, and that every source names its licence.

load ../support/helpers

setup() {
  root=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
  readme=$root/README.md
  maintainers=$root/docs/maintainers.md
  cost=$root/docs/cost.md
  man_page=$root/docs/recursion-demo.1.in
  expected=${RECURSION_DEMO_EXPECTED:-$root/test/expected-output}
}

@test "the README shows getReverse as it is in src/reverse.cpp" {
  # The function's definition: from its first line to the closing brace at the start of a line.
  function_of() {
    sed -n '/^std::string getReverse(/,/^}/p' "$1"
  }
  [ -n "$(function_of "$root/src/reverse.cpp")" ] ||
    { echo "src/reverse.cpp has no line starting 'std::string getReverse(', to compare"; return 1; }
  [ -n "$(function_of "$readme")" ] ||
    { echo "the README has no line starting 'std::string getReverse(': it shows no getReverse"; return 1; }
  diff -u --label src/reverse.cpp --label README.md <(function_of "$root/src/reverse.cpp") \
    <(function_of "$readme") ||
    { echo "the README's getReverse is not src/reverse.cpp's (above, - the source, + the README)"; return 1; }
}

@test "every code block of the README and the maintainers' document fits 80 columns" {
  wide=$(awk '/^```/ { inside = !inside; next }
    inside && length($0) > 80 { print FILENAME ":" FNR ": " length($0) " columns" }' \
    "$readme" "$maintainers" "$cost")
  echo "$wide"
  [ -z "$wide" ]
}

# Checks that the file holds the program's output, as test/expected-output has it; names the file
# and the place on failure.
check_output_copy() {
  local copy=$1 where=$2
  if ! diff -u "$expected" "$copy"; then
    echo "$where: this copy of the program's output differs from test/expected-output" >&2
    return 1
  fi
}

@test "the README's copies of the program's output are the program's" {
  # The block after an "<!-- output -->" marker, and what follows "The program wrote" in a block.
  awk -v dir="$BATS_TEST_TMPDIR" '
    /^<!-- output -->$/ { marked = 1; next }
    /^```/ {
      if (inside) { inside = 0; after = 0; next }
      inside = 1; ++blocks
      if (marked) { file = dir "/copy-" blocks; start[file] = FNR; printf "" > file; marked = 0 }
      else file = ""
      next
    }
    inside && /^The program wrote/ { file = dir "/copy-" blocks; start[file] = FNR; printf "" > file; next }
    inside && file != "" { print > file }
    END { for (f in start) print start[f], f > (dir "/copies") }' "$readme"
  [ -s "$BATS_TEST_TMPDIR/copies" ]
  [ "$(wc -l <"$BATS_TEST_TMPDIR/copies")" -ge 2 ]
  stale=0
  while read -r line copy; do
    check_output_copy "$copy" "README.md:$line" || stale=1
  done <"$BATS_TEST_TMPDIR/copies"
  ((stale == 0))
}

@test "the manual page's copies of the program's output are the program's" {
  # Its DESCRIPTION shows the empty line in words; its EXAMPLES shows a run.
  sed -n '/^\.SH DESCRIPTION/,/^\.SH/{/^\.nf/,/^\.fi/p}' "$man_page" | sed '1d;$d' |
    sed 's/^(an empty line)$//' >"$BATS_TEST_TMPDIR/description"
  stale=0
  check_output_copy "$BATS_TEST_TMPDIR/description" "docs/recursion-demo.1.in: DESCRIPTION" ||
    stale=1
  sed -n '/^\.SH EXAMPLES/,/^\.SH/{/^\$ recursion-demo$/,/^\.fi/p}' "$man_page" | sed '1d;$d' \
    >"$BATS_TEST_TMPDIR/example"
  check_output_copy "$BATS_TEST_TMPDIR/example" "docs/recursion-demo.1.in: EXAMPLES" || stale=1
  ((stale == 0))
}

@test "the maintainers' document lists .ci/run's checks, in .ci/run's order" {
  sed -n 's/^step "\([^"]*\)".*/\1/p' "$root/.ci/run" >"$BATS_TEST_TMPDIR/ci"
  # The first column of the table under "## Checks", without its header.
  sed -n '/^## Checks/,/^## /p' "$maintainers" | sed -n 's/^| \([^|]*[^ |]\) *|.*/\1/p' |
    sed '1d' >"$BATS_TEST_TMPDIR/documented"
  [ -s "$BATS_TEST_TMPDIR/ci" ]
  diff -u "$BATS_TEST_TMPDIR/ci" "$BATS_TEST_TMPDIR/documented"
}

# Prints the project's own files, relative to its root: those git tracks, in a clone; otherwise,
# as in a release tarball, every file but those in a build folder (any folder that holds a
# CMakeCache.txt) or in a packaging's debian/.
project_files() {
  if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    git -C "$root" ls-files
    return
  fi
  local builds=() folder
  while IFS= read -r folder; do
    builds+=(-path "./${folder#./}" -prune -o)
  done < <(cd "$root" && find . -name CMakeCache.txt -printf '%h\n')
  (cd "$root" && find . -path ./debian -prune -o -path ./.git -prune -o "${builds[@]}" -type f -print) |
    sed 's|^\./||'
}

@test "every source, CMake file and script names its licence" {
  cd "$root"
  [ -f LICENSE ]
  grep -q '^Copyright (c) 2026 the recursion-demo authors$' LICENSE
  unlicensed=()
  while IFS= read -r file; do
    case $file in
      *.cpp | *.hpp | *.py | *.bats | *.bash | *.cmake | CMakeLists.txt | */CMakeLists.txt | *.in) ;;
      *) head -n 1 "$file" | grep -q '^#!' || continue ;;
    esac
    head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT' || unlicensed+=("$file")
  done < <(project_files)
  printf 'no SPDX-License-Identifier line: %s\n' "${unlicensed[@]}"
  ((${#unlicensed[@]} == 0))
}

@test "the licence check reads a release tarball's files, leaving out builds and debian/" {
  # The tree as git archive exports it, with a build folder and a packaging's debian/ in it.
  tree=$BATS_TEST_TMPDIR/tree
  mkdir "$tree"
  if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    git -C "$root" archive HEAD | tar -x -C "$tree"
  else
    project_files | (cd "$root" && tar -cf - -T -) | tar -x -C "$tree"
  fi
  mkdir -p "$tree/obj-x86_64-linux-gnu/sub" "$tree/debian"
  touch "$tree/obj-x86_64-linux-gnu/CMakeCache.txt"
  printf '#!/bin/sh\necho no licence line\n' | tee "$tree/debian/rules" >"$tree/obj-x86_64-linux-gnu/sub/run.sh"
  files=$(root=$tree project_files)
  grep -qx 'src/reverse.cpp' <<<"$files"
  refute grep -q -e '^debian/' -e '^obj-' <<<"$files"
}

@test "the maintainers' document names every configure preset, and a check of CI runs each" {
  python3 -IB - "$root/CMakePresets.json" "$maintainers" "$root" <<'PYTHON'
import json, os, re, sys
presets = [preset["name"] for preset in json.load(open(sys.argv[1]))["configurePresets"]
           if not preset.get("hidden")]
section = open(sys.argv[2]).read().split("\n## Presets\n", 1)[1].split("\n## ", 1)[0]
rows = re.findall(r"^\| `([^`]+)` \| [^|]+ \| ([^|]+) \|$", section, re.M)
root = sys.argv[3]
ci = open(os.path.join(root, ".ci/run")).read()
steps = re.findall(r'^step "([^"]+)"', ci, re.M)
# What CI runs: its own file, and the scripts its steps run that name presets.
runners = ci + "".join(open(os.path.join(root, path)).read()
                       for path in ("test/build/configure.bats", "tools/maintainers/time-learn-check",
                                    "README.md"))
failed = []
if [name for name, _ in rows] != presets:
    failed.append("the table lists %s, CMakePresets.json %s" % ([n for n, _ in rows], presets))
for name, run_by in rows:
    run_by = run_by.strip()
    if run_by == "people only":
        continue
    if not run_by.startswith("CI: ") or run_by[4:] not in steps:
        failed.append("%s: run by %r, which is no step of .ci/run" % (name, run_by))
    elif not re.search(r"(--preset|workflow|preset\",) \"?%s\b" % re.escape(name), runners):
        failed.append("%s: no check of CI runs it" % name)
print("\n".join(failed))
sys.exit(1 if failed else 0)
PYTHON
}

@test "the maintainers' layout is the tree as it is: every path it names, every file under one" {
  project_files >"$BATS_TEST_TMPDIR/files"
  python3 -IB - "$maintainers" "$BATS_TEST_TMPDIR/files" <<'PYTHON'
import re, sys
section = open(sys.argv[1]).read().split("\n## Layout\n", 1)[1].split("\n## ", 1)[0]
tree = section.split("```text\n", 1)[1].split("```", 1)[0]
files = set(open(sys.argv[2]).read().split())
named, parents, failed = {}, [], []
for line in tree.splitlines():
    depth = (len(line) - len(line.lstrip(" "))) // 2
    name = line.split()[0]
    parents[depth:] = [name]
    path = "".join(parents)
    named[path] = True
    if name.endswith("/"):
        if not any(f.startswith(path) for f in files):
            failed.append("%s is drawn, but no tracked file is in it" % path)
    elif path not in files:
        failed.append("%s is drawn, but it is not a tracked file" % path)
# A folder drawn with entries below it lists every one of its tracked files and folders.
for f in sorted(files):
    parts = f.split("/")
    for depth in range(len(parts)):
        path = "/".join(parts[:depth]) + ("/" if depth else "")
        child = path + parts[depth] + ("/" if depth < len(parts) - 1 else "")
        listed_below = depth == 0 or any(p.startswith(path) and p != path for p in named)
        if path and path not in named:
            break
        if listed_below and child not in named:
            failed.append("%s is tracked, but the layout does not draw %s" % (f, child))
            break
print("\n".join(failed))
sys.exit(1 if failed else 0)
PYTHON
}

@test "every package that a document or the example packaging names is one that CI installs" {
  python3 -IB - "$root" <<'PYTHON'
import os, re, sys
root = sys.argv[1]
def read(path):
    with open(os.path.join(root, path), encoding="utf-8") as text:
        return text.read()
ci = {re.sub(r"#.*", "", line).strip() for line in read(".ci/packages").splitlines()} - {""}
lists = {}
for path in ("README.md", "docs/maintainers.md"):
    # Each apt-get install, to the end of its inline code or of its line (a backslash goes on),
    # each name as it is written, with its architecture (libc6-dev:arm64) if any.
    for match in re.finditer(r"apt-get install ((?:[a-z0-9][a-z0-9+.:-]*|\\\n|[ \t])+)",
                             read(path)):
        lists.setdefault(path, set()).update(re.findall(r"[a-z0-9][a-z0-9+.:-]+", match[1]))
control = read("packaging/debian/control")
depends = re.search(r"^Build-Depends:(.*?)^\S", control, re.M | re.S)[1]
for item in depends.split(","):
    name = re.sub(r"\(.*?\)|<.*?>|\[.*?\]", "", item).strip().split(":")[0]
    # debhelper-compat is the virtual package that the debhelper package provides.
    lists.setdefault("packaging/debian/control", set()).add(
        "debhelper" if name == "debhelper-compat" else name)
failed = ["%s names %s, which .ci/packages does not list; add it there, or change %s"
          % (path, ", ".join(sorted(names - ci)), path)
          for path, names in sorted(lists.items()) if names - ci]
if len(lists) != 3:
    failed.append("found package lists in %s only" % sorted(lists))
print("\n".join(failed))
sys.exit(1 if failed else 0)
PYTHON
}

@test "the README is at most 1,500 words, and leaves the cost to docs/cost.md, which redraws it" {
  words=$(wc -w <"$readme")
  echo "the README has $words words"
  [ "$words" -le 1500 ]
  expect_line '(docs/cost\.md)' "$readme" "a link to docs/cost.md"
  # docs/cost.md holds the tables and the command that measures and draws them again.
  expect_line '^| n | getReverse |' "$cost" "the benchmark's table"
  expect_line '^  bench/plot-cost build/release/recursion-demo-bench docs/cost.svg$' "$cost" \
    "the command that draws the plot"
  [ -x "$root/bench/plot-cost" ]
  expect_line 'varies\|vary\|another machine' "$cost" "that the figures vary"
}

@test "every preset that the README and the maintainers' document run is one that CMake has" {
  cd "$root"
  cmake --list-presets=all >"$BATS_TEST_TMPDIR/all"
  cmake --workflow --list-presets >"$BATS_TEST_TMPDIR/workflow"
  python3 -IB - "$BATS_TEST_TMPDIR/all" "$BATS_TEST_TMPDIR/workflow" "$readme" "$maintainers" \
    "$cost" <<'PYTHON'
import re, sys
known = {}
kind = None
for line in open(sys.argv[1]).read().splitlines():
    heading = re.match(r"Available (\w+) presets:", line)
    if heading:
        kind = heading[1]
    name = re.match(r'\s+"([^"]+)"', line)
    if name:
        known.setdefault(kind, set()).add(name[1])
known["workflow"] = set(re.findall(r'^\s+"([^"]+)"', open(sys.argv[2]).read(), re.M))
failed = []
for path in sys.argv[3:]:
    text = open(path).read()
    for command, workflow, build, name in re.findall(
            r"\b(cmake|ctest)( --workflow)?( --build)? --preset ([A-Za-z0-9_-]+)", text):
        kind = ("workflow" if workflow else "build" if build else
                "test" if command == "ctest" else "configure")
        if name not in known.get(kind, ()):
            failed.append("%s runs the %s preset %s, which CMake does not have (%s)"
                          % (path, kind, name, " ".join(sorted(known.get(kind, ())))))
print("\n".join(failed))
sys.exit(1 if failed else 0)
PYTHON
}

@test "NEWS's newest release is the version and date of CMakeLists.txt, which the manual shows" {
  version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$root/CMakeLists.txt" | head -n 1)
  date=$(sed -n 's/^set(RECURSION_DEMO_RELEASE_DATE \([0-9-]*\))$/\1/p' "$root/CMakeLists.txt")
  [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no VERSION in CMakeLists.txt" >&2; return 1; }
  [[ $date =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] ||
    { echo "no RECURSION_DEMO_RELEASE_DATE in CMakeLists.txt" >&2; return 1; }
  date -d "$date" >/dev/null
  newest=$(grep -m 1 -E '^[0-9]+\.[0-9]+\.[0-9]+ ' "$root/NEWS")
  expect_equal "NEWS's newest heading" "$newest" "$version ($date)"
  expect_line '^\.TH RECURSION-DEMO 1 @RECURSION_DEMO_RELEASE_DATE@ "recursion-demo @PROJECT_VERSION@"' \
    "$man_page" "the manual page's date and version, from CMakeLists.txt"
}
