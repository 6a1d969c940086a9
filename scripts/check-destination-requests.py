#!/usr/bin/env python3
"""Fails when a request of the backup destination interface can be made
without the caller's stop.

Every member function of the class BackupDestination in the header, virtual
or not, other than the properties named below, static functions,
constructors, the destructor and the members of nested classes, is a
request: it must take a parameter of type `const CancelTest&`, the stop that
a quit sets, with no default argument (a default would let a caller forget
it as surely as a missing parameter). A request without one compiles and
passes every test that does not hang, so this check stands in for the
compiler. A new property is added to the list below on purpose.

Usage: check-destination-requests.py [HEADER]
       (HEADER: core/backup/BackupDestination.h of this checkout by default)
"""
import os
import re
import sys

PROPERTIES = {"id", "displayName", "protectionNote", "supportsResume", "maxSinglePutBytes"}


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", " ", text)


def class_body(text, name):
    match = re.search(r"\bclass\s+" + name + r"\b[^;{]*\{", text)
    if not match:
        return None
    depth, at = 1, match.end()
    while at < len(text) and depth:
        depth += {"{": 1, "}": -1}.get(text[at], 0)
        at += 1
    return text[match.end():at - 1]


def matching(text, at, opening, closing):
    """The index just past the bracket that closes the one at `at`."""
    depth = 0
    while at < len(text):
        depth += {opening: 1, closing: -1}.get(text[at], 0)
        at += 1
        if depth == 0:
            break
    return at


def declarations(body):
    """The class's own declarations (nested classes' members left out), each
    as its text up to its ";" or its body."""
    found, current, at = [], "", 0
    while at < len(body):
        c = body[at]
        if c == "{":
            found.append(current)
            current, at = "", matching(body, at, "{", "}")
            continue
        if c == ";":
            found.append(current)
            current, at = "", at + 1
            continue
        current += c
        at += 1
    found.append(current)
    return [re.sub(r"\b(public|protected|private)\s*:", " ", d).strip() for d in found]


def top_level_split(text):
    parts, depth, current = [], 0, ""
    for c in text:
        depth += {"(": 1, "<": 1, "{": 1, "[": 1, ")": -1, ">": -1, "}": -1, "]": -1}.get(c, 0)
        if c == "," and depth == 0:
            parts.append(current)
            current = ""
        else:
            current += c
    parts.append(current)
    return [" ".join(p.split()) for p in parts if p.strip()]


def member_functions(body, class_name):
    """(name, parameter text) of each member function that could be a request."""
    found = []
    for declaration in declarations(body):
        if not declaration or "(" not in declaration:
            continue
        if re.match(r"(using|typedef|friend|struct|class|enum|static|template)\b", declaration):
            continue
        open_at = declaration.index("(")
        name = re.search(r"(~?\w+)\s*$", declaration[:open_at])
        if not name or name.group(1) in (class_name, "operator") or name.group(1).startswith("~"):
            continue
        if re.search(r"\boperator\b", declaration[:open_at]):
            continue
        close_at = matching(declaration, open_at, "(", ")")
        found.append((name.group(1), " ".join(declaration[open_at + 1:close_at - 1].split())))
    return found


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    header = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "core/backup/BackupDestination.h")
    body = class_body(without_comments(open(header, encoding="utf-8").read()), "BackupDestination")
    if body is None:
        print(f"FAIL {header}: no class BackupDestination")
        return 1
    members = member_functions(body, "BackupDestination")
    if not any(name not in PROPERTIES for name, _ in members):
        print(f"FAIL {header}: no request found; the check no longer reads this header")
        return 1
    failures = 0
    for name, parameters in members:
        if name in PROPERTIES:
            continue
        stops = [p for p in top_level_split(parameters) if re.match(r"const\s+CancelTest\s*&", p)]
        if not stops:
            print(f"FAIL {header}: {name}({parameters}) is a request without the caller's stop (const CancelTest&)")
            failures += 1
        elif any("=" in p for p in stops):
            print(f"FAIL {header}: {name}({parameters}) gives the caller's stop a default; a request is handed one")
            failures += 1
    if failures == 0:
        print("every request of the destination interface takes the caller's stop")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
