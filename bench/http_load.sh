#!/usr/bin/env bash
# 100 clients on smdhost's HTTP API while a paced 9600-baud bus polls: how
# much longer the bus's rounds take than on the same site with nobody
# asking, and the API's latency under that load.
#
# Two sites at the same time, each a simulated 9600-baud line (8N1,
# line-rate pacing) with UNITS units polled back to back, each with
# --http on a free loopback port:
#   quiet   nobody asks
#   loaded  CLIENTS clients for DURATION seconds (smdhost_http_load): a
#           third ask /api/units/1 again and again, a third /metrics, a
#           third hold /api/events open
# Both run the same time, so both see the machine's load, the load
# client's own included; both are stopped with SIGINT, and their closing
# summaries give the bus's mean round time.
#
#   bench/http_load.sh
#
# CLIENTS (100), DURATION (60), UNITS (4) and BUILD_DIR may be set.
set -euo pipefail
# shellcheck source=bench/site_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/site_lib.sh"

clients="${CLIENTS:-100}"
duration="${DURATION:-60}"
units="${UNITS:-4}"

build_site_tools
if [[ ! -x "$build/smdhost_http_load" ]]; then
  cmake --build "$build" -j"${JOBS:-2}" --target smdhost_http_load
fi

declare -A pid port
for name in quiet loaded; do
  cat >"$work/$name.json" <<JSON
{"name": "$name", "buses": [
  {"name": "rs485", "simulate": {"lineRate": true}, "baud": 9600,
   "units": $(units_json 1 $(seq "$units"))}]}
JSON
  "$build/smdhost" --site "$work/$name.json" --http 127.0.0.1:0 >"$work/$name.out" 2>&1 &
  pid[$name]=$!
  started_pids+=("${pid[$name]}")
done
for name in quiet loaded; do
  for _ in $(seq 200); do
    port[$name]=$(sed -nE 's/.*HTTP on 127\.0\.0\.1:([0-9]+).*/\1/p' "$work/$name.out")
    [[ -n "${port[$name]}" ]] && break
    sleep 0.05
  done
  [[ -n "${port[$name]}" ]] || { echo "smdhost $name did not listen:" >&2; cat "$work/$name.out" >&2; exit 1; }
done

load_status=0
"$build/smdhost_http_load" 127.0.0.1 "${port[loaded]}" 1 "$clients" "$duration" >"$work/load.out" || load_status=$?
for name in quiet loaded; do kill -INT "${pid[$name]}"; done
for name in quiet loaded; do wait "${pid[$name]}" || true; done
started_pids=()

mean_round() {  # the bus's mean round time, ms
  sed -nE 's/^(smdhost: )?bus rs485 .*round time mean ([0-9.]+) ms.*/\2/p' "$work/$1.out"
}
printf '%d clients for %d s on a 9600-baud paced bus of %d units (interval 0)\n' "$clients" "$duration" "$units"
sed 's/^/  /' "$work/load.out"
for name in quiet loaded; do
  printf '  %-6s bus: %s\n' "$name" "$(sed -nE 's/^(smdhost: )?bus rs485 [^:]*: (.*)/\2/p' "$work/$name.out")"
done
printf '  mean round time, loaded / quiet: %.4f (target at most 1.02)\n' \
  "$(echo "$(mean_round loaded) / $(mean_round quiet)" | bc -l)"
[[ $load_status -eq 0 ]] || echo "  the load client saw failures (exit $load_status)"
