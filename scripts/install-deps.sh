#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Idempotent:
# packages already present are not touched, and apt is not called at all
# when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config binutils
  clang
  libjsoncpp-dev libboost-date-time-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmodbus-dev libsqlite3-dev libcli11-dev libcpp-httplib-dev libmicrohttpd-dev libjs-chart.js
  chromium chromium-driver python3-selenium fonts-wqy-microhei
  libmosquitto-dev mosquitto mosquitto-clients openssl
  libcurl4-openssl-dev python3-aiosmtpd
  libsnmp-dev snmpd snmptrapd snmp
  mbpoll
  python3-pymodbus python3-serial python3-serial-asyncio
  python3-jinja2
  smitools
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Not a Debian package: the base modules our MIB is read with.
"$(dirname "$0")/fetch-base-mibs.sh"

[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
