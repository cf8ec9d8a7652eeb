#!/usr/bin/env bash
# 32 units on one simulated 9600-baud line (8N1), answers paced at the
# line's rate, every unit polled back to back (interval 0): how long the bus
# takes for all 32 to complete a round, against 32 times one unit's wire
# bound (589.58 ms: the 46 frames of one round, 405 characters at 10 bits,
# plus one 3.5-character silence before each frame; see "End to end over a
# pseudo-terminal" in docs/PERFORMANCE.md).
#
# smdhost --site runs SHORT and then LONG rounds per unit; the difference of
# the two wall times divided by LONG - SHORT is the time of one cycle of all
# 32 units, with start-up and the summary cancelled out. The closing summary
# of the long run gives each unit's mean round time: their median and
# spread, and their sum (the bus's busy time per cycle).
#
#   bench/site_line.sh
#
# UNITS (default 32), SHORT (default 1), LONG (default 4) and BUILD_DIR may be set.
set -euo pipefail
# shellcheck source=bench/site_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/site_lib.sh"

units="${UNITS:-32}"
short="${SHORT:-1}"
long="${LONG:-4}"
wire_bound_ms=589.58

build_site_tools

cat >"$work/site.json" <<JSON
{"name": "line", "buses": [
  {"name": "rs485", "simulate": {"lineRate": true}, "baud": 9600,
   "units": $(units_json 1 $(seq "$units"))}]}
JSON

# run ROUNDS: wall seconds of one run; its output in $work/run.ROUNDS.out.
run() {
  local rounds="$1" start end
  start=$(date +%s.%N)
  "$build/smdhost" --site "$work/site.json" --rounds "$rounds" >"$work/run.$rounds.out" 2>&1 || {
    echo "smdhost failed:" >&2
    tail -5 "$work/run.$rounds.out" >&2
    return 1
  }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

short_s=$(run "$short")
long_s=$(run "$long")
cycle_ms=$(echo "($long_s - $short_s) * 1000 / ($long - $short)" | bc -l)
bound_ms=$(echo "$units * $wire_bound_ms" | bc -l)
failed=$(unit_field "$work/run.$long.out" failed | awk '{ s += $1 } END { print s + 0 }')
busy_ms=$(unit_field "$work/run.$long.out" mean | awk '{ s += $1 } END { printf "%.1f", s }')

printf '%d units, 9600 baud 8N1, line-rate pacing, interval 0\n' "$units"
printf '  wall time, %d rounds: %.2f s; %d rounds: %.2f s\n' "$short" "$short_s" "$long" "$long_s"
printf '  one cycle of all units (wall, difference):  %.1f ms\n' "$cycle_ms"
printf '  %d x wire bound (%d x %s ms):              %.1f ms\n' "$units" "$units" "$wire_bound_ms" "$bound_ms"
printf '  ratio:                                       %.4f (target at most 1.02)\n' \
  "$(echo "$cycle_ms / $bound_ms" | bc -l)"
printf '  per-unit mean round time, ms (%d rounds):   %s\n' "$long" "$(unit_field "$work/run.$long.out" mean | stats)"
printf '  sum of the per-unit means (bus busy/cycle): %s ms, ratio %.4f\n' "$busy_ms" \
  "$(echo "$busy_ms / $bound_ms" | bc -l)"
printf '  failed rounds in the long run:              %d\n' "$failed"
printf '  bus (long run): %s\n' "$(sed -nE 's/^(smdhost: )?bus rs485 [^:]*: (.*)/\2/p' "$work/run.$long.out")"
