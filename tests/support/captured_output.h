// What a program a test started writes on its standard output and error,
// read from two pipes by a thread of its own from the start to the end of
// each stream. Read at once, a program that writes much is never held up
// by a full pipe while the test looks elsewhere; the test waits, bounded,
// for a text, a line or the end, and reads what came at any time after.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

enum class Stream { kOut = 0, kErr = 1 };

class CapturedOutput {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the read ends `out` and `err` (-1: not captured, and counted as
  // ended) and reads them until both end.
  CapturedOutput(int out, int err) : fds_{out, err}, ended_{out < 0, err < 0} {
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Read(); });
  }
  ~CapturedOutput() {
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    thread_.join();
    for (const int fd : {fds_[0], fds_[1], wake_[0], wake_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Everything the stream carried so far.
  std::string Text(Stream stream) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_[Index(stream)];
  }

  // Waits until what the stream carried so far satisfies `done`; false
  // when it ends or the deadline passes first.
  bool WaitUntil(Stream stream, const std::function<bool(const std::string&)>& done,
                 Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t i = Index(stream);
    arrived_.wait_until(lock, deadline, [&] { return done(text_[i]) || ended_[i]; });
    return done(text_[i]);
  }

  bool WaitFor(Stream stream, const std::string& text, Clock::time_point deadline) {
    return WaitUntil(
        stream,
        [&text](const std::string& so_far) { return so_far.find(text) != std::string::npos; },
        deadline);
  }

  // The next line of the stream not handed out yet, with its line break;
  // at its end or the deadline, what came without one ("" when nothing).
  std::string NextLine(Stream stream, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t i = Index(stream);
    const auto line_end = [&] { return text_[i].find('\n', handed_out_[i]); };
    arrived_.wait_until(lock, deadline,
                        [&] { return line_end() != std::string::npos || ended_[i]; });
    const std::size_t end = line_end();
    const std::size_t stop = end == std::string::npos ? text_[i].size() : end + 1;
    std::string line = text_[i].substr(handed_out_[i], stop - handed_out_[i]);
    handed_out_[i] = stop;
    return line;
  }

  // Waits for both streams to end; false at the deadline.
  bool WaitForEnd(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_until(lock, deadline, [this] { return ended_[0] && ended_[1]; });
  }

 private:
  static std::size_t Index(Stream stream) { return static_cast<std::size_t>(stream); }

  void Read() {
    for (;;) {
      pollfd polled[3] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}, {wake_[0], POLLIN, 0}};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_[0] && ended_[1]) return;
      }
      if (poll(polled, 3, -1) < 0 && errno != EINTR) return;
      if (polled[2].revents != 0) return;  // the capture is going away
      for (std::size_t i = 0; i < 2; ++i) {
        if (polled[i].revents != 0) Take(i);
      }
    }
  }

  // One read of stream `i`; its end when nothing more comes.
  void Take(std::size_t i) {
    char buffer[4096];
    const ssize_t n = read(fds_[i], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (n > 0) {
      text_[i].append(buffer, static_cast<std::size_t>(n));
    } else {
      ended_[i] = true;
      close(fds_[i]);
      fds_[i] = -1;  // poll() passes over it from now on
    }
    arrived_.notify_all();
  }

  std::array<int, 2> fds_;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::array<std::string, 2> text_;
  std::array<std::size_t, 2> handed_out_{0, 0};  // NextLine's place in each stream
  std::array<bool, 2> ended_;
  std::thread thread_;
};

}  // namespace test_support
