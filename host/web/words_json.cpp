/*
 * Looks up a unit type's English words and adds them to JSON; an unknown type or name adds
 * nothing.
 */
#include "host/web/words_json.h"

#include <optional>

namespace smd::web {

void AddAlarmWords(const UnitType* type, const std::string& name, Json::Value& entry) {
  if (type == nullptr) return;
  const std::optional<AlarmWords> words = type->AlarmWordsOf(name);
  if (!words) return;
  entry["label"] = words->label;
  entry["group"] = words->group;
}

Json::Value ValueLabels(const UnitType* type, const TrendValues& values) {
  // Starts as an object, so without any label the result is {} and not null.
  Json::Value labels(Json::objectValue);
  if (type == nullptr) return labels;
  for (const auto& [key, value] : values) {
    if (const char* label = type->MemberLabel(key)) labels[key] = label;
  }
  return labels;
}

}  // namespace smd::web
