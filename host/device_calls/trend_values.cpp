/*
 * Picks trend numbers out of a parsed snapshot and turns snapshot text into such a document.
 */
#include "host/device_calls/trend_values.h"

#include <memory>

namespace smd {

TrendValues ReadTrendValues(const Json::Value& snapshot, const std::vector<std::string>& keys) {
  TrendValues values;
  if (!snapshot.isObject()) return values;
  for (const std::string& key : keys) {
    const Json::Value* value = snapshot.find(key.data(), key.data() + key.size());
    // JsonCpp does not count a boolean or null as numeric, though asDouble() would turn them into
    // 1 or 0.
    if (value != nullptr && value->isNumeric()) values.emplace_back(key, value->asDouble());
  }
  return values;
}

bool ParseSnapshotText(const std::string& snapshot_text, Json::Value& document) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  const char* begin = snapshot_text.data();
  return reader->parse(begin, begin + snapshot_text.size(), &document, &errors);
}

}  // namespace smd
