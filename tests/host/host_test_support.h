// Shared by the host suites: the record a round over the in-memory link
// reads from a unit's model (what every real link must read too), smdhost
// run as a process with bounded waits, what its events file holds,
// asking again until something shows, and a TCP port that refuses.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "own_program.h"
#include "plugin_fixture.h"
#include "sdk/json.h"
#include "sim/simulated_unit.h"

extern char** environ;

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

struct Exit {
  bool in_time = false;  // ended by itself before the deadline
  int status = -1;       // exit status; -1 when ended by a signal
  std::string out;
  std::string err;
};

// Where smdhost's standard output goes: a pipe read by the test, or a pipe
// whose reader is gone before it starts (`smdhost ... | head` after head
// ended).
enum class Output { kRead, kReaderGone };

// smdhost with `args`, its standard output and error read through pipes. It
// starts as a shell starts it: no signal blocked, SIGPIPE, SIGINT and SIGTERM
// at their default actions, whatever this test process has set.
class HostProcess {
 public:
  explicit HostProcess(const std::vector<std::string>& args, Output output = Output::kRead) {
    std::vector<std::string> argv{SMDHOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    argv = testing_support::OwnProgram(argv);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    if (output == Output::kReaderGone) {
      close(out[0]);
      out[0] = -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal_number : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, raw[0], &actions, &attributes, raw.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~HostProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Reads until standard error holds `text`; false at the deadline or end.
  bool WaitForError(const std::string& text, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (err_.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }

  // What it wrote on standard error so far.
  const std::string& error_text() const { return err_; }
  pid_t pid() const { return pid_; }

  void Signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
  }

  // Sends `signal` (none when 0), then reads until both pipes end and the
  // process exits, or kills it at the deadline.
  Exit Finish(int signal = 0, std::chrono::milliseconds limit = 30s) {
    Exit exit;
    if (pid_ <= 0) return exit;
    if (signal != 0) kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      if (!ReadSome(deadline)) break;
    }
    exit.in_time = out_fd_ < 0 && err_fd_ < 0;
    if (!exit.in_time) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) exit.status = WEXITSTATUS(status);
    exit.out = out_;
    exit.err = err_;
    return exit;
  }

 private:
  // One poll of both pipes; false at the deadline or when both have ended.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (out_fd_ < 0 && err_fd_ < 0)) return false;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
    Drain(fds[0], out_fd_, out_);
    Drain(fds[1], err_fd_, err_);
    return true;
  }
  static void Drain(const pollfd& polled, int& fd, std::string& into) {
    if (fd < 0 || polled.revents == 0) return;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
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
  std::filesystem::remove(path);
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

// A port on the loopback interface that refuses every connection: bound,
// so no one else takes it, but not listening.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~RefusingPort() { close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = -1;
};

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
