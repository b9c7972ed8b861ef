#!/usr/bin/env python3
"""The room list: every folder of src/ and tests/, its rank, its CMake target and what it may include.

This list is the one source of truth for the structure of the tree. scripts/check_includes.py checks
the includes against it, scripts/check_rooms.py checks CMake's link dependencies and the diagram in
docs/ARCHITECTURE.md against it, and CMake asks it which files form the libraries tier.

A room is a folder under src/ (tests/<folder> follows the room of the same folder). Its rank orders
the engines from the bottom (the VM) up; a room may include headers of its own folder and of the
folders it lists (a listed folder covers its sub-folders), never of a higher rank.

The libraries tier: the command files of every script library rank above all engines while they stay
in their subsystem's folder. A file belongs to the tier when its stem ends in "lib" (displaylib.cpp,
doslib.h), when it includes its own folder's "*lib.h" (the command files of a library in parts,
such as services/dos/dosfile.cpp), or when its room is a library as a whole (draw/graphics,
services/system). A header is a library file when its source is. A library file may include any
engine and any other library file; an engine never includes a library file. The tier builds one
CMake target above every engine.

Usage: rooms.py library-sources <root>   prints the tier's sources, one a line (for CMake)
"""
import fnmatch
import os
import sys
from typing import NamedTuple


class Room(NamedTuple):
    folder: str  # under src/, without slashes at either end
    rank: int
    target: str  # the CMake target its sources build into
    includes: tuple  # folders whose headers it may include besides its own (sub-folders included)
    about: str  # what it holds, in a few words
    library: bool = False  # every file of the room is a library file
    private_to: tuple = ()  # when not empty: the only folders (of src/ and tests/) that may include it


CORE_BASE = ("vm", "platform/os")
CORE = CORE_BASE + ("core",)
GFX = CORE + ("gfx",)
TEXT = GFX + ("text",)
DISPLAY = TEXT + ("display",)
IMAGE = DISPLAY + ("image",)
DRAW = IMAGE + ("draw",)
SERVICES = TEXT + ("display", "services")
MEDIA = DRAW + ("services", "media")
FX = MEDIA + ("fx",)

# Ranks of the engines, lowest first. Rooms that share a CMake target share its rank.
ENGINE_RANKS = {
    "ks_vm": 0,
    "ks_os": 1,
    "ks_core": 2,
    "ks_gfx": 3,
    "ks_text": 4,
    "ks_display": 5,
    "ks_image": 6,
    "ks_draw": 7,
    "ks_services": 8,
    "ks_media": 9,
    "ks_fx": 10,
}
LIBRARY_RANK = 11
LIBRARY_TARGET = "ks_libraries"
ENTRY_RANK = 12
ENTRY_TARGET = "kestrelle"


def _room(folder, target, includes, about, **kw):
    return Room(folder, ENGINE_RANKS[target], target, includes, about, **kw)


ROOMS = [
    _room("vm", "ks_vm", (), "script virtual machine and its native interface"),
    _room("vm/internal", "ks_vm", ("vm",), "the machine's own records and opcodes",
          private_to=("vm", "tests")),
    _room("platform", "ks_os", ("vm",), "the platform's folder (its tests sit in tests/platform)"),
    _room("platform/os", "ks_os", ("vm",), "the ksos_ interface"),
    _room("platform/linux", "ks_os", ("vm", "platform/os"), "the Linux back end"),
    _room("core", "ks_core", CORE, "shared pieces, start-up and shutdown"),
    _room("core/errors", "ks_core", CORE, "error codes, texts, catalogues, the error exit"),
    _room("core/files", "ks_core", CORE, "file and directory streams, virtual files, packed files"),
    _room("core/events", "ks_core", CORE, "event queue, dispatcher, callbacks, the event library"),
    _room("core/plugins", "ks_core", CORE, "plugin loader, manager and the plugins' function table"),
    _room("core/applet", "ks_core", CORE, "applet loader, linked data, declarations"),
    _room("gfx", "ks_gfx", GFX, "bitmaps, pixel formats, blits, the graphics core's drivers"),
    _room("gfx/kernels", "ks_gfx", CORE + ("gfx/kernels",), "pixel kernels and their SIMD rows"),
    _room("gfx/picture", "ks_gfx", GFX, "picture loaders and codecs"),
    _room("gfx/raster", "ks_gfx", CORE + ("gfx/kernels",), "shape masks, the pixel plotter, flood fills, polygon masks"),
    _room("gfx/effects", "ks_gfx", GFX, "image-effect drivers and their kernels"),
    _room("text", "ks_text", TEXT, "character sets, Unicode tables, the string library"),
    _room("text/fonts", "ks_text", TEXT, "fonts and glyph rendering"),
    _room("text/formatted", "ks_text", TEXT, "formatted text and text objects"),
    _room("text/textlib", "ks_text", TEXT, "the text library", library=True),
    _room("display", "ks_display", DISPLAY, "displays, their windows and the display library"),
    _room("display/bgpic", "ks_display", DISPLAY, "background pictures and their library"),
    _room("display/refresh", "ks_display", DISPLAY, "recomposing and presenting displays"),
    _room("display/layers", "ks_display", DISPLAY, "layers and their library"),
    _room("display/sprites", "ks_display", DISPLAY, "sprites and moving objects"),
    _room("display/menus", "ks_display", DISPLAY, "menus of display windows"),
    _room("display/requesters", "ks_display", DISPLAY, "requesters over displays"),
    _room("display/textlayers", "ks_display", DISPLAY, "text layers and their renderer"),
    _room("image", "ks_image", IMAGE, "brushes and their library"),
    _room("image/icons", "ks_image", IMAGE, "icons and their library"),
    _room("draw", "ks_draw", DRAW, "the object display, drawing options, raster operations"),
    _room("draw/graphics", "ks_draw", DRAW, "the graphics library", library=True),
    _room("draw/shapes", "ks_draw", DRAW, "shapes and the drawing library"),
    _room("draw/vector", "ks_draw", DRAW, "vector paths and the vector graphics library"),
    _room("draw/palettes", "ks_draw", DRAW, "palettes and their library"),
    _room("services", "ks_services", SERVICES, "services shared by the libraries"),
    _room("services/dos", "ks_services", SERVICES, "file streams' library, serialisation"),
    _room("services/math", "ks_services", SERVICES, "the math library"),
    _room("services/memblock", "ks_services", SERVICES, "the memblock library", library=True),
    _room("services/system", "ks_services", SERVICES, "the system library", library=True),
    _room("services/network", "ks_services", SERVICES, "network connections and their library"),
    _room("services/serial", "ks_services", SERVICES, "serial ports and their library"),
    _room("media/sound", "ks_media", MEDIA, "samples, music and the sound library"),
    _room("media/anims", "ks_media", MEDIA, "animations and their library"),
    _room("media/anims/formats", "ks_media", MEDIA, "the readers of animation files"),
    _room("media/video", "ks_media", MEDIA, "video playback and its library"),
    _room("fx", "ks_fx", FX, "transition effects and their library"),
    _room("fx/renderers", "ks_fx", FX, "the transition effect renderers, one file per family"),
]

