// Runs a program of ours or a peer's (mbpoll) from a test: to completion,
// collecting its output, or in the background, reading its standard error
// line by line and stopping it with a signal. Every wait has a deadline: a
// program that hangs fails its test instead of holding the suite until
// CTest's time-out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sim_test {

// Generous for a program that answers at once, even under an emulator ten
// times slower than the machine it was measured on.
inline constexpr std::chrono::seconds kChildDeadline{60};

// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
inline int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `pid` until `deadline`, then kills it; its exit status, or -1
// when it did not exit by itself.
inline int WaitForExit(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the exit, races nothing
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

struct Finished {
  int exit_status = -1;  // -1 when it did not exit normally, or was killed at the deadline
  std::string output;    // standard output and standard error together
  bool in_time = false;  // it ended before the deadline
};

inline Finished RunToEnd(const std::vector<std::string>& argv,
                         std::chrono::seconds limit = kChildDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  Finished result;
  if (pipe(out) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc == 0) {
    char buffer[4096];
    for (;;) {
      pollfd readable{out[0], POLLIN, 0};
      if (poll(&readable, 1, MillisecondsLeft(deadline)) <= 0) break;
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
    result.in_time = std::chrono::steady_clock::now() < deadline;
    result.exit_status = WaitForExit(pid, deadline);
    if (result.exit_status == -1 && std::chrono::steady_clock::now() >= deadline) {
      result.in_time = false;
    }
  }
  close(out[0]);
  return result;
}

class Background {
 public:
  // With `with_stdin`, the program's standard input is a pipe Tell() writes
  // to; else it inherits the test's.
  explicit Background(const std::vector<std::string>& argv, bool with_stdin = false) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int err[2];
    int in[2] = {-1, -1};
    if (pipe(err) != 0 || (with_stdin && pipe(in) != 0)) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    if (with_stdin) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_addclose(&actions, in[1]);
    }
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    stderr_ = err[0];
    if (with_stdin) {
      close(in[0]);
      stdin_ = in[1];
    }
  }
  ~Background() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) close(stderr_);
    if (stdin_ >= 0) close(stdin_);
  }

  // Writes `line` and a line break to its standard input.
  void Tell(const std::string& line) {
    const std::string text = line + "\n";
    if (stdin_ >= 0) (void)!write(stdin_, text.data(), text.size());
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // The next line of its standard error, with its line break; what came
  // of it without one at its end or at the deadline ("" when nothing).
  std::string NextLine(std::chrono::seconds limit = kChildDeadline) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        const std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd readable{stderr_, POLLIN, 0};
      char buffer[1024];
      ssize_t n = 0;
      if (stderr_ < 0 || poll(&readable, 1, MillisecondsLeft(deadline)) <= 0 ||
          (n = read(stderr_, buffer, sizeof buffer)) <= 0) {
        std::string rest;
        rest.swap(pending_);
        return rest;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid() const { return pid_; }

  // Sends `signal` and waits for the exit; the exit status, or -1 (also
  // when it had not exited by the deadline and was killed).
  int Stop(int signal, std::chrono::seconds limit = kChildDeadline) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    const int status = WaitForExit(pid_, std::chrono::steady_clock::now() + limit);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string pending_;  // read from standard error, not yet handed out
  int stdin_ = -1;
};

}  // namespace sim_test
