// One master per serial line: two masters on one line collide, frame on
// frame. A line is claimed with flock(LOCK_EX), the lock other programs that
// share serial lines honour, and TIOCEXCL, which keeps any further open()
// of the tty out (except root's). Both go with the descriptor: released on
// close, and by ReleaseLine before it, since a pseudo-terminal's slave
// keeps TIOCEXCL for as long as its master is open, which would keep this
// process's own reopen out after a lost link.
#pragma once

#include <sys/stat.h>

#include <string>

namespace smd {

// Claims the open serial line `fd` for this process alone. Empty on
// success; else why not, e.g. "in use by pid 812 (smdhost)" or "in use by
// another program".
std::string ClaimLine(int fd);
void ReleaseLine(int fd);

// Who else holds the device node `node` (stat() of its path):
// "pid 812 (smdhost)" for the process holding its lock, else for one that
// has it open; empty when none is found. Looks through /proc.
std::string LineHolder(const struct stat& node);

// "in use by pid N (COMMAND)", or "in use by another program" when the
// holder of `node` cannot be found.
std::string InUseText(const struct stat& node);

}  // namespace smd
