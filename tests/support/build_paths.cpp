// The build's folders, given by CMake to this source alone
// (test_build_paths in CMakeLists.txt).
#include "tests/support/build_paths.h"

namespace test_support {

const char* SmdhostProgram() { return SMDHOST_PATH; }

const char* SimProgram() { return VENTORQ_SIM_PROGRAM; }

const char* BuiltPlugin() { return VENTORQ_PLUGIN_PATH; }

const char* TestDataDir() { return VENTORQ_TEST_DATA_DIR; }

}  // namespace test_support
