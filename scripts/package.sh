#!/usr/bin/env bash
# Builds the Debian packages ventorq-plugin and smdhost and leaves them in
# dist/: `scripts/package.sh` for this machine's architecture (build/),
# `scripts/package.sh armhf` for the controller (build-armhf/, the cross
# toolchain of cmake/armhf.cmake). A tree already configured there is reused
# with the install prefix set to /usr, so only what changed is built again;
# the tests are not built for the packages.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-native}
case "$arch" in
  native)
    scripts/install-deps.sh dpkg-dev
    build_dir=build
    configure=()
    ;;
  armhf)
    scripts/install-deps-armhf.sh dpkg-dev
    build_dir=build-armhf
    configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake)
    # dpkg-shlibdeps looks for the libraries the binaries need among the
    # architecture's own (/usr/lib/arm-linux-gnueabihf).
    export DEB_HOST_ARCH=armhf
    ;;
  *)
    echo "usage: scripts/package.sh [armhf]" >&2
    exit 2
    ;;
esac

# A configured tree keeps its options (a changed one would build it all
# again) and its toolchain: only the prefix is set.
if [ -f "$build_dir/CMakeCache.txt" ]; then
  configure=()
else
  werror=OFF
  [ "${CI:-}" = true ] && werror=ON
  configure+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTORQ_WERROR="$werror")
fi
cmake -S . -B "$build_dir" -DCMAKE_INSTALL_PREFIX=/usr "${configure[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target ventorq smdhost ventorq-sim

rm -rf "$build_dir/packages"
(cd "$build_dir" && cpack -G DEB >/dev/null)
mkdir -p dist
for deb in "$build_dir"/packages/*.deb; do
  cp "$deb" dist/
  echo "dist/$(basename "$deb")"
done
