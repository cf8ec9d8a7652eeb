/*
 * Parses a device and inode pair out of a string and compares it with what fstat reports for the
 * descriptor.
 */
#include "host/system/journal_stream.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

namespace smd {

bool IsJournalStream(int fd, const char* journal_stream) {
  if (journal_stream == nullptr) return false;
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  // %n stores how many characters were read without adding to sscanf's count, so a full match
  // still returns 2.
  int consumed = 0;
  // "DEVICE:INODE" and nothing after it; anything else names no stream.
  if (std::sscanf(journal_stream, "%" SCNuMAX ":%" SCNuMAX "%n", &device, &inode, &consumed) != 2 ||
      journal_stream[consumed] != '\0') {
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  return static_cast<std::uintmax_t>(status.st_dev) == device &&
         static_cast<std::uintmax_t>(status.st_ino) == inode;
}

}  // namespace smd
