// The audit trail read back: the newest entries for a client, every entry
// from..to in order for an export, and the check of the whole chain. A
// connection of its own, read-only: reading never holds up the writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/input/audit_entry.h"

namespace smd {

struct AuditQuery {
  std::optional<std::uint32_t> unit;  // none: the whole site
  std::string from, to;               // local "YYYY-MM-DD HH:MM:SS", both taken
  std::size_t limit = 1000;
};

// What the check of the chain found.
struct AuditCheck {
  bool holds = true;
  std::uint64_t checked = 0;  // entries checked, up to the first broken one
  // The first broken entry: its id and time, and what is wrong with it.
  std::uint64_t broken_id = 0;
  std::string broken_time;
  std::string fault;
};

class AuditReader {
 public:
  // Opens the history file read-only; null with `error` set when it
  // cannot. A file without the trail reads as an empty trail.
  static std::unique_ptr<AuditReader> Open(const std::string& path, std::string& error);
  ~AuditReader();
  AuditReader(const AuditReader&) = delete;
  AuditReader& operator=(const AuditReader&) = delete;

  // Callable from any thread, one call at a time. Newest first.
  bool Newest(const AuditQuery& query, std::vector<AuditEntry>& out, std::string& error);
  // Every entry whose time is within from..to (both taken), oldest first,
  // one at a time; `each` returns false to stop. Nothing is held in
  // memory but the entry at hand.
  bool Walk(const std::string& from, const std::string& to,
            const std::function<bool(const AuditEntry&)>& each, std::string& error);
  // Walks the whole chain from its start; false with `error` set only when
  // the file cannot be read.
  bool Verify(AuditCheck& check, std::string& error);

 private:
  struct Database;
  explicit AuditReader(std::unique_ptr<Database> database);
  bool HasTrail();
  std::unique_ptr<Database> db_;
};

}  // namespace smd
