#!/usr/bin/env bash
# 1,000 units in one smdhost: 8 Modbus TCP buses of 125 units, each bus
# against its own ventorq-sim serving slaves 1-125 on a loopback port, every
# unit polled back to back (interval 0).
#
# Memory: smdhost --site runs for MEMORY_SECONDS (default 30) and is then
# stopped with SIGINT; VmRSS and VmHWM are read from /proc/PID/status every
# half second, and the last reading is taken. The same is done for a site of
# one unit (BASE_SECONDS, default 5); per unit = (1,000 units - 1 unit) / 999.
# The closing summary shows that every unit completed rounds (least, median).
#
# CPU: instructions per unit-round under valgrind's callgrind, every thread,
# the run of LONG rounds per unit minus the run of SHORT rounds, divided by
# (LONG - SHORT) x 1000: start-up (1,000 plug-in devices made and
# initialised) and the summary cancel out. Cross-check without valgrind:
# user and system CPU seconds of 10 x SHORT and 10 x LONG rounds, the same
# difference, user and system apart (system: the loopback TCP calls).
#
#   bench/site_thousand.sh [memory] [cpu]        default: both
#
# SHORT (default 2), LONG (default 4), MEMORY_SECONDS, BASE_SECONDS and
# BUILD_DIR may be set.
set -euo pipefail
# shellcheck source=bench/site_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/site_lib.sh"

parts=("$@")
[[ ${#parts[@]} -eq 0 ]] && parts=(memory cpu)
short="${SHORT:-2}"
long="${LONG:-4}"
memory_seconds="${MEMORY_SECONDS:-30}"
base_seconds="${BASE_SECONDS:-5}"
buses=8
per_bus=125
units=$((buses * per_bus))

build_site_tools

endpoints=()
for b in $(seq "$buses"); do
  start_tcp_sim "sim$b" --slaves "1-$per_bus"
  endpoints+=("$sim_endpoint")
done

{
  printf '{"name": "thousand", "buses": ['
  for b in $(seq "$buses"); do
    [[ $b -gt 1 ]] && printf ', '
    printf '\n  {"name": "tcp%d", "tcp": "%s", "units": %s}' "$b" "${endpoints[$((b - 1))]}" \
      "$(units_json $(((b - 1) * per_bus + 1)) $(seq "$per_bus"))"
  done
  printf ']}\n'
} >"$work/thousand.json"
printf '{"name": "one", "buses": [{"name": "tcp1", "tcp": "%s", "units": %s}]}\n' \
  "${endpoints[0]}" "$(units_json 1 1)" >"$work/one.json"

status_kib() {  # status_kib PID FIELD
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}

# resident SITE SECONDS: "VmRSS VmHWM" in KiB, the last reading before SIGINT.
resident() {
  local site="$1" seconds="$2" pid rss="" hwm=""
  "$build/smdhost" --site "$work/$site.json" >"$work/$site.memory.out" 2>&1 &
  pid=$!
  started_pids+=("$pid")
  for _ in $(seq $((seconds * 2))); do
    sleep 0.5
    rss=$(status_kib "$pid" VmRSS) || break
    hwm=$(status_kib "$pid" VmHWM) || break
  done
  kill -INT "$pid"
  wait "$pid" || true
  started_pids=("${started_pids[@]:0:${#started_pids[@]}-1}")
  echo "$rss $hwm"
}

memory() {
  local one many
  read -r -a one <<<"$(resident one "$base_seconds")"
  read -r -a many <<<"$(resident thousand "$memory_seconds")"
  printf 'memory, %d units on %d Modbus TCP buses against %d one-unit site\n' "$units" "$buses" 1
  printf '  1 unit    (%2d s): VmRSS %8d KiB, VmHWM %8d KiB, %s\n' "$base_seconds" "${one[0]}" "${one[1]}" \
    "$(sed -nE 's/^(smdhost: )?site one: (.*)/\2/p' "$work/one.memory.out")"
  printf '  %d units (%2d s): VmRSS %8d KiB, VmHWM %8d KiB, %s\n' "$units" "$memory_seconds" "${many[0]}" \
    "${many[1]}" "$(sed -nE 's/^(smdhost: )?site thousand: (.*)/\2/p' "$work/thousand.memory.out")"
  printf '  rounds completed per unit: %s\n' "$(unit_field "$work/thousand.memory.out" completed | stats)"
  printf '  per unit: VmRSS %.1f KiB, VmHWM %.1f KiB (target at most 64 KiB)\n' \
    "$(echo "(${many[0]} - ${one[0]}) / ($units - 1)" | bc -l)" \
    "$(echo "(${many[1]} - ${one[1]}) / ($units - 1)" | bc -l)"
}

instructions() {  # instructions ROUNDS: every instruction of the run, all threads
  local out="$work/thousand.$1.callgrind"
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    "$build/smdhost" --site "$work/thousand.json" --rounds "$1" >"$work/cg.$1.out" 2>&1 || {
    echo "failed under callgrind: --rounds $1" >&2
    tail -5 "$work/cg.$1.out" >&2
    return 1
  }
  awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

cpu_seconds() {  # cpu_seconds ROUNDS: "user system" seconds of the run
  /usr/bin/time -f '%U %S' -o "$work/time.$1" \
    "$build/smdhost" --site "$work/thousand.json" --rounds "$1" >"$work/native.$1.out" 2>&1
  cat "$work/time.$1"
}

cpu() {
  local one two per_round s1 s2 part
  one=$(instructions "$short")
  two=$(instructions "$long")
  per_round=$(((two - one) / ((long - short) * units)))
  read -r -a s1 <<<"$(cpu_seconds $((10 * short)))"
  read -r -a s2 <<<"$(cpu_seconds $((10 * long)))"
  printf 'host CPU per unit-round, %d units\n' "$units"
  printf '  callgrind: %d rounds %d, %d rounds %d instructions\n' "$short" "$one" "$long" "$two"
  printf '  instructions per unit-round: %d (target within about 150,000)\n' "$per_round"
  for part in 0 1; do
    printf '  %s CPU: %d rounds %.2f s, %d rounds %.2f s: %.1f us per unit-round\n' \
      "$([[ $part == 0 ]] && echo user || echo system)" $((10 * short)) "${s1[$part]}" \
      $((10 * long)) "${s2[$part]}" \
      "$(echo "(${s2[$part]} - ${s1[$part]}) * 1000000 / (10 * ($long - $short) * $units)" | bc -l)"
  done
  printf '  failed rounds (long native run): %s\n' "$(sed -nE 's/^(smdhost: )?site thousand: (.*)/\2/p' "$work/native.$((10 * long)).out")"
}

for part in "${parts[@]}"; do
  case "$part" in
    memory) memory ;;
    cpu) cpu ;;
    *) echo "unknown part $part (memory, cpu)" >&2; exit 2 ;;
  esac
done
