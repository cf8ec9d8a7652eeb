#!/usr/bin/env bash
# Instructions per poll round of smdhost --site (one unit over Modbus TCP on
# loopback against ventorq-sim, --interval 0) without MQTT, and publishing
# to Debian's mosquitto on loopback with the state period given. Counted as
# bench/host_callgrind.sh counts: the run of LONG rounds minus the run of
# SHORT rounds, divided by their difference, every thread included.
#
#   bench/site_mqtt_callgrind.sh [STATE_PERIOD...]   default: 10 1
#
# BUILD_DIR (default build), SHORT (default 100) and LONG (default 300) may
# be set. The periodic state is timed by the clock, not by rounds: under
# callgrind rounds are slower, so a period covers fewer of them than it
# would at full speed, and the figure is an upper bound.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
short="${SHORT:-100}"
long="${LONG:-300}"
periods=("$@")
[[ ${#periods[@]} -gt 0 ]] || periods=(10 1)
work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

"$build/ventorq-sim" --tcp 127.0.0.1:0 2>"$work/sim.err" &
pids+=($!)
endpoint=""
for _ in $(seq 200); do
  endpoint=$(sed -nE 's/.*Modbus TCP on ([0-9.]+:[0-9]+).*/\1/p' "$work/sim.err")
  [[ -n "$endpoint" ]] && break
  sleep 0.05
done
[[ -n "$endpoint" ]] || { echo "the simulated unit did not start" >&2; exit 1; }

broker_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n' \
  "$broker_port" >"$work/mosquitto.conf"
/usr/sbin/mosquitto -c "$work/mosquitto.conf" &
pids+=($!)

site() {  # site FILE [MQTT-MEMBER]
  printf '{"name": "bench"%s, "buses": [{"tcp": "%s", "units": [{"dataId": 1}]}]}\n' \
    "${2:+, $2}" "$endpoint" >"$1"
}

instructions() {  # instructions NAME SITE-FILE ROUNDS
  local out="$work/$1.callgrind"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$build/smdhost" --site "$2" \
    --interval 0 --rounds "$3" >"$work/$1.out" 2>"$work/$1.err" || {
    echo "failed: $1" >&2
    tail -5 "$work/$1.err" >&2
    return 1
  }
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}

per_round() {  # per_round NAME SITE-FILE
  local one two
  one=$(instructions "$1.$short" "$2" "$short")
  two=$(instructions "$1.$long" "$2" "$long")
  echo $(((two - one) / (long - short)))
}

site "$work/plain.json"
printf 'instructions per round of a site of one unit over Modbus TCP (rounds %d minus %d)\n' \
  "$long" "$short"
printf '  %-40s %10d\n' "without MQTT" "$(per_round plain "$work/plain.json")"
for period in "${periods[@]}"; do
  site "$work/mqtt$period.json" \
    "\"mqtt\": {\"broker\": \"127.0.0.1:$broker_port\", \"statePeriod\": $period}"
  printf '  %-40s %10d\n' "MQTT, statePeriod $period s" \
    "$(per_round "mqtt$period" "$work/mqtt$period.json")"
done
