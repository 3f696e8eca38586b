#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks of the files that `cmake --install` puts beside the program: the manual page, named by
# $RECURSION_DEMO_MAN_PAGE, which must carry $RECURSION_DEMO_VERSION and render without a warning
# from man ($RECURSION_DEMO_MAN), and the licence, named by $RECURSION_DEMO_LICENSE.

@test "installs its manual page, with the project's version" {
  page=${RECURSION_DEMO_MAN_PAGE:?set RECURSION_DEMO_MAN_PAGE to the installed manual page}
  [ -f "$page" ]
  version=$(sed -n 's/^\.TH [^"]*"recursion-demo \([^"]*\)".*/\1/p' "$page")
  echo "manual page's version: $version, project's: ${RECURSION_DEMO_VERSION:?}"
  [ "$version" = "$RECURSION_DEMO_VERSION" ]
}

@test "its manual page renders without a warning" {
  man=${RECURSION_DEMO_MAN:-}
  [ -n "$man" ] && [ -x "$man" ] || skip "man is not installed (Debian: apt-get install man-db)"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 "$man" --warnings -l "$RECURSION_DEMO_MAN_PAGE" 2>&1 >/dev/null)
  echo "$warnings"
  [ -z "$warnings" ]
}

@test "installs its licence" {
  licence=${RECURSION_DEMO_LICENSE:?set RECURSION_DEMO_LICENSE to the installed licence}
  cmp "$BATS_TEST_DIRNAME/../LICENSE" "$licence"
}
