#!/usr/bin/env python3
"""Checks that includes run downhill.

Layers, lowest first: vm, platform, core, then the subsystem folders in their order, then the
entry (src/main.cpp, src/libtable.cpp). A file may include headers of its own layer and of the
layers below it, never of a layer above. Tests follow the layer of their folder (tests/core/ is
core). Inside core, no two modules (a header with its source) include each other, directly or
through others. The error codes (src/vm/vm_errcodes.h) include nothing, so that every layer may
include them. The VM's internal headers (src/vm/internal/) are for the VM itself; outside src/vm only
its tests, the fuzz targets, the benchmarks and the tools (the assembler writes opcodes) use them.

Usage: check_includes.py <repository root>. Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

LAYERS = ["vm", "platform", "core", "gfx", "display", "image", "draw", "text", "services", "media", "fx"]
ENTRY_RANK = len(LAYERS)
ENTRY_FILES = {"src/main.cpp", "src/libtable.cpp"}

# Edges that stand today although they run upward, each with the reason it is still allowed.
# Remove an entry together with the edge.
ALLOWED = {}

# Headers that must include no header of this repository.
LEAVES = {"src/vm/vm_errcodes.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
SOURCE_EXT = (".h", ".hpp", ".c", ".cpp", ".inc")


def rank_of_path(relpath):
    """The layer rank of a file under src/ or tests/, or None for files outside the layers."""
    if relpath in ENTRY_FILES:
        return ENTRY_RANK
    parts = relpath.split("/")
    if len(parts) >= 3 and parts[0] in ("src", "tests") and parts[1] in LAYERS:
        return LAYERS.index(parts[1])
    return None


def rank_of_include(name):
    first = name.split("/")[0]
    return LAYERS.index(first) if first in LAYERS and "/" in name else None


def resolve(root, includer, name):
    """The repository path an include names: beside the includer first, then under src/."""
    beside = os.path.normpath(os.path.join(os.path.dirname(includer), name))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    under_src = os.path.join("src", name)
    if os.path.exists(os.path.join(root, under_src)):
        return under_src
    return None


def collect(root):
    files = {}
    for top in ("src", "tests"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for n in names:
                if n.endswith(SOURCE_EXT):
                    path = os.path.relpath(os.path.join(folder, n), root)
                    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                        files[path] = INCLUDE.findall(f.read())
    return files


def layer_faults(root, files):
    faults = []
    for path, includes in sorted(files.items()):
        own = rank_of_path(path)
        for name in includes:
            if path in LEAVES and resolve(root, path, name):
                faults.append(f"{path}: includes {name}, but it must include nothing of this project")
            if own is None:
                continue
            target = rank_of_include(name)
            if target is None or target <= own:
                continue
            if (path, name) in ALLOWED:
                continue
            below = LAYERS[own] if own < ENTRY_RANK else "the entry"
            faults.append(f"{path}: includes {name} from the layer above ({LAYERS[target]} over {below})")
    return faults


def internal_faults(files):
    faults = []
    for path, includes in sorted(files.items()):
        if path.startswith("src/") and not path.startswith("src/vm/"):
            for name in includes:
                if name.startswith("vm/internal/"):
                    faults.append(f"{path}: includes {name}, a header internal to the VM")
    return faults


def module_of(path):
    return os.path.splitext(path)[0]


def core_cycles(root, files):
    """Cycles among core's modules (a header and its source are one module)."""
    graph = {}
    for path, includes in files.items():
        if not path.startswith("src/core/"):
            continue
        here = module_of(path)
        graph.setdefault(here, set())
        for name in includes:
            target = resolve(root, path, name)
            if target and target.startswith("src/core/") and module_of(target) != here:
                graph[here].add(module_of(target))
    # Tarjan's strongly connected components.
    index, low, stack, onstack, cycles = {}, {}, [], set(), []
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
                cycles.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    faults = []
    for cycle in cycles:
        members = set(cycle)
        edges = sorted(f"{a} -> {b}" for a in cycle for b in graph[a] if b in members)
        faults.append("core modules include each other in a ring: " + ", ".join(edges))
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    files = collect(root)
    faults = layer_faults(root, files) + internal_faults(files) + core_cycles(root, files)
    for (path, name), why in sorted(ALLOWED.items()):
        if name not in files.get(path, []):
            print(f"note: {path} no longer includes {name}; its allowance can go")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include fault(s); layers from the bottom: {' <- '.join(LAYERS)} <- entry")
        return 1
    print(f"includes run downhill ({len(files)} files)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
