#include "host/system/stdout_capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <utility>

namespace smd {

namespace {

// stdio buffers a pipe fully: without this, a plug-in's printf lines would
// arrive in 4 KB lumps, or at exit.
void FlushStandardStreams() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

std::unique_ptr<StdoutCapture> StdoutCapture::Start(LineSink sink, std::string& error) {
  FlushStandardStreams();
  const int original = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (original < 0) {
    error = std::string("cannot keep standard output: ") + std::strerror(errno);
    return nullptr;
  }
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
    error = std::string("cannot take over standard output: ") + std::strerror(errno);
    for (const int fd : {ends[0], ends[1], original}) {
      if (fd >= 0) close(fd);
    }
    return nullptr;
  }
  close(ends[1]);  // descriptor 1 is now the pipe's only writer
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return std::unique_ptr<StdoutCapture>(new StdoutCapture(original, ends[0], std::move(sink)));
}

StdoutCapture::StdoutCapture(int original, int reader, LineSink sink)
    : original_(original), reader_(reader), sink_(std::move(sink)) {
  // The reader takes no signals: SIGINT and SIGTERM are for the thread
  // that waits for them (stop_signals.h), and a thread started before it
  // would otherwise take them at their default action.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  thread_ = std::thread([this] { ReadLines(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

StdoutCapture::~StdoutCapture() {
  FlushStandardStreams();
  // Closes the pipe's last writer: the thread reads what is left, then
  // the end of it.
  dup2(original_, STDOUT_FILENO);
  thread_.join();
  close(reader_);
  close(original_);
}

void StdoutCapture::ReadLines() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(reader_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = pending.find('\n', start);
      if (end != std::string::npos && end - start <= kLongestLine) {
        sink_(pending.substr(start, end - start), original_);
        start = end + 1;
      } else if (pending.size() - start >= kLongestLine) {
        sink_(pending.substr(start, kLongestLine), original_);
        start += kLongestLine;
      } else {
        break;
      }
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) sink_(pending, original_);  // the last line, without its break
}

bool DiscardStdout(std::string& error) {
  FlushStandardStreams();
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
    error = std::string("cannot send standard output to /dev/null: ") + std::strerror(errno);
    if (null >= 0) close(null);
    return false;
  }
  close(null);
  return true;
}

}  // namespace smd
