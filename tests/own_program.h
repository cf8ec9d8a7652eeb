// Command lines for starting our own programs from a test. In a cross build
// the tests run under an emulator (qemu-arm) and the programs they start are
// built for the target too, so those start under the same emulator; a
// peer's program (mbpoll) is the build machine's and starts as it is.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> OwnProgram(std::vector<std::string> argv) {
#ifdef VENTORQ_TEST_EMULATOR
  std::vector<std::string> command;
  std::istringstream emulator(VENTORQ_TEST_EMULATOR);
  for (std::string word; emulator >> word;) command.push_back(word);
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
#else
  return argv;
#endif
}

}  // namespace testing_support
