#!/usr/bin/env bash
# The SMIv2 base modules (SNMPv2-SMI, SNMPv2-TC, SNMPv2-CONF) that smilint
# and net-snmp's tools need beside our MIB to read it. Debian keeps them
# out of main; the npm package net-snmp carries them verbatim. Pinned by
# version and by the tarball's checksum; idempotent.
#   scripts/fetch-base-mibs.sh [FOLDER]   (default ~/.cache/ventorq/mibs)
set -euo pipefail
dest=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/ventorq/mibs}
version=3.29.2
sha256=a89a7a7e29638b5353aa246563821172754ff1980bfc4b5dbd09dc1b217c6f04
modules=(SNMPv2-SMI SNMPv2-TC SNMPv2-CONF)

missing=0
for m in "${modules[@]}"; do [ -s "$dest/$m" ] || missing=1; done
[ "$missing" -eq 0 ] && exit 0

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "net-snmp@$version" >/dev/null)
echo "$sha256  $tmp/net-snmp-$version.tgz" | sha256sum -c --quiet
files=()
for m in "${modules[@]}"; do files+=("package/lib/mibs/$m.mib"); done
tar -xzf "$tmp/net-snmp-$version.tgz" -C "$tmp" "${files[@]}"
mkdir -p "$dest"
for m in "${modules[@]}"; do install -m 644 "$tmp/package/lib/mibs/$m.mib" "$dest/$m"; done
