#!/usr/bin/env bash
# GET /api/export.csv of a year of one unit's trends at one sample a
# minute: 525,600 rows per key, five keys (the unit's default trends), in a
# history written directly with sqlite3 as the host's trends table holds
# them. Prints the time the export took, its size and rows, and smdhost's
# peak resident memory before and after it (VmHWM): the span is not held,
# so the peak hardly moves; and how long reads of /api/units took while it
# ran. Not a test: the figure goes in
# docs/PERFORMANCE.md.
#
#   bench/export_year.sh            BUILD_DIR (default build) may be set
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
host="$build/smdhost"
work="$(mktemp -d)"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The year ending now, one sample a minute, in local time as the host writes.
now=$(date +%s)
start=$((now - 365 * 86400))
keys=(送风温度 回风温度 回风湿度 回风温度设定 回风湿度设定)
{
  echo "PRAGMA journal_mode=WAL;"
  echo "CREATE TABLE trends(id INTEGER PRIMARY KEY, device INTEGER, key TEXT, time TEXT, value REAL);"
  echo "BEGIN;"
  for key in "${keys[@]}"; do
    echo "WITH RECURSIVE m(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM m WHERE i < 525599)"
    echo "INSERT INTO trends(device, key, time, value)"
    echo " SELECT 4, '$key', datetime($start + i * 60, 'unixepoch', 'localtime'), 20 + (i % 100) / 10.0 FROM m;"
  done
  echo "COMMIT;"
  echo "CREATE INDEX trends_by_device_key_time ON trends(device, key, time);"
} | sqlite3 "$work/history.db" >/dev/null
echo "fixture: $(sqlite3 "$work/history.db" 'SELECT count(*) FROM trends') trend rows, $(du -h "$work/history.db" | cut -f1)"

port=$((20000 + RANDOM % 20000))
cat > "$work/site.json" <<SITE
{"name": "bench", "interval": 1, "history": "history.db", "keepDays": 400,
 "http": {"listen": "127.0.0.1:$port"},
 "buses": [{"name": "b", "simulate": {"slaves": [1]}, "units": [{"dataId": 4, "slave": 1}]}]}
SITE
"$host" --site "$work/site.json" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$port/api/units" >/dev/null && break
  sleep 0.2
done
hwm() { awk '/VmHWM/ {print $2 " kB"}' "/proc/$pid/status"; }
echo "smdhost peak RSS before: $(hwm)"
from=$(date -d "@$start" '+%Y-%m-%dT%H:%M:%S')
url="http://127.0.0.1:$port/api/export.csv?unit=4&what=trends&from=$from"
curl -s -o "$work/year.csv" -w "export: %{time_total} s, %{size_download} bytes\n" "$url" &
exporting=$!
# Meanwhile other clients are answered: a read of the units every 0.5 s.
sleep 0.5
while kill -0 "$exporting" 2>/dev/null; do
  curl -s -o /dev/null -w "%{time_total}\n" "http://127.0.0.1:$port/api/units" >>"$work/reads"
  sleep 0.5
done
wait "$exporting"
echo "reads of /api/units during it: $(wc -l <"$work/reads"), slowest $(sort -n "$work/reads" | tail -1) s"
echo "rows: $(($(wc -l <"$work/year.csv") - 1))"
echo "smdhost peak RSS after: $(hwm)"
