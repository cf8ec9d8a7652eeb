// The metrics text a Prometheus server scrapes: each family once with its
// type, histogram buckets cumulative and ending at +Inf, label values
// escaped so that a bus name with quotes or a line break cannot break a
// sample line.
#include "host/web/metrics_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/unit_types/unit_type.h"
#include "src/device/ventorq_data.h"

namespace smd::web {
namespace {

using namespace std::chrono_literals;

TEST(MetricsTextTest, SamplesAreLabelledEscapedAndCumulative) {
  SiteBoard board("room-a");
  LinkCounters counters;
  counters.requests = 46;
  counters.timeouts = 2;
  const std::size_t bus = board.AddBus("east \"A\"\\1\nB", "TCP 192.0.2.1:502", [counters] {
    return BusFigures{{}, counters};
  });
  const std::size_t unit = board.AddUnit({12, bus, 1, "ventorq.so", {"回风温度"}, {}});
  // A round on a bucket's bound counts in that bucket.
  for (const auto took : {250ms, 500ms, 750ms, 12000ms}) {
    RoundReport report;
    report.completed = true;
    report.took = took;
    board.RoundEnded(unit, report, "2026-12-16 13:45:01", 1797399901);
  }
  RoundReport failed;
  board.RoundEnded(unit, failed, {}, 0);
  board.SnapshotRead(unit, "{}", {{"回风温度", 23.5}, {"新风温度", 19.5}});
  board.AlarmChanged(unit, "602400101013", "滤网压差报警", true, "2026-12-16 13:45:01");

  const std::string text = MetricsText(board);
  const std::string labels = R"(bus="east \"A\"\\1\nB",unit="12")";
  for (const std::string& line : std::vector<std::string>{
           "# TYPE smdhost_rounds_total counter",
           "smdhost_rounds_total{" + labels + "} 4",
           "smdhost_rounds_failed_total{" + labels + "} 1",
           "# TYPE smdhost_round_duration_seconds histogram",
           "smdhost_round_duration_seconds_bucket{" + labels + ",le=\"0.05\"} 0",
           "smdhost_round_duration_seconds_bucket{" + labels + ",le=\"0.25\"} 1",
           "smdhost_round_duration_seconds_bucket{" + labels + ",le=\"0.5\"} 2",
           "smdhost_round_duration_seconds_bucket{" + labels + ",le=\"1\"} 3",
           "smdhost_round_duration_seconds_bucket{" + labels + ",le=\"10\"} 3",
           "smdhost_round_duration_seconds_bucket{" + labels + ",le=\"+Inf\"} 4",
           "smdhost_round_duration_seconds_sum{" + labels + "} 13.5",
           "smdhost_round_duration_seconds_count{" + labels + "} 4",
           R"(smdhost_link_requests_total{bus="east \"A\"\\1\nB"} 46)",
           R"(smdhost_link_timeouts_total{bus="east \"A\"\\1\nB"} 2)",
           "smdhost_unit_up{" + labels + "} 1",
           "smdhost_active_alarms{" + labels + "} 1",
           "smdhost_trend_value{" + labels + ",key=\"回风温度\"} 23.5",
           "smdhost_trend_value{" + labels + ",key=\"新风温度\"} 19.5",
           // Its English name beside, once per member its type knows.
           "smdhost_trend_label{" + labels +
               ",key=\"回风温度\",label=\"Return air temperature\"} 1",
       }) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("smdhost_trend_label{" + labels + ",key=\"新风温度\""), std::string::npos)
      << "no member of this unit, no label made up for it";
  // Every line a comment or a sample: name, labels, one value.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(line.rfind("# HELP smdhost_", 0) == 0 || line.rfind("# TYPE smdhost_", 0) == 0 ||
                (line.rfind("smdhost_", 0) == 0 && line.find("} ") != std::string::npos));
  }
}

