// The Modbus link on a serial line (RTU) or a TCP connection.
//
// libmodbus opens the line (termios) or connects, and sends RTU frames (it
// adds the CRC). The answer is read and judged here (answer_reader.h):
// libmodbus 3.1.6 bounds only the gap between two bytes, not the whole
// answer, and does not check a TCP answer's unit id and MBAP length, so it
// cannot keep out an answer that is not the answer. TCP requests carry
// their own transaction id, drawn at random (transaction_ids.h), and are
// written to the socket here.
//
// The rules an answer must pass: it completes before the deadline fixed
// just before its request was sent; it carries the request's transaction
// id, protocol id 0, unit id and a length that fits (TCP), or the slave
// address and a matching CRC (RTU); its function, byte count or echoed
// address belong to the request. Anything else is skipped and the wait goes
// on until the deadline. Bytes waiting before a request belong to no
// request and are dropped; on RTU, where frames carry no id, a request that
// follows a failed exchange (not an exception response: that is the whole
// answer) first waits until the line has been quiet for a
// whole response time-out. Only a request to another slave after a time-out
// in which nothing at all came back waits no more than a frame's silence:
// the line has been quiet for the whole time-out already, and an answer of
// the silent slave that comes later still carries its own address, so it
// cannot pass for the other slave's. A slave that does not answer must not
// cost the others on its bus a second time-out at every try.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus/answer_reader.h"
#include "modbus/line_wait.h"
#include "modbus/link_error.h"
#include "modbus/link_settings.h"
#include "modbus/modbus_frame.h"
#include "modbus/reopenable_link.h"
#include "modbus/serial_timing.h"
#include "modbus/transaction_ids.h"

namespace smd {

class LibmodbusLink : public ReopenableLink {
 public:
  explicit LibmodbusLink(LinkSettings settings);
  ~LibmodbusLink() override;
  LibmodbusLink(const LibmodbusLink&) = delete;
  LibmodbusLink& operator=(const LibmodbusLink&) = delete;

  bool Open(std::string& error) override;
  void Close() override;
  bool IsOpen() const override;
  LinkError Execute(const ModbusRequest& request, ModbusAnswer& answer) override;
  // Ends the wait under way at once; until Resume() every request fails as
  // interrupted without being sent. Callable from any thread.
  void Interrupt() override;
  void Resume() override;
  void SelectSlave(int slave) override;
  // From the next request on, on the thread that sends them; also bounds
  // the next TCP connect.
  void SetResponseTimeout(std::chrono::milliseconds timeout);

  LinkCounters counters() const;
  // "RTU /dev/ttyUSB0 9600 8N1 slave 1" or "TCP host:port unit 1", for logs.
  std::string Name() const;
  // The line or connection alone, "RTU /dev/ttyUSB0 9600 8N1" or "TCP
  // host:port": what a bus of several units is.
  std::string BusName() const;

 private:
  struct Context;
  using Bytes = std::vector<std::uint8_t>;

  int Descriptor() const;
  bool IsRtu() const { return settings_.transport == LinkSettings::Transport::kRtu; }
  LinkError MakeError(LinkErrorKind kind, int code = 0) const;
  // Makes the line ready for a request: the quiet wait after a failure
  // (RTU), stale bytes dropped, the silence before a frame (RTU).
  LinkError PrepareLine();
  WaitOutcome WaitForQuietLine();
  // Reads what is waiting without waiting for more; false when the line
  // or connection is gone (`error_number` says why).
  bool DrainWaiting(Bytes& drained, int& error_number);
  void DiscardUntilQuiet(LineClock::time_point limit, Bytes& seen);
  // Sends outgoing_, the request's frame without its CRC (RTU) or its ADU
  // (TCP).
  LinkError Send(LineClock::time_point deadline);
  LinkError SendTcp(const Bytes& adu, LineClock::time_point deadline);
  LinkError Receive(const SentRequest& sent, LineClock::time_point deadline, ModbusAnswer& answer);
  // `sent`: the request that went out, or null when none did.
  LinkError Finish(LinkError error, const SentRequest* sent);
  void CountStray(LinkErrorKind kind);
  void Trace(const char* open, const char* close, const Bytes& bytes) const;

  LinkSettings settings_;
  std::unique_ptr<Context> context_;
  Interruption interruption_;
  // The last exchange failed after its request went out: its answer or the
  // rest of a bad frame may still come. On RTU the next request waits for
  // a quiet line; what the line brings meanwhile is that exchange's, not
  // counted again.
  bool settle_ = false;
  // The failed exchange that makes the line settle: its slave, and whether
  // any byte came back during it.
  int settle_slave_ = 0;
  bool settle_heard_ = false;
  // TCP: the failed request whose late answer may still come.
  std::optional<std::uint16_t> late_transaction_;
  TransactionIds transactions_;
  // When the line last carried a byte to us, or the exchange failed.
  LineClock::time_point last_received_{};
  std::string open_error_;
  // Kept from one request to the next with their storage: a round of
  // requests takes no heap block in the link.
  Bytes outgoing_;  // the frame being sent
  Bytes seen_;      // what came while the request waited for its answer
  AnswerReader reader_{{}, std::nullopt};

  std::atomic<std::uint64_t> requests_{0};
  std::atomic<std::uint64_t> timeouts_{0};
  std::atomic<std::uint64_t> crc_errors_{0};
  std::atomic<std::uint64_t> exceptions_{0};
  std::atomic<std::uint64_t> bad_frames_{0};
  std::atomic<std::uint64_t> connections_lost_{0};
};

}  // namespace smd
