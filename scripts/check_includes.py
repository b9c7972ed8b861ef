#!/usr/bin/env python3
"""Checks the tree against the room list (scripts/rooms.py).

- Every folder under src/ and tests/ is a listed room (or holds only listed rooms), and every file at
  the top of src/ and tests/ is listed.
- A file includes headers of its own room and of the rooms its room lists, never above. Tests follow
  their folder's room; any test may include tests/support. The VM's internal headers are for the
  rooms they name only. The error codes (src/vm/vm_errcodes.h) include nothing of this project.
- Library files (the libraries tier) may include any engine and any library file; an engine never
  includes a library file.
- No modules (a header with its source is one module) include each other in a ring, in any folder.

Usage: check_includes.py <repository root>. Prints each fault and exits 1 when there is one.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rooms  # noqa: E402

def resolve(root, includer, name):
    """The repository path an include names: beside the includer, then under src/, then tests/."""
    for base in (os.path.dirname(includer), "src", "tests"):
        path = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def module_of(path):
    return os.path.splitext(path)[0]


def folder_of(path):
    """A file's folder without its top (src/ or tests/)."""
    return "/".join(path.split("/")[1:-1])


def listed_folders():
    """Every folder the list names, under src/ and tests/, with the folders above them."""
    src = {r.folder for r in rooms.ROOMS}
    tests = {"tests/" + f for f in src} | set(rooms.TEST_ROOMS)
    known = set()
    for path in {"src/" + f for f in src} | tests | set(rooms.TEST_DATA_FOLDERS):
        parts = path.split("/")
        for i in range(1, len(parts) + 1):
            known.add("/".join(parts[:i]))
    return known


def in_data_folder(path):
    return any(rooms.covers(d, path) for d in rooms.TEST_DATA_FOLDERS)


def structure_faults(root):
    """Unlisted folders, files in folders that are no room, unlisted top-level files."""
    faults = []
    known = listed_folders()
    file_folders = {"src/" + r.folder for r in rooms.ROOMS} | {"tests/" + r.folder for r in rooms.ROOMS}
    file_folders |= set(rooms.TEST_ROOMS)
    for top in ("src", "tests"):
        for folder, subs, names in os.walk(os.path.join(root, top)):
            rel = os.path.relpath(folder, root)
            subs.sort()
            if in_data_folder(rel):
                continue
            if rel not in known:
                faults.append(f"{rel}/: a folder that the room list (scripts/rooms.py) does not name")
                subs[:] = []
                continue
            for n in sorted(names):
                path = f"{rel}/{n}"
                if rel == top:
                    if path not in rooms.ENTRY_FILES and path not in rooms.TEST_TOP_FILES:
                        faults.append(f"{path}: a top-level file that the room list does not name")
                elif rel not in file_folders:
                    faults.append(f"{path}: a file in {rel}/, which holds only rooms")
    return faults


class Tree:
    def __init__(self, root):
        self.root = root
        self.includes = {p: rooms.read_includes(root, p) for p in rooms.source_files(root)}
        self.library = rooms.library_modules(root, self.includes)
        self.edges = {}
        for path, names in self.includes.items():
            self.edges[path] = [(n, resolve(root, path, n)) for n in names]

    def is_library(self, path):
        return module_of(path) in self.library


def test_may_include(test_folder, target):
    """Whether a test in tests/<test_folder> may include a file (src/ or tests/) of target's folder."""
    top, folder = target.split("/")[0], folder_of(target)
    if top == "tests":
        if target in rooms.TEST_TOP_FILES or target in rooms.TEST_SHARED_FILES or rooms.covers(rooms.TEST_SUPPORT, "tests/" + folder):
            return True
    room = rooms.ROOM_BY_FOLDER.get(test_folder)
    if room is not None:
        allowed = room.includes + (room.folder,) + rooms.TEST_EXTRA
        # A test's own folder's parents hold the fixtures of its room's tests.
        if top == "tests" and test_folder.startswith(folder + "/"):
            return True
    else:
        allowed = rooms.TEST_ROOMS.get("tests/" + test_folder, ())
        if top == "tests":
            return rooms.covers("tests/" + test_folder, target) and folder.startswith(test_folder)
    return any(rooms.covers(a, folder) for a in allowed)