ROOM_BY_FOLDER = {r.folder: r for r in ROOMS}
ENGINE_FOLDERS = tuple(r.folder for r in ROOMS if not r.private_to)

# Top-level files of src/: the entry, which may include everything but the VM's internals.
ENTRY_FILES = {"src/main.cpp": "the player's main", "src/libtable.cpp": "the library table"}

# Rooms of tests/ that follow no folder of src/.
# support: fixtures shared by every test (any test may include them; they may include any room).
# fuzz: the fuzz targets, which reach into any room and the VM's internals.
# plugins: small plugins in C, which see only the plugin interface.
# fixtures: data files only, in any sub-folders.
TEST_SUPPORT = "tests/support"
TEST_ROOMS = {
    "tests/support": ENGINE_FOLDERS,
    "tests/fuzz": ENGINE_FOLDERS,
    "tests/plugins": CORE,
}
TEST_DATA_FOLDERS = ("tests/fixtures", "tests/fuzz/seeds", "tests/fuzz/regressions")
# Tests drive the real platform: every test may include the platform's back end besides what its
# room may include.
TEST_EXTRA = ("platform",)
# Shared fixtures outside tests/support that any test may include until they move there.
TEST_SHARED_FILES = {"tests/platform/tempdir.h"}
# Top-level files of tests/: the build file and shared fixtures that belong with tests/support.
TEST_TOP_FILES = {
    "tests/CMakeLists.txt",
    "tests/assemble_applet.h",
    "tests/run_command.h",
    "tests/vmlib_fixture.h",
}

# Headers that must include no header of this repository, so that every room may include them.
LEAVES = {"src/vm/vm_errcodes.h"}

SOURCE_EXT = (".h", ".hpp", ".c", ".cpp", ".inc")
LIBRARY_STEM = "*lib"


def covers(allowed, folder):
    """Whether a listed folder covers a folder: itself or one of its sub-folders."""
    return folder == allowed or folder.startswith(allowed + "/")


def room_of(relpath):
    """The room of a file under src/ or tests/ (by its folder), or None."""
    parts = relpath.split("/")
    folder = "/".join(parts[1:-1])
    return ROOM_BY_FOLDER.get(folder)


def library_modules(root, includes_of):
    """The stems (path without extension) of the tier's modules under src/.

    includes_of: path -> the names it includes (as written)."""
    stems = set()
    for path, names in includes_of.items():
        if not path.startswith("src/"):
            continue
        stem, _ = os.path.splitext(path)
        room = room_of(path)
        folder = os.path.dirname(path)
        if room and room.library:
            stems.add(stem)
        elif fnmatch.fnmatch(os.path.basename(stem), LIBRARY_STEM) and path not in ENTRY_FILES:
            stems.add(stem)
        else:
            for name in names:
                target = os.path.normpath(os.path.join("src", name))
                beside = os.path.normpath(os.path.join(folder, name))
                for t in (target, beside):
                    if os.path.dirname(t) == folder and fnmatch.fnmatch(
                            os.path.splitext(os.path.basename(t))[0], LIBRARY_STEM):
                        stems.add(stem)
    # A vm file named *lib (src/vm/lib.cpp, the machine's own library base) is no script library.
    return {s for s in stems if not s.startswith("src/vm/")}


def read_includes(root, path):
    import re
    pattern = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        return pattern.findall(f.read())


def source_files(root, tops=("src", "tests")):
    out = []
    for top in tops:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for n in names:
                if n.endswith(SOURCE_EXT):
                    out.append(os.path.relpath(os.path.join(folder, n), root))
    return sorted(out)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "library-sources":
        root = sys.argv[2]
        files = {p: read_includes(root, p) for p in source_files(root, ("src",))}
        stems = library_modules(root, files)
        for p in sorted(files):
            if os.path.splitext(p)[0] in stems and p.endswith((".cpp", ".c")):
                print(os.path.join(os.path.abspath(root), p))
        return 0
    print(__doc__.strip().splitlines()[-1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
