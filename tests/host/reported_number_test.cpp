// Numbers clients read, at the unit's resolution. The plug-in divides
// tenths in single precision, so 26.6 reached clients as 26.6000003814697
// (HTTP API), 26.600000381469727 (metrics) and with the same tail over
// MQTT; the values on the board are rounded to the resolution the unit
// type gives each member, and every writer prints the digits a person
// reads.
#include "host/unit_types/reported_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "host/board/site_board.h"
#include "host/mqtt/mqtt_documents.h"
#include "host/web/api_json.h"
#include "host/web/metrics_text.h"

namespace smd {
namespace {

// As the plug-in presents a register of tenths.
double FromTenths(std::uint16_t raw) {
  return static_cast<double>(static_cast<float>(raw) / 10.0f);
}

// Every word a register of tenths can hold comes out as its decimal, and
// the HTTP API's writer prints that decimal.
TEST(ReportedNumberTest, EveryWordOfTenthsIsItsDecimal) {
  for (std::uint32_t raw = 0; raw <= UINT16_MAX; ++raw) {
    const double value = AtResolution(FromTenths(static_cast<std::uint16_t>(raw)), 0.1);
    const std::string decimal = std::to_string(raw / 10) + "." + std::to_string(raw % 10);
    ASSERT_EQ(value, std::stod(decimal)) << raw;
    ASSERT_EQ(web::JsonText(Json::Value(value)), decimal) << raw;
  }
}

TEST(ReportedNumberTest, RoundsToTheNearestStepAndNeverToMinusZero) {
  const struct {
    double value;
    double resolution;
    double want;
  } kCases[] = {
      {-0.1f, 0.1, -0.1},     {-0.04, 0.1, 0.0},  {0.05, 0.1, 0.1},  {-0.05, 0.1, -0.1},
      {379.6, 1, 380},        {-0.4, 1, 0},       {12.3, 0.5, 12.5}, {1234, 100, 1200},
      {26.6f, 0, 26.6f},      {26.6f, -1, 26.6f},  // no resolution: as it is
      {0.123456, 0.01, 0.12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.value) + " at " + std::to_string(c.resolution));
    const double got = AtResolution(c.value, c.resolution);
    EXPECT_EQ(got, c.want);
    EXPECT_FALSE(std::signbit(got) && got == 0);
  }
}

// What each writer prints of a value read from the unit, once rounded as
// the board's publisher rounds it.
TEST(ReportedNumberTest, TheApiMetricsAndMqttPrintTheUnitsDigits) {
  const UnitType& type = DefaultUnitType();
  const struct {
    const char* key;  // 回风温度: tenths; 电源电压: whole volts; 不是成员: unknown
    double value;     // as the unit's snapshot gives it
    const char* json;
    const char* metrics;
  } kCases[] = {
      {"回风温度", 26.6f, "26.6", "26.6"},
      {"回风温度", 20.3f, "20.3", "20.3"},
      {"回风温度", 51.9f, "51.9", "51.9"},
      {"回风温度", -0.1f, "-0.1", "-0.1"},
      {"回风温度", 0, "0.0", "0"},
      {"回风温度", 100.0, "100.0", "100"},
      {"回风温度", -0.04, "0.0", "0"},
      {"回风温度", 6553.5f, "6553.5", "6553.5"},
      {"电源电压", 380.0, "380.0", "380"},
      {"电源电压", 379.6, "380.0", "380"},
      // A member the type gives no resolution keeps its value.
      {"不是成员", 26.6f, "26.6000003814697", "26.600000381469727"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    SiteBoard board("site");
    const std::size_t bus = board.AddBus("bus", "in memory", {});
    const std::size_t unit = board.AddUnit({1, bus, 1, type.plugin_file(), {c.key}, {}});
    board.SnapshotRead(unit, std::nullopt, {{c.key, ReportedNumber(&type, c.key, c.value)}});
    const UnitView view = board.Unit(unit, false);
    const std::string values = std::string("{\"") + c.key + "\":" + c.json + "}";

    EXPECT_EQ(web::JsonText(web::UnitSummary(board, view)["values"]), values);
    const std::string sample = std::string("smdhost_trend_value{bus=\"bus\",unit=\"1\",key=\"") +
                               c.key + "\"} " + c.metrics + "\n";
    const std::string metrics = web::MetricsText(board);
    EXPECT_NE(metrics.find(sample), std::string::npos) << metrics;
    const std::string state = mqtt::StateDocument(view, &type);
    EXPECT_NE(state.find("\"values\":" + values), std::string::npos) << state;
  }
}

}  // namespace
}  // namespace smd
