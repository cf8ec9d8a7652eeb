#include "ventorq_console.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modbus/protocol.h"  // kMaxWriteRegisters
#include "sdk/leading_int.h"
#include "src/device/alarm_table.h"
#include "src/device/json_text.h"
#include "src/device/signal_table.h"
#include "src/device/snapshot_tables.h"
#include "src/device/snapshot_text.h"  // EnumerationText
#include "src/device/unit_map.h"
#include "src/device/ventorq_data.h"
#include "ventorq_words.h"

namespace smd {

namespace {

constexpr char kPluginFile[] = "ventorq.so";

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Where the field whose value a snapshot key ends up holding sits. The
// snapshot writes the output states, the measurements, the alarm points, the
// settings and the stamp in that order, so a later writer of the same key
// wins; kNone when the last writer is no number field. Told by table and
// index rather than by pointer, so that the checks below stay constant
// expressions under the sanitizers, which make pointer comparisons opaque.
enum class Table { kNone, kSettingsAndStates, kMeasurements };
struct FieldAt {
  Table table = Table::kNone;
  std::size_t index = 0;
};

constexpr FieldAt FindSnapshotField(const char* key) {
  if (SameText(key, ventorq::kUpdateTime)) return {};
  for (std::size_t i = 0; i < ventorq::kSettingsAndStates.size(); ++i) {
    if (SameText(key, ventorq::kSettingsAndStates[i].key)) return {Table::kSettingsAndStates, i};
  }
  for (const ventorq::AlarmPoint& point : ventorq::kAlarmPoints) {
    if (SameText(key, point.name)) return {};
  }
  for (std::size_t i = 0; i < ventorq::kMeasurements.size(); ++i) {
    if (SameText(key, ventorq::kMeasurements[i].key)) return {Table::kMeasurements, i};
  }
  return {};
}

constexpr const ventorq::NumberField* SnapshotField(const char* key) {
  const FieldAt at = FindSnapshotField(key);
  switch (at.table) {
    case Table::kSettingsAndStates:
      return &ventorq::kSettingsAndStates[at.index];
    case Table::kMeasurements:
      return &ventorq::kMeasurements[at.index];
    case Table::kNone:
      break;
  }
  return nullptr;
}

// The number field a found key's value comes from.
constexpr const ventorq::NumberField& FieldIn(FieldAt at) {
  return at.table == Table::kSettingsAndStates ? ventorq::kSettingsAndStates[at.index]
                                               : ventorq::kMeasurements[at.index];
}

// The key's value is a number field shown as `presentation` asks: an
// enumeration's text, or else a number.
constexpr bool Shows(const char* key, ventorq::Presentation presentation) {
  const FieldAt at = FindSnapshotField(key);
  if (at.table == Table::kNone) return false;
  const ventorq::NumberField& field = FieldIn(at);
  return presentation == ventorq::Presentation::kEnumeration
             ? field.presentation == presentation
             : field.presentation != ventorq::Presentation::kEnumeration;
}

// A reading shown per round, by its snapshot key. A set point sits beside
// its reading, so a set-point command shows its effect.
struct ShownKeys {
  const char* label;
  const char* key;
  const char* set_point_key;  // null when it has none
  const char* unit;
};

constexpr ShownKeys kShownKeys[] = {
    {"supply", "送风温度", nullptr, "°C"},
    {"return", "回风温度", "回风温度设定", "°C"},
    {"humidity", "回风湿度", "回风湿度设定", "%RH"},
};
constexpr char kUnitStateKey[] = "机组状态";
constexpr char kModeKey[] = "当前状态";

constexpr bool ShownAreNumbers() {
  for (const ShownKeys& shown : kShownKeys) {
    if (!Shows(shown.key, ventorq::Presentation::kTenths)) return false;
    if (shown.set_point_key != nullptr &&
        !Shows(shown.set_point_key, ventorq::Presentation::kTenths)) {
      return false;
    }
  }
  return true;
}
static_assert(ShownAreNumbers(), "every reading shown is a number of the snapshot");
static_assert(Shows(kUnitStateKey, ventorq::Presentation::kEnumeration) &&
                  Shows(kModeKey, ventorq::Presentation::kEnumeration),
              "the unit's state and mode are texts of the snapshot");

// The same readings by their fields, found once.
struct Shown {
  const char* label;
  const ventorq::NumberField* field;
  const ventorq::NumberField* set_point;  // null when it has none
  const char* unit;
};

constexpr Shown ShownFor(const ShownKeys& keys) {
  return {keys.label, SnapshotField(keys.key),
          keys.set_point_key != nullptr ? SnapshotField(keys.set_point_key) : nullptr, keys.unit};
}

constexpr Shown kShown[] = {ShownFor(kShownKeys[0]), ShownFor(kShownKeys[1]),
                            ShownFor(kShownKeys[2])};
static_assert(std::size(kShown) == std::size(kShownKeys), "a field for every reading shown");
constexpr const ventorq::NumberField* kUnitState = SnapshotField(kUnitStateKey);
constexpr const ventorq::NumberField* kMode = SnapshotField(kModeKey);

std::uint16_t Word(const unsigned char* record, std::uint16_t offset) {
  std::uint16_t value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// A number field in tenths. The snapshot divides a tenths field in single
// precision (23.3999996185302734375 for 234), which one decimal always
// shows as the raw tenths: for any 16-bit word the float is off by far less
// than half a tenth.
std::int64_t InTenths(const ventorq::NumberField& field, const unsigned char* record) {
  const std::int64_t raw = Word(record, field.offset);
  return field.presentation == ventorq::Presentation::kTenths ? raw : 10 * raw;
}

std::string_view Text(const ventorq::NumberField& field, const unsigned char* record) {
  return ventorq::EnumerationText(field.enumeration, Word(record, field.offset));
}

// The alarm points in the order the snapshot's alarm object lists them: by
// name, byte by byte. A name given twice would show once, with the state of
// its last point, as in the snapshot.
std::vector<std::pair<std::string_view, std::uint8_t>> AlarmsByName() {
  std::map<std::string_view, std::uint8_t> coils;
  for (const ventorq::AlarmPoint& point : ventorq::kAlarmPoints) coils[point.name] = point.coil;
  return {coils.begin(), coils.end()};
}

// The step the snapshot gives a member in: tenths, or whole units. Asked
// only of number fields (MeaningsAreNumbers below).
constexpr double StepOf(const ventorq::NumberField& field) {
  return field.presentation == ventorq::Presentation::kTenths ? 0.1 : 1.0;
}

constexpr double ResolutionOf(const char* key) { return StepOf(FieldIn(FindSnapshotField(key))); }

// A member's English label, as the unit's vocabulary gives it.
constexpr const char* LabelOf(const char* key) {
  for (const ventorq_words::Words& words : ventorq_words::kMeasurements) {
    if (SameText(key, words.own)) return words.label;
  }
  for (const ventorq_words::Words& words : ventorq_words::kSettingsAndStates) {
    if (SameText(key, words.own)) return words.label;
  }
  return nullptr;
}

constexpr ValueMeaning Meaning(const char* key, const char* object_id, const char* device_class,
                               const char* unit, const char* symbol) {
  return {key, object_id, LabelOf(key), device_class, unit, symbol, ResolutionOf(key)};
}

constexpr ValueMeaning kSupplyTemperature =
    Meaning("送风温度", "supply_temperature", "temperature", "°C", "°C");
constexpr ValueMeaning kReturnTemperature =
    Meaning("回风温度", "return_temperature", "temperature", "°C", "°C");
constexpr ValueMeaning kReturnHumidity =
    Meaning("回风湿度", "return_humidity", "humidity", "%", "%RH");

// Whole degrees and percent, as the unit's set point commands take them.
// The limits are what a computer room's precision air conditioner is
// commonly set to, not the unit's own range: return air at 15..35 °C keeps
// the inlet of the equipment within the recommended and allowable envelopes
// of data-room cooling guidance, and 30..80 %RH keeps off both static
// (too dry) and condensation (too wet). The unit itself refuses what it
// cannot hold, and the result says so. A move of more than 3 °C or 10 %RH
// at once is beyond what a person trims by hand: it is confirmed.
constexpr SetPointControl kReturnTemperatureSetPoint{
    Meaning("回风温度设定", "return_temperature_set_point", "temperature", "°C", "°C"),
    ventorq::kCodeReturnTempSetPoint,
    15,
    35,
    1,
    3};
constexpr SetPointControl kReturnHumiditySetPoint{
    Meaning("回风湿度设定", "return_humidity_set_point", "humidity", "%", "%RH"),
    ventorq::kCodeReturnHumiditySetPoint,
    30,
    80,
    1,
    10};

constexpr bool MeaningsAreNumbers() {
  for (const ValueMeaning& meaning :
       {kSupplyTemperature, kReturnTemperature, kReturnHumidity, kReturnTemperatureSetPoint.value,
        kReturnHumiditySetPoint.value}) {
    if (!Shows(meaning.key, ventorq::Presentation::kTenths)) return false;
  }
  return true;
}
static_assert(MeaningsAreNumbers(),
              "every member a dashboard is told of is a number of the snapshot");

// What the unit's state (机组状态) and operating mode (当前状态) mean, value
// by value, beside the unit's own texts, which the checks below hold to the
// plug-in's tables. "停机中" is the unit winding down after it was switched
// off: off, not yet stopped.
constexpr UnitStateMeaning kUnitStates[] = {
    {"停止", "stopped", Power::kOff, true},
    {"运行", "running", Power::kOn, true},
    {"停机中", "stopping", Power::kOff, false},
    {"轮值高温高湿", "started by rotation for high temperature or humidity", Power::kOn, false},
    {"预热", "preheating", Power::kOn, false},
};

constexpr char kCooling[] = "cooling";
constexpr char kHeating[] = "heating";
constexpr char kHumidifying[] = "humidifying";
constexpr char kDehumidifying[] = "dehumidifying";

constexpr RunModeMeaning kRunModes[] = {
    {"待机", "standby", {}},
    {"制冷", kCooling, {kCooling}},
    {"制热", kHeating, {kHeating}},
    {"加湿", kHumidifying, {kHumidifying}},
    {"除湿", kDehumidifying, {kDehumidifying}},
    {"除湿温度补偿", "dehumidifying with temperature compensation", {kDehumidifying}},
    {"除湿防凝露", "dehumidifying against condensation", {kDehumidifying}},
    {"加湿加热", "humidifying and heating", {kHumidifying, kHeating}},
    {"加湿制冷", "humidifying and cooling", {kHumidifying, kCooling}},
    {"除湿制冷", "dehumidifying and cooling", {kDehumidifying, kCooling}},
    {"制冷防凝露", "cooling against condensation", {kCooling}},
};

constexpr const char* kModeWords[] = {kCooling, kHeating, kHumidifying, kDehumidifying};

constexpr bool EveryModeHasAWord() {
  for (const RunModeMeaning& meaning : kRunModes) {
    for (const char* mode : meaning.modes) {
      bool found = mode == nullptr;
      for (const char* word : kModeWords) found = found || SameText(mode, word);
      if (!found) return false;
    }
  }
  return true;
}
static_assert(EveryModeHasAWord(), "every mode a unit works in has its metrics series");

template <typename Meaning, std::size_t N>
constexpr bool SameTexts(const Meaning (&meanings)[N], const ventorq::Enumeration& enumeration) {
  if (N != enumeration.size) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!SameText(meanings[i].text, enumeration.texts[i])) return false;
  }
  return true;
}
static_assert(SameTexts(kUnitStates, kUnitState->enumeration) &&
                  SameTexts(kRunModes, kMode->enumeration),
              "a meaning for every state and mode the unit reports, in its order");

template <typename Meaning, std::size_t N>
const Meaning* MeaningAt(const Meaning (&meanings)[N], std::uint16_t value) {
  return value < N ? &meanings[value] : nullptr;
}

constexpr bool LimitsAreSound(const SetPointControl& control) {
  return control.min <= control.max && control.step > 0 && control.confirm_step > 0 &&
         (control.max - control.min) % control.step == 0;
}
static_assert(LimitsAreSound(kReturnTemperatureSetPoint) && LimitsAreSound(kReturnHumiditySetPoint),
              "a set point's limits hold at least one value, reached in whole steps");

// Switch on and off, the return air set points, holding registers (an
// address, then the values: as many as one Modbus write carries), and the
// signal-id forms of the set points and of on/off, whose text is the
// signal's. Switching off stops cooling; a raw register write or a signal
// form may do the same or set any value, beyond the host's limits: each is
// confirmed every time.
const std::vector<CommandOffer>& Commands() {
  using Payload = CommandPayload;
  static const std::vector<CommandOffer> commands{
      {ventorq::kCodeUnitOn, "Switch on", "Switches the unit on (its on/off coil).",
       Payload::kNone},
      {ventorq::kCodeUnitOff, "Switch off",
       "Switches the unit off (its on/off coil): it stops cooling.", Payload::kNone, 0, 0, true},
      {kReturnTemperatureSetPoint.code, kReturnTemperatureSetPoint.value.label,
       "Sets the return air temperature set point, in whole °C.", Payload::kWords, 1, 1},
      {kReturnHumiditySetPoint.code, kReturnHumiditySetPoint.value.label,
       "Sets the return air humidity set point, in whole %RH.", Payload::kWords, 1, 1},
      {ventorq::kCodeWriteRegister, "Write register",
       "Writes one holding register of the unit: its address, then the value.", Payload::kWords, 2,
       2, true},
      {ventorq::kCodeWriteRegisters, "Write registers",
       "Writes consecutive holding registers of the unit: the first address, then the values.",
       Payload::kWords, 2, 1 + kMaxWriteRegisters, true},
      {ventorq::kCodeSetPointBySignal, "Set point by signal",
       "Sets a return air set point named by its signal id, given as text with the new value.",
       Payload::kText, 0, 0, true},
      {ventorq::kCodeSwitchBySignal, "Switch by signal",
       "Switches the unit on or off by the signal id given as text.", Payload::kText, 0, 0, true},
  };
  return commands;
}

// Every member of the snapshot in its order: the output states, the
// measurements, the settings and states, the stamp.
std::vector<UnitWords> MemberWords() {
  std::vector<UnitWords> words;
  const auto add = [&words](const auto& table) {
    for (const auto& entry : table) words.push_back({entry.own, entry.label});
  };
  add(ventorq_words::kOutputStates);
  add(ventorq_words::kMeasurements);
  add(ventorq_words::kSettingsAndStates);
  words.push_back({ventorq_words::kUpdateTime.own, ventorq_words::kUpdateTime.label});
  return words;
}

// The texts members show; a text two enumerations share means the same in
// both.
std::vector<UnitWords> TextWords() {
  std::vector<UnitWords> words;
  const auto add = [&words](const auto& table) {
    for (const auto& entry : table) words.push_back({entry.own, entry.label});
  };
  add(ventorq_words::kSwitchTexts);
  for (const UnitStateMeaning& state : kUnitStates) words.push_back({state.text, state.word});
  for (const RunModeMeaning& mode : kRunModes) words.push_back({mode.text, mode.word});
  add(ventorq_words::kControlBasisTexts);
  add(ventorq_words::kCompressorStateTexts);
  return words;
}

AlarmWords WordsOf(const ventorq_words::AlarmWords& alarm) {
  return {alarm.label, ventorq_words::kAlarmGroupNames[static_cast<std::size_t>(alarm.group)]};
}

std::vector<int> CodesOf(const std::vector<CommandOffer>& commands) {
  std::vector<int> codes;
  for (const CommandOffer& command : commands) codes.push_back(command.code);
  return codes;
}

class Ventorq final : public UnitType {
 public:
  int record_type() const override { return kVentorqTypeCode; }
  const char* plugin_file() const override { return kPluginFile; }

