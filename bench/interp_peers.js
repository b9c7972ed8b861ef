// The algorithms of ks_bench_vm_interp in JavaScript, for bench/compare.sh (run with node --jitless):
//   interp_peers.js [REPS]      prints "<name> <ms>" per benchmark, the best of REPS runs (default 5)
//   interp_peers.js run NAME    runs one benchmark once (timed from outside as a whole process)
'use strict';

function fib(n) {
  if (n < 2) return n;
  return fib(n - 1) + fib(n - 2);
}

function benchFib() { return fib(32); }

function benchLoop() {
  let s = 0;
  for (let i = 1; i <= 10000000; i++) s += i;
  return s;
}

function benchTable() {
  const t = [];
  for (let i = 0; i < 1000000; i++) t[i] = i;
  let s = 0;
  for (let i = 0; i < 1000000; i++) s += t[i];
  return s;
}

function benchStrings() {
  const t = new Array(1000);
  for (let i = 1; i <= 200000; i++) t[i % 1000] = 'item' + i + ':' + (i * 2);
  return t[0];
}

class Counter {
  constructor() { this.v = 0; }
  inc() { this.v = this.v + 1; }
}

function benchMethods() {
  const obj = new Counter();
  for (let i = 1; i <= 1000000; i++) obj.inc();
  return obj.v;
}

const benchmarks = [['fib32', benchFib], ['loop1e7', benchLoop], ['table1e6', benchTable],
                    ['strings2e5', benchStrings], ['methods1e6', benchMethods]];
if (process.argv[2] === 'run') {
  new Map(benchmarks).get(process.argv[3])();
  process.exit(0);
}
const reps = process.argv.length > 2 ? parseInt(process.argv[2], 10) : 5;
for (const [name, fn] of benchmarks) {
  let best = Infinity;
  for (let r = 0; r < reps; r++) {
    const t0 = process.hrtime.bigint();
    fn();
    const dt = Number(process.hrtime.bigint() - t0) / 1e6;
    if (dt < best) best = dt;
  }
  console.log(name + ' ' + best.toFixed(3));
}
