// The messages still to send, kept on disk: one file per message in the
// queue folder, written whole and flushed (fsync) before a send is tried,
// removed once the channel took it. A host that stops or crashes finds
// them at its next start; a message sent but not yet removed is sent
// again with the same key, which lets a receiver drop the duplicate.
//
// The rules' state (who was told of which alarm) is kept beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/notify/notify_message.h"
#include "sdk/json.h"

namespace smd {

class MessageQueue {
 public:
  struct Entry {
    std::string file;  // its name in the folder
    NotifyMessage message;
  };

  explicit MessageQueue(std::string folder);

  // Makes the folder when missing, and finds where numbering goes on;
  // false with `error`.
  bool Open(std::string& error);
  // Written and flushed before it returns; false with `error`.
  bool Add(const NotifyMessage& message, std::string& error);
  // Oldest first. A file that is no message is set aside (renamed
  // *.bad) and named in `unreadable`.
  std::vector<Entry> Pending(std::vector<std::string>& unreadable) const;
  void Remove(const std::string& file);

  // The rules' state, written as the messages are.
  bool SaveState(const Json::Value& state, std::string& error);
  Json::Value LoadState() const;

  const std::string& folder() const { return folder_; }

 private:
  bool WriteWhole(const std::string& name, const std::string& text, std::string& error);

  const std::string folder_;
  std::uint64_t next_ = 1;
};

}  // namespace smd
