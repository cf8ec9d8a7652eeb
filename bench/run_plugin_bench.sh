#!/usr/bin/env bash
# Builds the project in Release and runs the plug-in benchmarks: time and
# heap allocations per operation (medians of repeated runs, with their
# spread), then the memory of 1, 100 and 1,000 devices.
#
#   bench/run_plugin_bench.sh [benchmark flags]
#
# BUILD_DIR (default build-bench), REPETITIONS (default 7) and JOBS (default
# 2) may be set in the environment.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
repetitions="${REPETITIONS:-7}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVENTORQ_WERROR=ON >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target ventorq_bench ventorq_memory

echo "== time and heap allocations per operation"
"$build/ventorq_bench" \
  --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_display_aggregates_only=true \
  "$@"

echo "== memory of devices held by one host process"
"$build/ventorq_memory"
