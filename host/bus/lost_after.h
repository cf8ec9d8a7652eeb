// The configuration member that sets when the host raises its own
// "communication lost" alarm: "host": {"communicationLostAfter": N}. Read
// for the single unit of the command line and for each unit of a site.
#pragma once

#include <string>

#include "sdk/json.h"

namespace smd {

// The host's own alarm, raised when the unit has not answered a number of
// rounds in a row.
inline constexpr char kCommunicationLostId[] = "communication-lost";
inline constexpr char kCommunicationLostName[] = "communication lost";

// Failed rounds in a row before the alarm, when the configuration does not say.
inline constexpr int kDefaultLostAfter = 3;

// `lost_after` from `config` (kDefaultLostAfter when it has no such member).
// False with `why` saying what is wrong, without naming the file.
bool ReadLostAfter(const Json::Value& config, int& lost_after, std::string& why);

}  // namespace smd
