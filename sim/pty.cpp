#include "pty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "modbus/line_lock.h"

namespace sim {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Whether the serial device `path` leads to is there and served: a
// pseudo-terminal's slave whose master has gone cannot be opened (EIO),
// and one held exclusively refuses with EBUSY.
bool LiveLine(const std::string& path, struct stat& node) {
  if (stat(path.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return false;
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EBUSY;
  close(fd);
  return true;
}

}  // namespace

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  try {
    if (grantpt(master_) != 0) Fail("grantpt");
    if (unlockpt(master_) != 0) Fail("unlockpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname");
    slave_path_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) Fail("open " + slave_path_);
    // Raw both ways: no echo, no line editing, no CR/LF translation, eight
    // clean bits. A master may set its own baud and format; a pty ignores
    // them.
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0) Fail("tcgetattr " + slave_path_);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(slave_, TCSANOW, &tio) != 0) Fail("tcsetattr " + slave_path_);
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) Fail("fcntl");
  } catch (...) {
    if (slave_ >= 0) close(slave_);
    close(master_);
    throw;
  }
}

PseudoTerminal::~PseudoTerminal() {
  close(slave_);
  close(master_);
}

SymbolicLink::SymbolicLink(const std::string& path, const std::string& target)
    : path_(path), target_(target) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      errno = EEXIST;
      Fail(path + " exists and is not a symbolic link");
    }
    struct stat line {};
    if (LiveLine(path, line)) throw std::runtime_error(path + ": " + smd::InUseText(line));
    if (unlink(path.c_str()) != 0) Fail("unlink " + path);
  }
  if (symlink(target.c_str(), path.c_str()) != 0) Fail("symlink " + path);
}

SymbolicLink::~SymbolicLink() {
  // Another simulated unit may have taken the name over since.
  std::vector<char> buffer(target_.size() + 2);
  const ssize_t n = readlink(path_.c_str(), buffer.data(), buffer.size());
  if (n >= 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == target_) {
    unlink(path_.c_str());
  }
}

}  // namespace sim
