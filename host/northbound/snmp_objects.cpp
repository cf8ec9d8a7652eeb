/*
 * Turns the board's state into a map from OID to value, and its events into varbind lists.
 * ReadSnmpObjects walks the units once, adding a row for each unit and for each active alarm, and
 * sums the site's totals on the way. NotificationOf names its objects with the same cell helpers,
 * so a notification points at the rows the tables hold. Both are to share one AlarmIndexes, or a
 * point outside its type's list could get two different indexes. NotificationMemory carries state
 * from one event to the next, so events are to come in the order they happened.
 */
#include "host/northbound/snmp_objects.h"

#include <ctime>
#include <limits>

#include "host/system/local_time.h"
#include "host/unit_types/register_map.h"
#include "smdhost_enterprise_number.h"

namespace smd::northbound {

namespace {

using Type = SnmpValue::Type;

// Columns of unitEntry and alarmEntry, and the notifications' numbers.
enum UnitColumn : std::uint32_t {
  // These values go straight into the OIDs, so a new column belongs at the end: one put in between
  // would renumber those after it.
  kUnitName = 2,
  kUnitBus,
  kUnitSlave,
  kUnitState,
  kUnitPower,
  kUnitRunning,
  kUnitMode,
  kUnitSupply,
  kUnitReturn,
  kUnitHumidity,
  kUnitReturnSetPoint,
  kUnitHumiditySetPoint,
  kUnitRoundAge,
  kUnitAlarms,
};
enum AlarmColumn : std::uint32_t {
  kAlarmPointId = 2,
  kAlarmLabel,
  kAlarmUnitWords,
  kAlarmGroup,
  kAlarmSince,
  kAlarmSinceEpoch,
};
enum Notification : std::uint32_t { kRaised = 1, kCleared, kLost, kBack };
// SmdhostUnitState.
enum MibUnitState : std::int64_t { kOk = 1, kOff, kAlarm, kLostState, kUnknown };

// The top of the 32-bit range, 4294967295, stands for a unit without a round; AddUnitRow caps real
// ages one below it.
constexpr std::int64_t kNoRoundAge = std::numeric_limits<std::uint32_t>::max();

// `base` is taken by value, so the caller's OID stays as it was: 1.3 with {2, 1} gives 1.3.2.1.
Oid Under(Oid base, std::initializer_list<std::uint32_t> more) {
  base.insert(base.end(), more);
  return base;
}

SnmpValue Number(Type type, std::int64_t number) { return {type, number, {}, {}}; }
SnmpValue Text(std::string text) { return {Type::kText, 0, std::move(text), {}}; }

Oid UnitCell(std::uint32_t column, std::uint32_t data_id) {
  return Under(SmdhostObjectsOid(), {2, 1, column, data_id});
}
// Two numbers index a row, the unit and then the point: the label of point 4 of unit 7 is at
// 3.1.3.7.4 under smdhostObjects.
Oid AlarmCell(std::uint32_t column, std::uint32_t data_id, std::uint32_t index) {
  return Under(SmdhostObjectsOid(), {3, 1, column, data_id, index});
}

// The order of the tests is the precedence: a lost unit with alarms reads as lost, and one
// switched off with an alarm reads as in alarm. A missing round counts only when none of these
// hold.
std::int64_t StateOf(const UnitView& view) {
  if (view.state == UnitState::kLost) return kLostState;
  if (!view.alarms.empty()) return kAlarm;
  if (view.run_state && view.run_state->power() == Power::kOff) return kOff;
  if (!view.last_round) return kUnknown;
  return kOk;
}

// 1 is on, 2 is off, and 3 covers both an unknown power and no run state.
std::int64_t PowerOf(const std::optional<RunState>& run) {
  const Power power = run ? run->power() : Power::kUnknown;
  return power == Power::kOn ? 1 : power == Power::kOff ? 2 : 3;
}

// 1 is running, 2 is not running, 3 is not known; a run state without a mode counts as not known.
std::int64_t RunningOf(const std::optional<RunState>& run) {
  if (!run || run->power() == Power::kUnknown || run->mode == nullptr) return 3;
  return run->running() ? 1 : 2;
}

// Joins the modes with commas and no spaces, up to the first null entry; the text is empty unless
// the unit is known to run.
std::string ModeOf(const std::optional<RunState>& run) {
  std::string words;
  if (!run || !run->running()) return words;
  for (const char* mode : run->mode->modes) {
    if (mode == nullptr) break;
    words += (words.empty() ? "" : ",") + std::string(mode);
  }
  return words;
}

// The readings and set points of the unit's last round, in tenths, by
// the names of its register map; 0 for one the map lacks or before a
// round.
class Readings {
 public:
  // A type without a map or a unit without record bytes never gets as far as filling the image,
  // which is why Tenths tests `filled` before it follows map_.
  explicit Readings(const ServedUnit& served) {
    map_ = FindRegisterMap(served.record.type);
    if (map_ == nullptr || served.record.size == 0) return;
    FillRegisterImage(*map_, served.record.bytes.data(), served.record.size,
                      served.record.run_state, image_);
  }
  std::int64_t Tenths(const char* name) const {
    if (!image_.filled) return 0;
    for (std::size_t i = 0; i < map_->input_count; ++i) {
      const InputRegister& input = map_->inputs[i];
      if (std::string(input.name) == name) {
        // The cast brings back the sign of a 16-bit register: 65526 becomes -10, which is -1.0 in
        // tenths.
        return static_cast<std::int16_t>(image_.inputs[input.address]);
      }
    }
    return 0;
  }

