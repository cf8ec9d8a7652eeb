# Where the packages install, known before the programs are built: smdhost
# looks for plug-ins named without a folder in the plug-in folder the
# ventorq-plugin package fills (packaging/CMakeLists.txt installs there).

# GNUInstallDirs picks Debian's multiarch library folder only when building
# for the build machine: a cross build for /usr gets its target's here.
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
      CACHE PATH "Object code libraries (lib)" FORCE)
endif()
include(GNUInstallDirs)

# The runtime library's folder of its own, and the plug-in folder beside it.
set(SMDHOST_PRIVATE_DIR ${CMAKE_INSTALL_LIBDIR}/smdhost)
set(SMDHOST_PLUGIN_DIR ${SMDHOST_PRIVATE_DIR}/plugins)
set(SMDHOST_FULL_PLUGIN_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/smdhost/plugins)

# The project's version and the plug-in folder, for the programs' own use
# (--version, the plug-in search): a header only the programs' main files
# and the config room's callers include.
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_facts.h.in
               ${CMAKE_BINARY_DIR}/generated/ventorq_build_facts.h @ONLY)
add_library(ventorq_build_facts INTERFACE)
target_include_directories(ventorq_build_facts INTERFACE ${CMAKE_BINARY_DIR}/generated)
