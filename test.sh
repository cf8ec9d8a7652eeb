#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
werror=OFF
[ "${CI:-}" = true ] && werror=ON
scripts/build.sh -DVENTORQ_WERROR="$werror"
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)"