 private:
  const RegisterMap* map_ = nullptr;
  RegisterImage image_;
};

// Every column gets a cell, whatever is unknown about the unit, so the table's rows have no holes.
void AddUnitRow(SnmpObjects& objects, const SiteBoard& board, std::size_t unit,
                const UnitView& view, std::int64_t now_epoch) {
  const std::uint32_t id = view.place.data_id;
  const Readings readings(board.Served(unit));
  const std::optional<RunState>& run = view.run_state;
  // A clock set back behind the last round gives 0, not a negative age: with a round at 1000, a
  // reading at 1030 gives 30 and one at 990 gives 0.
  const std::int64_t age =
      view.last_round
          ? std::min(kNoRoundAge - 1, std::max<std::int64_t>(0, now_epoch - view.last_round->epoch))
          : kNoRoundAge;
  const std::pair<std::uint32_t, SnmpValue> cells[] = {
      {kUnitName, Text(view.place.name)},
      {kUnitBus, Text(board.bus_name(view.place.bus))},
      {kUnitSlave, Number(Type::kInteger, view.place.slave)},
      {kUnitState, Number(Type::kInteger, StateOf(view))},
      {kUnitPower, Number(Type::kInteger, PowerOf(run))},
      {kUnitRunning, Number(Type::kInteger, RunningOf(run))},
      {kUnitMode, Text(ModeOf(run))},
      {kUnitSupply, Number(Type::kInteger, readings.Tenths("supply_temperature"))},
      {kUnitReturn, Number(Type::kInteger, readings.Tenths("return_temperature"))},
      {kUnitHumidity, Number(Type::kInteger, readings.Tenths("return_humidity"))},
      {kUnitReturnSetPoint,
       Number(Type::kInteger, readings.Tenths("return_temperature_set_point"))},
      {kUnitHumiditySetPoint, Number(Type::kInteger, readings.Tenths("return_humidity_set_point"))},
      {kUnitRoundAge, Number(Type::kUnsigned, age)},
      {kUnitAlarms, Number(Type::kGauge, static_cast<std::int64_t>(view.alarms.size()))},
  };
  for (const auto& [column, value] : cells) objects[UnitCell(column, id)] = value;
}

// A time that cannot be parsed becomes 0, which the table then shows as the start of 1970.
std::int64_t SinceEpoch(const ActiveAlarm& alarm) {
  return EpochOfLocalText(alarm.since).value_or(0);
}

// The alarm's cells, by column, as the table and the notifications carry
// them.
std::vector<std::pair<std::uint32_t, SnmpValue>> AlarmCells(const AlarmPointName& point,
                                                            const ActiveAlarm& alarm) {
  // Both time columns come from this one value, so the text and the number agree.
  const std::int64_t since = SinceEpoch(alarm);
  return {
      {kAlarmPointId, Text(alarm.id)},
      {kAlarmLabel, Text(point.label.empty() ? alarm.name : point.label)},
      {kAlarmUnitWords, Text(alarm.name)},
      {kAlarmGroup, Text(point.group)},
      {kAlarmSince, Text(DateAndTimeOf(since))},
      {kAlarmSinceEpoch, Number(Type::kUnsigned, std::max<std::int64_t>(0, since))},
  };
}

}  // namespace

Oid SmdhostMibOid() { return {1, 3, 6, 1, 4, 1, kSmdhostEnterpriseNumber, 1}; }
Oid SmdhostObjectsOid() { return Under(SmdhostMibOid(), {1}); }
Oid TrapOidOid() { return {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}; }

// The reference returned points into the unit's vector, and a later call for the same unit may
// grow that vector and move its points: use the reference before calling again.
const AlarmPointName& AlarmIndexes::Find(std::size_t unit, const ActiveAlarm& alarm,
                                         std::uint32_t& index) {
  auto known = points_.find(unit);
  if (known == points_.end()) {
    const UnitPlace& place = board_.place(unit);
    const UnitType* type = UnitTypeOfPlugin(place.plugin);
    // A plugin with no known type starts with an empty list, so its points are numbered from 1 in
    // the order they are first seen.
    known =
        points_
            .emplace(unit, type ? type->alarm_points(place.config) : std::vector<AlarmPointName>{})
            .first;
  }
  std::vector<AlarmPointName>& points = known->second;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].id == alarm.id) {
      index = static_cast<std::uint32_t>(i + 1);
      return points[i];
    }
  }
  // Stored so that the same identifier finds the same index next time: after a list of 12 points
  // the first stranger gets 13 and the next one 14.
  points.push_back({alarm.id, alarm.name, alarm.name, ""});
  index = static_cast<std::uint32_t>(points.size());
  return points.back();
}

