/*
 * Drives the poll round as a state machine on step_: RefreshStatus sends the first request, and
 * each answer comes back through process_payload to ContinuePoll, which stores it and requests the
 * next row until RoundDone closes the round. Command codes serve as step values too, which routes
 * their echoes to ConfirmCommand.
 */
#include "ventorq.h"

#include <cstring>

#include "poll_chain.h"

Ventorq::Ventorq() : cmd_result_(-1), cmd_expect_(-1) {
  device_type_ = "ventorq";
  baud_rate_ = 9600;
  modbus_option_ = 1;
}

Ventorq::~Ventorq() = default;

bool Ventorq::InitSetting(const Json::Value& config) {
  // The poll chain starts at offset 4, so no answer overwrites this id.
  record_.device_id = data_id_;
  return Base::InitSetting(config);
}

int Ventorq::RefreshStatus() {
  SMDSPDevice::RefreshStatus();
  step_ = ventorq::kFirstPollStep;
  modbus_read_bits(ventorq::kPollChain[0].address, ventorq::kPollChain[0].count);
  return 1;
}

int Ventorq::process_payload(tab_type /*table*/, unsigned int /*count*/) {
  // The step alone says what the answer is: the host delivers each answer to
  // the request sent last.
  switch (step_) {
    case 100: case 102: case 106: case 110: case 206: case 210:
      ConfirmCommand();
      return 0;
    default:
      if (step_ >= ventorq::kFirstPollStep && step_ <= ventorq::kLastPollStep) return ContinuePoll();
      return 1;
  }
}

int Ventorq::ContinuePoll() {
  const std::size_t index = static_cast<std::size_t>(step_ - ventorq::kFirstPollStep);
  const ventorq::PollStep& awaited = ventorq::kPollChain[index];
  // For example, step 12 is row 1: two registers, so 4 bytes land at offset 16.
  unsigned char* target = reinterpret_cast<unsigned char*>(&record_) + awaited.offset;
  if (awaited.table == ventorq::Table::kBits) {
    std::memcpy(target, bit_table_, ventorq::AnswerBytes(awaited));
  } else {
    std::memcpy(target, register_table_, ventorq::AnswerBytes(awaited));
  }
  if (index + 1 == ventorq::kPollChain.size()) {
    RoundDone();
    return 0;
  }
  const ventorq::PollStep& next = ventorq::kPollChain[index + 1];
  // Advances together with the request, so the next answer is matched to the next row.
  ++step_;
  if (next.table == ventorq::Table::kBits) {
    modbus_read_bits(next.address, next.count);
  } else {
    modbus_read_registers(next.address, next.count);
  }
  return 1;
}
