#!/usr/bin/env bash
# Instructions per operation under valgrind's callgrind: each operation runs
# N and then 2N times in the benchmark program's driver mode, costs are
# collected only inside the measured loop, and the difference divided by N
# cancels whatever is paid once. Instruction counts do not drift with the
# machine's load, so they serve before/after comparisons.
#
#   bench/callgrind.sh [OPERATION...]     default: every operation
#
# BUILD_DIR (default build-bench) and N (default 200) may be set.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
n="${N:-200}"
program="$build/ventorq_bench"

if [[ ! -x "$program" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVENTORQ_WERROR=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target ventorq_bench
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Instructions collected in one run of OPERATION with COUNT iterations.
instructions() {
  local op="$1" count="$2" out="$work/$1.$2.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    --toggle-collect=ventorq_bench_measured \
    "$program" --op="$op" --iterations="$count" >"$work/stdout" 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    return 1
  }
  awk '/^totals:/ {print $2}' "$out"
}

if [[ $# -eq 0 ]]; then
  mapfile -t ops < <("$program" --list-ops)
else
  ops=("$@")
fi

printf '%-32s %14s  (N=%s, 2N=%s)\n' "operation" "instructions" "$n" "$((2 * n))"
for op in "${ops[@]}"; do
  one="$(instructions "$op" "$n")"
  two="$(instructions "$op" "$((2 * n))")"
  printf '%-32s %14d\n' "$op" "$(((two - one) / n))"
done
