// Shared by the host suites: the record a round over the in-memory link
// reads from a unit's model (what every real link must read too), smdhost
// run as a process, what its events file holds, and asking again until
// something shows.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plugin_fixture.h"
#include "sdk/json.h"
#include "sim/simulated_unit.h"
#include "support/process.h"
#include "tests/support/build_paths.h"

namespace host_test {

using namespace std::chrono_literals;

// The device id and polled bytes of a record (offsets 0..273); the time
// stamp after them is the host's clock, not the unit's.
inline constexpr std::size_t kPolledBytes = 274;

// The record one round over the in-memory link gives for the unit's model
// as it is now.
inline std::vector<unsigned char> ReferenceRecord(sim::SimulatedUnit& unit,
                                                  unsigned int data_id = 1) {
  auto model = std::make_unique<sim::UnitModel>();
  unit.With([&](sim::UnitModel& live) { *model = live; });
  sim::InMemoryLink link(*model);
  smd::ExchangeDriver driver(link);
  testing_support::Recorder recorder;
  auto device = testing_support::Plugin().CreateDevice();
  smd::DeviceAccess::Attach(*device, &recorder);
  device->Init({}, data_id, Json::objectValue);
  device->InitSetting(Json::objectValue);
  driver.RunRound(static_cast<SPModbus&>(*device));
  if (recorder.records.size() != 1) return {};
  return recorder.records[0];
}

inline std::vector<unsigned char> Polled(const std::vector<unsigned char>& record) {
  return {record.begin(),
          record.begin() + static_cast<std::ptrdiff_t>(std::min(kPolledBytes, record.size()))};
}

using test_support::Exit;

// smdhost with `args`, as a process of its own (support/process.h).
class HostProcess : public test_support::Process {
 public:
  explicit HostProcess(const std::vector<std::string>& args,
                       const test_support::ProcessOptions& options = {})
      : Process(Command(args), options) {}

 private:
  static std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{test_support::SmdhostProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::OwnProgram(argv);
  }
};

inline Exit RunHost(const std::vector<std::string>& args) { return HostProcess(args).Finish(); }

// Generous: under an emulator and the sanitizers a round takes long.
inline constexpr auto kPatience = 60s;

// Asks again until `done` holds or `patience` is out; a bound, never a
// verdict on speed.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A JSON document the host wrote (an HTTP body, an event stream's data, an
// MQTT payload), read strictly: comments, trailing commas, duplicate keys
// or text after it fail the test.
inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string error;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &error)) {
    ADD_FAILURE() << error << ": " << text;
  }
  return value;
}

// A fresh file name in the test's temporary folder.
inline std::string TempPath(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) /
      (std::string(test->name()) + "-" + std::to_string(getpid()) + "-" + name);
  // Whatever an earlier run with the same process id left there goes, a
  // folder with its files too: a run that was killed leaves its own.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  return path.string();
}

// A fresh, empty folder in the test's temporary folder, for a site file
// and what it names beside it.
inline std::filesystem::path TempFolder(const std::string& name) {
  const std::filesystem::path folder = TempPath(name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// Writes `text` to `path`; the path back, to name on a command line.
inline std::string WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  return path.string();
}

// The events of an `--events` file, one JSON object per line. A file the
// host has finished with ends in a whole line; while it still writes, a
// reader may meet the line under way, which `while_written` leaves out.
inline std::vector<Json::Value> ReadEvents(const std::string& path, bool while_written = false) {
  std::vector<Json::Value> events;
  std::ifstream file(path);
  std::string line;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(file, line)) {
    if (file.eof()) {  // no line break after it
      if (while_written) break;
      ADD_FAILURE() << "the last line is not whole: " << line;
    }
    Json::Value event;
    std::string error;
    EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &event, &error))
        << error << ": " << line;
    events.push_back(event);
  }
  return events;
}

// Bytes in lowercase hex, as a record event writes them.
inline std::string Hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace host_test
