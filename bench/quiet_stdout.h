// Swallows what is written to std::cout while it lives. The device writes a
// log line per round and per control call, and flushes it; timed on a
// terminal, the write would dominate and measure the terminal. The text is
// still formatted, only its write is left out.
#pragma once

#include <iostream>
#include <streambuf>

namespace bench {

class QuietStdout {
 public:
  QuietStdout() : saved_(std::cout.rdbuf(&sink_)) {}
  ~QuietStdout() { std::cout.rdbuf(saved_); }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  class Sink : public std::streambuf {
   protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  Sink sink_;
  std::streambuf* saved_;
};

}  // namespace bench
