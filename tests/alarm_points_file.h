// The unit's alarm points as tests/data/alarm_points.tsv holds them: a
// transcription of the unit's documentation made apart from the device's
// own table, so that a wrong row in either shows as a difference instead
// of being copied into the expectation.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"

namespace testing_support {

struct DocumentedAlarmPoint {
  int number = 0;
  std::string scheme1_id;
  std::string scheme2_id;
  std::string name;
  int coil = -1;
};

// Every row of the file in its order; empty when it cannot be read or a
// row is malformed, which the tests report as a missing table.
inline std::vector<DocumentedAlarmPoint> DocumentedAlarmPoints() {
  std::ifstream file(std::string(test_support::TestDataDir()) + "/alarm_points.tsv");
  std::vector<DocumentedAlarmPoint> points;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    DocumentedAlarmPoint p;
    std::string number, coil;
    if (!std::getline(fields, number, '\t') || !std::getline(fields, p.scheme1_id, '\t') ||
        !std::getline(fields, p.scheme2_id, '\t') || !std::getline(fields, p.name, '\t') ||
        !std::getline(fields, coil)) {
      return {};
    }
    p.number = std::stoi(number);
    p.coil = std::stoi(coil);
    points.push_back(std::move(p));
  }
  return points;
}

}  // namespace testing_support
