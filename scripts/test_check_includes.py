#!/usr/bin/env python3
"""Runs scripts/check_includes.py on small scratch trees: a clean tree passes, and each kind of fault
is caught with its own message.

Usage: test_check_includes.py. Exits 1 when the check answers a case otherwise than expected.
"""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")

# A clean tree: one file or two in a few rooms, includes downhill only, a library beside its engine.
CLEAN = {
    "src/main.cpp": '#include "services/dos/doslib.h"\n#include "core/objects.h"\n',
    "src/vm/vm.h": '#include "vm/vm_errcodes.h"\n',
    "src/vm/vm_errcodes.h": "",
    "src/vm/internal/object.h": '#include "vm/vm.h"\n',
    "src/vm/gc.cpp": '#include "vm/internal/object.h"\n',
    "src/core/objects.h": '#include "vm/vm.h"\n',
    "src/core/objects.cpp": '#include "core/objects.h"\n',
    "src/gfx/blit.h": '#include "core/objects.h"\n',
    "src/gfx/blit.cpp": '#include "gfx/blit.h"\n#include "gfx/fills.h"\n',
    "src/gfx/fills.h": "",
    "src/gfx/fills.cpp": '#include "gfx/fills.h"\n',
    "src/display/layers/layer.h": '#include "gfx/blit.h"\n',
    "src/display/displaylib.h": '#include "vm/vm.h"\n',
    "src/display/displaylib.cpp": '#include "display/displaylib.h"\n#include "display/layers/layer.h"\n',
    "src/services/dos/doslib.h": '#include "vm/vm.h"\n',
    "src/services/dos/doslib.cpp": '#include "services/dos/doslib.h"\n',
    "src/services/dos/dosfile.h": '#include "vm/vm.h"\n',
    "src/services/dos/dosfile.cpp": '#include "services/dos/dosfile.h"\n#include "services/dos/doslib.h"\n',
    "src/services/dos/kstable.h": '#include "core/objects.h"\n',
    "src/services/dos/kstable.cpp": '#include "services/dos/kstable.h"\n',
    "tests/support/player.h": '#include "display/layers/layer.h"\n',
    "tests/gfx/test_blit.cpp": '#include "gfx/blit.h"\n#include "support/player.h"\n',
    "tests/display/test_displaylib.cpp": '#include "display/displaylib.h"\n',
}

# name, files to add or replace, expected exit status, a text the output must hold.
CASES = [
    ("a clean tree passes", {}, 0, "includes follow the room list"),
    ("gfx including a layers header", {"src/gfx/fills.cpp": '#include "display/layers/layer.h"\n'}, 1,
     "src/gfx/fills.cpp: includes display/layers/layer.h from src/display/layers"),
    ("a new unlisted folder", {"src/gfx/extra/thing.h": ""}, 1,
     "src/gfx/extra/: a folder that the room list"),
    ("an unlisted folder of tests", {"tests/gadgets/test_x.cpp": ""}, 1,
     "tests/gadgets/: a folder that the room list"),
    ("an unlisted top-level file", {"src/glue.cpp": '#include "gfx/blit.h"\n'}, 1,
     "src/glue.cpp: a top-level file that the room list does not name"),
    ("a ring inside gfx",
     {"src/gfx/pens.h": "", "src/gfx/pens.cpp": '#include "gfx/rows.h"\n', "src/gfx/rows.h": '#include "gfx/pens.h"\n'},
     1, "modules include each other in a ring: src/gfx/pens -> src/gfx/rows, src/gfx/rows -> src/gfx/pens"),
    ("a ring between rooms of core",
     {"src/core/events/queue.h": '#include "core/objects.h"\n', "src/core/objects.cpp": '#include "core/events/queue.h"\n'},
     1, "modules include each other in a ring: src/core/events/queue -> src/core/objects"),
    ("an engine including a library file by its name",
     {"src/display/layers/layer.cpp": '#include "display/displaylib.h"\n'}, 1,
     "src/display/layers/layer.cpp: includes display/displaylib.h, a library file"),
    ("an engine including a command file of a library in parts",
     {"src/services/dos/kstable.cpp": '#include "services/dos/dosfile.h"\n'}, 1,
     "src/services/dos/kstable.cpp: includes services/dos/dosfile.h, a library file"),
    ("a library file including a higher engine passes",
     {"src/services/dos/dosfile.cpp": '#include "services/dos/doslib.h"\n#include "display/layers/layer.h"\n'},
     0, "includes follow the room list"),
    ("a test including a room above its own", {"tests/gfx/test_blit.cpp": '#include "display/layers/layer.h"\n'},
     1, "tests/gfx/test_blit.cpp: includes display/layers/layer.h, which tests/gfx may not include"),
    ("an engine reaching into the VM's internals", {"src/core/objects.cpp": '#include "vm/internal/object.h"\n'},
     1, "a header private to src/vm/internal"),
    ("an include in the error codes", {"src/vm/vm_errcodes.h": '#include "vm/vm.h"\n'}, 1,
     "src/vm/vm_errcodes.h: includes vm/vm.h, but it must include nothing"),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def main():
    failures = 0
    for name, change, status, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN, **change})
            run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
            if run.returncode != status or expected not in run.stdout:
                failures += 1
                print(f"FAIL {name}: exit {run.returncode} (expected {status}), output:\n{run.stdout}{run.stderr}")
            else:
                print(f"ok   {name}")
    print(f"{len(CASES) - failures} of {len(CASES)} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
