// A program started by a test: ours (smdhost, ventorq-sim) or a peer's
// (mbpoll, mosquitto, openssl, readelf), with its arguments, the
// environment changed as asked, its standard output and error captured
// (captured_output.h), signalled, and waited for with a deadline: a
// program that hangs fails its test instead of holding the suite until
// CTest's time-out. It starts as a shell starts it, whatever this test
// process has set: no signal blocked, SIGPIPE, SIGINT and SIGTERM at their
// default actions.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "captured_output.h"

extern char** environ;

namespace test_support {

// Generous for a program that is to end by itself or at a signal, even
// under an emulator ten times slower than the machine it was measured on
// and under the sanitizers.
inline constexpr std::chrono::seconds kProcessPatience{60};

// The command line for a program of ours. In a cross build the tests run
// under an emulator (qemu-arm) and the programs they start are built for
// the target too, so those start under the same emulator; a peer's
// program is the build machine's and starts as it is.
inline std::vector<std::string> OwnProgram(std::vector<std::string> argv) {
#ifdef VENTORQ_TEST_EMULATOR
  std::vector<std::string> command;
  std::istringstream emulator(VENTORQ_TEST_EMULATOR);
  for (std::string word; emulator >> word;) command.push_back(word);
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
#else
  return argv;
#endif
}

// Where `name` is found on PATH when the test runs (processes start by
// path); "" when nowhere. Looked up then, not when the build was
// configured: a build folder configured before a tool was installed would
// otherwise miss it for good.
inline std::string ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

struct ProcessOptions {
  // Set in the program's environment over what this process has.
  std::map<std::string, std::string> environment;
  // Its standard input a pipe Process::Tell writes to; else this process's.
  bool with_stdin = false;
  // Its standard output a pipe whose reader is gone before it starts, as
  // in `program | head` after head ended.
  bool stdout_reader_gone = false;
  // Bytes a file it writes may grow to (0: no limit), with SIGXFSZ
  // ignored, so that a write past it fails with EFBIG instead of ending
  // the program.
  rlim_t file_size_limit = 0;
};

struct Exit {
  bool in_time = false;  // ended by itself (or at the signal sent) before the deadline
  int status = -1;       // exit status; -1 when a signal ended it
  int signal = 0;        // the signal that ended it; 0 when it exited
  std::string out;
  std::string err;
};

class Process {
 public:
  explicit Process(const std::vector<std::string>& argv, const ProcessOptions& options = {}) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        (options.with_stdin && pipe2(in, O_CLOEXEC) != 0)) {
      for (const int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) {
        if (fd >= 0) close(fd);
      }
      capture_ = std::make_unique<CapturedOutput>(-1, -1);
      return;
    }
    if (options.stdout_reader_gone) {
      close(out[0]);
      out[0] = -1;
    }
    Spawn(argv, options, out[1], err[1], in[0]);
    for (const int fd : {out[1], err[1], in[0]}) {
      if (fd >= 0) close(fd);
    }
    stdin_ = in[1];
    capture_ = std::make_unique<CapturedOutput>(out[0], err[0]);
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // What it wrote on standard output and error so far.
  std::string output_text() const { return capture_->Text(Stream::kOut); }
  std::string error_text() const { return capture_->Text(Stream::kErr); }

  // Waits until standard error holds `text`; false at the deadline or its end.
  bool WaitForError(const std::string& text,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return capture_->WaitFor(Stream::kErr, text, CapturedOutput::Clock::now() + limit);
  }
  bool WaitForErrorUntil(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return capture_->WaitUntil(Stream::kErr, done, CapturedOutput::Clock::now() + limit);
  }

  // The next line of standard error not handed out yet, with its line
  // break; at its end or the deadline, what came without one.
  std::string NextErrorLine(std::chrono::milliseconds limit = kProcessPatience) {
    return capture_->NextLine(Stream::kErr, CapturedOutput::Clock::now() + limit);
  }

  // Writes `line` and a line break to its standard input (with_stdin).
  void Tell(const std::string& line) {
    const std::string text = line + "\n";
    if (stdin_ >= 0) (void)!write(stdin_, text.data(), text.size());
  }

  void Signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
  }

  // Sends `signal_number` (none when 0), then waits until both streams end
  // and the program exits, or kills it at the deadline.
  Exit Finish(int signal_number = 0, std::chrono::milliseconds limit = kProcessPatience) {
    Exit exit;
    if (pid_ > 0) {
      if (signal_number != 0) kill(pid_, signal_number);
      const auto deadline = CapturedOutput::Clock::now() + limit;
      const bool ended = capture_->WaitForEnd(deadline);
      int status = 0;
      exit.in_time = ReapBy(deadline, status) && ended;
      pid_ = -1;
      if (WIFEXITED(status)) exit.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    }
    exit.out = output_text();
    exit.err = error_text();
    return exit;
  }

 private:
  // Every variable of this process's environment, `changes` set over it.
  static std::vector<std::string> Environment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> variables;
    for (char** each = environ; *each != nullptr; ++each) {
      const std::string variable = *each;
      if (changes.count(variable.substr(0, variable.find('='))) == 0) variables.push_back(variable);
    }
    for (const auto& [name, value] : changes) variables.push_back(name + "=" + value);
    return variables;
  }

  static std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  void Spawn(std::vector<std::string> argv, const ProcessOptions& options, int out, int err,
             int in) {
    if (argv.empty()) return;
    std::vector<std::string> environment = Environment(options.environment);
    const std::vector<char*> args = Pointers(argv);
    const std::vector<char*> env = Pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal_number : {SIGPIPE, SIGINT, SIGTERM}) sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    {
      // Limits and ignored signals pass to the program over exec; this
      // process has its own back as soon as it has started.
      const FileSizeLimit limit(options.file_size_limit);
      if (posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.data()) != 0) {
        pid_ = -1;
      }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }

  // While it lives, with `bytes` not 0: that limit on the size of files
  // written, SIGXFSZ ignored.
  class FileSizeLimit {
   public:
    explicit FileSizeLimit(rlim_t bytes) : set_(bytes != 0) {
      if (!set_) return;
      getrlimit(RLIMIT_FSIZE, &saved_limit_);
      saved_signal_ = signal(SIGXFSZ, SIG_IGN);
      rlimit limit = saved_limit_;
      limit.rlim_cur = bytes;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
      if (!set_) return;
      setrlimit(RLIMIT_FSIZE, &saved_limit_);
      signal(SIGXFSZ, saved_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

   private:
    const bool set_;
    rlimit saved_limit_{};
    sighandler_t saved_signal_ = SIG_DFL;
  };

  // Waits for the exit until `deadline`, then kills it; true when it
  // exited by then.
  bool ReapBy(CapturedOutput::Clock::time_point deadline, int& status) {
    for (;;) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) return true;
      if (done < 0) return false;
      if (CapturedOutput::Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls the exit, races nothing
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    return false;
  }

  pid_t pid_ = -1;  // -1 once reaped, or when it could not start
  int stdin_ = -1;
  std::unique_ptr<CapturedOutput> capture_;
};

// Runs `argv` to its end; what it wrote, and how it ended.
inline Exit Run(const std::vector<std::string>& argv, const ProcessOptions& options = {},
                std::chrono::milliseconds limit = kProcessPatience) {
  return Process(argv, options).Finish(0, limit);
}

}  // namespace test_support
