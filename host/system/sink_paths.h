// Whether two file names given on the command line reach the same file:
// the events file and the history must not, or each would wreck the other.
#pragma once

#include <string>

namespace smd {

// The same device and inode when both exist (so a hard link, a symbolic
// link or "dir/../file" counts); else the same path once made absolute and
// normalised, with symbolic links resolved as far as the path exists.
bool SameFile(const std::string& a, const std::string& b);

// Whether this process could open `path` to write, without opening it or
// making it: an existing file must be one it may write, a new one needs a
// folder it may write in. False with `why` (as strerror says it).
bool CouldWriteFile(const std::string& path, std::string& why);

}  // namespace smd