// A lost unit's reason is a label of a sample of its own, escaped; a unit
// that answers has none, so no reason lingers once it is back.
TEST(MetricsTextTest, OnlyALostUnitHasALostSampleWithItsReason) {
  SiteBoard board("room-a");
  const std::size_t bus = board.AddBus("usb", "RTU /dev/ttyUSB7 9600 8N1", {});
  const std::size_t lost = board.AddUnit({1, bus, 1, "ventorq.so", {}, {}});
  const std::size_t back = board.AddUnit({2, bus, 2, "ventorq.so", {}, {}});
  board.CommunicationChanged(lost, true, "cannot open \"ttyUSB7\": No such file");
  board.CommunicationChanged(back, true, "timed out");
  board.CommunicationChanged(back, false);

  const std::string text = MetricsText(board);
  EXPECT_NE(text.find("# TYPE smdhost_unit_lost gauge\n"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(smdhost_unit_lost{bus="usb",unit="1",)"
                      R"(reason="cannot open \"ttyUSB7\": No such file"} 1)"
                      "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(R"(smdhost_unit_lost{bus="usb",unit="2")"), std::string::npos) << text;
}

// A named unit's series carry its name as a label, escaped as the text
// format wants; an unnamed unit's keep exactly the labels they had.
TEST(MetricsTextTest, NamedUnitsCarryTheirNameEscaped) {
  SiteBoard board("room-a");
  const std::size_t bus = board.AddBus("rs485", "RTU /dev/ttyUSB0 9600 8N1", {});
  UnitPlace named{3, bus, 1, "ventorq.so", {}, {}};
  named.name = "CRAC \"2\"\\北";
  board.AddUnit(named);
  board.AddUnit({4, bus, 2, "ventorq.so", {}, {}});
  const std::string text = MetricsText(board);
  EXPECT_NE(text.find(R"(smdhost_unit_up{bus="rs485",unit="3",name="CRAC \"2\"\\北"} 0)"
                      "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("smdhost_unit_up{bus=\"rs485\",unit=\"4\"} 0\n"), std::string::npos) << text;
}

// The run state as the unit's records give it, read by its type.
RunState RunStateOf(std::uint16_t unit_state, std::uint16_t mode) {
  Ventorq_Data_t record{};
  record.unit_state = unit_state;
  record.operating_mode = mode;
  unsigned char bytes[sizeof record];
  std::memcpy(bytes, &record, sizeof record);
  return *DefaultUnitType().ReadRunState(bytes, sizeof bytes);
}

// A unit switched off reads 0, not a missing series; every mode of the
// type has a series per unit, 1 for the modes it works in now; a unit not
// heard yet has none of these samples, neither on nor off.
TEST(MetricsTextTest, RunStateIsOnOffRunningAndASetOfModes) {
  SiteBoard board("room-a");
  const std::size_t bus = board.AddBus("lan", "TCP 192.0.2.1:502", {});
  struct Unit {
    std::uint32_t data_id;
    std::optional<RunState> run;
  };
  const Unit units[] = {
      {1, RunStateOf(1, 8)},  // running, humidifying and cooling
      {2, RunStateOf(0, 0)},  // stopped
      {3, RunStateOf(1, 0)},  // on, standing by
      {4, std::nullopt},      // no round yet
  };
  RoundReport completed;
  completed.completed = true;
  for (const Unit& unit : units) {
    const std::size_t index = board.AddUnit({unit.data_id, bus, 1, "ventorq.so", {}, {}});
    if (unit.run) {
      board.RoundEnded(index, completed, "2026-12-16 13:45:01", 1797399901, false, unit.run);
    }
  }
  const std::string text = MetricsText(board);
  const auto labels = [](int unit) { return "{bus=\"lan\",unit=\"" + std::to_string(unit); };
  struct Line {
    std::string sample;
    bool present;
  };
  const std::vector<Line> lines = {
      {"# TYPE smdhost_unit_on gauge", true},
      {"# TYPE smdhost_unit_mode gauge", true},
      {"smdhost_unit_on" + labels(1) + "\"} 1", true},
      {"smdhost_unit_on" + labels(2) + "\"} 0", true},
      {"smdhost_unit_on" + labels(3) + "\"} 1", true},
      {"smdhost_unit_running" + labels(1) + "\"} 1", true},
      {"smdhost_unit_running" + labels(2) + "\"} 0", true},
      {"smdhost_unit_running" + labels(3) + "\"} 0", true},
      {"smdhost_unit_mode" + labels(1) + "\",mode=\"cooling\"} 1", true},
      {"smdhost_unit_mode" + labels(1) + "\",mode=\"humidifying\"} 1", true},
      {"smdhost_unit_mode" + labels(1) + "\",mode=\"heating\"} 0", true},
      {"smdhost_unit_mode" + labels(1) + "\",mode=\"dehumidifying\"} 0", true},
      {"smdhost_unit_mode" + labels(2) + "\",mode=\"cooling\"} 0", true},
      {"smdhost_unit_mode" + labels(3) + "\",mode=\"cooling\"} 0", true},
      {"smdhost_unit_on" + labels(4), false},
      {"smdhost_unit_running" + labels(4), false},
      {"smdhost_unit_mode" + labels(4), false},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.sample);
    EXPECT_EQ(text.find(line.present ? line.sample + "\n" : line.sample) != std::string::npos,
              line.present)
        << text;
  }
}

}  // namespace
}  // namespace smd::web
