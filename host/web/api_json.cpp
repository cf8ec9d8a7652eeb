/*
 * Builds the JSON documents from the board's views, its events and the history's records. The
 * larger documents are put together from small helpers that turn an absent value into null, so
 * clients can tell "nothing yet" from a number. UnitDetail extends UnitSummary, and EventDocument
 * shares the round, run state and alarm helpers with them, which keeps the same members alike in
 * both places. Each function returns a fresh value and changes nothing it is given; JsonText
 * writes the result out.
 */
#include "api_json.h"

#include <algorithm>
#include <cmath>

#include "host/system/local_time.h"
#include "host/unit_types/reported_number.h"
#include "host/web/words_json.h"

namespace smd::web {

namespace {

// Enough digits for every reading and duration, without the binary
// fraction's tail (601.2, not 601.20000000000005).
constexpr int kSignificantDigits = 15;

// Samples further apart than this many periods had rounds missing between
// them.
constexpr double kMissedSamplesForGap = 3;

// Starts as an object, so a unit without values gives {} and not null.
Json::Value Values(const TrendValues& values) {
  Json::Value object(Json::objectValue);
  for (const auto& [key, value] : values) object[key] = value;
  return object;
}

// The cast picks one of Json::Value's own integer types; std::int64_t may be a different type of
// the same width, for which the constructor call would be ambiguous.
Json::Value Epoch(std::int64_t epoch) { return Json::Value(static_cast<Json::Int64>(epoch)); }

}  // namespace

// A default Json::Value is null, so the member that receives it is present either way and a client
// need not test for its absence.
Json::Value AcknowledgementOrNull(const std::optional<AlarmAcknowledgement>& acknowledgement) {
  if (!acknowledgement) return Json::Value();
  Json::Value document(Json::objectValue);
  document["by"] = acknowledgement->by;
  document["note"] = acknowledgement->note;
  document["time"] = acknowledgement->time;
  document["epoch"] = Epoch(acknowledgement->epoch);
  return document;
}

namespace {

// A round's length to a tenth of a millisecond, as the console shows it.
double RoundedMs(double ms) { return std::round(ms * 10) / 10; }

// lastRound, lastRoundEpoch and roundMs, null before the first round.
void AddLastRound(const std::optional<RoundMark>& round, Json::Value& into) {
  into["lastRound"] = round ? Json::Value(round->time) : Json::Value();
  into["lastRoundEpoch"] = round ? Epoch(round->epoch) : Json::Value();
  into["roundMs"] = round ? Json::Value(RoundedMs(round->ms)) : Json::Value();
}

// Null before the unit's first completed round.
Json::Value RunStateOrNull(const std::optional<RunState>& run_state) {
  return run_state ? RunStateDocument(*run_state) : Json::Value();
}

// The snapshot's numbers at the resolution the unit's type gives them, as
// its values; the snapshot endpoint keeps the plug-in's text as it is.
Json::Value ParsedSnapshot(const std::optional<std::string>& text, const UnitType* type) {
  if (!text) return Json::Value();
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  // A snapshot that is not valid JSON is given as null, the same as one never read; the parser's
  // errors are dropped.
  if (!reader->parse(text->data(), text->data() + text->size(), &document, &errors)) {
    return Json::Value();
  }
  // Only an object has named members to look up in the unit's type; another kind of document
  // passes through as parsed.
  if (!document.isObject()) return document;
  // The names are a copy, so values may be replaced while the loop runs. Members of nested objects
  // are not visited.
  for (const std::string& key : document.getMemberNames()) {
    Json::Value& value = document[key];
    // In JsonCpp isDouble() also holds for integers, so whole numbers go through ReportedNumber as
    // well; texts and booleans stay as they are.
    if (value.isDouble()) value = ReportedNumber(type, key, value.asDouble());
  }
  return document;
}

// The epoch a local time names; null when it names none (an empty time).
Json::Value EpochOrNull(const std::string& local_time) {
  const std::optional<std::int64_t> epoch = EpochOfLocalText(local_time);
  return epoch ? Epoch(*epoch) : Json::Value();
}

}  // namespace

std::string JsonText(const Json::Value& document) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // With "significant" below, the 15 digits are counted from the first nonzero one and not from
  // the decimal point: 1234.5678901234567 is written as 1234.56789012346.
  builder["precision"] = kSignificantDigits;
  builder["precisionType"] = "significant";
  return Json::writeString(builder, document);
}

std::string ErrorText(const std::string& error) {
  Json::Value document;
  document["error"] = error;
  return JsonText(document);
}

