#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# Checks of the files that `cmake --install` puts beside the program: the manual page, named by
# $RECURSION_DEMO_MAN_PAGE, which must carry $RECURSION_DEMO_VERSION and render without a warning
# from man ($RECURSION_DEMO_MAN, man-db's or mandoc's) and from mandoc's checker
# ($RECURSION_DEMO_MANDOC), and the licence, named by $RECURSION_DEMO_LICENSE.

@test "installs its manual page, with the project's version" {
  page=${RECURSION_DEMO_MAN_PAGE:?set RECURSION_DEMO_MAN_PAGE to the installed manual page}
  [ -f "$page" ]
  version=$(sed -n 's/^\.TH [^"]*"recursion-demo \([^"]*\)".*/\1/p' "$page")
  echo "manual page's version: $version, project's: ${RECURSION_DEMO_VERSION:?}"
  [ "$version" = "$RECURSION_DEMO_VERSION" ]
}

# bats test_tags=needs-man
@test "its manual page renders without a warning, in man" {
  man=${RECURSION_DEMO_MAN:-}
  [ -n "$man" ] && [ -x "$man" ] || skip "man is not installed (Debian: apt-get install man-db)"
  if "$man" --version 2>/dev/null | grep -q '^man [0-9]'; then
    # man-db's man, which says what groff warns of.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 "$man" --warnings -l "$RECURSION_DEMO_MAN_PAGE" 2>&1 >/dev/null)
  else
    # mandoc's man, as on the BSDs, macOS and Alpine: it renders a file named by its path.
    warnings=$(MANWIDTH=80 "$man" "$RECURSION_DEMO_MAN_PAGE" 2>&1 >/dev/null)
  fi
  echo "$warnings"
  [ -z "$warnings" ]
}

# bats test_tags=needs-mandoc
@test "its manual page passes mandoc's checker" {
  mandoc=${RECURSION_DEMO_MANDOC:-}
  [ -n "$mandoc" ] && [ -x "$mandoc" ] || skip "mandoc is not installed (Debian: apt-get install mandoc)"
  warnings=$("$mandoc" -T lint -W warning "$RECURSION_DEMO_MAN_PAGE" 2>&1)
  echo "$warnings"
  [ -z "$warnings" ]
}

@test "installs its licence" {
  licence=${RECURSION_DEMO_LICENSE:?set RECURSION_DEMO_LICENSE to the installed licence}
  cmp "$BATS_TEST_DIRNAME/../../LICENSE" "$licence"
}
