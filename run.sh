#!/usr/bin/env bash
# Installs what is missing, builds, and runs the host against the simulated
# unit. Arguments go to smdhost.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh >/dev/null
if [ -x build/smdhost ]; then
  exec build/smdhost "$@"
fi
echo "built ventorq.so and the host runtime; the command-line host smdhost is not built yet" >&2
