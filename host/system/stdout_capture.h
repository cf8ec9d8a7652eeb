// The process's standard output taken over: descriptor 1 becomes a pipe
// whose lines a thread of its own hands to a callback, one at a time, so a
// plug-in printing with printf or std::cout can be sent elsewhere (the
// journal at a lower priority, a file, nowhere) while the host keeps the
// original standard output for its own lines.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace smd {

class StdoutCapture {
 public:
  // One line as it was written, without its line break, and the standard
  // output the process had before (where the host's own lines may go).
  using LineSink = std::function<void(const std::string& line, int original_stdout)>;

  // A line longer than this is handed on in pieces of this size, so that a
  // plug-in that never ends a line cannot take all memory.
  static constexpr std::size_t kLongestLine = 4096;

  // Takes over descriptor 1; null with `error` set when it cannot, and
  // standard output is then as it was. `sink` runs on the capture's thread.
  static std::unique_ptr<StdoutCapture> Start(LineSink sink, std::string& error);
  // Flushes what the C and C++ streams still hold, gives descriptor 1 back
  // and waits until every line written before has gone to the sink.
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

 private:
  StdoutCapture(int original, int reader, LineSink sink);
  void ReadLines();

  const int original_;
  const int reader_;
  const LineSink sink_;
  std::thread thread_;
};

// Descriptor 1 pointed at /dev/null: whatever the process prints there is
// dropped. False with `error` set when it cannot.
bool DiscardStdout(std::string& error);

// Writes all of `text` to `fd` (retrying short and interrupted writes);
// false when the descriptor refuses it.
bool WriteAll(int fd, const std::string& text);

}  // namespace smd
