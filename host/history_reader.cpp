// Placeholder until the trend table exists: opens nothing and finds nothing.
#include "history_reader.h"

namespace smd {

struct HistoryReader::Database {};

// Gives a reader with an empty Database and leaves `error` untouched.
std::unique_ptr<HistoryReader> HistoryReader::Open(const std::string& /*path*/,
                                                   std::string& /*error*/) {
  return std::unique_ptr<HistoryReader>(new HistoryReader(std::make_unique<Database>()));
}

HistoryReader::HistoryReader(std::unique_ptr<Database> database) : db_(std::move(database)) {}
// Defaulted here, where Database is a complete type, as the unique_ptr needs to delete it.
HistoryReader::~HistoryReader() = default;

bool HistoryReader::Trend(std::uint32_t, const std::string&, const std::string&, const std::string&,
                          std::size_t, std::vector<TrendPoint>& out, std::string&) {
  // Drops what the caller's vector held before, so success comes with an empty list.
  out.clear();
  return true;
}

bool HistoryReader::Alarms(std::uint32_t, const std::string&, const std::string&, std::size_t,
                           std::vector<AlarmTransition>& out, std::string&) {
  // As in Trend, entries from an earlier call do not linger.
  out.clear();
  return true;
}

}  // namespace smd
