// Which ventorq.so the tests, fuzzers and benchmarks load: the plug-in built
// beside them (tests/support/build_paths.h) unless VENTORQ_PLUGIN
// in the environment names another one, so that a host side built by one
// compiler can be run against a plug-in built by another
// (scripts/cross-compiler-contract.sh).
#pragma once

#include <cstdlib>
#include <string>

#include "tests/support/build_paths.h"

namespace harness {

inline const std::string& PluginPath() {
  static const std::string path = [] {
    const char* chosen = std::getenv("VENTORQ_PLUGIN");
    return std::string(chosen != nullptr && *chosen != '\0' ? chosen : test_support::BuiltPlugin());
  }();
  return path;
}

}  // namespace harness
