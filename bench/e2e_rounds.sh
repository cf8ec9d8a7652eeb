#!/usr/bin/env bash
# End-to-end rounds over a pseudo-terminal against the simulated unit.
#
#   bench/e2e_rounds.sh [line-rate] [compare]       default: both
#
# line-rate  The unit paces each answer as a real line would (--line-rate),
#            at 9600 and at 115200 baud, 8N1. One traced round gives the
#            frames actually exchanged; the wire bound of a round is their
#            characters at 10 bits each plus one 3.5-character silence
#            (1.75 ms above 19200 baud) before each frame. Reported: the mean
#            round time of smdhost and of ventorq_bare_master, run in turns,
#            over RUNS runs (median, lowest..highest), and their ratios to the
#            bound.
# compare    No pacing, 115200 baud: smdhost against ventorq_bare_master (the
#            same 23 requests through libmodbus alone), run in turns against
#            the same unit. Rounds per second come from wall time of ROUNDS
#            and 2*ROUNDS rounds, so start-up cancels out. For scale, the bare
#            master without the RTU silence between frames (its own count
#            over 20*ROUNDS rounds).
#
# BUILD_DIR (default build-bench), RUNS (default 5), ROUNDS_9600 (default 4),
# ROUNDS_115200 (default 20) and ROUNDS (default 50) may be set.
set -euo pipefail

# shellcheck source=bench/lib/sim.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim.sh"
build="${BUILD_DIR:-$root/build-bench}"
runs="${RUNS:-5}"

build_tools smdhost ventorq-sim ventorq_bare_master ventorq

# start_sim BAUD [sim options...]: the unit on a new pty linked at $work/unit.
start_sim() {
  local baud="$1"
  shift
  start_pty_sim sim "$work/unit" --baud "$baud" "$@"
}

host() {  # host BAUD ROUNDS [options...]
  local baud="$1" rounds="$2"
  shift 2
  "$build/smdhost" --serial "$work/unit" --baud "$baud" --interval 0 --rounds "$rounds" "$@"
}

# Prints "median low high" of the numbers on standard input.
spread() {
  sort -g | awk '{v[NR] = $1} END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f %.3f %.3f\n", m, v[1], v[NR]
  }'
}

line_rate() {
  local baud="$1" rounds="$2"
  start_sim "$baud" --line-rate
  # One traced round: sent frames are "[01][03]...", received "<01><03>...".
  host "$baud" 1 --trace >/dev/null 2>"$work/trace"
  local frames chars
  frames=$(grep -cE '^(\[|<)[0-9A-F]{2}' "$work/trace")
  chars=$(grep -oE '(\[|<)[0-9A-F]{2}(\]|>)' "$work/trace" | wc -l)
  local bound_ms
  bound_ms=$(awk -v c="$chars" -v f="$frames" -v b="$baud" 'BEGIN {
    silence = b > 19200 ? 1.75 : 3.5 * 10 * 1000 / b
    printf "%.2f", c * 10 * 1000 / b + f * silence }')
  : >"$work/means"
  : >"$work/bare_means"
  for ((run = 1; run <= runs; ++run)); do
    host "$baud" "$rounds" 2>&1 | sed -nE 's/.*round time mean ([0-9.]+) ms.*/\1/p' >>"$work/means"
    "$build/ventorq_bare_master" "$work/unit" "$baud" "$rounds" |
      sed -nE 's/.*round time mean ([0-9.]+) ms.*/\1/p' >>"$work/bare_means"
  done
  stop_started
  read -r median low high < <(spread <"$work/means")
  read -r bare bare_low bare_high < <(spread <"$work/bare_means")
  printf '%6d baud: %d frames, %d characters a round; wire bound %.2f ms\n' \
    "$baud" "$frames" "$chars" "$bound_ms"
  printf '  smdhost round      %8.2f ms (%.2f..%.2f)  ratio to the bound %.4f\n' \
    "$median" "$low" "$high" "$(awk -v m="$median" -v b="$bound_ms" 'BEGIN {print m / b}')"
  printf '  bare master round  %8.2f ms (%.2f..%.2f)  ratio to the bound %.4f\n' \
    "$bare" "$bare_low" "$bare_high" "$(awk -v m="$bare" -v b="$bound_ms" 'BEGIN {print m / b}')"
  printf '  (%d runs of %d rounds each, in turns)\n' "$runs" "$rounds"
}

wall() {  # wall COMMAND...: seconds it took
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN {printf "%.6f\n", e - s}'
}

compare() {
  local baud=115200 rounds="${ROUNDS:-50}"
  start_sim "$baud"
  : >"$work/host"
  : >"$work/bare"
  : >"$work/bare_nosilence"
  for ((run = 1; run <= runs; ++run)); do
    local one two
    one=$(wall host "$baud" "$rounds")
    two=$(wall host "$baud" $((2 * rounds)))
    awk -v a="$one" -v b="$two" -v r="$rounds" 'BEGIN {print r / (b - a)}' >>"$work/host"
    one=$(wall "$build/ventorq_bare_master" "$work/unit" "$baud" "$rounds")
    two=$(wall "$build/ventorq_bare_master" "$work/unit" "$baud" $((2 * rounds)))
    awk -v a="$one" -v b="$two" -v r="$rounds" 'BEGIN {print r / (b - a)}' >>"$work/bare"
    # A round takes about a millisecond here, less than the start-up varies:
    # the program's own count over many rounds instead.
    "$build/ventorq_bare_master" "$work/unit" "$baud" $((20 * rounds)) --no-silence |
      sed -nE 's/.* ([0-9.]+) rounds\/s.*/\1/p' >>"$work/bare_nosilence"
  done
  stop_started
  local h b n
  read -r h hl hh < <(spread <"$work/host")
  read -r b bl bh < <(spread <"$work/bare")
  read -r n nl nh < <(spread <"$work/bare_nosilence")
  printf 'no pacing, %d baud, %d runs of %d and %d rounds (rounds/s: median, lowest..highest)\n' \
    "$baud" "$runs" "$rounds" $((2 * rounds))
  printf '  smdhost                          %9.2f (%.2f..%.2f)\n' "$h" "$hl" "$hh"
  printf '  bare libmodbus master            %9.2f (%.2f..%.2f)\n' "$b" "$bl" "$bh"
  printf '  bare master without RTU silence  %9.2f (%.2f..%.2f)\n' "$n" "$nl" "$nh"
  printf '  smdhost / bare master: %.3f\n' "$(awk -v h="$h" -v b="$b" 'BEGIN {print h / b}')"
}

modes=("$@")
[[ ${#modes[@]} -eq 0 ]] && modes=(line-rate compare)
for mode in "${modes[@]}"; do
  case "$mode" in
    line-rate)
      line_rate 9600 "${ROUNDS_9600:-4}"
      line_rate 115200 "${ROUNDS_115200:-20}"
      ;;
    compare) compare ;;
    *) echo "unknown mode: $mode" >&2; exit 2 ;;
  esac
done
