// What the console knows of one kind of unit, behind one interface: how the
// record its plug-in publishes reads to a person, what its command results
// mean, and which plug-in drives it. The generic console and host know no
// unit's vocabulary; each unit type keeps its own in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/unit_types/run_state.h"
#include "sdk/json.h"

namespace smd {

// The record a device published last, as the host received it.
struct PublishedRecord {
  int type = 0;
  std::vector<unsigned char> bytes;
};

// One measured value, with its set point where the unit has one, in tenths
// of `unit`: the console shows one decimal, and integer tenths print
// exactly, with no rounding of a binary fraction.
struct ConsoleReading {
  const char* label;
  std::int64_t tenths;
  std::optional<std::int64_t> set_point_tenths;
  const char* unit;
};

// What a round line shows of a record. The texts point into the unit type's
// own tables; a view is refilled for every record, keeping its capacity.
struct ConsoleView {
  std::vector<ConsoleReading> readings;
  std::string_view state;
  std::string_view mode;
  std::vector<std::string_view> active_alarms;  // in the order the console lists them
};

// What a dashboard shows of one numeric member of the unit's snapshot.
struct ValueMeaning {
  const char* key;           // the snapshot member
  const char* object_id;     // plain ASCII, for topics and ids: "supply_temperature"
  const char* label;         // "Supply air temperature"
  const char* device_class;  // Home Assistant's: "temperature", "humidity"; null: none
  const char* unit;          // "°C", "%": the unit of measurement, as Home Assistant takes it
  const char* symbol;        // beside a number a person reads: "°C", "%RH"
  double resolution;         // the smallest change the unit reports: 0.1
};

// The values a set point may be given, in its whole units, both ends taken.
struct SetPointRange {
  int min;
  int max;
};

// A set point a client changes by a command whose one word is the new
// value in whole units.
struct SetPointControl {
  ValueMeaning value;
  int code;
  // The safe limits: no client path sends a value outside them, and a site
  // file may only narrow them. The unit itself refuses what it cannot hold.
  int min;
  int max;
  int step;
  // A move by more than this from the present value can stop cooling (or
  // make it run flat out): the operator is asked to confirm it.
  int confirm_step;

  constexpr SetPointRange limits() const { return {min, max}; }
};

// What a command's body carries besides its code (host/command_json.h).
enum class CommandPayload { kNone, kWords, kText };

// A control command the unit type offers clients, as a person knows it.
struct CommandOffer {
  int code;
  const char* label;  // "Switch on", "Write registers"
  // What it does, in a sentence an operator reads beside its code.
  const char* explanation;
  CommandPayload payload;
  int min_words = 0;  // kWords: how many words it takes
  int max_words = 0;
  // It may stop cooling whatever it carries (switching off, a raw register
  // write): a client has to confirm it every time.
  bool confirm = false;
};

// The commands that switch the unit on and off.
struct SwitchCodes {
  int on;
  int off;
};

// A set point a command with a text payload writes (a signal naming it),
// and the value the plug-in would write, in the set point's whole units.
struct TextSetPoint {
  int set_point_code;  // the code of the set point's own command
  int value;
};

// One of the unit's own texts (a snapshot member, a text a member shows)
// in English.
struct UnitWords {
  const char* own;
  const char* label;
};

// An alarm point's name in English, and what part of the unit it comes
// from ("compressor", "fan", "sensor" ...).
struct AlarmWords {
  const char* label;
  const char* group;
};

// One alarm the unit may report: its identifier as the host hears it, its
// name, and that name in English.
struct AlarmPointName {
  std::string id;
  std::string name;
  std::string label{};
  std::string group{};
};

class UnitType {
 public:
  virtual ~UnitType() = default;

  // The type code its plug-in publishes records under.
  virtual int record_type() const = 0;
  // The plug-in's file name, as it sits beside smdhost.
  virtual const char* plugin_file() const = 0;
  // Fills `view` from a record of this type; false when the bytes are not
  // one (wrong length), leaving `view` unspecified.
  virtual bool Read(const unsigned char* record, std::size_t size, ConsoleView& view) const = 0;
  // The unit's run state from a record of this type; none when the bytes
  // are not one. Cheap: read every round.
  virtual std::optional<RunState> ReadRunState(const unsigned char* record,
                                               std::size_t size) const = 0;
  // Every mode its run states name, in a fixed order: one series each for
  // a metrics reader, whatever the unit does now.
  virtual const std::vector<const char*>& run_modes() const = 0;
  // What a command's result means to a person, given how many requests the
  // command's exchange sent.
  virtual const char* CommandMeaning(int result, int requests) const = 0;
  // The control commands the plug-in offers clients (not its queries).
  virtual const std::vector<CommandOffer>& commands() const = 0;
  // Their codes: what a remote client may send.
  virtual const std::vector<int>& command_codes() const = 0;
  // The numeric snapshot members worth keeping as trends when a site names
  // none: what an operator watches of this unit.
  virtual const std::vector<std::string>& default_trends() const = 0;
  // What the numeric members it knows mean to a dashboard: a member not
  // among them is shown as a plain number.
  virtual const std::vector<ValueMeaning>& value_meanings() const = 0;
  // The set points clients may change, each with its snapshot member.
  virtual const std::vector<SetPointControl>& set_points() const = 0;
  // The smallest change the unit reports in the numeric snapshot member
  // `key` (0.1: tenths); none for a member that is no number of its own.
  virtual std::optional<double> resolution(const std::string& key) const = 0;
  virtual std::optional<SwitchCodes> switch_codes() const = 0;
  // The set point the command `code` with the text `text` (as the plug-in
  // gets it) writes, read as the plug-in reads it; none when it writes none
  // or the plug-in would refuse the text. The host holds such a command to
  // the set point's limits as it holds the set point's own command.
  virtual std::optional<TextSetPoint> SetPointInText(int code, const unsigned char* text,
                                                     std::size_t size) const = 0;
  // Every alarm a device made with `config` (what its InitSetting gets)
  // reports, in report order; empty when the configuration makes its
  // identifiers the unit's own.
  virtual std::vector<AlarmPointName> alarm_points(const Json::Value& config) const = 0;
  // Every member of its snapshot in English, in the snapshot's order.
  virtual const std::vector<UnitWords>& member_words() const = 0;
  // The texts its members show (states, modes, on and off) in English.
  virtual const std::vector<UnitWords>& text_words() const = 0;
  // A snapshot member's English label; null for a member it does not know.
  virtual const char* MemberLabel(std::string_view key) const = 0;
  // An alarm point's words, by its name; none for a name it does not know
  // (a configuration's own thresholds).
  virtual std::optional<AlarmWords> AlarmWordsOf(std::string_view name) const = 0;
};

// The unit type whose records carry `record_type`; null when none does.
const UnitType* FindUnitType(int record_type);
// The unit type whose plug-in has the file name `plugin_file`; null when
// none has.
const UnitType* UnitTypeOfPlugin(const std::string& plugin_file);
// The unit type of the plug-in smdhost loads when none is named.
const UnitType& DefaultUnitType();

}  // namespace smd
