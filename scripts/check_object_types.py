#!/usr/bin/env python3
"""Checks that object type numbers are defined once, in src/core/objecttypes.h.

The list there gives every built-in type its number (BGPIC 1, BRUSH 3, LAYER 22, ...). Anywhere
else in src/, tests/, bench/ and tools/ these count as a second definition:

- a name defined to a type's number whose words hold that type's name: `#define BRUSH 3`,
  `constexpr int32_t kTypeBrush = 3`, an enum entry `DRAWOBJ_BRUSH = 3,`, `kTimerType = 53`;
- a literal type number handed to the object registry or the attribute table
  (`FindObjectById(3, id)`, `RegisterAttributeHandler(22, ...)`);
- a script constant row that gives a type's name its number by hand (`{"BRUSH", nullptr, 3}`);
- a literal type number compared with or stored into an object's type or a drawing target's kind
  (`header.type = 3`, `targetkind == 1`), or a `case 3:` of a switch on such a field.

A number that is no type's number, or that belongs to another type than the name says, is left
alone: `GRADIENTOBJECT_BRUSH = 1` and `kPumpInterval = 10000` are other things.

Usage: check_object_types.py <repository root>. Prints each fault and exits 1 when there is one.
"""
import os
import re
import sys

LIST_FILE = "src/core/objecttypes.h"
FOLDERS = ("src", "tests", "bench", "tools")
SOURCE_EXT = (".h", ".hpp", ".c", ".cpp", ".inc")

ROW = re.compile(r"\bX\(\s*([A-Z0-9_]+)\s*,\s*(\d+)\s*,")
DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)\s+\(?\s*(\d+)\s*\)?\s*$")
ASSIGNED = re.compile(r"\b([A-Za-z_]\w*)\s*=\s*(\d+)\b(?!\s*[.\w])")
REGISTRY_CALL = re.compile(
    r"\b(FindObjectById|CountObjectsOfType|ListObjectsOfType|RegisterAttributeHandler|FindAttributeHandler|"
    r"CallObjectTypeHandler|ObjectTypeName|ObjectTypeAttributeRows|RegisterDrawSource)\s*\(\s*(\d+)\s*[,)]")
TYPE_FIELD = r"(?:header\.type|targetkind)"
FIELD_LITERAL = re.compile(TYPE_FIELD + r"\s*(?:==|!=|=)\s*(\d+)\b|\b(\d+)\s*(?:==|!=)\s*[\w.>-]*" + TYPE_FIELD)
SWITCH_ON_FIELD = re.compile(r"\bswitch\s*\([^)]*" + TYPE_FIELD + r"\s*\)")
CASE = re.compile(r"\bcase\s+(\d+)\s*:")
CONSTANT_ROW = re.compile(r'\{\s*"([A-Z0-9_]+)"\s*,\s*(?:nullptr|NULL|0)\s*,\s*(\d+)\s*\}')


def read_types(root):
    """{number: [names]} and {name key: number} from the list; the key is the name in lower case
    without underscores, as it appears in words of other names (EVENTHANDLER, kTypeEventHandler)."""
    with open(os.path.join(root, LIST_FILE), encoding="utf-8") as f:
        text = f.read()
    by_number, by_key = {}, {}
    for name, number in ROW.findall(text):
        by_number.setdefault(int(number), []).append(name)
        by_key[name.lower().replace("_", "")] = int(number)
    return by_number, by_key


def words(identifier):
    """The words of a name in lower case: kTypeEventHandler -> k type event handler."""
    spaced = re.sub(r"([a-z0-9])([A-Z])", r"\1 \2", identifier)
    spaced = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1 \2", spaced)
    return [w.lower() for w in re.split(r"[\s_]+", spaced) if w]


def named_type(identifier, number, by_key):
    """The type whose name some run of the identifier's words spells and whose number is number."""
    w = words(identifier)
    for i in range(len(w)):
        for j in range(i + 1, len(w) + 1):
            key = "".join(w[i:j])
            if by_key.get(key) == number:
                return key
    return None


def strip_line(line):
    """The line without string and character literals and without a // comment."""
    line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(?:\\.|[^'\\])*'", "''", line)
    cut = line.find("//")
    return line if cut < 0 else line[:cut]


def check_text(text, by_number, by_key):
    """Faults in one file's text as (line number, message)."""
    faults = []
    in_block_comment = False
    switch_depth = None  # brace depth at which a switch on a type field was opened
    depth = 0
    for lineno, raw in enumerate(text.splitlines(), 1):
        line = raw
        if in_block_comment:
            end = line.find("*/")
            if end < 0:
                continue
            line, in_block_comment = line[end + 2:], False
        while "/*" in line:
            start = line.find("/*")
            end = line.find("*/", start + 2)
            if end < 0:
                line, in_block_comment = line[:start], True
                break
            line = line[:start] + " " + line[end + 2:]
        for name, value in CONSTANT_ROW.findall(line):
            if name in by_number.get(int(value), []):
                faults.append((lineno, f"script constant {name} = {value} written by hand"))
        line = strip_line(line)

        m = DEFINE.match(line)
        candidates = [(m.group(1), m.group(2))] if m else ASSIGNED.findall(line)
        for name, value in candidates:
            if name.islower() or int(value) not in by_number:
                continue  # a variable (`line = 17`) or no type's number
            key = named_type(name, int(value), by_key)
            if key:
                faults.append((lineno, f"{name} = {value} defines the type number of "
                                       f"{'/'.join(by_number[int(value)])} again"))
        for call, value in REGISTRY_CALL.findall(line):
            if int(value) in by_number:
                faults.append((lineno, f"literal type number {value} passed to {call}"))
        for a, b in FIELD_LITERAL.findall(line):
            value = a or b
            if int(value) in by_number:
                faults.append((lineno, f"literal type number {value} for an object type or target kind"))

        if switch_depth is None and SWITCH_ON_FIELD.search(line):
            switch_depth = depth
        elif switch_depth is not None:
            for value in CASE.findall(line):
                if int(value) in by_number:
                    faults.append((lineno, f"case {value}: a literal type number in a switch on a type"))
        depth += line.count("{") - line.count("}")
        if switch_depth is not None and depth <= switch_depth and "}" in line:
            switch_depth = None
    return faults


def main_for(root):
    by_number, by_key = read_types(root)
    if not by_number:
        print(f"{LIST_FILE}: no object types found")
        return 1
    count = 0
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = sorted(d for d in dirnames if d != "fixtures")
            for filename in sorted(filenames):
                if not filename.endswith(SOURCE_EXT):
                    continue
                path = os.path.join(dirpath, filename)
                rel = os.path.relpath(path, root)
                if rel == LIST_FILE:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for lineno, message in check_text(text, by_number, by_key):
                    print(f"{rel}:{lineno}: {message}; use KS_TYPE_ from {LIST_FILE}")
                    count += 1
    return 1 if count else 0


def main():
    return main_for(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))


if __name__ == "__main__":
    sys.exit(main())
