#!/usr/bin/env bash
# SCADA clients on smdhost's Modbus TCP server while a paced 9600-baud bus
# polls: whether a client's read adds a frame on the bus, how much longer
# the bus's rounds take than on the same site with nobody reading, and the
# server's throughput and latency under that load.
#
# Two sites at the same time, each a simulated 9600-baud line (8N1,
# line-rate pacing) with UNITS units polled back to back, each with its
# Modbus TCP server on a free loopback port:
#   quiet   nobody reads
#   loaded  CLIENTS connections for DURATION seconds (smdhost_modbus_load),
#           each reading every unit's whole map HZ times a second
# Both run the same time, so both see the machine's load, the clients'
# own included; both run ROUNDS rounds of every unit and end by themselves
# (no round cut short), and their closing summaries give the bus's rounds,
# requests sent and mean round time. The clients end before the hosts do.
#
#   bench/modbus_server_load.sh
#
# CLIENTS (32), HZ (10), DURATION (40), ROUNDS (12: about 60 s of 8 units),
# UNITS (8) and BUILD_DIR may be set.
set -euo pipefail
# shellcheck source=bench/site_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/site_lib.sh"

clients="${CLIENTS:-32}"
hz="${HZ:-10}"
duration="${DURATION:-40}"
rounds="${ROUNDS:-12}"
units="${UNITS:-8}"

build_site_tools
if [[ ! -x "$build/smdhost_modbus_load" ]]; then
  cmake --build "$build" -j"${JOBS:-2}" --target smdhost_modbus_load
fi

declare -A pid port
for name in quiet loaded; do
  cat >"$work/$name.json" <<JSON
{"name": "$name", "modbusServer": {"listen": "127.0.0.1:0"}, "buses": [
  {"name": "rs485", "simulate": {"lineRate": true}, "baud": 9600,
   "units": $(units_json 1 $(seq "$units"))}]}
JSON
  "$build/smdhost" --site "$work/$name.json" --rounds "$rounds" >"$work/$name.out" 2>&1 &
  pid[$name]=$!
  started_pids+=("${pid[$name]}")
done
for name in quiet loaded; do
  for _ in $(seq 200); do
    port[$name]=$(sed -nE 's/.*Modbus TCP on 127\.0\.0\.1:([0-9]+).*/\1/p' "$work/$name.out")
    [[ -n "${port[$name]}" ]] && break
    sleep 0.05
  done
  [[ -n "${port[$name]}" ]] || { echo "smdhost $name did not listen:" >&2; cat "$work/$name.out" >&2; exit 1; }
done

load_status=0
# The clients stand for other machines: on this one they must not take the
# processor from the hosts they load.
nice -n 10 "$build/smdhost_modbus_load" 127.0.0.1 "${port[loaded]}" "$clients" "$hz" "$units" \
  "$duration" >"$work/load.out" || load_status=$?
for name in quiet loaded; do wait "${pid[$name]}" || true; done
started_pids=()

bus_figure() {  # bus_figure SITE PATTERN: a number from the bus's summary line
  sed -nE "s/^(smdhost: )?bus rs485 .*[^0-9]([0-9.]+) $2.*/\\2/p" "$work/$1.out"
}
mean_round() { sed -nE 's/^(smdhost: )?bus rs485 .*round time mean ([0-9.]+) ms.*/\2/p' "$work/$1.out"; }
printf '%d clients x %s Hz, every unit'"'"'s whole map, for %d s, beside a 9600-baud paced bus of %d units\n' \
  "$clients" "$hz" "$duration" "$units"
sed 's/^/  /' "$work/load.out"
for name in quiet loaded; do
  printf '  %-6s bus: %s\n' "$name" "$(sed -nE 's/^(smdhost: )?bus rs485 [^:]*: (.*)/\2/p' "$work/$name.out")"
done
quiet_per_round=$(echo "$(bus_figure quiet 'requests sent') / $(bus_figure quiet 'rounds completed')" | bc -l)
printf '  requests sent per round: quiet %.2f, loaded %.2f (equal: no frame added on the bus)\n' \
  "$quiet_per_round" \
  "$(echo "$(bus_figure loaded 'requests sent') / $(bus_figure loaded 'rounds completed')" | bc -l)"
printf '  mean round time, loaded / quiet: %.4f (target at most 1.02)\n' \
  "$(echo "$(mean_round loaded) / $(mean_round quiet)" | bc -l)"
[[ $load_status -eq 0 ]] || echo "  the load client saw failures (exit $load_status)"
