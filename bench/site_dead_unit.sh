#!/usr/bin/env bash
# One dead unit among 8 on a bus: how much longer the 7 answering units'
# cycle is than on the same bus without the dead unit.
#
# Two sites, each one simulated 9600-baud line (8N1) with line-rate pacing
# and every unit polled back to back (interval 0), the simulated unit
# serving slaves 1-7:
#   alone   units at slaves 1-7
#   dead    units at slaves 1-8; slave 8 is served by nobody and never
#           answers (lost after 3 failed rounds, then retried at the
#           back-off 1, 2, 4 .. 60 s)
# Both run at the same time for DURATION seconds (default 120, so both see
# the same load; pacing is timed, not computed) and are then stopped with
# SIGINT. A variant's live cycle is its wall time divided by the mean of the
# 7 live units' completed rounds (closing summary); the ratio of the two
# cycles is the slow-down the dead unit causes.
#
#   bench/site_dead_unit.sh
#
# DURATION, TIMEOUT_MS (the bus's answer time-out, default 500) and BUILD_DIR may be set.
set -euo pipefail
# shellcheck source=bench/site_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/site_lib.sh"

duration="${DURATION:-120}"
timeout_ms="${TIMEOUT_MS:-500}"

build_site_tools

site() {  # site NAME SLAVES...
  local name="$1"
  shift
  cat >"$work/$name.json" <<JSON
{"name": "$name", "buses": [
  {"name": "rs485", "simulate": {"lineRate": true, "slaves": [1, 2, 3, 4, 5, 6, 7]},
   "baud": 9600, "timeoutMs": $timeout_ms, "units": $(units_json 1 "$@")}]}
JSON
}
site alone 1 2 3 4 5 6 7
site dead 1 2 3 4 5 6 7 8

declare -A pid start
for name in alone dead; do
  start[$name]=$(date +%s.%N)
  "$build/smdhost" --site "$work/$name.json" >"$work/$name.out" 2>&1 &
  pid[$name]=$!
  started_pids+=("${pid[$name]}")
done
sleep "$duration"
declare -A wall
for name in alone dead; do kill -INT "${pid[$name]}"; done
for name in alone dead; do
  wait "${pid[$name]}" || true
  wall[$name]=$(echo "$(date +%s.%N) - ${start[$name]}" | bc -l)
done
started_pids=()

live_rounds() {  # the mean completed rounds of the units at slaves 1-7
  sed -nE 's/^(smdhost: )? *unit [0-9]+ slave ([1-7]): ([0-9]+) rounds completed.*/\3/p' "$work/$1.out" |
    awk '{ s += $1; n++ } END { if (n) printf "%.2f", s / n; else print 0 }'
}

printf 'one dead unit among 8, 9600 baud 8N1, line-rate pacing, interval 0, time-out %d ms, %d s each\n' \
  "$timeout_ms" "$duration"
declare -A cycles
for name in alone dead; do
  rounds=$(live_rounds "$name")
  cycle=$(echo "${wall[$name]} * 1000 / $rounds" | bc -l)
  cycles[$name]=$cycle
  printf '  %-6s wall %.1f s, live units'"'"' completed rounds: %s (mean %s), cycle %.1f ms\n' "$name" \
    "${wall[$name]}" "$(sed -nE 's/^(smdhost: )? *unit [0-9]+ slave ([1-7]): ([0-9]+) rounds completed.*/\3/p' "$work/$name.out" | paste -sd' ')" \
    "$rounds" "$cycle"
done
printf '  dead unit: %s\n' "$(sed -nE 's/^(smdhost: )? *unit [0-9]+ slave 8: (.*)/\2/p' "$work/dead.out")"
printf '  buses:     alone: %s\n' "$(sed -nE 's/^(smdhost: )?bus rs485 [^:]*: (.*)/\2/p' "$work/alone.out")"
printf '             dead:  %s\n' "$(sed -nE 's/^(smdhost: )?bus rs485 [^:]*: (.*)/\2/p' "$work/dead.out")"
printf '  live cycle, dead / alone: %.4f (target at most 1.05)\n' "$(echo "${cycles[dead]} / ${cycles[alone]}" | bc -l)"
# The same from the buses' totals of completed rounds (all live: the dead
# unit completes none), a resolution of one round in about 190, not one in 28.
bus_rate() {  # completed rounds per second of a variant's bus
  local rounds
  rounds=$(sed -nE 's/^(smdhost: )?bus rs485 [^:]*: ([0-9]+) rounds completed.*/\2/p' "$work/$1.out")
  echo "$rounds / ${wall[$1]}" | bc -l
}
printf '  from the buses'"'"' completed rounds per second: %.4f\n' \
  "$(echo "$(bus_rate alone) / $(bus_rate dead)" | bc -l)"
