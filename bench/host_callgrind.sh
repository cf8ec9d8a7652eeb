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

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
smdhost="${SMDHOST:-$build/smdhost}"
short="${SHORT:-100}"
long="${LONG:-300}"
work="$(mktemp -d)"
sim_pid=""

stop_sim() {
  if [[ -n "$sim_pid" ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}
trap 'stop_sim; rm -rf "$work"' EXIT

if [[ ! -x "$build/smdhost" || ! -x "$build/ventorq-sim" || ! -x "$build/ventorq_bare_master" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVENTORQ_WERROR=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target smdhost ventorq-sim ventorq_bare_master ventorq
fi

# The unit on a free loopback port; sets $endpoint to HOST:PORT.
"$build/ventorq-sim" --tcp 127.0.0.1:0 2>"$work/sim.err" &
sim_pid=$!
endpoint=""
for _ in $(seq 200); do
  endpoint=$(sed -nE 's/.*Modbus TCP on ([0-9.]+:[0-9]+).*/\1/p' "$work/sim.err")
  [[ -n "$endpoint" ]] && break
  sleep 0.05
done
if [[ -z "$endpoint" ]]; then
  echo "the simulated unit did not start" >&2
  cat "$work/sim.err" >&2
  exit 1
fi

# instructions NAME COMMAND...: every instruction of the run, all threads.
instructions() {
  local name="$1" out="$work/$1.callgrind"
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >"$work/$name.out" 2>"$work/$name.err" || {
    echo "failed: $*" >&2
    tail -5 "$work/$name.err" >&2
    return 1
  }
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}

per_round() {  # per_round NAME COMMAND-BEFORE-ROUNDS... -- COMMAND-AFTER-ROUNDS...
  local name="$1" one two
  shift
  one=$(instructions "$name.$short" "$@" "$short")
  two=$(instructions "$name.$long" "$@" "$long")
  echo $(((two - one) / (long - short)))
}

host_round=$(per_round smdhost "$smdhost" --tcp "$endpoint" --interval 0 "$@" --rounds)
bare_round=$(per_round bare "$build/ventorq_bare_master" --tcp "$endpoint")
printf 'instructions per round over Modbus TCP (rounds %d minus %d)\n' "$long" "$short"
printf '  %-40s %10d\n' "smdhost${*:+ $*}" "$host_round"
printf '  %-40s %10d\n' "bare libmodbus master" "$bare_round"
