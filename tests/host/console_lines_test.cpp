// The console's round line comes from the record a round published, read by
// the unit type's vocabulary. It must read exactly as the line once built
// from the plug-in's snapshot text: that older build is kept here as the
// oracle, and both are compared over records from many unit states.
#include "host/sinks/console_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/device_calls/device_calls.h"
#include "host/sinks/device_services.h"
#include "host/unit_types/unit_type.h"
#include "plugin_fixture.h"
#include "sim/simulated_unit.h"
#include "sim/unit_model.h"

namespace {

// ---- the oracle: the round line as built from the snapshot text --------

struct SnapshotReading {
  const char* label;
  const char* key;
  const char* set_point_key;
  const char* unit;
};

constexpr SnapshotReading kSnapshotReadings[] = {
    {"supply", "送风温度", nullptr, "°C"},
    {"return", "回风温度", "回风温度设定", "°C"},
    {"humidity", "回风湿度", "回风湿度设定", "%RH"},
};

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string SnapshotNumber(const Json::Value& value) {
  return value.isNumeric() ? Fixed(value.asDouble()) : "?";
}

// Only the part after the heading, which both builds share.
std::string SnapshotTail(const std::string& snapshot_text) {
  Json::Value snapshot;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* begin = snapshot_text.data();
  if (!reader->parse(begin, begin + snapshot_text.size(), &snapshot, nullptr) ||
      !snapshot.isObject()) {
    return " | no snapshot";
  }
  std::string line;
  const char* separator = " | ";
  for (const SnapshotReading& reading : kSnapshotReadings) {
    line += separator + std::string(reading.label) + " " + SnapshotNumber(snapshot[reading.key]) +
            " " + reading.unit;
    if (reading.set_point_key != nullptr) {
      line += " (set " + SnapshotNumber(snapshot[reading.set_point_key]) + ")";
    }
    separator = ", ";
  }
  line +=
      " | unit " + snapshot["机组状态"].asString() + " (" + snapshot["当前状态"].asString() + ")";
  std::string names;
  const Json::Value& alarms = snapshot["AlertArray"];
  for (const std::string& name : alarms.getMemberNames()) {
    if (!alarms[name].asBool()) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return line + " | alarms: " + (names.empty() ? "none" : names);
}

// ---- records from many unit states --------------------------------------

constexpr int kUnitStateRegister = 276;
constexpr int kModeRegister = 275;
constexpr int kSupplyAirRegister = 703;
constexpr int kReturnAirRegister = 707;
constexpr int kReturnHumidityRegister = 708;
constexpr int kSupplySetPointRegister = 0;
constexpr int kReturnSetPointRegister = 11;
constexpr int kHumiditySetPointRegister = 1;
constexpr int kRunSwitchCoil = 176;
constexpr int kAlarmCoils = 176;
// Past every address the poll round reads.
constexpr int kPolledAddresses = 1024;

using Setup = std::function<void(sim::UnitModel&)>;

struct Case {
  std::string name;
  Setup setup;
  const char* tail = nullptr;  // the line after its heading, where known by heart
};

void FromSimulatedUnit(sim::UnitModel& model, const std::function<void(sim::SimulatedUnit&)>& act) {
  sim::SimulatedUnit unit;
  act(unit);
  unit.With([&model](sim::UnitModel& unit_model) { model = unit_model; });
}

// Random words where the record's readings, set points, states and modes
// come from, in three kinds: small (valid and just invalid enumeration
// values), plausible tenths, and any word; random alarm coils, some holding
// bytes other than 1.
void Randomise(sim::UnitModel& model, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<int> small(0, 20);
  std::uniform_int_distribution<int> tenths(0, 1000);
  std::uniform_int_distribution<int> word(0, 0xFFFF);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int address = 0; address < kPolledAddresses; ++address) {
    const int k = kind(random);
    model.set_reg(address, static_cast<std::uint16_t>(k == 0   ? small(random)
                                                      : k == 1 ? tenths(random)
                                                               : word(random)));
    const int p = percent(random);
    model.set_coil(address, p < 80 ? 0 : p < 95 ? 1 : static_cast<std::uint8_t>(word(random)));
  }
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"simulated unit with alarm 19, as smdhost starts it",
                   [](sim::UnitModel& m) {
                     FromSimulatedUnit(m,
                                       [](sim::SimulatedUnit& unit) { unit.SetAlarm(19, true); });
                   },
                   " | supply 18.0 °C, return 24.0 °C (set 24.0), humidity 50.0 %RH (set 50.0) | "
                   "unit 运行 (制冷) | alarms: 滤网压差报警"});
  cases.push_back(
      {"simulated unit with alarms 0, 19 and 175, after ten minutes", [](sim::UnitModel& m) {
         FromSimulatedUnit(m, [](sim::SimulatedUnit& unit) {
           for (const int coil : {0, 19, 175}) unit.SetAlarm(coil, true);
           unit.Advance(600);
         });
       }});
  cases.push_back({"simulated unit switched off, an hour later", [](sim::UnitModel& m) {
                     FromSimulatedUnit(m, [](sim::SimulatedUnit& unit) {
                       unit.With([](sim::UnitModel& model) { model.set_coil(kRunSwitchCoil, 0); });
                       unit.Advance(3600);
                     });
                   }});
  cases.push_back({"every alarm coil raised, some with bytes other than 1", [](sim::UnitModel& m) {
                     for (int coil = 0; coil < kAlarmCoils; ++coil) {
                       m.set_coil(coil, static_cast<std::uint8_t>(coil % 3 == 0 ? 0xFF : 1));
                     }
                   }});
  // Enumerations over their range and past it.
  for (const int state : {0, 1, 2, 3, 4, 5, 0xFFFF}) {
    for (const int mode : {0, 1, 5, 10, 11, 0x8000}) {
      cases.push_back({"unit state " + std::to_string(state) + ", mode " + std::to_string(mode),
                       [state, mode](sim::UnitModel& m) {
                         m.set_reg(kUnitStateRegister, static_cast<std::uint16_t>(state));
                         m.set_reg(kModeRegister, static_cast<std::uint16_t>(mode));
                       }});
    }
  }
  // Tenths at the edges, and ones a float rounds (234 is 23.3999996...).
  for (const int raw : {0, 1, 5, 15, 25, 234, 235, 999, 0x7FFF, 0x8000, 0xFFFF}) {
    cases.push_back(
        {"every reading and set point " + std::to_string(raw), [raw](sim::UnitModel& m) {
           for (const int address :
                {kSupplyAirRegister, kReturnAirRegister, kReturnHumidityRegister,
                 kSupplySetPointRegister, kReturnSetPointRegister, kHumiditySetPointRegister}) {
             m.set_reg(address, static_cast<std::uint16_t>(raw));
           }
         }});
  }
  for (unsigned seed = 1; seed <= 100; ++seed) {
    cases.push_back({"random registers and coils, seed " + std::to_string(seed),
                     [seed](sim::UnitModel& m) { Randomise(m, seed); }});
  }
  return cases;
}