// Lists the buses with their units and counters, then the data ids of all units in the board's
// order. `now` is passed in, so the function reads no clock itself.
Json::Value SiteDocument(const SiteBoard& board, std::int64_t now) {
  Json::Value site;
  site["name"] = board.site_name();
  site["now"] = Epoch(now);
  // Set to an array at once, so that a board without buses gives [] where an untouched member
  // would be null.
  Json::Value& buses = site["buses"] = Json::Value(Json::arrayValue);
  for (std::size_t b = 0; b < board.bus_count(); ++b) {
    const BusView bus = board.Bus(b);
    // append returns a reference to the stored element, so the lines below fill the entry in
    // place.
    Json::Value& entry = buses.append(Json::Value());
    entry["name"] = bus.name;
    entry["link"] = bus.link;
    Json::Value& units = entry["units"] = Json::Value(Json::arrayValue);
    for (const std::uint32_t id : bus.units) units.append(id);
    // Indexing a null value by name makes it an object, which is how "rounds" and "counters" come
    // into being without being set up first.
    entry["rounds"]["completed"] = static_cast<Json::UInt64>(bus.figures.rounds.completed);
    entry["rounds"]["failed"] = static_cast<Json::UInt64>(bus.figures.rounds.failed);
    const LinkCounters& c = bus.figures.counters;
    Json::Value& counters = entry["counters"];
    counters["requests"] = static_cast<Json::UInt64>(c.requests);
    counters["timeouts"] = static_cast<Json::UInt64>(c.timeouts);
    counters["crcErrors"] = static_cast<Json::UInt64>(c.crc_errors);
    counters["exceptions"] = static_cast<Json::UInt64>(c.exceptions);
    counters["badFrames"] = static_cast<Json::UInt64>(c.bad_frames);
    counters["connectionsLost"] = static_cast<Json::UInt64>(c.connections_lost);
  }
  Json::Value& units = site["units"] = Json::Value(Json::arrayValue);
  for (std::size_t u = 0; u < board.unit_count(); ++u) units.append(board.place(u).data_id);
  return site;
}

Json::Value UnitSummary(const SiteBoard& board, const UnitView& unit) {
  Json::Value summary;
  summary["dataId"] = unit.place.data_id;
  summary["bus"] = board.bus_name(unit.place.bus);
  summary["slave"] = unit.place.slave;
  // Only when the site file gives them: clients of unnamed units see what
  // they always saw.
  if (!unit.place.name.empty()) summary["name"] = unit.place.name;
  if (!unit.place.location.empty()) summary["location"] = unit.place.location;
  summary["plugin"] = unit.place.plugin;
  summary["state"] = UnitStateName(unit.state);
  // Left out when empty, unlike the round members below, which are always there and may be null.
  if (!unit.reason.empty()) summary["reason"] = unit.reason;
  AddLastRound(unit.last_round, summary);
  summary["runState"] = RunStateOrNull(unit.run_state);
  // Only the count; UnitDetail adds the alarms themselves under "alarms".
  summary["activeAlarms"] = static_cast<Json::UInt64>(unit.alarms.size());
  summary["values"] = Values(unit.values);
  summary["valueLabels"] = ValueLabels(UnitTypeOfPlugin(unit.place.plugin), unit.values);
  return summary;
}

Json::Value UnitDetail(const SiteBoard& board, const UnitView& unit) {
  Json::Value detail = UnitSummary(board, unit);
  const UnitType* type = UnitTypeOfPlugin(unit.place.plugin);
  Json::Value& alarms = detail["alarms"] = Json::Value(Json::arrayValue);
  for (const ActiveAlarm& alarm : unit.alarms) {
    Json::Value& entry = alarms.append(Json::Value());
    entry["id"] = alarm.id;
    entry["name"] = alarm.name;
    entry["since"] = alarm.since;
    // Worked out from the local time text, so it is null when that text names no time, while
    // "since" still shows it unchanged.
    entry["sinceEpoch"] = EpochOrNull(alarm.since);
    entry["acknowledged"] = AcknowledgementOrNull(alarm.acknowledged);
    AddAlarmWords(type, alarm.name, entry);
  }
  // Unlike the alarms, which are [] when there are none, a snapshot not read is null.
  detail["snapshot"] = ParsedSnapshot(unit.snapshot, type);
  return detail;
}

double TrendGapAfter(const UnitPlace& place) {
  // The slower of the two clocks sets the pace of samples: a trend period of 60 s with rounds
  // every 5 s gives 3 * 60 = 180 s, but rounds every 300 s give 900 s.
  return kMissedSamplesForGap * std::max(place.trend_period, place.interval);
}