SnmpObjects ReadSnmpObjects(const SiteBoard& board, AlarmIndexes& indexes, std::int64_t now_epoch) {
  SnmpObjects objects;
  std::int64_t lost = 0;
  std::int64_t in_alarm = 0;
  std::int64_t alarms = 0;
  for (std::size_t unit = 0; unit < board.unit_count(); ++unit) {
    // One view feeds the unit's state, its alarm rows and the totals, so these agree even if the
    // board changes meanwhile.
    const UnitView view = board.Unit(unit, false);
    lost += view.state == UnitState::kLost;
    // Counted apart from the state cell: a lost unit with two alarms adds 1 to `lost`, 1 to
    // `in_alarm` and 2 to `alarms`.
    in_alarm += !view.alarms.empty();
    alarms += static_cast<std::int64_t>(view.alarms.size());
    AddUnitRow(objects, board, unit, view, now_epoch);
    for (const ActiveAlarm& alarm : view.alarms) {
      std::uint32_t index = 0;
      const AlarmPointName& point = indexes.Find(unit, alarm, index);
      for (auto& [column, value] : AlarmCells(point, alarm)) {
        objects[AlarmCell(column, view.place.data_id, index)] = std::move(value);
      }
    }
  }
  // The site's objects are scalars, so each OID ends in the instance number 0.
  const Oid site = Under(SmdhostObjectsOid(), {1});
  objects[Under(site, {1, 0})] = Text(board.site_name());
  objects[Under(site, {2, 0})] =
      Number(Type::kGauge, static_cast<std::int64_t>(board.unit_count()));
  objects[Under(site, {3, 0})] = Number(Type::kGauge, lost);
  objects[Under(site, {4, 0})] = Number(Type::kGauge, in_alarm);
  objects[Under(site, {5, 0})] = Number(Type::kGauge, alarms);
  return objects;
}

// A raise is stored by unit and alarm; the clearing takes the stored time and drops the entry.
// Raised at 08:00 and cleared at 09:30, the alarm comes back with 08:00. A clearing whose raise
// was not seen keeps the event's own time.
ActiveAlarm NotificationMemory::Remember(const BoardEvent& event) {
  ActiveAlarm alarm = event.alarm;
  const auto key = std::make_pair(event.data_id, alarm.id);
  if (event.active) {
    raised_[key] = alarm.since;
  } else if (const auto raised = raised_.find(key); raised != raised_.end()) {
    alarm.since = raised->second;
    raised_.erase(raised);
  }
  return alarm;
}

