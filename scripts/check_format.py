#!/usr/bin/env python3
"""Checks that the C and C++ sources keep the house style of .clang-format.

Runs `clang-format --dry-run -Werror` over every source under src/, tests/, tools/ and bench/ and
prints the files it would change. A block that is laid out by hand (a table of one entry per line)
stands between `clang-format off` and `clang-format on` comments.

Usage: check_format.py <repository root> [clang-format program]. Exits 1 when a file is off style.
"""
import os
import shutil
import subprocess
import sys

FOLDERS = ("src", "tests", "tools", "bench")
SOURCE_EXT = (".h", ".hpp", ".c", ".cpp", ".inc")
BATCH = 64


def sources(root):
    found = []
    for top in FOLDERS:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            found += [os.path.join(folder, n) for n in sorted(names) if n.endswith(SOURCE_EXT)]
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    program = sys.argv[2] if len(sys.argv) > 2 else shutil.which("clang-format")
    if not program:
        print("clang-format is not installed (scripts/setup installs it)")
        return 1
    files = sources(root)
    off = []
    for i in range(0, len(files), BATCH):
        batch = files[i:i + BATCH]
        run = subprocess.run([program, "--dry-run", "-Werror", "--style=file"] + batch,
                             cwd=root, capture_output=True, text=True)
        if run.returncode != 0:
            for path in batch:
                one = subprocess.run([program, "--dry-run", "-Werror", "--style=file", path],
                                     cwd=root, capture_output=True, text=True)
                if one.returncode != 0:
                    off.append(os.path.relpath(path, root))
    for path in off:
        print(f"{path}: not in the house style (clang-format -i {path})")
    if off:
        print(f"{len(off)} file(s) off style")
        return 1
    print(f"{len(files)} files in the house style")
    return 0


if __name__ == "__main__":
    sys.exit(main())
