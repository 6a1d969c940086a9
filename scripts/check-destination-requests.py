#!/usr/bin/env python3
"""Fails when a request of the backup destination interface can be made
without the caller's stop.

Every virtual member of the class BackupDestination in the header, other
than the properties named below and the destructor, is a request: it must
take a parameter of type `const CancelTest&`, the stop that a quit sets. A
request without one compiles and passes every test that does not hang, so
this check stands in for the compiler. A new property is added to the list
below on purpose.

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


def virtuals(body):
    """(name, parameter text) of each virtual member, nested classes left out."""
    found, depth, at = [], 0, 0
    while at < len(body):
        c = body[at]
        if c in "{}":
            depth += 1 if c == "{" else -1
            at += 1
            continue
        match = re.compile(r"\bvirtual\b[^;{(]*?(~?\w+)\s*\(").match(body, at) if depth == 0 else None
        if not match:
            at += 1
            continue
        open_at = match.end() - 1
        level, end = 0, open_at
        while end < len(body):
            level += {"(": 1, ")": -1}.get(body[end], 0)
            if level == 0:
                break
            end += 1
        found.append((match.group(1), " ".join(body[open_at + 1:end].split())))
        at = end + 1
    return found


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    header = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "core/backup/BackupDestination.h")
    body = class_body(without_comments(open(header, encoding="utf-8").read()), "BackupDestination")
    if body is None:
        print(f"FAIL {header}: no class BackupDestination")
        return 1
    members = virtuals(body)
    if not any(name not in PROPERTIES and not name.startswith("~") for name, _ in members):
        print(f"FAIL {header}: no request found; the check no longer reads this header")
        return 1
    failures = 0
    for name, parameters in members:
        if name in PROPERTIES or name.startswith("~"):
            continue
        if not re.search(r"\bconst\s+CancelTest\s*&", parameters):
            print(f"FAIL {header}: {name}({parameters}) is a request without the caller's stop (const CancelTest&)")
            failures += 1
    if failures == 0:
        print("every request of the destination interface takes the caller's stop")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
