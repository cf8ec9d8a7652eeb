# shellcheck shell=bash
# Shared by the site benchmarks (bench/site_*.sh): the Release build they
# measure, the simulated units they start (start_tcp_sim, lib/sim.sh),
# and reading smdhost's closing summary. Sourced, not run.
#
# BUILD_DIR (default build-bench) may be set.

# shellcheck source=bench/lib/sim.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim.sh"
build="${BUILD_DIR:-$root/build-bench}"

build_site_tools() { build_tools smdhost ventorq-sim ventorq; }

# units_json FIRST_DATA_ID SLAVES...: the units array of a bus, interval 0.
units_json() {
  local data_id="$1" sep="" slave
  shift
  printf '['
  for slave in "$@"; do
    printf '%s{"dataId": %d, "slave": %d, "interval": 0}' "$sep" "$data_id" "$slave"
    sep=", "
    data_id=$((data_id + 1))
  done
  printf ']'
}

# The per-unit summary lines of smdhost's output:
# "  unit ID slave S: N rounds completed, F failed, round time mean M ms, max X ms"
# unit_field FILE FIELD: one value per unit; FIELD is completed, failed or mean.
unit_field() {
  local file="$1" field="$2"
  sed -nE 's/^(smdhost: )? *unit [0-9]+ slave [0-9]+: ([0-9]+) rounds completed, ([0-9]+) failed, (round time mean ([0-9.]+) ms.*|no round time).*/\2 \3 \5/p' "$file" |
    awk -v f="$field" '{ if (f == "completed") print $1; else if (f == "failed") print $2; else if ($3 != "") print $3 }'
}

# stats: median (lowest..highest) of the numbers on standard input.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "none"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f..%.2f, %d values)\n", m, v[1], v[NR], NR }'
}
