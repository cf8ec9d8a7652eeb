// The Modbus link on libmodbus: RTU on a serial device, or Modbus TCP.
//
// Reads go through libmodbus' own read calls, which check the answer against
// the request. Writes are sent as raw requests and their confirmation is
// read back, so the echo handed to the device is what the unit answered,
// not what was sent.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "reopenable_link.h"

namespace smd {

struct SerialLine {
  std::string device;
  int baud = 9600;
  char parity = 'N';  // N, E or O
  int data_bits = 8;
  int stop_bits = 1;
};

struct LinkSettings {
  enum class Transport { kRtu, kTcp };
  Transport transport = Transport::kRtu;
  SerialLine serial;  // RTU
  std::string host;   // TCP: name or address
  int port = 502;     // TCP
  int slave = 1;      // RTU slave address, TCP unit identifier
  std::chrono::milliseconds response_timeout{500};
  bool trace = false;  // every frame in hex on standard error
};

// What one link has seen since it was made; readable from any thread.
struct LinkCounters {
  std::uint64_t requests = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t crc_errors = 0;
  std::uint64_t exceptions = 0;  // exception responses
};

// The quiet time a Modbus RTU master keeps before sending: 3.5 characters,
// fixed at 1.75 ms above 19200 baud (Modbus over Serial Line, 2.5.1.1).
std::chrono::microseconds InterFrameSilence(const SerialLine& line);

class LibmodbusLink : public ReopenableLink {
 public:
  explicit LibmodbusLink(LinkSettings settings);
  ~LibmodbusLink() override;
  LibmodbusLink(const LibmodbusLink&) = delete;
  LibmodbusLink& operator=(const LibmodbusLink&) = delete;

  bool Open(std::string& error) override;
  void Close() override;
  bool IsOpen() const override;
  bool Lost() const override { return lost_; }
  bool Execute(const ModbusRequest& request, ModbusAnswer& answer, std::string& error) override;

  LinkCounters counters() const;
  // "RTU /dev/ttyUSB0 9600 8N1 slave 1" or "TCP host:port unit 1", for logs.
  std::string Name() const;

 private:
  struct Context;

  // Each returns 0, or the errno value of the failure.
  int Read(const ModbusRequest& request, ModbusAnswer& answer);
  int Write(const ModbusRequest& request, ModbusAnswer& answer);
  void KeepSilence();
  void NoteFailure(int error_number);

  LinkSettings settings_;
  std::unique_ptr<Context> context_;
  bool lost_ = false;
  // A time-out or a bad frame may leave bytes on the line that belong to no
  // request; they are drained before the next one goes out.
  bool drain_ = false;
  // After a time-out or an answer that did not fit the request, the unit's
  // late answer may still be on its way: the drain then waits until one
  // response time-out has passed since the failure.
  bool late_answer_possible_ = false;
  std::chrono::steady_clock::time_point last_received_{};
  std::string open_error_;

  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> timeouts_{0};
  std::atomic<std::uint64_t> crc_errors_{0};
  std::atomic<std::uint64_t> exceptions_{0};
};

}  // namespace smd