smd::RoundReport CompletedRound() {
  smd::RoundReport report;
  report.number = 7;
  report.completed = true;
  report.requests = 23;
  report.took = std::chrono::microseconds(91700);
  return report;
}

constexpr char kHeading[] = "round 7 ok 91.7 ms, 23 requests";

TEST(ConsoleLinesTest, RoundLineFromTheRecordReadsAsTheSnapshotSays) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto model = std::make_unique<sim::UnitModel>();
    c.setup(*model);
    sim::InMemoryLink link(*model);
    smd::ExchangeDriver driver(link);
    smd::DeviceServices services(1, nullptr, nullptr);
    // A device of its own for each case: the plug-in rebuilds its snapshot
    // only when a round completes in a later second than the last rebuild.
    std::unique_ptr<SMDSPDevice> device = testing_support::Plugin().CreateDevice();
    smd::DeviceAccess::Attach(*device, &services);
    device->Init({}, 1, Json::objectValue);
    device->InitSetting(Json::objectValue);
    auto& modbus = static_cast<SPModbus&>(*device);
    ASSERT_TRUE(driver.RunRound(modbus));

    const std::optional<std::string> snapshot = smd::QuerySnapshotText(modbus);
    ASSERT_TRUE(snapshot.has_value());
    const std::string line = smd::RoundLine(CompletedRound(), services.latest_record());
    EXPECT_EQ(line, kHeading + SnapshotTail(*snapshot));
    EXPECT_EQ(line.find("no snapshot"), std::string::npos) << line;
    if (c.tail != nullptr) {
      EXPECT_EQ(line, kHeading + std::string(c.tail));
    }
    smd::DeviceAccess::Attach(*device, nullptr);
  }
}

TEST(ConsoleLinesTest, RecordNoUnitTypeReadsShowsNoSnapshot) {
  const int type = smd::DefaultUnitType().record_type();
  const std::size_t size = 281;
  const struct {
    const char* name;
    std::optional<smd::PublishedRecord> record;
  } kCases[] = {
      {"no record yet", std::nullopt},
      {"another type code", smd::PublishedRecord{type + 1, std::vector<unsigned char>(size)}},
      {"a byte short", smd::PublishedRecord{type, std::vector<unsigned char>(size - 1)}},
      {"a byte over", smd::PublishedRecord{type, std::vector<unsigned char>(size + 1)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(smd::RoundLine(CompletedRound(), c.record ? &*c.record : nullptr),
              std::string(kHeading) + " | no snapshot");
  }
  const smd::PublishedRecord readable{type, std::vector<unsigned char>(size)};
  EXPECT_EQ(smd::RoundLine(CompletedRound(), &readable).find("no snapshot"), std::string::npos);
}

// The meanings of the unit's command results, now kept by its unit type;
// a host with no unit type for the device gives the figures alone.
TEST(ConsoleLinesTest, CommandLineSaysWhatTheResultMeans) {
  const smd::UnitType* ventorq = &smd::DefaultUnitType();
  const struct {
    int result;
    int requests;
    const smd::UnitType* type;
    const char* line;
  } kCases[] = {
      {1, 1, ventorq, "command 106:words:22: rc 0, out 1, result 1 (confirmed)"},
      {3, 0, ventorq, "command 106:words:22: rc 0, out 1, result 3 (refused, nothing sent)"},
      {3, 1, ventorq,
       "command 106:words:22: rc 0, out 1, result 3 (failed: the unit's echo differs)"},
      {-1, 1, ventorq,
       "command 106:words:22: rc 0, out 1, result -1 (not confirmed: nothing was written, or no "
       "echo came)"},
      {1, 1, nullptr, "command 106:words:22: rc 0, out 1, result 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    smd::CommandOutcome outcome;
    outcome.code = 106;
    outcome.out = 1;
    outcome.result = c.result;
    outcome.requests = c.requests;
    EXPECT_EQ(smd::CommandLine("106:words:22", outcome, c.type), c.line);
  }
}

}  // namespace
