// What the host's Modbus server does with one request, decided before
// libmodbus builds any answer: whole frames only, the client's rights, the
// unit it names and whether that unit has values to serve. Pure: the
// fuzzer drives it with any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "host/board/site_board.h"
#include "host/input/host_command.h"
#include "host/unit_types/register_map.h"

namespace smd::northbound {

// Modbus Messaging on TCP/IP: the MBAP header is 7 bytes (transaction,
// protocol, length, unit id); its length counts the unit id and the PDU,
// and a PDU is at most 253 bytes.
inline constexpr std::size_t kMbapSize = 7;
inline constexpr std::size_t kMaxAdu = 260;

enum class FrameCheck {
  kNeedMore,  // not a whole frame yet
  kComplete,  // `frame_size` bytes make one request
  kBad,       // not Modbus TCP: the connection is closed
};
FrameCheck CheckFrame(const std::uint8_t* data, std::size_t size, std::size_t& frame_size);

// Exception codes of the Modbus application protocol, as this server uses
// them (docs/modbus-server.md).
enum class Exception : std::uint8_t {
  kIllegalFunction = 0x01,   // unknown function; writes off; client not allowed
  kIllegalAddress = 0x02,    // past the map, or not writable
  kIllegalValue = 0x03,      // malformed, outside limits, or needs a person's confirmation
  kDeviceFailure = 0x04,     // the unit did not confirm the write
  kPathUnavailable = 0x0A,   // no unit has this unit identifier
  kTargetNoResponse = 0x0B,  // the unit's communication is lost, or no round yet
};

struct ClientRights {
  bool allowed = false;  // its address is in the allow list
  bool writes = false;   // the server takes writes
};

struct Decision {
  enum class Kind {
    kRead,       // answered from the unit's image
    kWrite,      // `command` to the unit; the answer waits for its result
    kException,  // `exception`
  };
  Kind kind = Kind::kException;
  Exception exception = Exception::kIllegalFunction;
  HostCommand command;
};

// `frame` is one whole request (CheckFrame); `unit` the addressed unit's
// values, none when no unit has the identifier; `map` its type's map.
Decision Decide(const std::uint8_t* frame, std::size_t size, const RegisterMap* map,
                const std::optional<ServedUnit>& unit, ClientRights rights);

// The unit's image with the host's registers set, for a read at `now`.
void SetHostRegisters(ServedUnit& unit, std::int64_t now_epoch);

}  // namespace smd::northbound
