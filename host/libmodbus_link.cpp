/*
 * Carries one Modbus request at a time over RTU or TCP and turns failures into libmodbus' error
 * text. Open builds and connects a context; Execute then waits out the quiet time, drains stale
 * bytes if an earlier failure may have left some, and hands the request to Read or Write.
 * NoteFailure sorts a failure into counters and flags, and those flags decide how the next Execute
 * starts. The flags and the context have no lock, so Open, Close and Execute must not overlap;
 * only the counters are atomic.
 */
#include "libmodbus_link.h"

#include <modbus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

namespace smd {

namespace {

// A coil write echoes 0xFF00 for ON and 0x0000 for OFF (Modbus Application
// Protocol, function 05); the device reads the echo as 1 or 0.
constexpr std::uint16_t kCoilOn = 0xFF00;
constexpr std::uint16_t kCoilOff = 0x0000;
// Laid for a coil echo that is neither: it matches no state the device
// could have asked for, so the command is judged failed.
constexpr std::uint16_t kCoilNeither = 2;

// A write answer's PDU: function, address (2), value or count (2).
constexpr int kWriteEchoLength = 5;
constexpr int kExceptionFlag = 0x80;

constexpr int kFastLineBaud = 19200;
constexpr std::chrono::microseconds kFastLineSilence{1750};
constexpr double kSilenceCharacters = 3.5;

std::uint8_t High(int value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }
std::uint8_t Low(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The named exception codes have consecutive errno values from EMBXILFUN to EMBXGTAR. EMBUNKEXC,
// for a code without a name, lies outside that run and is tested apart.
bool IsException(int error_number) {
  return (error_number >= EMBXILFUN && error_number <= EMBXGTAR) || error_number == EMBUNKEXC;
}

// Failures that say the serial device or the TCP connection is gone, not
// that the unit failed to answer.
bool IsConnectionGone(int error_number) {
  switch (error_number) {
    case ECONNRESET:
    case ECONNREFUSED:
    case ECONNABORTED:
    case EPIPE:
    case EBADF:
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOTCONN:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// libmodbus prints its frame dump on standard output; the trace belongs on
// standard error with the host's other diagnostics, and standard output
// stays the plug-in's. The device is only called between link calls, on
// the same worker thread, so no line of the plug-in's can be caught here.
class TraceToStderr {
 public:
  explicit TraceToStderr(bool active) {
    if (!active) return;
    // Text already buffered must leave before the descriptor is switched, or it would come out on
    // standard error.
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    // If dup fails, saved_ stays -1: nothing is redirected and the destructor has nothing to
    // restore.
    if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~TraceToStderr() {
    if (saved_ < 0) return;
    // The trace may still sit in stdout's buffer; flushed only after the switch back, it would
    // land on standard output.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  TraceToStderr(const TraceToStderr&) = delete;
  TraceToStderr& operator=(const TraceToStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

std::chrono::microseconds InterFrameSilence(const SerialLine& line) {
  if (line.baud > kFastLineBaud) return kFastLineSilence;
  // Start bit, data bits, parity if used, stop bits. 9600 baud 8N1 gives 10 bits, so 3.5 * 10 /
  // 9600 s is 3645.8 us, cut to 3645 and raised to 3646: the added 1 keeps the cut from shortening
  // the silence.
  const int bits = 1 + line.data_bits + (line.parity == 'N' ? 0 : 1) + line.stop_bits;
  const double seconds = kSilenceCharacters * bits / line.baud;
  return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6) + 1);
}

// Owns the libmodbus handle. The close comes first because modbus_free releases the memory without
// closing the connection.
struct LibmodbusLink::Context {
  explicit Context(modbus_t* c) : ctx(c) {}
  ~Context() {
    modbus_close(ctx);
    modbus_free(ctx);
  }
  modbus_t* ctx;
};

LibmodbusLink::LibmodbusLink(LinkSettings settings) : settings_(std::move(settings)) {}

LibmodbusLink::~LibmodbusLink() { Close(); }

std::string LibmodbusLink::Name() const {
  if (settings_.transport == LinkSettings::Transport::kTcp) {
    return "TCP " + settings_.host + ":" + std::to_string(settings_.port) + " unit " +
           std::to_string(settings_.slave);
  }
  const SerialLine& line = settings_.serial;
  return "RTU " + line.device + " " + std::to_string(line.baud) + " " +
         std::to_string(line.data_bits) + line.parity + std::to_string(line.stop_bits) + " slave " +
         std::to_string(settings_.slave);
}

// The new context stays local until it is connected, so a failure at any step leaves the link
// closed. The reason is kept in open_error_ for Execute to repeat.
bool LibmodbusLink::Open(std::string& error) {
  Close();
  modbus_t* ctx = nullptr;
  if (settings_.transport == LinkSettings::Transport::kTcp) {
    ctx = modbus_new_tcp_pi(settings_.host.c_str(), std::to_string(settings_.port).c_str());
  } else {
    const SerialLine& line = settings_.serial;
    ctx =
        modbus_new_rtu(line.device.c_str(), line.baud, line.parity, line.data_bits, line.stop_bits);
  }
  if (ctx == nullptr) {
    error = "cannot set up " + Name() + ": " + modbus_strerror(errno);
    open_error_ = error;
    return false;
  }
  // From here the handle has an owner, and the early returns below release it.
  auto context = std::make_unique<Context>(ctx);
  if (modbus_set_slave(ctx, settings_.slave) == -1) {
    error = "slave " + std::to_string(settings_.slave) + ": " + modbus_strerror(errno);
    open_error_ = error;
    return false;
  }
  // Split into whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000 us.
  const auto timeout = settings_.response_timeout.count();
  modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(timeout / 1000),
                              static_cast<std::uint32_t>(timeout % 1000 * 1000));
  modbus_set_debug(ctx, settings_.trace ? TRUE : FALSE);
  int rc = 0;
  int error_number = 0;
  {
    TraceToStderr trace(settings_.trace);
    rc = modbus_connect(ctx);
    // Read before the trace object is destroyed, since its flush and descriptor calls may
    // overwrite errno.
    error_number = errno;
  }
  if (rc == -1) {
    error = "cannot open " + Name() + ": " + modbus_strerror(error_number);
    open_error_ = error;
    return false;
  }
  context_ = std::move(context);
  open_error_.clear();
  lost_ = false;
  // Whatever waited in the line's buffers belongs to no request of ours.
  drain_ = true;
  return true;
}

// Leaves lost_ as it is; only a successful Open clears it.
void LibmodbusLink::Close() { context_.reset(); }

bool LibmodbusLink::IsOpen() const { return context_ != nullptr; }

// Each counter is loaded by itself, so a reading taken during a request may mix values from before
// and after it.
LinkCounters LibmodbusLink::counters() const {
  return {requests_.load(), timeouts_.load(), crc_errors_.load(), exceptions_.load()};
}

// Sleeps only for what is left of the silence since the last call ended; TCP has no such gap to
// keep.
void LibmodbusLink::KeepSilence() {
  if (settings_.transport != LinkSettings::Transport::kRtu) return;
  const auto ready = last_received_ + InterFrameSilence(settings_.serial);
  const auto now = std::chrono::steady_clock::now();
  if (now < ready) std::this_thread::sleep_for(ready - now);
}

bool LibmodbusLink::Execute(const ModbusRequest& request, ModbusAnswer& answer,
                            std::string& error) {
  answer = {};
  if (!context_) {
    error = open_error_.empty() ? "link is not open" : "link is not open (" + open_error_ + ")";
    return false;
  }
  KeepSilence();
  // With a 500 ms time-out and a next request 200 ms after the failure, this sleeps about 300 ms
  // more. Flushing earlier would miss an answer that arrives afterwards, and it would be taken for
  // the next request's.
  if (drain_ && late_answer_possible_) {
    const auto settled = last_received_ + settings_.response_timeout;
    const auto now = std::chrono::steady_clock::now();
    if (now < settled) std::this_thread::sleep_for(settled - now);
  }
  int error_number = 0;
  {
    TraceToStderr trace(settings_.trace);
    if (drain_) {
      modbus_flush(context_->ctx);
      drain_ = false;
      late_answer_possible_ = false;
    }
    ++requests_;
    const bool read =
        request.kind == RequestKind::kReadBits || request.kind == RequestKind::kReadRegisters;
    error_number = read ? Read(request, answer) : Write(request, answer);
  }
  // Measured when the call returns: no earlier than the last byte received.
  last_received_ = std::chrono::steady_clock::now();
  if (error_number == 0) return true;
  NoteFailure(error_number);
  // Read sizes its vectors before it knows the outcome, so they are emptied again on failure.
  answer = {};
  error = modbus_strerror(error_number);
  return false;
}

void LibmodbusLink::NoteFailure(int error_number) {
  if (IsException(error_number)) {
    // A well-formed answer: nothing stale is left on the line.
    ++exceptions_;
    return;
  }
  if (error_number == ETIMEDOUT) ++timeouts_;
  if (error_number == EMBBADCRC) ++crc_errors_;
  // Only recorded here; the context stays open until Close or the next Open.
  if (IsConnectionGone(error_number)) lost_ = true;
  drain_ = true;
  // A bad checksum is not among these: the line is drained before the next request, but without
  // the longer wait.
  late_answer_possible_ =
      error_number == ETIMEDOUT || error_number == EMBBADDATA || error_number == EMBBADSLAVE;
}

int LibmodbusLink::Read(const ModbusRequest& request, ModbusAnswer& answer) {
  modbus_t* ctx = context_->ctx;
  int rc = 0;
  if (request.kind == RequestKind::kReadBits) {
    // Sized beforehand because libmodbus writes straight into the buffer.
    answer.bits.resize(static_cast<std::size_t>(request.count));
    rc = modbus_read_bits(ctx, request.address, request.count, answer.bits.data());
  } else {
    answer.words.resize(static_cast<std::size_t>(request.count));
    rc = modbus_read_registers(ctx, request.address, request.count, answer.words.data());
  }
  if (rc == -1) return errno;
  return rc == request.count ? 0 : EMBBADDATA;
}

// Builds the request by hand, then checks the confirmation in order: sender, length, exception,
// function, address. The value or count echoed is not compared with the request but passed on in
// the answer.
int LibmodbusLink::Write(const ModbusRequest& request, ModbusAnswer& answer) {
  modbus_t* ctx = context_->ctx;
  const bool single = request.kind != RequestKind::kWriteRegisters;
  // Checked before anything is sent, as values[0] or values[0..count-1] is read below without a
  // further check.
  if (request.values.size() < (single ? 1u : static_cast<std::size_t>(request.count))) {
    return EINVAL;
  }
  std::uint8_t function = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
  if (request.kind == RequestKind::kWriteBit) function = MODBUS_FC_WRITE_SINGLE_COIL;
  if (request.kind == RequestKind::kWriteRegister) function = MODBUS_FC_WRITE_SINGLE_REGISTER;

  // slave, function, address, then the value or the count and the values
  std::vector<std::uint8_t> raw{static_cast<std::uint8_t>(settings_.slave), function,
                                High(request.address), Low(request.address)};
  if (request.kind == RequestKind::kWriteBit) {
    const std::uint16_t coil = request.values[0] != 0 ? kCoilOn : kCoilOff;
    raw.insert(raw.end(), {High(coil), Low(coil)});
  } else if (request.kind == RequestKind::kWriteRegister) {
    raw.insert(raw.end(), {High(request.values[0]), Low(request.values[0])});
  } else {
    // The byte count is two per register: 3 registers announce 6 bytes.
    raw.insert(raw.end(), {High(request.count), Low(request.count),
                           static_cast<std::uint8_t>(request.count * 2)});
    for (int i = 0; i < request.count; ++i) {
      raw.insert(raw.end(), {High(request.values[i]), Low(request.values[i])});
    }
  }
  // libmodbus adds the framing itself: the CRC for RTU, the MBAP header for TCP.
  if (modbus_send_raw_request(ctx, raw.data(), static_cast<int>(raw.size())) == -1) return errno;

  std::uint8_t adu[MODBUS_MAX_ADU_LENGTH];
  const int length = modbus_receive_confirmation(ctx, adu);
  if (length == -1) return errno;
  // The PDU starts after 1 byte on RTU and 7 on TCP; the offset lets the checks below serve both.
  const int header = modbus_get_header_length(ctx);
  // libmodbus answers 0 for an RTU frame from another slave address.
  if (length == 0) return EMBBADSLAVE;
  if (settings_.transport == LinkSettings::Transport::kRtu && adu[0] != settings_.slave) {
    return EMBBADSLAVE;
  }
  // Function and one more byte must be there before pdu[1] can be read as an exception code.
  if (length < header + 2) return EMBBADDATA;
  const std::uint8_t* pdu = adu + header;
  // A refused function 05 comes back as 0x85; code 2 then becomes MODBUS_ENOBASE + 2, the same
  // errno libmodbus' own calls give. A code outside the known range becomes EMBUNKEXC and still
  // counts as an exception.
  if (pdu[0] == (function | kExceptionFlag)) {
    const int code = pdu[1];
    return code >= 1 && code < MODBUS_EXCEPTION_MAX ? MODBUS_ENOBASE + code : EMBUNKEXC;
  }
  if (length < header + kWriteEchoLength || pdu[0] != function) return EMBBADDATA;
  if (pdu[1] != High(request.address) || pdu[2] != Low(request.address)) return EMBBADDATA;

  const auto echoed = static_cast<std::uint16_t>(pdu[3] << 8 | pdu[4]);
  if (request.kind == RequestKind::kWriteBit) {
    answer.words = {echoed == kCoilOn    ? std::uint16_t{1}
                    : echoed == kCoilOff ? std::uint16_t{0}
                                         : kCoilNeither};
  } else if (request.kind == RequestKind::kWriteRegister) {
    answer.words = {echoed};
  } else {
    // For several registers the unit echoes the count, not the values, so the answer holds the
    // function code and that count.
    answer.words = {pdu[0], echoed};
  }
  return 0;
}

}  // namespace smd
