/*
 * Looks up one nested member of a configuration, telling an absent member, which is fine, from a
 * bad value, which is refused.
 */
#include "host/bus/lost_after.h"

namespace smd {

namespace {

constexpr char kHostConfigKey[] = "host";
constexpr char kLostAfterKey[] = "communicationLostAfter";

}  // namespace

bool ReadLostAfter(const Json::Value& config, int& lost_after, std::string& why) {
  // Set before any check, so an absent member and a refused 0 both leave 3.
  lost_after = kDefaultLostAfter;
  const Json::Value* host = config.find(kHostConfigKey, kHostConfigKey + sizeof kHostConfigKey - 1);
  if (host == nullptr || !host->isObject() || !host->isMember(kLostAfterKey)) return true;
  const Json::Value& value = (*host)[kLostAfterKey];
  if (!value.isInt() || value.asInt() < 1) {
    why = std::string("\"host\".\"") + kLostAfterKey + "\" must be an integer >= 1";
    return false;
  }
  lost_after = value.asInt();
  return true;
}

}  // namespace smd
