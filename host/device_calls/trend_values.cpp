#include "host/device_calls/trend_values.h"

#include "sdk/json.h"

namespace smd {

TrendValues ReadTrendValues(const std::string& snapshot_text,
                            const std::vector<std::string>& keys) {
  TrendValues values;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  const char* begin = snapshot_text.data();
  if (!reader->parse(begin, begin + snapshot_text.size(), &root, &errors) || !root.isObject()) {
    return values;
  }
  for (const std::string& key : keys) {
    const Json::Value* value = root.find(key.data(), key.data() + key.size());
    if (value != nullptr && value->isNumeric()) values.emplace_back(key, value->asDouble());
  }
  return values;
}

}  // namespace smd
