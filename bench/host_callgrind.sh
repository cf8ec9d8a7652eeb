#!/usr/bin/env bash
# Instructions per poll round of smdhost as a whole (host, plug-in and
# libraries, every thread) over Modbus TCP on loopback against ventorq-sim,
# default options apart from the link, --interval 0 and --rounds. Under
# valgrind's callgrind, the run of LONG rounds minus the run of SHORT rounds,
# divided by their difference: start-up, loading and the summary cancel out.
# For scale, ventorq_bare_master (the same 23 requests through libmodbus
# alone) is counted the same way. Instruction counts do not drift with the
# machine's load.
#
#   bench/host_callgrind.sh [smdhost options...]   e.g. --snapshot --events FILE
#
# SMDHOST (default $BUILD_DIR/smdhost; another build's, with its ventorq.so beside it),
# BUILD_DIR (default build-bench), SHORT (default 100) and LONG (default 300)
# may be set.
set -euo pipefail

# shellcheck source=bench/lib/sim.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim.sh"
# shellcheck source=bench/lib/callgrind.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/callgrind.sh"
build="${BUILD_DIR:-$root/build-bench}"
smdhost="${SMDHOST:-$build/smdhost}"

build_tools smdhost ventorq-sim ventorq_bare_master ventorq
start_tcp_sim sim
endpoint="$sim_endpoint"

host_round=$(per_round smdhost "$smdhost" --tcp "$endpoint" --interval 0 "$@" --rounds)
bare_round=$(per_round bare "$build/ventorq_bare_master" --tcp "$endpoint")
printf 'instructions per round over Modbus TCP (rounds %d minus %d)\n' "$long" "$short"
printf '  %-40s %10d\n' "smdhost${*:+ $*}" "$host_round"
printf '  %-40s %10d\n' "bare libmodbus master" "$bare_round"
