// ventorq-sim as a process of its own, serving Modbus TCP on a loopback
// port the kernel picks: for the tests that need the simulated unit beside
// the test process (ventorq-sim's own, and a site's TCP bus). Its first
// line on standard error says where it listens.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "process.h"
#include "tests/support/build_paths.h"

namespace test_support {

class SimOnTcp : public Process {
 public:
  // ventorq-sim --tcp 127.0.0.1:0 `args`.
  explicit SimOnTcp(const std::vector<std::string>& args, const ProcessOptions& options = {})
      : Process(Command(args), options), listening_(NextErrorLine()) {
    std::smatch port;
    if (std::regex_search(listening_, port, std::regex(R"(Modbus TCP on 127\.0\.0\.1:(\d+))"))) {
      port_ = std::stoi(port[1]);
    }
  }

  // The port it serves; 0 when it did not say (see listening_line()).
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Its first line: where it listens, or why it does not.
  const std::string& listening_line() const { return listening_; }

 private:
  static std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{test_support::SimProgram(), "--tcp", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return OwnProgram(argv);
  }

  std::string listening_;
  int port_ = 0;
};

}  // namespace test_support
