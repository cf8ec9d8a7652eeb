#!/usr/bin/env bash
# The armhf cross toolchain, the :armhf development packages and qemu-arm.
# Idempotent like install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")"
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  # install-deps.sh reads the package lists again before installing
  if [ "$(id -u)" -eq 0 ]; then dpkg --add-architecture armhf; else sudo dpkg --add-architecture armhf; fi
fi
./install-deps.sh g++-arm-linux-gnueabihf qemu-user \
  libjsoncpp-dev:armhf libboost-date-time-dev:armhf libgtest-dev:armhf libgmock-dev:armhf \
  libmodbus-dev:armhf libsqlite3-dev:armhf libcpp-httplib-dev:armhf libmicrohttpd12:armhf libmosquitto-dev:armhf \
  libsnmp40:armhf libcurl4-openssl-dev:armhf
./netsnmp-armhf-headers.sh
