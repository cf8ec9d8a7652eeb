// Per-round report of the 110 alarm points to the host's alarm service.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "alarm_table.h"
#include "ventorq.h"

namespace {

using PointTexts = std::array<std::string, ventorq::kAlarmPoints.size()>;

// The identifiers and names the host is handed, as std::string, built once
// for the plug-in's life. The host takes them by const reference; building
// them for every report would cost a heap block per name (most names are
// longer than a short-string buffer) 110 times a round.
struct AlarmTexts {
  PointTexts scheme1_ids;
  PointTexts scheme2_ids;
  PointTexts names;
};

const AlarmTexts& Texts() {
  static const AlarmTexts texts = [] {
    AlarmTexts built;
    for (std::size_t i = 0; i < ventorq::kAlarmPoints.size(); ++i) {
      built.scheme1_ids[i] = ventorq::kAlarmPoints[i].scheme1_id;
      built.scheme2_ids[i] = ventorq::kAlarmPoints[i].scheme2_id;
      built.names[i] = ventorq::kAlarmPoints[i].name;
    }
    return built;
  }();
  return texts;
}

}  // namespace

void Ventorq::RunCheckThreshold() {
  const int scheme = b_mode_;
  if (scheme != 1 && scheme != 2) return;
  const AlarmTexts& texts = Texts();
  const PointTexts& ids = scheme == 1 ? texts.scheme1_ids : texts.scheme2_ids;
  // One read of the record: every state of this report comes from the copy.
  std::uint8_t states[sizeof record_.alarm_bits];
  std::memcpy(states, record_.alarm_bits, sizeof states);
  for (std::size_t i = 0; i < ventorq::kAlarmPoints.size(); ++i) {
    const bool active = states[ventorq::kAlarmPoints[i].coil] != 0;
    const unsigned short seq = alarm_seq_;
    alarm_seq_ = static_cast<std::uint16_t>(seq + 1);
    CheckThresholdBool(2, ids[i], ids[i], texts.names[i], texts.names[i], active, seq);
  }
}
