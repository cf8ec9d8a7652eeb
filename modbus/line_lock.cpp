/*
 * Claims an open serial line for this process and, when that fails, names the process that has it.
 * A claim tries the lock first and sets the tty's exclusive mode only once the lock is held. On a
 * refusal, the stat data taken before the attempt identifies the line: /proc/locks is searched for
 * a lock on its inode, then the descriptors of other processes for its device number.
 */
#include "modbus/line_lock.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace smd {

namespace {

// Also picks descriptor numbers out of an fd directory, where it drops "." and "..".
bool IsPid(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// A process that has exited by now gives no name, and the text is the number alone.
std::string Described(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string command;
  std::getline(comm, command);
  return "pid " + std::to_string(pid) + (command.empty() ? "" : " (" + command + ")");
}

// The process holding a flock on the inode, from /proc/locks: "1: FLOCK
// ADVISORY WRITE 812 00:18:5 0 EOF", the file named as major:minor (hex) of
// its file system and its inode. Lines with "->" are waiters, not holders.
pid_t LockHolder(const struct stat& file) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file_id;
    long pid = 0;
    if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
    if (!(fields >> mode >> access >> pid >> file_id)) continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    // Major and minor are hex, the inode decimal: "00:18:5" gives major 0, minor 24, inode 5.
    if (std::sscanf(file_id.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) {
      continue;
    }
    if (pid > 0 && pid != getpid() && major_number == major(file.st_dev) &&
        minor_number == minor(file.st_dev) && inode == file.st_ino) {
      return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

// Another process with a descriptor open on the device.
pid_t OpenHolder(dev_t device) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(processes)) {
    if (!IsPid(entry->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(entry->d_name));
    if (pid == getpid()) continue;
    const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
    DIR* descriptors = opendir(fds.c_str());
    // A process whose descriptors may not be listed is passed over, so a result of 0 does not
    // prove the line free.
    if (descriptors == nullptr) continue;
    while (dirent* fd = readdir(descriptors)) {
      struct stat st {};
      if (!IsPid(fd->d_name) || stat((fds + "/" + fd->d_name).c_str(), &st) != 0) continue;
      // Compares device numbers, not paths, so another name for the same device matches too.
      if (S_ISCHR(st.st_mode) && st.st_rdev == device) {
        found = pid;
        break;
      }
    }
    closedir(descriptors);
    if (found != 0) break;
  }
  closedir(processes);
  return found;
}

}  // namespace

std::string LineHolder(const struct stat& node) {
  pid_t pid = LockHolder(node);
  if (pid == 0) pid = OpenHolder(node.st_rdev);
  return pid == 0 ? std::string() : Described(pid);
}

std::string InUseText(const struct stat& node) {
  const std::string holder = LineHolder(node);
  return holder.empty() ? "in use by another program" : "in use by " + holder;
}

std::string ClaimLine(int fd) {
  struct stat line {};
  if (fstat(fd, &line) != 0) return std::strerror(errno);
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for its holder.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::string("cannot lock the line: ") + std::strerror(errno);
    return InUseText(line);
  }
  // Not every tty takes it; the lock above is what masters honour.
  ioctl(fd, TIOCEXCL);
  return {};
}

void ReleaseLine(int fd) {
  // Cleared while the lock is still held, so it cannot undo the exclusive mode of the next process
  // to claim the line.
  ioctl(fd, TIOCNXCL);
  flock(fd, LOCK_UN);
}

}  // namespace smd