// Writes the points in the order given. A point whose time cannot be read is kept, with a null
// epoch.
Json::Value TrendDocument(const UnitPlace& place, const std::string& key,
                          const std::vector<TrendPoint>& points) {
  Json::Value document;
  document["dataId"] = place.data_id;
  document["key"] = key;
  document["period"] = place.trend_period;
  document["gapAfter"] = TrendGapAfter(place);
  Json::Value& list = document["points"] = Json::Value(Json::arrayValue);
  for (const TrendPoint& point : points) {
    Json::Value& entry = list.append(Json::Value());
    entry["time"] = point.time;
    entry["epoch"] = EpochOrNull(point.time);
    entry["value"] = point.value;
  }
  return document;
}

namespace {

// The history's counterpart of AcknowledgementOrNull, with the same members. The epoch is worked
// out from the time text here, where the live alarm's acknowledgement brings its own.
Json::Value HistoryAcknowledgementOrNull(
    const std::optional<HistoryAcknowledgement>& acknowledgement) {
  if (!acknowledgement) return Json::Value();
  Json::Value document(Json::objectValue);
  document["by"] = acknowledgement->by;
  document["note"] = acknowledgement->note;
  document["time"] = acknowledgement->time;
  document["epoch"] = EpochOrNull(acknowledgement->time);
  return document;
}

}  // namespace

Json::Value AlarmsDocument(std::uint32_t data_id, const std::vector<AlarmTransition>& transitions,
                           const UnitType* type) {
  Json::Value document;
  document["dataId"] = data_id;
  Json::Value& list = document["transitions"] = Json::Value(Json::arrayValue);
  for (const AlarmTransition& transition : transitions) {
    Json::Value& entry = list.append(Json::Value());
    entry["time"] = transition.time;
    entry["epoch"] = EpochOrNull(transition.time);
    entry["id"] = transition.alarm_id;
    entry["name"] = transition.name;
    entry["active"] = transition.active;
    entry["acknowledged"] = HistoryAcknowledgementOrNull(transition.acknowledged);
    // Null when the transition has no duration, so that a missing one is not taken for 0.
    entry["duration"] = transition.duration ? Json::Value(*transition.duration) : Json::Value();
    AddAlarmWords(type, transition.name, entry);
  }
  return document;
}

// Switches over the same kinds as EventDocument; a new kind needs a case in both, or it would be
// called "round" here and carry only "dataId" there.
const char* EventKind(const BoardEvent& event) {
  switch (event.kind) {
    case BoardEvent::Kind::kAlarm:
      return "alarm";
    case BoardEvent::Kind::kState:
      return "state";
    case BoardEvent::Kind::kCommand:
      return "command";
    case BoardEvent::Kind::kAcknowledged:
      return "acknowledged";
    case BoardEvent::Kind::kRound:
      break;
  }
  return "round";
}

// Every kind carries "dataId"; the other members depend on the kind, so a client has to read them
// together with what EventKind returns.
Json::Value EventDocument(const BoardEvent& event) {
  Json::Value data;
  data["dataId"] = event.data_id;
  switch (event.kind) {
    case BoardEvent::Kind::kRound:
      // The round's members have the names and forms UnitSummary gives them, so a client can lay
      // them over a summary it already holds.
      data["state"] = UnitStateName(event.state);
      AddLastRound(event.round, data);
      data["runState"] = RunStateOrNull(event.run_state);
      data["values"] = Values(event.values);
      break;
    case BoardEvent::Kind::kAlarm:
      data["id"] = event.alarm.id;
      data["name"] = event.alarm.name;
      data["active"] = event.active;
      // The alarm's `since` goes out as "time" here, but as "since" in an acknowledged event.
      data["time"] = event.alarm.since;
      // Beside the time, as a trend point or an alarm transition has it.
      data["epoch"] = EpochOrNull(event.alarm.since);
      AddAlarmWords(event.type, event.alarm.name, data);
      break;
    case BoardEvent::Kind::kAcknowledged:
      data["id"] = event.alarm.id;
      data["name"] = event.alarm.name;
      data["since"] = event.alarm.since;
      data["acknowledged"] = AcknowledgementOrNull(event.alarm.acknowledged);
      AddAlarmWords(event.type, event.alarm.name, data);
      break;
    case BoardEvent::Kind::kState:
      data["state"] = UnitStateName(event.state);
      if (!event.reason.empty()) data["reason"] = event.reason;
      break;
    case BoardEvent::Kind::kCommand:
      data["code"] = event.command.code;
      data["rc"] = event.command.rc;
      // Null when the command has no output, which keeps that apart from an output that is empty.
      data["out"] = event.command.out ? Json::Value(*event.command.out) : Json::Value();
      data["result"] = event.command.result;
      // Without a unit type there is nothing to explain the result with, so "meaning" is left out
      // and the client has the code, rc and result to go by.
      if (event.type != nullptr) {
        data["meaning"] = event.type->CommandMeaning(event.command.result, event.command.requests);
      }
      break;
  }
  return data;
}

}  // namespace smd::web
