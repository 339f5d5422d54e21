#!/usr/bin/env python3
"""Includes of our own headers that nothing in the including file uses.

usage: unused_includes.py [ROOT [FILE...]]

An include of one of our headers (by its path from the root, as the seams
check wants it) is used when the including file names at least one of the
names that header declares, or that a header of ours it includes declares
(its functions, types, members, enumerators, constants, macros and aliases,
as Universal Ctags reads them) and the file does not include itself. An include named twice in one file is
reported too. An include marked "// IWYU pragma: export" is one a header
hands on to its includers, and is not looked at. Each finding is "file:line: ..."; the exit status is 1 when
there is one.

What it cannot see: a header needed for an operator or a conversion alone, or
only for a name that is spelled the same as one of the file's own; library
and system headers (<...>) are not looked at.
"""

import os
import re
import subprocess
import sys

CODE = re.compile(r"\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inc|ipp|def)$")
FOLDERS = ("app", "bench", "broker", "ctl", "driver", "errors", "forward", "fuzz",
           "journal", "platform", "sim", "tests", "tools")
# Namespaces and names we use without a header of ours declaring them for us.
NOT_PROVIDED = {"namespace"}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"(.*)$', re.M)
# A header that hands another on to its includers says so, as for iwyu.
EXPORT = "IWYU pragma: export"
NAME = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
MEMBER = re.compile(r"(?:\.|->)\s*([A-Za-z_][A-Za-z_0-9]*)")
# Comments, and strings and characters (a name in a text is no use of it).
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'', re.S)


def sources(root):
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in files:
                if CODE.search(name):
                    yield os.path.relpath(os.path.join(base, name), root)


def declared(root, headers):
    """The names each header declares, by Universal Ctags."""
    names = {header: set() for header in headers}
    listing = subprocess.run(
        ["ctags", "-x", "--language-force=C++", "--kinds-C++=+px", "--extras=-q",
         "--_xformat=%N\t%K\t%F", "-L", "-"],
        input="\n".join(headers), capture_output=True, text=True, check=True, cwd=root)
    for line in listing.stdout.splitlines():
        name, kind, header = line.split("\t")
        if kind == "member":
            # A member is used after . or ->: its name alone is often a word.
            names[header].update("." + n for n in NAME.findall(name))
        elif kind not in NOT_PROVIDED:
            names[header].update(NAME.findall(name))
    return names


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        return f.read().replace("\\\n", "")


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    files = sys.argv[2:] or sorted(sources(root))
    texts = {path: read(root, path) for path in files}
    includes = {}
    for path, text in texts.items():
        includes[path] = [(text.count("\n", 0, m.start()) + 1, m.group(1), EXPORT in m.group(2))
                          for m in INCLUDE.finditer(text)]
    ours = set()
    pending = [h for found in includes.values() for _, h, _ in found]
    while pending:
        header = pending.pop()
        if header in ours or not os.path.isfile(os.path.join(root, header)):
            continue
        ours.add(header)
        if header not in texts:
            texts[header] = read(root, header)
            includes[header] = [(0, h, EXPORT in rest) for h, rest in INCLUDE.findall(texts[header])]
        pending.extend(h for _, h, _ in includes[header])
    names = declared(root, sorted(ours))

    def provided(header, seen):
        """What header offers the file: its own names, and those of the
        headers it includes that the file does not include itself."""
        if header in seen or header not in ours:
            return set()
        seen.add(header)
        result = set(names[header])
        for _, inner, _ in includes[header]:
            result |= provided(inner, seen)
        return result

    findings = []
    for path in files:
        code = NOISE.sub(" ", INCLUDE.sub("", texts[path]))
        used = set(NAME.findall(code)) | {"." + n for n in MEMBER.findall(code)}
        seen = set()
        for line, header, exported in includes[path]:
            if header in seen:
                findings.append(f"{path}:{line}: {header} is included twice")
                continue
            seen.add(header)
            if header not in ours or exported:
                continue
            direct = {h for _, h, _ in includes[path]} - {header}
            if not provided(header, direct) & used:
                findings.append(f"{path}:{line}: nothing of {header} is used")
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
