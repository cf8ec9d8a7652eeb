// The Modbus server's map: the document a person reads is the table the
// server serves by, and a record fills the map at the addresses and scales
// the document promises.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/northbound/map_document.h"
#include "host/unit_types/register_map.h"
#include "host/unit_types/unit_type.h"
#include "src/device/alarm_table.h"
#include "src/device/ventorq_data.h"
#include "tests/support/build_paths.h"

namespace {

const smd::RegisterMap& Map() { return *smd::FindRegisterMap(kVentorqTypeCode); }

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The table between the document's map markers.
std::string DocumentedMap() {
  const std::string doc =
      ReadText(std::string(test_support::TestDataDir()) + "/../../docs/modbus-server.md");
  const std::string begin = "<!-- map: made from the server's table; a test compares them -->\n";
  const std::size_t from = doc.find(begin);
  const std::size_t to = doc.find("<!-- /map -->");
  if (from == std::string::npos || to == std::string::npos) return "";
  return doc.substr(from + begin.size(), to - from - begin.size());
}

// A fault this pins: the map changed and the document a SCADA integrator
// reads was not made again (`smdhost --modbus-map` and the docs say the
// same addresses).
TEST(ModbusMapTest, TheDocumentIsTheServedTable) {
  EXPECT_EQ(DocumentedMap(), smd::northbound::MapMarkdown(Map()))
      << "make the table in docs/modbus-server.md again from MapMarkdown";
}

// Every point is a row of the CSV and an element of the JSON, each table
// in its own list.
TEST(ModbusMapTest, CsvAndJsonListEveryPoint) {
  const std::size_t points = 1 + Map().alarm_count + Map().input_count + Map().holding_count;
  const std::string csv = smd::northbound::MapCsv(Map());
  std::size_t lines = 0;
  for (char c : csv) lines += c == '\n';
  EXPECT_EQ(lines, points + 1);  // and the header
  EXPECT_NE(csv.find("\ninput_register,19,return_temperature,int16,°C,0.1,read,"),
            std::string::npos);
  EXPECT_NE(csv.find("\nholding_register,0,return_temperature_set_point,int16,°C,0.1,read-write,"),
            std::string::npos);

  Json::Value root;
  std::istringstream json(smd::northbound::MapJson(Map()));
  json >> root;
  EXPECT_EQ(root["coils"].size(), 1u);
  EXPECT_EQ(root["discreteInputs"].size(), 110u);
  EXPECT_EQ(root["inputRegisters"].size(), Map().input_count);
  EXPECT_EQ(root["holdingRegisters"].size(), Map().holding_count);
  EXPECT_EQ(root["discreteInputs"][109]["name"].asString(), ventorq::kAlarmPoints[109].name);
}

void Put(std::vector<unsigned char>& record, std::size_t offset, std::uint16_t word) {
  std::memcpy(record.data() + offset, &word, sizeof word);
}

// A record with chosen values fills the map where the document says: tenths
// as they are (a negative one as a signed word), whole units as tenths,
// enumerations as they are, alarm points by their bit, the power and
// running flags from the run state.
TEST(ModbusMapTest, ARecordFillsTheMapAtItsAddresses) {
  std::vector<unsigned char> record(sizeof(Ventorq_Data_t), 0);
  Put(record, offsetof(Ventorq_Data_t, return_air_temp), 234);
  Put(record, offsetof(Ventorq_Data_t, outdoor_temp), static_cast<std::uint16_t>(-53));
  Put(record, offsetof(Ventorq_Data_t, supply_voltage), 398);
  Put(record, offsetof(Ventorq_Data_t, return_temp_setpoint), 240);
  Put(record, offsetof(Ventorq_Data_t, return_humidity_setpoint), 500);
  Put(record, offsetof(Ventorq_Data_t, operating_mode), 1);
  Put(record, offsetof(Ventorq_Data_t, unit_state), 1);
  // Alarm points 1 and 110, and a bit of the block that is no point.
  record[offsetof(Ventorq_Data_t, alarm_bits) + ventorq::kAlarmPoints[0].coil] = 1;
  record[offsetof(Ventorq_Data_t, alarm_bits) + ventorq::kAlarmPoints[109].coil] = 1;
  record[offsetof(Ventorq_Data_t, alarm_bits) + 2] = 1;

  const smd::UnitType& type = smd::DefaultUnitType();
  const auto run_state = type.ReadRunState(record.data(), record.size());
  smd::RegisterImage image;
  smd::FillRegisterImage(Map(), record.data(), record.size(), run_state, image);
  ASSERT_TRUE(image.filled);

  struct Case {
    std::uint16_t address;
    std::int16_t value;
  };
  constexpr Case kInputs[] = {
      {2, 2},                                    // active alarm points, not bits of the block
      {3, 1},    {4, 1},    {5, 1},     {6, 1},  // on, running, state, mode
      {19, 234}, {26, -53}, {23, 3980},          // tenths, negative, whole as tenths
      {33, 240}, {34, 500},
  };
  for (const Case& c : kInputs) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(static_cast<std::int16_t>(image.inputs[c.address]), c.value);
  }
  EXPECT_EQ(image.holdings[0], 240);
  EXPECT_EQ(image.holdings[1], 500);
  EXPECT_TRUE(image.power_on);
  EXPECT_EQ(image.alarms[0], 1);
  EXPECT_EQ(image.alarms[109], 1);
  EXPECT_EQ(image.alarms[1], 0);

  // Switched off: power 0, not running; a record of another size fills nothing.
  Put(record, offsetof(Ventorq_Data_t, unit_state), 0);
  smd::FillRegisterImage(Map(), record.data(), record.size(),
                         type.ReadRunState(record.data(), record.size()), image);
  EXPECT_EQ(image.inputs[3], 0);
  EXPECT_EQ(image.inputs[4], 0);
  EXPECT_FALSE(image.power_on);
  smd::FillRegisterImage(Map(), record.data(), record.size() - 1, run_state, image);
  EXPECT_FALSE(image.filled);
}

}  // namespace
