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
# be set, and INTERVAL (seconds from one round's start to the next, default
# 0). With TREND_PERIOD (seconds) set, the site keeps a history and samples
# the unit's trends that often: a round where a sample and the state are
# both due reads the unit's snapshot once for both. The periodic state is
# timed by the clock, not by rounds: under callgrind rounds are slower, so
# a period covers fewer of them than it would at full speed, and the figure
# is an upper bound.
set -euo pipefail

# shellcheck source=bench/lib/sim.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim.sh"
# shellcheck source=bench/lib/callgrind.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/callgrind.sh"
build="${BUILD_DIR:-$root/build}"
periods=("$@")
[[ ${#periods[@]} -gt 0 ]] || periods=(10 1)

start_tcp_sim sim
endpoint="$sim_endpoint"

broker_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n' \
  "$broker_port" >"$work/mosquitto.conf"
/usr/sbin/mosquitto -c "$work/mosquitto.conf" &
started_pids+=($!)

interval="${INTERVAL:-0}"
history="" trends=""
if [[ -n "${TREND_PERIOD:-}" ]]; then
  history=", \"history\": \"$work/history.db\""
  trends=", \"trendPeriod\": $TREND_PERIOD"
fi

site() {  # site FILE [MQTT-MEMBER]
  printf '{"name": "bench"%s%s, "buses": [{"tcp": "%s", "units": [{"dataId": 1%s}]}]}\n' \
    "$history" "${2:+, $2}" "$endpoint" "$trends" >"$1"
}

per_site_round() {  # per_site_round NAME SITE-FILE
  per_round "$1" "$build/smdhost" --site "$2" --interval "$interval" --rounds
}

site "$work/plain.json"
printf 'instructions per round of a site of one unit over Modbus TCP (rounds %d minus %d%s)\n' \
  "$long" "$short" "${TREND_PERIOD:+, trends every $TREND_PERIOD s}"
printf '  %-40s %10d\n' "without MQTT" "$(per_site_round plain "$work/plain.json")"
for period in "${periods[@]}"; do
  site "$work/mqtt$period.json" \
    "\"mqtt\": {\"broker\": \"127.0.0.1:$broker_port\", \"statePeriod\": $period}"
  printf '  %-40s %10d\n' "MQTT, statePeriod $period s" \
    "$(per_site_round "mqtt$period" "$work/mqtt$period.json")"
done
