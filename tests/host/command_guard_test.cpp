// The guard every client path asks before a command is sent: a set point
// outside its limits is refused whatever the client says, a large move or
// one from an unknown value waits for "confirm", and so does switching off.
// The guard is made from the unit type as the host runs it, with the limits
// a site narrowed.
#include "host/device_calls/command_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "host/site/command_guards.h"
#include "host/unit_types/unit_type.h"

namespace {

using Kind = smd::GuardVerdict::Kind;

constexpr int kTemperature = 106;  // return-air temperature set point
constexpr int kHumidity = 110;     // return-air humidity set point
constexpr int kSwitchOn = 100;
constexpr int kSwitchOff = 102;
constexpr int kWriteRegister = 206;
constexpr int kBySignal = 310;
constexpr char kTemperatureKey[] = "回风温度设定";

smd::HostCommand BySignal(const std::string& text, bool confirmed) {
  smd::HostCommand command;
  command.code = kBySignal;
  command.confirmed = confirmed;
  command.payload.assign(text.begin(), text.end());
  return command;
}

smd::HostCommand Command(int code, std::optional<int> word, bool confirmed) {
  smd::HostCommand command;
  command.code = code;
  command.confirmed = confirmed;
  if (word) {
    const auto value = static_cast<std::uint16_t>(*word);
    command.payload.resize(sizeof value);
    std::memcpy(command.payload.data(), &value, sizeof value);
  }
  return command;
}

TEST(CommandGuardTest, LimitsRefuseAndLargeMovesWaitForConfirmation) {
  // The site narrowed the temperature to 18..27 °C; humidity keeps the
  // type's 30..80 %RH.
  const smd::CommandGuard guard =
      smd::GuardOf(smd::DefaultUnitType(), {{"return_temperature_set_point", {18, 27}}});
  const smd::TrendValues at_22 = {{kTemperatureKey, 22.0}, {"回风湿度设定", 50.0}};
  const smd::TrendValues unknown = {};
  const struct {
    const char* title;
    int code;
    std::optional<int> word;
    bool confirmed;
    const smd::TrendValues& present;
    Kind expected;
  } kCases[] = {
      {"inside, a trim", kTemperature, 24, false, at_22, Kind::kAllowed},
      {"the step itself is a trim", kTemperature, 25, false, at_22, Kind::kAllowed},
      {"one past the step", kTemperature, 26, false, at_22, Kind::kUnconfirmed},
      {"one past the step, confirmed", kTemperature, 26, true, at_22, Kind::kAllowed},
      {"the site's lower end, confirmed", kTemperature, 18, true, at_22, Kind::kAllowed},
      {"the site's upper end, confirmed", kTemperature, 27, true, at_22, Kind::kAllowed},
      {"below the site's, inside the type's", kTemperature, 17, true, at_22, Kind::kOutsideLimits},
      {"above the site's", kTemperature, 28, true, at_22, Kind::kOutsideLimits},
      {"far outside, not confirmed", kTemperature, 99, false, at_22, Kind::kOutsideLimits},
      {"present unknown", kTemperature, 22, false, unknown, Kind::kUnconfirmed},
      {"present unknown, confirmed", kTemperature, 22, true, unknown, Kind::kAllowed},
      {"humidity at the type's ends", kHumidity, 30, true, at_22, Kind::kAllowed},
      {"humidity below the type's", kHumidity, 29, true, at_22, Kind::kOutsideLimits},
      {"humidity 10 %RH is a trim", kHumidity, 60, false, at_22, Kind::kAllowed},
      {"humidity 11 %RH is not", kHumidity, 61, false, at_22, Kind::kUnconfirmed},
      // Two words set nothing (the device takes exactly one): not read.
      {"no value the unit takes", kTemperature, std::nullopt, false, at_22, Kind::kAllowed},
      {"switch off", kSwitchOff, std::nullopt, false, at_22, Kind::kUnconfirmed},
      {"switch off, confirmed", kSwitchOff, std::nullopt, true, at_22, Kind::kAllowed},
      {"switch on", kSwitchOn, std::nullopt, false, at_22, Kind::kAllowed},
      {"a raw register write", kWriteRegister, std::nullopt, false, at_22, Kind::kUnconfirmed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const smd::GuardVerdict verdict = smd::CheckCommand(guard, Command(c.code, c.word, c.confirmed),
                                                        c.present, smd::UnitCalled(11, "CRAC-3"));
    EXPECT_EQ(verdict.kind, c.expected) << verdict.message;
    EXPECT_EQ(verdict.message.empty(), c.expected == Kind::kAllowed) << verdict.message;
    if (c.expected != Kind::kAllowed) {
      EXPECT_NE(verdict.message.find("unit 11 'CRAC-3'"), std::string::npos) << verdict.message;
    }
    if (c.expected == Kind::kUnconfirmed) {
      EXPECT_NE(verdict.message.find("add \"confirm\": true"), std::string::npos)
          << verdict.message;
    }
  }
}

// A set point named by its signal id in a text is read as the unit reads
// it, and held to the same limits; the form is confirmed every time.
TEST(CommandGuardTest, ASetPointByItsSignalKeepsTheSetPointsLimits) {
  const smd::CommandGuard guard =
      smd::GuardOf(smd::DefaultUnitType(), {{"return_temperature_set_point", {18, 27}}});
  const struct {
    const char* text;
    bool confirmed;
    Kind expected;
  } kCases[] = {
      {R"({"signal_id": "150800310010", "SetValue": "24"})", true, Kind::kAllowed},
      {R"({"signal_id": "150800310010", "SetValue": "24"})", false, Kind::kUnconfirmed},
      {R"({"signal_id": "150800310010", "SetValue": "28"})", true, Kind::kOutsideLimits},
      {R"({"signal_id": "6016A2101001", "SetValue": 99})", true, Kind::kOutsideLimits},
      // Read by its leading digits, as the unit reads it.
      {R"({"signal_id": "150800310010", "SetValue": "17.9"})", true, Kind::kOutsideLimits},
      // Comments are no way around the limits: the unit's parser takes them.
      {R"({"signal_id": "150800310010", /* */ "SetValue": "99"})", true, Kind::kOutsideLimits},
      {R"({"signal_id": "150800340010", "SetValue": "81"})", true, Kind::kOutsideLimits},
      {R"({"signal_id": "150800340010", "SetValue": "80"})", true, Kind::kAllowed},
      // An id for switching, or none the unit knows, sets no set point.
      {R"({"signal_id": "601500200001", "SetValue": "99"})", true, Kind::kAllowed},
      {R"({"signal_id": "nothing", "SetValue": "99"})", true, Kind::kAllowed},
      {"not json", true, Kind::kAllowed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const smd::GuardVerdict verdict =
        smd::CheckCommand(guard, BySignal(c.text, c.confirmed), {}, "unit 1");
    EXPECT_EQ(verdict.kind, c.expected) << verdict.message;
  }
}

TEST(CommandGuardTest, MessagesSayTheLimitsAndTheMove) {
  const smd::CommandGuard guard = smd::GuardOf(smd::DefaultUnitType(), {});
  const smd::TrendValues at_24 = {{kTemperatureKey, 24.0}};
  EXPECT_EQ(smd::CheckCommand(guard, Command(kTemperature, 99, true), at_24, "unit 1").message,
            "Return air temperature set point 99 °C of unit 1 is outside its limits 15..35 °C: "
            "nothing was sent");
  EXPECT_EQ(smd::CheckCommand(guard, Command(kTemperature, 15, false), at_24, "unit 1").message,
            "Return air temperature set point of unit 1 from 24 °C to 15 °C is more than 3 °C at "
            "once: add \"confirm\": true to send it");
  EXPECT_EQ(
      smd::CheckCommand(guard, Command(kSwitchOff, {}, false), at_24, smd::UnitCalled(11, "CRAC-3"))
          .message,
      "Switch off unit 11 'CRAC-3' may stop its cooling: add \"confirm\": true to send it");
  // A unit without a name is named by its data id alone.
  EXPECT_EQ(smd::UnitCalled(7, ""), "unit 7");
}

}  // namespace
