#!/usr/bin/env python3
"""The pages that describe the tree hold for the tree.

Every path the README and docs/architecture.md name in backticks exists
(a name of the README's layout also from its row's folder); every folder with code is named in the README's layout; every file
outside the engine with an #ifdef _WIN32 is named where architecture.md lists
them; no room may include a room of a layer above its own, as architecture.md
says. Prints each name that does not hold and fails.

Usage: pages_test.py ROOT
"""

import os
import re
import sys

CODE_ENDINGS = (".cpp", ".h", ".hpp", ".inc", ".c", ".py", ".sh", ".cmake")
FILE_ENDINGS = CODE_ENDINGS + (".dot", ".svg", ".png", ".md", ".supp", ".txt", ".tsv", ".service")


def tree(root):
    """Every file and folder of the tree, relative to root, hidden ones left out."""
    files, folders = set(), set()
    for top, dirs, names in os.walk(root):
        # What builds and npm put there (build/, node_modules/) is no part of the tree.
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build")
                         and d != "node_modules")
        rel = os.path.relpath(top, root)
        if rel != ".":
            folders.add(rel)
        for name in names:
            files.add(os.path.normpath(os.path.join(rel, name)))
    return files, folders


def section(text, heading):
    """The lines under a heading, up to the next heading of its level or above."""
    level = heading.split(" ")[0]
    out, inside = [], False
    for line in text.splitlines():
        if line.startswith("#"):
            mark = line.split(" ")[0]
            if line.strip() == heading:
                inside = True
                continue
            if inside and len(mark) <= len(level):
                break
        if inside:
            out.append(line)
    return out


def names_in(line):
    """The backticked names of a line that look like paths of the tree."""
    for name in re.findall(r"`([^`]+)`", line):
        name = name.strip()
        if not re.fullmatch(r"[A-Za-z0-9_.+/-]+", name) or name.startswith(("/", "-")):
            continue
        # What the builds make (build/, build-asan/) is no part of the tree.
        if name.startswith("build"):
            continue
        yield name


def is_path(name, tops):
    first = name.split("/")[0]
    return (("/" in name and first in tops) or name.endswith(FILE_ENDINGS)
            or (name.endswith("/") and "/" not in name.rstrip("/")))


def exists(name, bases, files, folders):
    """Whether name is a file or folder under one of bases (root first)."""
    bare = name.rstrip("/")
    for base in bases:
        path = os.path.normpath(os.path.join(base, bare))
        if (path in folders) if name.endswith("/") else (path in files or path in folders):
            return True
    return False


def ends_with(name, files, folders):
    """Whether some file or folder of the tree ends in name (a path named from inside its module)."""
    bare = name.rstrip("/")
    pool = folders if name.endswith("/") else files | folders
    return any(p == bare or p.endswith("/" + bare) for p in pool)


def main(root):
    files, folders = tree(root)
    tops = {f for f in folders if "/" not in f}
    platform = {f.split("/")[1] for f in folders if f.startswith("platform/") and f.count("/") == 1}
    faults = []

    readme = open(os.path.join(root, "README.md"), encoding="utf-8").read()
    layout = section(readme, "## Layout")
    named_folders = set()
    for line in layout:
        cells = line.split("|")
        if len(cells) < 3 or not cells[1].strip().startswith("`"):
            continue
        row = cells[1].strip().strip("`").rstrip("/")
        if row in folders:
            named_folders.add(row)
        for name in names_in(cells[2]):
            if not is_path(name, tops | platform):
                continue
            bases = [row, "."]
            under = [f for f in folders if f.startswith(row + "/")]
            if exists(name, bases + under, files, folders):
                for base in bases:
                    path = os.path.normpath(os.path.join(base, name.rstrip("/")))
                    if path in folders:
                        named_folders.add(path)
                        break
            else:
                faults.append(f"README.md layout, row {row}/: {name} does not exist")

    for folder in sorted(folders):
        code = [f for f in files if os.path.dirname(f) == folder
                and (f.endswith(CODE_ENDINGS) or os.access(os.path.join(root, f), os.X_OK))]
        if code and folder not in named_folders:
            faults.append(f"README.md layout: {folder}/ holds code ({os.path.basename(code[0])}) "
                          f"but is not named")

    # Elsewhere a path is named from the root, from platform/, or from inside
    # its module (serial/posix/termios_line.h, holdings.h).
    arch = open(os.path.join(root, "docs/architecture.md"), encoding="utf-8").read()
    layout_lines = set(layout)
    for page, text in (("README.md", readme), ("docs/architecture.md", arch)):
        for number, line in enumerate(text.splitlines(), 1):
            if page == "README.md" and line in layout_lines:
                continue
            for name in names_in(line):
                if not is_path(name, tops | platform):
                    continue
                if name.split("/")[0] in tops | platform:
                    found = exists(name, [".", "platform"], files, folders)
                else:
                    found = ends_with(name, files, folders)
                if not found:
                    faults.append(f"{page}:{number}: {name} does not exist")

    # The files outside the engine that keep lines of their own for Windows.
    systems = "\n".join(section(arch, "## One folder per system"))
    for f in sorted(files):
        if f.startswith(("platform/", "tests/", "tools/", "bench/", "fuzz/")):
            continue
        if f.endswith((".cpp", ".h")) and "_WIN32" in open(os.path.join(root, f), errors="replace").read():
            if f"`{f}`" not in systems:
                faults.append(f"docs/architecture.md, One folder per system: {f} has #ifdef _WIN32 "
                              f"but is not named")

    # Dependencies point down: no room may include a room of a layer above.
    layer_of = {}
    for index, line in enumerate(section(arch, "## The layers")):
        cells = line.split("|")
        if len(cells) > 3:
            for folder in re.findall(r"`([a-z]+)/`", cells[2]):
                layer_of[folder] = (index, cells[1].strip())
    seams = open(os.path.join(root, "cmake/seams.cmake"), encoding="utf-8").read()
    for room, may in re.findall(r"set\(may_(\S+)([^)]*)\)", seams):
        here = layer_of.get(room.split("/")[0])
        if here is None:
            faults.append(f"docs/architecture.md, The layers: {room}/ is in no layer")
            continue
        for other in (w for w in may.split() if w != "\"\""):
            there = layer_of.get(other.split("/")[0])
            if there is None:
                faults.append(f"docs/architecture.md, The layers: {other}/ is in no layer")
            elif there[0] < here[0]:
                faults.append(f"cmake/seams.cmake: {room}/ ({here[1]}) may include {other}/ "
                              f"({there[1]}), a layer above")

    for fault in dict.fromkeys(faults):
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
