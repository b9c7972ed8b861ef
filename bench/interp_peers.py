# The algorithms of ks_bench_vm_interp in Python, for bench/compare.sh:
#   interp_peers.py [REPS]        prints "<name> <ms>" per benchmark, the best of REPS runs (default 5)
#   interp_peers.py run NAME      runs one benchmark once (timed from outside as a whole process)
#   interp_peers.py mem KIND      builds a list of 1e6 numbers or short strings and ends (peak memory)
import sys
import time


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def bench_fib():
    return fib(32)


def bench_loop():
    s = 0
    for i in range(1, 10000001):
        s += i
    return s


def bench_table():
    t = []
    for i in range(0, 1000000):
        t.append(i)
    s = 0
    for i in range(0, 1000000):
        s += t[i]
    return s


def bench_strings():
    t = [None] * 1000
    for i in range(1, 200001):
        t[i % 1000] = "item" + str(i) + ":" + str(i * 2)
    return t[0]


class Counter:
    def __init__(self):
        self.v = 0

    def inc(self):
        self.v = self.v + 1


def bench_methods():
    obj = Counter()
    for _ in range(1, 1000001):
        obj.inc()
    return obj.v


BENCHMARKS = (("fib32", bench_fib), ("loop1e7", bench_loop), ("table1e6", bench_table),
              ("strings2e5", bench_strings), ("methods1e6", bench_methods))


def memory(kind):
    if kind == "numbers":
        t = [i for i in range(1000000)]
    else:
        t = ["s" + str(i) for i in range(1000000)]
    return len(t)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "run":
        dict(BENCHMARKS)[sys.argv[2]]()
        return
    if len(sys.argv) > 2 and sys.argv[1] == "mem":
        memory(sys.argv[2])
        return
    reps = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    for name, fn in BENCHMARKS:
        best = None
        for _ in range(reps):
            t0 = time.perf_counter()
            fn()
            dt = time.perf_counter() - t0
            best = dt if best is None or dt < best else best
        print(name, "%.3f" % (best * 1000.0))


main()