  bool Read(const unsigned char* record, std::size_t size, ConsoleView& view) const override {
    if (record == nullptr || size != sizeof(Ventorq_Data_t)) return false;
    view.readings.clear();
    for (const Shown& shown : kShown) {
      std::optional<std::int64_t> set_point;
      if (shown.set_point != nullptr) set_point = InTenths(*shown.set_point, record);
      view.readings.push_back({shown.label, InTenths(*shown.field, record), set_point, shown.unit});
    }
    view.state = Text(*kUnitState, record);
    view.mode = Text(*kMode, record);
    view.active_alarms.clear();
    const unsigned char* alarm_bits = record + offsetof(Ventorq_Data_t, alarm_bits);
    for (const auto& [name, coil] : alarms_by_name_) {
      if (alarm_bits[coil] != 0) view.active_alarms.push_back(name);
    }
    return true;
  }

  std::optional<RunState> ReadRunState(const unsigned char* record,
                                       std::size_t size) const override {
    if (record == nullptr || size != sizeof(Ventorq_Data_t)) return std::nullopt;
    return RunState{MeaningAt(kUnitStates, Word(record, kUnitState->offset)),
                    MeaningAt(kRunModes, Word(record, kMode->offset))};
  }

  const std::vector<const char*>& run_modes() const override {
    static const std::vector<const char*> modes(std::begin(kModeWords), std::end(kModeWords));
    return modes;
  }

