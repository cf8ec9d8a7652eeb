/*
 * Renders a unit's Modbus register map as CSV, JSON or Markdown. Points flattens the map's alarms,
 * inputs and holdings, plus one fixed power coil, into a single list of rows, and the three
 * writers only format that list. A change to a row's content therefore belongs in Points and
 * reaches all three formats.
 */
#include "host/northbound/map_document.h"

#include <string>
#include <vector>

#include "sdk/json.h"

namespace smd::northbound {

namespace {

// Filled by position in Points, so the order of the fields matters. The char pointers are
// borrowed, not copied: the unit text must outlive the row.
struct Point {
  const char* table;  // as SCADA tools name the four Modbus tables
  // The key in MapJson's root under which the row is filed.
  const char* json_table;
  unsigned address;
  std::string name;
  const char* type;
  const char* unit;
  double scale;
  const char* access;
  std::string meaning;
};

// What a raw register value is multiplied by: at 0.1, a raw 235 stands for 23.5. TypeOf tests the
// same two sources, so a new source in tenths has to be added to both.
double ScaleOf(InputSource source) {
  return source == InputSource::kTenths || source == InputSource::kWholeAsTenths ? 0.1 : 1;
}

const char* TypeOf(InputSource source) {
  return source == InputSource::kTenths || source == InputSource::kWholeAsTenths ? "int16"
                                                                                 : "uint16";
}

// Every point of the map, table by table in the order Modbus numbers them.
std::vector<Point> Points(const RegisterMap& map) {
  std::vector<Point> points;
  // The coil does not depend on the map's contents, so even a map with no alarms or registers
  // yields one row.
  points.push_back(
      {"coil", "coils", kPowerCoil, "power", "bool", "", 1, "read-write",
       "1 on, 0 off; writing 1 switches the unit on, writing 0 is refused (exception 0x03)"});
  for (std::size_t i = 0; i < map.alarm_count; ++i) {
    const AlarmInput& alarm = map.alarms[i];
    // The point number counts from 1 in the map's order and is not the Modbus address, which has
    // its own column.
    points.push_back({"discrete_input", "discreteInputs", alarm.address, alarm.name, "bool", "", 1,
                      "read",
                      "alarm point " + std::to_string(i + 1) + " (" + alarm.group +
                          "): " + alarm.label + "; 1 while active"});
  }
  for (std::size_t i = 0; i < map.input_count; ++i) {
    const InputRegister& input = map.inputs[i];
    points.push_back({"input_register", "inputRegisters", input.address, input.name,
                      TypeOf(input.source), input.unit, ScaleOf(input.source), "read",
                      input.meaning});
  }
  for (std::size_t i = 0; i < map.holding_count; ++i) {
    // Holding registers name no source here: each is listed as a signed value in tenths.
    const HoldingRegister& holding = map.holdings[i];
    points.push_back({"holding_register", "holdingRegisters", holding.address, holding.name,
                      "int16", holding.unit, 0.1, "read-write", holding.meaning});
  }
  return points;
}

// Points produces only the scales 1 and 0.1. Anything other than 1 prints as "0.1", so a further
// scale needs its own case here.
std::string ScaleText(double scale) { return scale == 1 ? "1" : "0.1"; }

// A CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text) {
  // A quote inside the text is doubled: 2" pipe becomes "2"" pipe". The coil's meaning holds
  // commas, so it is quoted in every CSV.
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string MapCsv(const RegisterMap& map) {
  std::string csv = "table,address,name,type,unit,scale,access,meaning\n";
  for (const Point& p : Points(map)) {
    // Table, type and access are fixed words without separators and go in unquoted.
    csv += std::string(p.table) + "," + std::to_string(p.address) + "," + CsvField(p.name) + "," +
           p.type + "," + CsvField(p.unit) + "," + ScaleText(p.scale) + "," + p.access + "," +
           CsvField(p.meaning) + "\n";
  }
  return csv;
}

std::string MapJson(const RegisterMap& map) {
  Json::Value root(Json::objectValue);
  // Creates the four arrays first, so that a table without points appears as [] rather than being
  // absent.
  for (const char* table : {"coils", "discreteInputs", "inputRegisters", "holdingRegisters"}) {
    root[table] = Json::Value(Json::arrayValue);
  }
  for (const Point& p : Points(map)) {
    Json::Value point(Json::objectValue);
    point["address"] = p.address;
    point["name"] = p.name;
    point["type"] = p.type;
    point["unit"] = p.unit;
    point["scale"] = p.scale;
    point["access"] = p.access;
    point["meaning"] = p.meaning;
    root[p.json_table].append(point);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  // The writer ends its text without a line break, so one is added.
  return Json::writeString(builder, root) + "\n";
}

std::string MapMarkdown(const RegisterMap& map) {
  std::string text =
      "| table | address | name | type | unit | scale | access | meaning |\n"
      "|---|---|---|---|---|---|---|---|\n";
  for (const Point& p : Points(map)) {
    text += std::string("| ") + p.table + " | " + std::to_string(p.address) + " | " + p.name +
            " | " + p.type + " | " + p.unit + " | " + ScaleText(p.scale) + " | " + p.access +
            " | " + p.meaning + " |\n";
  }
  return text;
}

}  // namespace smd::northbound
