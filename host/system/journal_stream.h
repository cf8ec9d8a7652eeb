// Whether a descriptor is connected to the systemd journal. systemd names
// the stream it hands a service as stdout and stderr in JOURNAL_STREAM
// ("DEVICE:INODE"); the variable is inherited by children whose stderr may
// point elsewhere, so only a descriptor with that device and inode counts.
#pragma once

namespace smd {

// True when `fd` is the stream `journal_stream` (JOURNAL_STREAM's value,
// null when unset) names.
bool IsJournalStream(int fd, const char* journal_stream);

}  // namespace smd
