#!/usr/bin/env bash
# smilint at level 3 on the MIB: any error or warning fails. Skipped (77)
# where smilint or the SMIv2 base modules (scripts/fetch-base-mibs.sh) are
# missing.
#   lint_mib.sh MIB [BASE_MODULES_FOLDER]
set -euo pipefail
mib=$1
base=${2:-${XDG_CACHE_HOME:-$HOME/.cache}/ventorq/mibs}
if ! command -v smilint >/dev/null || [ ! -s "$base/SNMPv2-SMI" ]; then
  echo "smilint or the base modules in $base are missing: skipped"
  exit 77
fi
said=$(SMIPATH=$base smilint -l 3 "$mib" 2>&1)
if [ -n "$said" ]; then
  echo "$said"
  exit 1
fi
echo "$mib: smilint -l 3 says nothing"
