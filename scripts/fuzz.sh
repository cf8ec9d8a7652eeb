#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for
# SECONDS (default 60) on a copy of its seed corpus, so the repository's
# corpus stays as committed. New findings are kept in build-fuzz/findings/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# A longer run of one target: scripts/fuzz.sh 3600 device_io_control_fuzzer
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
scripts/install-deps.sh clang libclang-rt-14-dev
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DVENTORQ_FUZZ=ON -DVENTORQ_TESTS=OFF \
  -DVENTORQ_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=($(ls fuzz/corpus))
cmake --build "$build_dir" -j"$(nproc)" --target ventorq "${targets[@]}"

# The longest input each target is fed: room for a configuration or command
# payload nested past jsoncpp's stack limit (5 bytes a level for objects),
# and for a few cached records.
max_len_of() {
  case "$1" in
    load_from_cache_fuzzer) echo 1024 ;;
    # A few answer frames at most: longer inputs only repeat what shorter ones try.
    link_answer_fuzzer) echo 1024 ;;
    # A site of several buses and units, with room to nest past the stack limit.
    site_file_fuzzer) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

total=0
for target in "${targets[@]}"; do
  work="$build_dir/findings/$target"
  rm -rf "$work/corpus"
  mkdir -p "$work/corpus"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  log="$work/log.txt"
  if ! "$build_dir/fuzz/$target" -max_total_time="$seconds" -max_len="$(max_len_of "$target")" \
      -print_final_stats=1 \
      -artifact_prefix="$work/" "$work/corpus" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "$target: FAILED (artifact in $work/)" >&2
    exit 1
  fi
  runs=$(grep -m1 -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$')
  total=$((total + runs))
  echo "$target: $runs executions in ${seconds} s, no finding"
done
echo "fuzzing: $total executions in all"