def include_faults(tree):
    faults = []
    for path, edges in sorted(tree.edges.items()):
        top, folder = path.split("/")[0], folder_of(path)
        for name, target in edges:
            if target is None:
                continue
            if path in rooms.LEAVES:
                faults.append(f"{path}: includes {name}, but it must include nothing of this project")
                continue
            if target.startswith("src/"):
                troom = rooms.room_of(target)
                if troom and troom.private_to:
                    owner = folder if top == "src" else "tests/" + folder
                    if not any(rooms.covers(p, owner) for p in troom.private_to):
                        faults.append(f"{path}: includes {name}, a header private to src/{troom.folder}")
                        continue
            if top == "tests":
                if path in rooms.TEST_TOP_FILES or rooms.covers(rooms.TEST_SUPPORT, "tests/" + folder):
                    ok = target.startswith("src/") or target in rooms.TEST_TOP_FILES or \
                        target in rooms.TEST_SHARED_FILES or \
                        rooms.covers(rooms.TEST_SUPPORT, os.path.dirname(target))
                else:
                    ok = test_may_include(folder, target)
                if not ok:
                    faults.append(f"{path}: includes {name}, which tests/{folder} may not include")
                continue
            if path in rooms.ENTRY_FILES or tree.is_library(path):
                continue
            room = rooms.room_of(path)
            if room is None:
                continue  # reported as an unlisted folder
            if not target.startswith("src/"):
                faults.append(f"{path}: includes {name} from tests/")
                continue
            if target in rooms.ENTRY_FILES:
                faults.append(f"{path}: includes {name}, the entry")
                continue
            troom = rooms.room_of(target)
            if troom is None:
                continue
            if tree.is_library(target):
                faults.append(f"{path}: includes {name}, a library file, but it is an engine of "
                              f"src/{room.folder} (the libraries tier ranks above every engine)")
            elif not any(rooms.covers(a, troom.folder) for a in room.includes + (room.folder,)):
                where = "above it" if troom.rank > room.rank else "that it does not list"
                faults.append(f"{path}: includes {name} from src/{troom.folder} ({troom.target}, rank "
                              f"{troom.rank}), a room {where} (src/{room.folder} is rank {room.rank})")
    return faults


def rings(tree):
    """Strongly connected components of more than one module among the modules under src/."""
    graph = {}
    for path, edges in tree.edges.items():
        if not path.startswith("src/"):
            continue
        here = module_of(path)
        graph.setdefault(here, set())
        for _, target in edges:
            if target and target.startswith("src/") and module_of(target) != here:
                graph[here].add(module_of(target))
    index, low, stack, onstack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        onstack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in onstack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                onstack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return graph, found


def ring_faults(tree):
    graph, found = rings(tree)
    faults = []
    for ring in found:
        members = set(ring)
        edges = ", ".join(sorted(f"{a} -> {b}" for a in ring for b in graph[a] if b in members))
        faults.append(f"modules include each other in a ring: {edges}")
    return faults, []


def list_faults():
    """The room list itself: includes point at listed rooms of no higher rank."""
    faults = []
    for r in rooms.ROOMS:
        for a in r.includes:
            covered = [x for x in rooms.ROOMS if rooms.covers(a, x.folder)]
            if not covered:
                faults.append(f"scripts/rooms.py: {r.folder} lists {a}, which holds no room")
            elif max(x.rank for x in covered) > r.rank:
                faults.append(f"scripts/rooms.py: {r.folder} (rank {r.rank}) lists {a}, a room above it")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    tree = Tree(root)
    faults = list_faults() + structure_faults(root) + include_faults(tree)
    more, notes = ring_faults(tree)
    faults += more
    for f in sorted(rooms.TEST_TOP_FILES):
        if not os.path.exists(os.path.join(root, f)):
            notes.append(f"note: {f} is gone; remove it from the top-level files in scripts/rooms.py")
    for note in notes:
        print(note)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include fault(s); the rooms and their ranks are in scripts/rooms.py")
        return 1
    print(f"includes follow the room list ({len(tree.includes)} files, "
          f"{len([p for p in tree.includes if tree.is_library(p)])} of them in the libraries tier)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
