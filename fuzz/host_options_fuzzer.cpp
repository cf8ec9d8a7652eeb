// The host's command line and configuration file are typed by people: any
// option words, any CMD texts, any configuration bytes. Parsing never
// throws past CLI11's own usage errors, and what it accepts is consistent:
// commands re-parse to themselves, the configuration is an object, the
// communication-lost threshold is at least 1.
//
// Input: option words separated by NUL bytes; after a double NUL, the bytes
// of a configuration file, passed with --config.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "host/app/smdhost_options.h"
#include "host/input/host_command.h"

namespace {

std::string ConfigPath() {
  static const std::string path = "/tmp/host_options_fuzzer." + std::to_string(getpid()) + ".json";
  return path;
}

void CheckCommand(const smd::HostCommand& command) {
  std::string text(command.payload.begin(), command.payload.end());
  if (text.find('\0') != std::string::npos) return;  // not expressible as a text command
  std::string why;
  const auto again = smd::ParseHostCommand(std::to_string(command.code) + ":text:" + text, why);
  fuzzing::Require(again && again->code == command.code && again->payload == command.payload,
                   "a parsed command re-parses to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find(std::string("\0\0", 2));
  const std::string words = input.substr(0, split);

  std::vector<std::string> args{"smdhost"};
  for (std::size_t start = 0; start <= words.size();) {
    const std::size_t end = std::min(words.find('\0', start), words.size());
    args.push_back(words.substr(start, end - start));
    start = end + 1;
  }
  if (split != std::string::npos) {
    std::ofstream(ConfigPath(), std::ios::binary) << input.substr(split + 2);
    args.push_back("--config");
    args.push_back(ConfigPath());
  }

  // Standalone command texts go through the parser directly as well.
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string why;
    if (auto parsed = smd::ParseHostCommand(args[i], why)) CheckCommand(*parsed);
  }

  CLI::App app;
  smd::HostOptions options;
  const auto simulation = smd::DefineOptions(app, options, "/nonexistent/ventorq.so");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError&) {
    return 0;  // a usage error, reported as such by smdhost
  }
  std::string error;
  if (!smd::FinishOptions(options, simulation, error)) {
    fuzzing::Require(!error.empty(), "a refusal says why");
    return 0;
  }
  fuzzing::Require(options.config.isObject(), "the configuration is an object");
  fuzzing::Require(options.lost_after >= 1, "communication is lost after at least one round");
  for (const auto& command : options.commands) CheckCommand(command);
  return 0;
}
