// What a site publishes, as payloads: a unit's state document, and the
// Home Assistant discovery configs that make each unit a device there.
#pragma once

#include <string>
#include <vector>

#include "host/board/site_board.h"
#include "host/unit_types/unit_type.h"
#include "sdk/json.h"

namespace smd::mqtt {

// JSON text in one line, UTF-8 as it is.
std::string CompactText(const Json::Value& value);

// {"state": "ok"|"lost"|"waiting", "lastRound": "YYYY-MM-DD HH:MM:SS" or
// null, "lastRoundEpoch": N or null, "values": {trend member: number},
// "setPoints": {member: number}, "labels": {member: English label},
// "alarms": [id, ...], "runState": as the HTTP API's, or null before a
// round}: the values are the
// unit's trend members as the HTTP API shows them, the set points those
// of its type (no "setPoints" until a round has read one), the alarms the
// ones active now.
std::string StateDocument(const UnitView& view, const UnitType* type);
// {"by", "note", "time", "epoch"}: in the state's "acknowledged", by
// point, and in an acknowledgement's result.
Json::Value AcknowledgementDocument(const AlarmAcknowledgement& acknowledgement);

// One unit as Home Assistant is told of it.
struct DiscoveredUnit {
  std::string base;       // the site's base topic
  std::string node;       // the device's node id: client id and data id
  std::string site_name;  // shown in the device's name
  const UnitPlace* place = nullptr;
  const UnitType* type = nullptr;  // null: sensors only, no device classes
  bool commands = false;           // the switch and numbers work
};

struct Retained {
  std::string topic;
  std::string payload;
};

// The discovery configs of one unit: a sensor per trend member (device
// class and unit where its type knows them), the switch (showing the
// reported power) and a number per set point when commands are taken, the
// unit's power and run state when its type is known, and the binary sensor
// of the host's communication-lost alarm. Entities are named in English
// where the type knows the member; the unit's own text is the attribute
// "unit_text".
std::vector<Retained> UnitDiscovery(const DiscoveredUnit& unit);
// The binary sensor of one alarm of the unit, named by its English label
// when it has one, with its own name, id and group as attributes.
Retained AlarmDiscovery(const DiscoveredUnit& unit, const AlarmPointName& alarm);

}  // namespace smd::mqtt
