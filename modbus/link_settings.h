// What a link is opened with and what it counts: the settings of a serial
// line or a TCP peer, and the link's counters. Apart from the libmodbus
// adapter, so that those who only show a link (the board, the console) need
// not know how it is driven.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "modbus/character_format.h"

namespace smd {

struct SerialLine {
  std::string device;
  CharacterFormat format;
};

struct LinkSettings {
  enum class Transport { kRtu, kTcp };
  Transport transport = Transport::kRtu;
  SerialLine serial;  // RTU
  std::string host;   // TCP: name or address
  int port = 502;     // TCP
  int slave = 1;      // RTU slave address, TCP unit identifier
  // The longest a request waits for its whole answer, from just before it is sent.
  std::chrono::milliseconds response_timeout{500};
  bool trace = false;  // every frame in hex on standard error
};

// What one link has seen since it was made; readable from any thread. Every
// failed request counts once, by its kind: time-outs, CRC errors, exception
// responses, bad frames (another id, function or length), connections lost
// (the line or connection gone, or not open). Bytes that no request explains
// (waiting before a request that follows a good answer, or met beside a
// good answer) count as one bad frame or CRC error each time.
struct LinkCounters {
  std::uint64_t requests = 0;  // requests sent
  std::uint64_t timeouts = 0;
  std::uint64_t crc_errors = 0;
  std::uint64_t exceptions = 0;  // exception responses
  std::uint64_t bad_frames = 0;
  std::uint64_t connections_lost = 0;
};

}  // namespace smd
