# shellcheck shell=bash disable=SC2154 # $work comes from lib/sim.sh
# Instructions per poll round under valgrind's callgrind, every thread
# included: the run of LONG rounds minus the run of SHORT rounds, divided by
# their difference, so that start-up, loading and the summary cancel out.
# Instruction counts do not drift with the machine's load. Sourced after
# lib/sim.sh (its $work); SHORT (default 100) and LONG (default 300)
# may be set.

short="${SHORT:-100}"
long="${LONG:-300}"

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

# per_round NAME COMMAND...: instructions per round; the count of rounds is
# put after COMMAND's last argument (e.g. one ending in --rounds).
per_round() {
  local name="$1" one two
  shift
  one=$(instructions "$name.$short" "$@" "$short")
  two=$(instructions "$name.$long" "$@" "$long")
  echo $(((two - one) / (long - short)))
}
