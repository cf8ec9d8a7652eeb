// Per-round report of the 110 alarm points to the host's alarm service.
#include <cstdint>
#include <cstring>

#include "alarm_table.h"
#include "ventorq.h"

void Ventorq::RunCheckThreshold() {
  const int scheme = b_mode_;
  if (scheme != 1 && scheme != 2) return;
  // One read of the record: every state of this report comes from the copy.
  std::uint8_t states[sizeof record_.alarm_bits];
  std::memcpy(states, record_.alarm_bits, sizeof states);
  for (const ventorq::AlarmPoint& point : ventorq::kAlarmPoints) {
    const bool active = states[point.coil] != 0;
    const unsigned short seq = alarm_seq_;
    alarm_seq_ = static_cast<std::uint16_t>(seq + 1);
    const std::string id = scheme == 1 ? point.scheme1_id : point.scheme2_id;
    const std::string name = point.name;
    CheckThresholdBool(2, id, id, name, name, active, seq);
  }
}
