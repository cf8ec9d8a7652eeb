// The API's JSON documents, made from what the board holds. Texts are
// written as UTF-8, not \u-escaped, so the unit's Chinese names read as
// they are.
#pragma once

#include <string>
#include <vector>

#include "host/board/site_board.h"
#include "host/history/history_reader.h"
#include "request_parsing.h"
#include "sdk/json.h"

namespace smd::web {

// The document as compact text.
std::string JsonText(const Json::Value& document);
// {"error": "text"}
std::string ErrorText(const std::string& error);

// `now`: the host's clock (epoch seconds), which a client measures ages
// against rather than its own.
Json::Value SiteDocument(const SiteBoard& board, std::int64_t now);
// What /api/units lists of each unit; "valueLabels" gives the English
// label of each member of "values" its type knows.
Json::Value UnitSummary(const SiteBoard& board, const UnitView& unit);
// The summary with the active alarms and the snapshot (null: none read).
Json::Value UnitDetail(const SiteBoard& board, const UnitView& unit);

// With `gapAfter`: two successive points further apart than that many
// seconds had rounds missing between them (the unit lost, the host
// stopped), and a chart breaks its line there.
Json::Value TrendDocument(const UnitPlace& place, const std::string& key,
                          const std::vector<TrendPoint>& points);
// The seconds `gapAfter` gives: samples come every trend period, or every
// round when rounds are further apart; a sample or two may be late or
// missed by a slow bus without being a gap.
double TrendGapAfter(const UnitPlace& place);
// Each transition with its alarm's words when `type` (may be null) knows it.
Json::Value AlarmsDocument(std::uint32_t data_id, const std::vector<AlarmTransition>& transitions,
                           const UnitType* type);
// {"by", "note", "time", "epoch"}, or null when not acknowledged.
Json::Value AcknowledgementOrNull(const std::optional<AlarmAcknowledgement>& acknowledgement);
// A command's reply is CommandDocument (host/device_calls/command_json.h).

// The event's kind ("round", "alarm", "state", "command", "acknowledged") and its data: an
// alarm with its label and group, a command with its result's meaning,
// where the unit's type knows them.
const char* EventKind(const BoardEvent& event);
Json::Value EventDocument(const BoardEvent& event);

}  // namespace smd::web
