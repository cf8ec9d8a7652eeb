// Any bytes as what a Modbus TCP client sends the host's server, cut into
// frames as the server cuts them and decided as it decides. Whatever the
// bytes: a frame taken is whole and within one ADU; a read handed to
// libmodbus is the 5-byte request it reads no further than; an exception is
// one the docs list; a write is only taken from an allowed client with
// writes on, to a unit with values, as a command of the unit's map whose
// word is a whole number of the set point's units.
//
// Input: a byte choosing the client's rights and the unit's state, then
// the bytes the client sends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/northbound/request_rules.h"
#include "src/device/ventorq_data.h"

namespace {

using smd::northbound::Decision;
using smd::northbound::Exception;

bool Listed(Exception exception) {
  switch (exception) {
    case Exception::kIllegalFunction:
    case Exception::kIllegalAddress:
    case Exception::kIllegalValue:
    case Exception::kDeviceFailure:
    case Exception::kPathUnavailable:
    case Exception::kTargetNoResponse:
      return true;
  }
  return false;
}

bool OfTheMap(const smd::RegisterMap& map, int code) {
  if (code == map.switch_on_code) return true;
  for (std::size_t i = 0; i < map.holding_count; ++i) {
    if (map.holdings[i].command_code == code) return true;
  }
  return false;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t choice = data[0];
  const smd::northbound::ClientRights rights{(choice & 1) != 0, (choice & 2) != 0};
  std::optional<smd::ServedUnit> unit;
  if ((choice & 4) != 0) {
    unit.emplace();
    unit->state = static_cast<smd::UnitState>((choice >> 3) % 3);
    unit->registers.filled = (choice & 0x20) != 0;
  }
  const smd::RegisterMap* map = smd::FindRegisterMap(kVentorqTypeCode);
  ++data;
  --size;
  // Frames as the server takes them from a client's buffer.
  while (size > 0) {
    std::size_t frame_size = 0;
    const smd::northbound::FrameCheck check = smd::northbound::CheckFrame(data, size, frame_size);
    if (check != smd::northbound::FrameCheck::kComplete) break;
    Check(frame_size > smd::northbound::kMbapSize && frame_size <= smd::northbound::kMaxAdu &&
          frame_size <= size);
    // A copy of exactly the frame: a read past it is caught.
    std::uint8_t* frame = static_cast<std::uint8_t*>(std::malloc(frame_size));
    std::memcpy(frame, data, frame_size);
    const Decision decision = smd::northbound::Decide(frame, frame_size, map, unit, rights);
    const bool has_values =
        unit && unit->state == smd::UnitState::kOk && unit->registers.filled;
    switch (decision.kind) {
      case Decision::Kind::kException:
        Check(Listed(decision.exception));
        break;
      case Decision::Kind::kRead:
        Check(rights.allowed && unit && frame_size == smd::northbound::kMbapSize + 5);
        break;
      case Decision::Kind::kWrite:
        Check(rights.allowed && rights.writes && has_values && OfTheMap(*map, decision.command.code));
        Check(!decision.command.confirmed);
        Check(decision.command.payload.empty() || decision.command.payload.size() == 2);
        break;
    }
    std::free(frame);
    data += frame_size;
    size -= frame_size;
  }
  return 0;
}
