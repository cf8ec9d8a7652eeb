#!/usr/bin/env bash
# Rounds per second of smdhost against ventorq_bare_master (the same 23
# requests through libmodbus alone) over Modbus TCP on loopback, both against
# the same ventorq-sim, run in pairs in turns so that a change in the
# machine's load hits both. Each figure is ROUNDS divided by the wall time of
# 2*ROUNDS rounds minus that of ROUNDS rounds, so start-up and exit cancel
# out. smdhost runs with default options apart from the link, --interval 0
# and --rounds (extra arguments go to smdhost, e.g. --snapshot).
#
#   bench/tcp_rounds.sh [smdhost options...]
#
# Reported: rounds per second of each (median, lowest..highest over the
# pairs) and the ratio smdhost / bare master of each pair (median,
# lowest..highest). BUILD_DIR (default build-bench), PAIRS (default 7) and
# ROUNDS (default 1000) may be set.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
smdhost="${SMDHOST:-$build/smdhost}"
pairs="${PAIRS:-7}"
rounds="${ROUNDS:-1000}"
work="$(mktemp -d)"
sim_pid=""

stop_sim() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap 'stop_sim; rm -rf "$work"' EXIT

if [[ ! -x "$build/smdhost" || ! -x "$build/ventorq-sim" || ! -x "$build/ventorq_bare_master" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVENTORQ_WERROR=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target smdhost ventorq-sim ventorq_bare_master ventorq
fi

"$build/ventorq-sim" --tcp 127.0.0.1:0 2>"$work/sim.err" &
sim_pid=$!
endpoint=""
for _ in $(seq 200); do
  endpoint=$(sed -nE 's/.*Modbus TCP on ([0-9.]+:[0-9]+).*/\1/p' "$work/sim.err")
  [[ -n "$endpoint" ]] && break
  sleep 0.05
done
if [[ -z "$endpoint" ]]; then
  echo "the simulated unit did not start" >&2
  cat "$work/sim.err" >&2
  exit 1
fi

wall() {  # wall COMMAND...: seconds it took; fails when the command does
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/last.err" || {
    echo "failed: $*" >&2
    tail -5 "$work/last.err" >&2
    return 1
  }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.6f\n", e - s}'
}

rate() {  # rate COMMAND-BEFORE-ROUNDS...: rounds per second
  local one two
  one=$(wall "$@" "$rounds")
  two=$(wall "$@" $((2 * rounds)))
  awk -v a="$one" -v b="$two" -v r="$rounds" 'BEGIN {printf "%.2f\n", r / (b - a)}'
}

# Prints "median low high" of the numbers on standard input.
spread() {
  sort -g | awk '{v[NR] = $1} END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR]
  }'
}

: >"$work/host"
: >"$work/bare"
: >"$work/ratio"
for ((pair = 1; pair <= pairs; ++pair)); do
  h=$(rate "$smdhost" --tcp "$endpoint" --interval 0 "$@" --rounds)
  b=$(rate "$build/ventorq_bare_master" --tcp "$endpoint")
  echo "$h" >>"$work/host"
  echo "$b" >>"$work/bare"
  awk -v h="$h" -v b="$b" 'BEGIN {printf "%.4f\n", h / b}' >>"$work/ratio"
done
stop_sim

read -r h hl hh < <(spread <"$work/host")
read -r b bl bh < <(spread <"$work/bare")
read -r r rl rh < <(spread <"$work/ratio")
printf 'Modbus TCP on loopback, %d pairs of %d and %d rounds (median, lowest..highest)\n' \
  "$pairs" "$rounds" $((2 * rounds))
printf '  smdhost%s rounds/s   %10.2f (%.2f..%.2f)\n' "${*:+ $*}" "$h" "$hl" "$hh"
printf '  bare master rounds/s   %10.2f (%.2f..%.2f)\n' "$b" "$bl" "$bh"
printf '  smdhost / bare master  %10.3f (%.3f..%.3f)\n' "$r" "$rl" "$rh"
