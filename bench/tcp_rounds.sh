#!/usr/bin/env bash
# Rounds per second of smdhost against ventorq_bare_master (the same 23
# requests through libmodbus alone) over Modbus TCP on loopback, both against
# the same ventorq-sim, run in pairs in turns (the first of a pair taking
# turns too) so that a change in the machine's load hits both. Each figure is ROUNDS divided by the wall time of
# the whole run, start-up and exit included: they are a few hundredths of a
# second against seconds of polling, and smdhost's (loading the plug-in) is
# the longer, so the comparison errs against smdhost. (Taking the difference
# of two run lengths instead doubles the noise of a loaded machine.)
# smdhost runs with default options apart from the link, --interval 0 and
# --rounds (extra arguments go to smdhost, e.g. --snapshot).
#
#   bench/tcp_rounds.sh [smdhost options...]
#
# Reported: rounds per second of each (median, lowest..highest over the
# pairs), the ratio of the two medians, and the ratio smdhost / bare master
# of each pair (median, lowest..highest). On a loaded machine single runs
# vary by a factor of two; many short pairs give steadier medians than a few
# long ones. BUILD_DIR (default build-bench), PAIRS (default 21) and ROUNDS
# (default 1000) may be set.
set -euo pipefail

# shellcheck source=bench/lib/sim.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim.sh"
build="${BUILD_DIR:-$root/build-bench}"
smdhost="${SMDHOST:-$build/smdhost}"
pairs="${PAIRS:-21}"
rounds="${ROUNDS:-1000}"

build_tools smdhost ventorq-sim ventorq_bare_master ventorq
start_tcp_sim sim
endpoint="$sim_endpoint"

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
  local seconds
  seconds=$(wall "$@" "$rounds")
  awk -v s="$seconds" -v r="$rounds" 'BEGIN {printf "%.2f\n", r / s}'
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
  if ((pair % 2)); then
    h=$(rate "$smdhost" --tcp "$endpoint" --interval 0 "$@" --rounds)
    b=$(rate "$build/ventorq_bare_master" --tcp "$endpoint")
  else
    b=$(rate "$build/ventorq_bare_master" --tcp "$endpoint")
    h=$(rate "$smdhost" --tcp "$endpoint" --interval 0 "$@" --rounds)
  fi
  echo "$h" >>"$work/host"
  echo "$b" >>"$work/bare"
  awk -v h="$h" -v b="$b" 'BEGIN {printf "%.4f\n", h / b}' >>"$work/ratio"
done
stop_started

read -r h hl hh < <(spread <"$work/host")
read -r b bl bh < <(spread <"$work/bare")
read -r r rl rh < <(spread <"$work/ratio")
printf 'Modbus TCP on loopback, %d pairs of runs of %d rounds (median, lowest..highest)\n' \
  "$pairs" "$rounds"
printf '  %-31s %10.2f (%.2f..%.2f)\n' "smdhost${*:+ $*} rounds/s" "$h" "$hl" "$hh"
printf '  bare master rounds/s            %10.2f (%.2f..%.2f)\n' "$b" "$bl" "$bh"
printf '  ratio of the medians            %10.3f\n' "$(awk -v h="$h" -v b="$b" 'BEGIN {print h / b}')"
printf '  smdhost / bare master, per pair %10.3f (%.3f..%.3f)\n' "$r" "$rl" "$rh"
