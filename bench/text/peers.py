"""The string benchmarks' work in CPython, the same steps as bench/text/*.kasm.

    python3 peers.py paragraph.txt ROUNDS   prints "name milliseconds" (best of ROUNDS) per workload
    python3 peers.py paragraph.txt run NAME runs one workload once and prints its result line
"""
import re
import sys
import time

TARGET = 10 * 1024 * 1024


def text(para):
    return para * (TARGET // len(para.encode()))


def build(para):
    t = text(para)
    s = t.upper() + t.replace("the", "THE")
    return f"{len(s)}"


def split(para):
    t = text(para)
    return f"{len(t.split(chr(10)))} {len(t.split(' '))}"


LETTERS = re.compile(r"[^\W\d_]+")
DIGITS = re.compile(r"\d+")


def pattern(para):
    t = text(para)
    words = sum(1 for _ in LETTERS.finditer(t))
    _, numbers = DIGITS.subn("#", t)
    m = re.search("zebra", t)
    return f"{words} {numbers} {m.start() if m else -1}"


WORK = {"build": build, "split": split, "pattern": pattern}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        para = f.read()
    if sys.argv[2] == "run":
        print(WORK[sys.argv[3]](para))
        return
    rounds = int(sys.argv[2])
    for name, work in WORK.items():
        best = None
        for _ in range(rounds):
            start = time.perf_counter()
            work(para)
            ms = (time.perf_counter() - start) * 1000
            best = ms if best is None or ms < best else best
        print(f"{name} {best:.3f}")


main()
