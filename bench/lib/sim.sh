# shellcheck shell=bash disable=SC2154 # $build comes from the sourcing script
# Shared by the benchmarks that poll ventorq-sim: a scratch folder, the
# programs they start (stopped at exit), ventorq-sim on a free loopback
# TCP port or on a new pseudo-terminal, and the Release build they
# measure. Sourced, not run; the script sets $build (where smdhost and
# ventorq-sim are) after sourcing.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
started_pids=()

stop_started() {
  local pid
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  started_pids=()
}
trap 'stop_started; rm -rf "$work"' EXIT

# build_tools TARGET...: configures a Release build in $build (once) and
# brings the targets up to date, so that a benchmark never measures a
# program older than its sources.
build_tools() {
  [[ -e "$build/CMakeCache.txt" ]] ||
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVENTORQ_WERROR=ON >/dev/null
  cmake --build "$build" -j"${JOBS:-2}" --target "$@" >/dev/null
}

# await_sim NAME CHECK...: waits (10 s at most) until the command CHECK
# holds for the ventorq-sim just started as NAME; fails showing its output
# ($work/NAME.err) when it does not.
await_sim() {
  local name="$1"
  shift
  for _ in $(seq 200); do
    "$@" && return 0
    sleep 0.05
  done
  echo "the simulated unit $name did not start" >&2
  cat "$work/$name.err" >&2
  return 1
}

# Sets sim_endpoint to the HOST:PORT ventorq-sim NAME said it serves on.
said_endpoint() {
  sim_endpoint=$(sed -nE 's/.*Modbus TCP on ([0-9.]+:[0-9]+).*/\1/p' "$work/$1.err")
  [[ -n "$sim_endpoint" ]]
}

# The starters are called as they are, not in $(...): the pid kept for the
# stop at exit would stay in the subshell.

# start_tcp_sim NAME [ventorq-sim options...]: ventorq-sim on a free
# loopback port; sets sim_endpoint to HOST:PORT.
start_tcp_sim() {
  local name="$1"
  shift
  "$build/ventorq-sim" "$@" --tcp 127.0.0.1:0 2>"$work/$name.err" >/dev/null &
  started_pids+=($!)
  await_sim "$name" said_endpoint "$name"
}

# start_pty_sim NAME LINK [ventorq-sim options...]: ventorq-sim on a new
# pseudo-terminal, linked at LINK.
start_pty_sim() {
  local name="$1" link="$2"
  shift 2
  rm -f "$link"
  "$build/ventorq-sim" --pty "$link" "$@" >"$work/$name.err" 2>&1 &
  started_pids+=($!)
  await_sim "$name" test -e "$link"
}
