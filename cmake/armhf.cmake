# Cross build for the controller: 32-bit ARM, hard-float (Debian's
# arm-linux-gnueabihf toolchain and :armhf development packages). Test
# programs run under qemu-arm through CTest's cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Multiarch: headers are shared under /usr/include, libraries and their
# pkg-config files live in the architecture's own folder.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Run against the :armhf C library of the multiarch packages (under /), the
# one the :armhf libraries were built with; mixing it with the cross
# toolchain's older copy under /usr/arm-linux-gnueabihf makes thread start-up
# crash under qemu.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /)

# net-snmp's armhf headers, unpacked apart by scripts/netsnmp-armhf-headers.sh.
if(DEFINED ENV{XDG_CACHE_HOME})
  set(VENTORQ_NETSNMP_HEADERS "$ENV{XDG_CACHE_HOME}/ventorq/armhf-netsnmp/include")
else()
  set(VENTORQ_NETSNMP_HEADERS "$ENV{HOME}/.cache/ventorq/armhf-netsnmp/include")
endif()
