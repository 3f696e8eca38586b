#!/usr/bin/env -S python3 -IB
# SPDX-License-Identifier: MIT
"""Checks the tracked style sheets (*.css): each parses as CSS without an error, and no rule is
empty or declares one property twice, which would leave the first declaration dead.

Usage: python3 -IB test/project/css_check.py [ROOT]
Exits 0 when every sheet passes; 1 where one does not, naming each fault on standard output as
FILE:LINE: what; 2 on bad usage."""

import os
import subprocess
import sys

import tinycss2

__all__ = ["faults", "main"]


def tracked(root):
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "*.css"], capture_output=True,
                            timeout=60, check=True).stdout
    return [name.decode() for name in listed.split(b"\0") if name]


def block_faults(name, rule, content):
    """The faults of one rule's declarations: a parse error, none at all, a property twice."""
    found, seen = [], set()
    declarations = tinycss2.parse_declaration_list(content, skip_comments=True,
                                                   skip_whitespace=True)
    for declaration in declarations:
        if declaration.type == "error":
            found.append("%s:%d: %s" % (name, declaration.source_line, declaration.message))
        elif declaration.type == "declaration":
            if not any(token.type not in ("whitespace", "comment") for token in declaration.value):
                found.append("%s:%d: %s has no value"
                             % (name, declaration.source_line, declaration.lower_name))
            if declaration.lower_name in seen:
                found.append("%s:%d: %s is declared twice in one rule"
                             % (name, declaration.source_line, declaration.lower_name))
            seen.add(declaration.lower_name)
    if not declarations:
        found.append("%s:%d: an empty rule" % (name, rule.source_line))
    return found


def faults(name, text):
    """The faults of one style sheet, as FILE:LINE: what."""
    return rules_faults(name, tinycss2.parse_stylesheet(text, skip_comments=True,
                                                        skip_whitespace=True))


def rules_faults(name, rules):
    """The faults of a list of rules, and of those that a @media rule holds."""
    found = []
    for rule in rules:
        if rule.type == "error":
            found.append("%s:%d: %s" % (name, rule.source_line, rule.message))
        elif rule.type == "qualified-rule":
            found += block_faults(name, rule, rule.content)
        elif rule.type == "at-rule" and rule.lower_at_keyword == "media" and rule.content:
            found += rules_faults(name, tinycss2.parse_rule_list(rule.content, skip_comments=True,
                                                                 skip_whitespace=True))
        elif rule.type == "at-rule":
            found.append("%s:%d: @%s, which the page does not use"
                         % (name, rule.source_line, rule.at_keyword))
    return found


def main(arguments):
    if len(arguments) > 1:
        print("css_check: usage: css_check.py [ROOT]", file=sys.stderr)
        return 2
    root = arguments[0] if arguments else os.path.join(os.path.dirname(__file__), "..", "..")
    sheets = tracked(root)
    found = []
    for name in sheets:
        with open(os.path.join(root, name), encoding="utf-8") as sheet:
            found += faults(name, sheet.read())
    print("\n".join(found) if found else "%d style sheets, no fault" % len(sheets))
    return 1 if found or not sheets else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