  const char* CommandMeaning(int result, int requests) const override {
    if (result == ventorq::kResultSuccess) return "confirmed";
    if (result == ventorq::kResultFailure) {
      // The device fails a set point it would have to write wrapped at
      // once, without sending it: no echo was compared.
      return requests == 0 ? "refused, nothing sent" : "failed: the unit's echo differs";
    }
    return "not confirmed: nothing was written, or no echo came";
  }

  const std::vector<CommandOffer>& commands() const override { return Commands(); }
  const std::vector<int>& command_codes() const override { return command_codes_; }

  const std::vector<std::string>& default_trends() const override {
    static const std::vector<std::string> trends{"送风温度", "回风温度", "回风湿度", "回风温度设定",
                                                 "回风湿度设定"};
    return trends;
  }

  const std::vector<ValueMeaning>& value_meanings() const override {
    static const std::vector<ValueMeaning> meanings{
        kSupplyTemperature,
        kReturnTemperature,
        kReturnHumidity,
        kReturnTemperatureSetPoint.value,
        kReturnHumiditySetPoint.value,
    };
    return meanings;
  }

  const std::vector<SetPointControl>& set_points() const override {
    static const std::vector<SetPointControl> controls{kReturnTemperatureSetPoint,
                                                       kReturnHumiditySetPoint};
    return controls;
  }

