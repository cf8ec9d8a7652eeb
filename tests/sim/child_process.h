// Runs a program of ours or a peer's (mbpoll) from a test: to completion,
// collecting its output, or in the background, reading its standard error
// line by line and stopping it with a signal.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace sim_test {

struct Finished {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string output;    // standard output and standard error together
};

inline Finished RunToEnd(const std::vector<std::string>& argv) {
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
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, n);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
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
    stderr_ = fdopen(err[0], "r");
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
    if (stderr_ != nullptr) fclose(stderr_);
    if (stdin_ >= 0) close(stdin_);
  }

  // Writes `line` and a line break to its standard input.
  void Tell(const std::string& line) {
    const std::string text = line + "\n";
    if (stdin_ >= 0) (void)!write(stdin_, text.data(), text.size());
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // The next line of its standard error; blocks until it comes, "" at end.
  std::string NextLine() {
    char line[1024];
    if (stderr_ == nullptr || fgets(line, sizeof line, stderr_) == nullptr) return "";
    return line;
  }

  // Sends `signal` and waits for the exit; the exit status, or -1.
  int Stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* stderr_ = nullptr;
  int stdin_ = -1;
};

}  // namespace sim_test
