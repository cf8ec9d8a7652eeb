#!/usr/bin/env bash
# Installs what is missing, builds, and runs smdhost.
#
# Without arguments: a run to watch. smdhost polls the simulated unit once a
# second for 10 rounds (Ctrl-C stops it sooner), with one of the unit's
# alarms raised (coil 19, the filter's pressure-difference alarm), and after
# the first round it lowers the return-air set point to 22 °C: the set point
# changes at once and the return temperature starts to follow. One line per
# round, the command's outcome and the closing summary appear on the
# terminal; the plug-in's own log lines go to build/plugin-output.log
# (BUILD_DIR as for scripts/build.sh).
#
# With arguments: they go to smdhost as they are, e.g.
#   ./run.sh --rounds 5 --interval 0 --events events.jsonl
#   ./run.sh --serial /dev/ttyUSB0 --baud 9600 --slave 1
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh >/dev/null
build_dir=${BUILD_DIR:-build}
if [ $# -eq 0 ]; then
  echo "smdhost against the simulated unit: 10 rounds, 1 s apart (Ctrl-C to stop);" \
       "plug-in log in $build_dir/plugin-output.log" >&2
  exec "$build_dir/smdhost" --simulate --interval 1 --rounds 10 --alarm 19 \
    --command 106:words:22 >"$build_dir/plugin-output.log"
fi
exec "$build_dir/smdhost" "$@"