  std::optional<double> resolution(const std::string& key) const override {
    const ventorq::NumberField* field = SnapshotField(key.c_str());
    if (field == nullptr || field->presentation == ventorq::Presentation::kEnumeration) {
      return std::nullopt;
    }
    return StepOf(*field);
  }

  std::optional<SwitchCodes> switch_codes() const override {
    return SwitchCodes{ventorq::kCodeUnitOn, ventorq::kCodeUnitOff};
  }

  // A set point by signal: a JSON object whose "signal_id" names a set
  // point and whose "SetValue" the plug-in reads by its leading digits. Read
  // with the plug-in's own parser, so that no text reads one way here and
  // another way there.
  std::optional<TextSetPoint> SetPointInText(int code, const unsigned char* text,
                                             std::size_t size) const override {
    if (code != ventorq::kCodeSetPointBySignal ||
        size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
      return std::nullopt;
    Json::Value payload;
    if (!ventorq::ParseCommandObject(text, static_cast<int>(size), payload)) return std::nullopt;
    const Json::Value* id = ventorq::PresentMember(payload, "signal_id");
    const Json::Value* value = ventorq::PresentMember(payload, "SetValue");
    if (id == nullptr || value == nullptr || !ventorq::HasTextForm(id) ||
        !ventorq::HasTextForm(value)) {
      return std::nullopt;
    }
    const ventorq::Signal* signal = ventorq::FindSignal(id->asString());
    if (signal == nullptr) return std::nullopt;
    switch (signal->action) {
      case ventorq::SignalAction::kReturnTempSetPoint:
        return TextSetPoint{kReturnTemperatureSetPoint.code, LeadingInt(value->asString())};
      case ventorq::SignalAction::kReturnHumiditySetPoint:
        return TextSetPoint{kReturnHumiditySetPoint.code, LeadingInt(value->asString())};
      case ventorq::SignalAction::kUnitOn:
      case ventorq::SignalAction::kUnitOff:
        break;
    }
    return std::nullopt;
  }

  // The plug-in reports its alarm points under identifier scheme 1 or 2,
  // as the configuration's appSetting.b_mode says (1 when absent); any
  // other mode reports the configuration's own thresholds, whose
  // identifiers only it knows.
  std::vector<AlarmPointName> alarm_points(const Json::Value& config) const override {
    int scheme = 1;
    const Json::Value& app =
        config.isObject() ? config["appSetting"] : Json::Value::nullSingleton();
    const Json::Value& mode = app.isObject() ? app["b_mode"] : Json::Value::nullSingleton();
    // Read as the plug-in reads it: any value with a text form, atoi-like.
    if (!mode.isNull() && !mode.isObject() && !mode.isArray()) scheme = LeadingInt(mode.asString());
    std::vector<AlarmPointName> points;
    if (scheme != 1 && scheme != 2) return points;
    for (std::size_t i = 0; i < ventorq::kAlarmPoints.size(); ++i) {
      const ventorq::AlarmPoint& point = ventorq::kAlarmPoints[i];
      const AlarmWords words = WordsOf(ventorq_words::kAlarms[i]);
      points.push_back({scheme == 1 ? point.scheme1_id : point.scheme2_id, point.name, words.label,
                        words.group});
    }
    return points;
  }

  const std::vector<UnitWords>& member_words() const override { return member_words_; }
  const std::vector<UnitWords>& text_words() const override { return text_words_; }

  const char* MemberLabel(std::string_view key) const override {
    for (const UnitWords& words : member_words_) {
      if (key == words.own) return words.label;
    }
    return nullptr;
  }

  std::optional<AlarmWords> AlarmWordsOf(std::string_view name) const override {
    for (const ventorq_words::AlarmWords& alarm : ventorq_words::kAlarms) {
      if (name == alarm.own) return WordsOf(alarm);
    }
    return std::nullopt;
  }

 private:
  const std::vector<std::pair<std::string_view, std::uint8_t>> alarms_by_name_ = AlarmsByName();
  const std::vector<int> command_codes_ = CodesOf(Commands());
  const std::vector<UnitWords> member_words_ = MemberWords();
  const std::vector<UnitWords> text_words_ = TextWords();
};

}  // namespace

const UnitType& VentorqConsole() {
  static const Ventorq unit_type;
  return unit_type;
}

}  // namespace smd
