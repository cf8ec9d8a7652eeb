// A person's acknowledgement of an active alarm, the same from every
// client path (HTTP, MQTT): what the ask may say, and its way onto the
// board, to the board's subscribers and into the history.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "host/board/site_actions.h"
#include "host/board/site_board.h"
#include "sdk/json.h"

namespace smd {

// A note is one line a person types beside the alarm, not a report.
inline constexpr std::size_t kMaxAcknowledgementNote = 500;  // characters
inline constexpr char kNoteMember[] = "note";
inline constexpr char kAlarmMember[] = "alarm";

struct AcknowledgementAsk {
  std::string alarm;  // the point's id; from the path over HTTP
  std::string note;
};

// Reads an ask from a JSON object: "note" (optional) and, when
// `alarm_member`, "alarm" (the point's id), plus `also` (may be null)
// which the caller reads itself. Any other member is refused, as is a note
// longer than kMaxAcknowledgementNote characters, one that is not UTF-8 or
// holds control characters. False with `error` set.
bool ReadAcknowledgementAsk(const Json::Value& root, bool alarm_member, const char* also,
                            AcknowledgementAsk& ask, std::string& error);

struct AcknowledgingOutcome {
  SiteBoard::Acknowledging result = SiteBoard::Acknowledging::kNotActive;
  ActiveAlarm alarm;  // as it stands after, unless not active
};

// Acknowledges the unit's active alarm `point` on the board; a first
// acknowledgement goes to the history through `actions`, with `author`
// (the path it came by, the name, the address). The caller fills who, the
// note and when (the board knows no clock).
AcknowledgingOutcome AcknowledgeAlarm(SiteBoard& board, SiteActions& actions, std::size_t unit,
                                      const std::string& point,
                                      const AlarmAcknowledgement& acknowledgement,
                                      const CommandAuthor& author);

// What an answer says of an alarm that is not active.
std::string NotActiveText(const std::string& alarm);

}  // namespace smd
