#!/usr/bin/env bash
# snmpwalk of a 100-unit site through smdhost's AgentX subagent: a snmpd of
# the benchmark's own (agentx master on a socket in a temporary folder, a
# free UDP port on loopback), smdhost polling 100 simulated units on one
# "simulate" bus (every tenth with two alarms raised), and the wall time of WALKS walks (default 5) of each of
# the unit table, the alarm table and the whole MIB, once every unit has
# completed a round. Also said: the objects each walk returned.
#
#   bench/snmp_walk.sh
#
# UNITS (default 100), WALKS and BUILD_DIR may be set.
set -euo pipefail
# shellcheck source=bench/site_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/site_lib.sh"

units="${UNITS:-100}"
walks="${WALKS:-5}"
snmpd=$(command -v snmpd || echo /usr/sbin/snmpd)
build_site_tools

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/snmpd.conf" <<CONF
master agentx
agentXSocket $work/agentx
agentaddress udp:127.0.0.1:$port
rocommunity public 127.0.0.1
CONF
"$snmpd" -f -Lo -C -c "$work/snmpd.conf" -m "" >"$work/snmpd.log" 2>&1 &
started_pids+=($!)

# Every tenth unit with two alarms raised, for rows in the alarm table.
slaves=$(seq 1 "$units" | awk '{ printf "%s", (NR > 1 ? ", " : "") }
  $1 % 10 { printf "%d", $1; next } { printf "{\"slave\": %d, \"alarms\": [12, 19]}", $1 }')
printf '{"name": "bench", "interval": 1, "snmp": {"agentx": "%s/agentx", "traps": false},
  "buses": [{"name": "sim", "simulate": {"slaves": [%s]}, "units": %s}]}\n' \
  "$work" "$slaves" "$(units_json 1 $(seq "$units"))" >"$work/site.json"
"$build/smdhost" --site "$work/site.json" >"$work/host.out" 2>"$work/host.err" &
started_pids+=($!)

mib=".1.3.6.1.4.1.$(sed -nE 's/.*kSmdhostEnterpriseNumber = ([0-9]+);/\1/p' \
  "$build/generated/smdhost_enterprise_number.h").1"
walk() { snmpwalk -v2c -c public -On -m "" -t 10 -r 1 "127.0.0.1:$port" "$1"; }

# Every unit answered (unitLastRoundAge below its "never" value), within 120 s.
for _ in $(seq 240); do
  ages=$(walk "$mib.1.2.1.14" 2>/dev/null | grep -vc 4294967295 || true)
  [[ "$ages" -ge "$units" ]] && break
  sleep 0.5
done
[[ "$ages" -ge "$units" ]] || { echo "only $ages of $units units answered" >&2; exit 1; }

for part in "unitTable:$mib.1.2" "alarmTable:$mib.1.3" "smdhostMIB:$mib"; do
  name="${part%%:*}" oid="${part#*:}"
  objects=$(walk "$oid" | grep -c "^\.")
  start=$(date +%s.%N)
  for _ in $(seq "$walks"); do walk "$oid" >/dev/null; done
  end=$(date +%s.%N)
  awk -v n="$name" -v o="$objects" -v w="$walks" -v s="$start" -v e="$end" \
    'BEGIN { printf "%-10s %5d objects: %.3f s per walk (%d walks)\n", n, o, (e - s) / w, w }'
done
