#!/usr/bin/env bash
# Times the plug-in benchmarks of two builds in turns (A, B, A, B, ...), so
# that both see the same load on a shared machine, and prints for each
# operation the median CPU time per operation of each build, the spread
# (lowest and highest run) and the heap allocations per operation.
#
#   bench/compare_builds.sh BUILD_A BUILD_B [ROUNDS]     default 5 rounds
#
# Each round runs every benchmark three times in each build. A build of an
# older revision for A: git archive REV | tar -x -C DIR, then configure DIR
# with -DVENTORQ_TESTS=OFF and build the ventorq_bench target.
set -euo pipefail

a="$1"
b="$2"
rounds="${3:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for ((round = 1; round <= rounds; ++round)); do
  for side in a b; do
    build="$a"
    [[ "$side" == b ]] && build="$b"
    "$build/ventorq_bench" --benchmark_repetitions=3 --benchmark_min_time=0.2 \
      --benchmark_format=json >"$work/$side.$round.json" 2>/dev/null
  done
done

python3 - "$work" "$rounds" <<'PY'
import glob, json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
runs = {"a": {}, "b": {}}
for side in runs:
    for path in sorted(glob.glob(f"{work}/{side}.*.json")):
        for bm in json.load(open(path))["benchmarks"]:
            if bm.get("run_type") != "iteration":
                continue
            entry = runs[side].setdefault(bm["run_name"], {"cpu": [], "allocs": 0.0})
            entry["cpu"].append(bm["cpu_time"] / 1000.0)  # ns -> us
            entry["allocs"] = bm.get("allocs/op", 0.0)

def cell(entry):
    cpu = entry["cpu"]
    return f"{statistics.median(cpu):9.2f} ({min(cpu):8.2f}..{max(cpu):8.2f}) {entry['allocs']:7.1f}"

print(f"{'operation':32} {'A: CPU us median (low..high) allocs':>40} {'B: CPU us median (low..high) allocs':>40}")
for name in runs["a"]:
    print(f"{name:32} {cell(runs['a'][name]):>40} {cell(runs['b'][name]):>40}")
print(f"runs per operation and build: {len(next(iter(runs['a'].values()))['cpu'])}")
PY
