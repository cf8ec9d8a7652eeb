#!/usr/bin/env bash
# net-snmp's headers for the armhf cross build, unpacked apart: Debian's
# libsnmp-dev cannot be installed for two architectures at once (installing
# the armhf one removes this machine's), and its net-snmp-config.h differs
# between them (the sizes of long and of pointers). The headers come from
# the package of the same version as the installed libsnmp40:armhf, whose
# libraries the build links and qemu-arm loads. Idempotent.
#   scripts/netsnmp-armhf-headers.sh [FOLDER]   (default ~/.cache/ventorq/armhf-netsnmp)
set -euo pipefail
dest=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/ventorq/armhf-netsnmp}
version=$(dpkg-query -W -f='${Version}' libsnmp40:armhf)
[ -f "$dest/version" ] && [ "$(cat "$dest/version")" = "$version" ] && exit 0

tmp=$(mktemp -d)
chmod a+rwx "$tmp"  # apt downloads as its own user
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && apt-get download -qq "libsnmp-dev:armhf=$version")
dpkg-deb -x "$tmp"/libsnmp-dev_*_armhf.deb "$tmp/root"
rm -rf "$dest"
mkdir -p "$dest"
cp -a "$tmp/root/usr/include" "$dest/include"
echo "$version" >"$dest/version"
