#!/usr/bin/env python3
"""Checks that CMake, docs/ARCHITECTURE.md and the code agree with the room list (scripts/rooms.py).

- CMakeLists.txt: each ks_module(...) builds the folders of its target's rooms (DIRS), and what it
  links, directly or through what those link (DEPS), is exactly the targets its rooms may include.
  The libraries tier (LIBRARIES) links every engine.
- docs/ARCHITECTURE.md: the diagram names the targets from the top down with their rooms, and the
  table of rooms gives each room's rank, target and allowed includes as the list does.
- The links: every link record (a struct named *links or *linksinfo) and single-function link (a
  setter named Set*Hook, Set*Link, or Set*Links that takes no record) in src/ appears in the list of
  links in docs/ARCHITECTURE.md, and that list names nothing else.

Usage: check_rooms.py <repository root>. Prints each difference and exits 1 when there is one.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rooms  # noqa: E402

MODULE = re.compile(r"^\s*ks_module\((\w+)([^)]*)\)", re.MULTILINE)
DIAGRAM_ROW = re.compile(r"^\s*rank\s+(\d+)\s+(\w+)\s+(.*)$")
TABLE_ROW = re.compile(r"^\|\s*`src/([\w/]+)/`\s*\|\s*(\d+)\s*\|\s*`(\w+)`\s*\|(.*)\|\s*$")
LINK_ROW = re.compile(r"^\|\s*`(\w+)`\s*\|")
LINK_RECORD = re.compile(r"^\s*struct\s+(\w+(?:links|linksinfo))\s*\{", re.MULTILINE)
LINK_SETTER = re.compile(r"^\s*\w[\w\s\*]*?\b((?:vm_|ksos_)?Set\w*(?:Hook|Link|Links))\s*\(([^)]*)\)",
                         re.MULTILINE)
# The debug interface's hook is what a debugger installs, no link between parts of the runtime.
NOT_LINKS = {"vm_SetHook"}


def existing_targets(root):
    """Targets with source files: rooms whose folders hold sources."""
    found = {}
    for r in rooms.ROOMS:
        folder = os.path.join(root, "src", r.folder)
        if os.path.isdir(folder) and any(n.endswith((".c", ".cpp")) for n in os.listdir(folder)):
            found.setdefault(r.target, set()).add(r.folder)
    return found


def allowed_targets(target, present):
    """The targets the rooms of one target may include (other than itself), among those present."""
    out = set()
    for r in rooms.ROOMS:
        if r.target != target:
            continue
        for a in r.includes:
            for x in rooms.ROOMS:
                if rooms.covers(a, x.folder) and x.target != target and x.target in present:
                    out.add(x.target)
    return out


def cmake_faults(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    modules = {}
    for name, args in MODULE.findall(text):
        words = args.split()
        dirs, deps, libraries, key = [], [], False, None
        for w in words:
            if w in ("DIRS", "DEPS"):
                key = w
            elif w == "LIBRARIES":
                libraries = True
            elif key == "DIRS":
                dirs.append(w)
            elif key == "DEPS":
                deps.append(w)
        modules[name] = (set(dirs), {d for d in deps if d.startswith("ks_")}, libraries)
    faults = []
    present = existing_targets(root)
    engines = set(rooms.ENGINE_RANKS)

    def closure(name, seen=None):
        seen = set() if seen is None else seen
        for d in modules.get(name, (set(), set(), False))[1]:
            if d not in seen:
                seen.add(d)
                closure(d, seen)
        return seen

    for target, folders in sorted(present.items()):
        if target not in modules:
            faults.append(f"CMakeLists.txt: no ks_module({target} ...) for src/{', src/'.join(sorted(folders))}")
            continue
        dirs = modules[target][0]
        for d in sorted(folders - dirs):
            faults.append(f"CMakeLists.txt: ks_module({target}) does not build src/{d}, a room of {target}")
        for d in sorted(dirs - folders):
            room = rooms.ROOM_BY_FOLDER.get(d)
            if room is None or room.target != target:
                faults.append(f"CMakeLists.txt: ks_module({target}) builds src/{d}, which is no room of {target}")
        links, allowed = closure(target), allowed_targets(target, present)
        if links != allowed:
            faults.append(f"CMakeLists.txt: {target} links {', '.join(sorted(links)) or 'nothing'} "
                          f"(directly or through them), but its rooms may include "
                          f"{', '.join(sorted(allowed)) or 'nothing'}")
    tier = [n for n, m in modules.items() if m[2]]
    if tier != [rooms.LIBRARY_TARGET]:
        faults.append(f"CMakeLists.txt: the libraries tier must be one ks_module({rooms.LIBRARY_TARGET} "
                      f"LIBRARIES ...), found {tier or 'none'}")
    else:
        want = engines & set(present)
        if closure(rooms.LIBRARY_TARGET) != want:
            faults.append(f"CMakeLists.txt: {rooms.LIBRARY_TARGET} must link every engine: "
                          f"{', '.join(sorted(want))}")
    for name in sorted(set(modules) - set(present) - {rooms.LIBRARY_TARGET}):
        faults.append(f"CMakeLists.txt: ks_module({name}) names no target of the room list")
    return faults


def section(text, title):
    """The lines of a level-2 section of a Markdown text."""
    lines, inside = [], False
    for line in text.splitlines():
        if line.startswith("## "):
            inside = line[3:].strip() == title
            continue
        if inside:
            lines.append(line)
    return lines


def diagram_faults(doc):
    """The first code block: rows "rank N target rooms a/, b/: what they hold" from the top down,
    a row going on over the lines below it."""
    block = doc.split("```", 2)[1] if doc.count("```") >= 2 else ""
    rows = []
    for line in block.splitlines():
        m = DIAGRAM_ROW.match(line)
        if m:
            rows.append([int(m.group(1)), m.group(2), m.group(3)])
        elif rows:
            rows[-1][2] += " " + line.strip()
    want = [(rooms.ENTRY_RANK, rooms.ENTRY_TARGET), (rooms.LIBRARY_RANK, rooms.LIBRARY_TARGET)]
    want += sorted(((rank, t) for t, rank in rooms.ENGINE_RANKS.items()), reverse=True)
    faults = []
    if [(r, t) for r, t, _ in rows] != want:
        faults.append("docs/ARCHITECTURE.md: the diagram's rows (rank, target) from the top must be: " +
                      ", ".join(f"{r} {t}" for r, t in want))
    for rank, target, rest in rows:
        folders = {r.folder for r in rooms.ROOMS if r.target == target}
        folders.discard("platform")
        if not folders:
            continue
        named = rest.split("rooms ", 1)[1].split(":", 1)[0] if "rooms " in rest else ""
        named = set(re.findall(r"\b([a-z]\w*(?:/\w+)*)/", named))
        if named != folders:
            faults.append(f"docs/ARCHITECTURE.md: the diagram's row of {target} names "
                          f"{', '.join(sorted(named)) or 'no room'}; the list has "
                          f"{', '.join(sorted(folders))}")
    return faults


def table_faults(doc):
    rows = {}
    for line in section(doc, "Layers, rooms and the include rule"):
        m = TABLE_ROW.match(line)
        if m:
            includes = tuple(re.findall(r"`([\w/]+)/`", m.group(4)))
            rows[m.group(1)] = (int(m.group(2)), m.group(3), includes)
    faults = []
    for r in rooms.ROOMS:
        want = (r.rank, r.target, r.includes)
        got = rows.pop(r.folder, None)
        if got is None:
            faults.append(f"docs/ARCHITECTURE.md: the table of rooms has no row for src/{r.folder}/")
        elif got != want:
            faults.append(f"docs/ARCHITECTURE.md: the row of src/{r.folder}/ says rank {got[0]}, "
                          f"{got[1]}, includes {', '.join(got[2]) or 'none'}; the list says rank "
                          f"{want[0]}, {want[1]}, includes {', '.join(want[2]) or 'none'}")
    for folder in sorted(rows):
        faults.append(f"docs/ARCHITECTURE.md: the table of rooms has src/{folder}/, which the list does not")
    return faults


def code_links(root):
    """Every link in the headers under src/: name -> the header that declares it."""
    found = {}
    for path in rooms.source_files(root, ("src",)):
        if not path.endswith(".h"):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for name in LINK_RECORD.findall(text):
            found[name] = path
        for name, params in LINK_SETTER.findall(text):
            if name in NOT_LINKS or re.search(r"\b\w+links(info)?\s*\*", params):
                continue
            found[name] = path
    return found


def link_faults(root, doc):
    listed = []
    for line in section(doc, "Links: where an engine calls up"):
        m = LINK_ROW.match(line)
        if m:
            listed.append(m.group(1))
    found = code_links(root)
    faults = []
    for name in sorted(set(found) - set(listed)):
        faults.append(f"docs/ARCHITECTURE.md: the link {name} ({found[name]}) is not in the list of links")
    for name in sorted(set(listed) - set(found)):
        faults.append(f"docs/ARCHITECTURE.md: the list of links names {name}, which the code does not have")
    for name in sorted({n for n in listed if listed.count(n) > 1}):
        faults.append(f"docs/ARCHITECTURE.md: the list of links names {name} more than once")
    return faults, len(found)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    with open(os.path.join(root, "docs", "ARCHITECTURE.md"), encoding="utf-8") as f:
        doc = f.read()
    faults = cmake_faults(root) + diagram_faults(doc) + table_faults(doc)
    more, count = link_faults(root, doc)
    faults += more
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} difference(s) from the room list (scripts/rooms.py)")
        return 1
    print(f"CMake, the diagram, the table of rooms and the {count} links agree with the room list")
    return 0


if __name__ == "__main__":
    sys.exit(main())
