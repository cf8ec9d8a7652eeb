// What GET /api/units/ID/type answers: the vocabulary of the unit's type,
// so that a client (the dashboard) names, formats and controls the unit
// without knowing its member names or command codes itself.
#pragma once

#include "host/board/site_board.h"
#include "host/unit_types/unit_type.h"
#include "sdk/json.h"

namespace smd::web {

// {"dataId", "plugin",
//  "readings": [{"key", "id", "label", "quantity", "unit", "resolution",
//                "setPoint"}],
//  "commands": [{"code", "label", "explanation", "payload": "none"|"words"|"text",
//                "words": {"min", "max"} (words only),
//                "switch": "on"|"off" (the unit's switch only),
//                "confirm": whether it is confirmed every time (it may stop cooling),
//                "setPoint": {"key", "min", "max", "step", "confirmStep", "unit"}
//                            (set points only: the unit's limits; a move by
//                            more than confirmStep is confirmed)}],
//  "alarmPoints": [{"id", "name", "label", "group"}],
//  "members": [{"key", "label"}], "texts": [{"text", "label"}]}
// `quantity` is null for a reading that has none; "words" are as many as
// the unit takes and a command body carries; the alarm points are those
// of the unit's own configuration, in the order the unit reports them,
// each with its name in English and the part of the unit it comes from
// (both left out where the type does not know the point). "members" are
// every snapshot member in English, "texts" the texts members show.
Json::Value UnitTypeDocument(const UnitPlace& place, const UnitType& type);

}  // namespace smd::web