bool NotificationMemory::Changed(const BoardEvent& event) {
  // Waiting leaves the memory untouched, so lost, waiting, lost is reported once.
  if (event.state == UnitState::kWaiting) return false;
  const bool lost = event.state == UnitState::kLost;
  // emplace leaves an existing entry alone, so `was` still holds the earlier state for the
  // comparison below.
  const auto [was, added] = lost_.emplace(event.data_id, lost);
  if (added) return lost;  // the first round answered: nothing came back
  const bool changed = was->second != lost;
  was->second = lost;
  return changed;
}

std::optional<Varbinds> NotificationOf(const SiteBoard& board, AlarmIndexes& indexes,
                                       const BoardEvent& event, NotificationMemory& memory) {
  const std::optional<std::size_t> unit = board.IndexOf(event.data_id);
  if (!unit) return std::nullopt;
  const UnitView view = board.Unit(*unit, false);
  const std::uint32_t id = event.data_id;
  Varbinds varbinds;
  // To be called before anything else is pushed, since snmpTrapOID.0 has to lead the list. The
  // notification's own OID is smdhostMIB, then 0, then its number.
  auto name = [&](std::uint32_t number) {
    varbinds.push_back({TrapOidOid(), {Type::kOid, 0, {}, Under(SmdhostMibOid(), {0, number})}});
    varbinds.push_back({UnitCell(kUnitName, id), Text(view.place.name)});
  };
  if (event.kind == BoardEvent::Kind::kAlarm) {
    std::uint32_t index = 0;
    const AlarmPointName& point = indexes.Find(*unit, event.alarm, index);
    // Called for raises too: without the stored raise, a later clearing could not tell when the
    // alarm began.
    const ActiveAlarm alarm = memory.Remember(event);
    name(event.active ? kRaised : kCleared);
    for (auto& [column, value] : AlarmCells(point, alarm)) {
      if (column != kAlarmSinceEpoch) varbinds.push_back({AlarmCell(column, id, index), value});
    }
    return varbinds;
  }
  // The kind is tested first so that other events do not reach Changed, which would record their
  // state.
  if (event.kind != BoardEvent::Kind::kState || !memory.Changed(event)) return std::nullopt;
  const bool lost = event.state == UnitState::kLost;
  name(lost ? kLost : kBack);
  varbinds.push_back({UnitCell(kUnitBus, id), Text(board.bus_name(view.place.bus))});
  varbinds.push_back({UnitCell(kUnitSlave, id), Number(Type::kInteger, view.place.slave)});
  // Taken from the event and not from the view, so the state matches the notification even if the
  // board has moved on.
  varbinds.push_back({UnitCell(kUnitState, id), Number(Type::kInteger, lost ? kLostState : kOk)});
  return varbinds;
}

std::string DateAndTimeOf(std::int64_t epoch) {
  const std::time_t time = static_cast<std::time_t>(epoch);
  std::tm local{};
  localtime_r(&time, &local);
  const long offset_minutes = local.tm_gmtoff / 60;
  // The sign travels in an octet of its own, so hours and minutes are split from the absolute
  // offset: -210 minutes gives '-', 3, 30.
  const long away = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  const int year = local.tm_year + 1900;
  // The year takes two octets, high one first: 2024 is 7 and 232. The zero after the seconds is
  // the tenths of a second, which a whole-second epoch lacks.
  const unsigned char octets[] = {
      static_cast<unsigned char>(year >> 8),
      static_cast<unsigned char>(year & 0xFF),
      static_cast<unsigned char>(local.tm_mon + 1),
      static_cast<unsigned char>(local.tm_mday),
      static_cast<unsigned char>(local.tm_hour),
      static_cast<unsigned char>(local.tm_min),
      static_cast<unsigned char>(std::min(local.tm_sec, 60)),
      0,
      static_cast<unsigned char>(offset_minutes < 0 ? '-' : '+'),
      static_cast<unsigned char>(away / 60),
      static_cast<unsigned char>(away % 60),
  };
  // The explicit length matters: a zero octet, such as midnight's hour, would otherwise end the
  // string early.
  return std::string(reinterpret_cast<const char*>(octets), sizeof octets);
}

}  // namespace smd::northbound
