#include "modbus/libmodbus_link.h"

#include <fcntl.h>
#include <modbus.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "modbus/line_lock.h"

namespace smd {

namespace {

// A line that never falls quiet after a failure is waited on for at most
// this many response time-outs; the request then fails unsent, as a bad
// frame, so that the round ends and a babbling line is reported.
constexpr int kMostQuietWaits = 3;
constexpr std::size_t kReadChunk = 512;
// Stale bytes dropped before one request at most; a peer that floods the
// line faster than it is read must not hold the host.
constexpr std::size_t kMostDrained = 64 * 1024;

using Bytes = std::vector<std::uint8_t>;

// One read of what is waiting: the count of bytes appended to `into`, 0 when
// nothing was there, -1 when the line or connection is gone.
int ReadInto(int fd, bool stream, bool hung_up, Bytes& into, int& error_number) {
  std::uint8_t chunk[kReadChunk];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    into.insert(into.end(), chunk, chunk + n);
    return static_cast<int>(n);
  }
  const bool nothing_there =
      n < 0 ? (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) : !stream;
  // A socket reads 0 once the peer closed; a serial line in non-canonical
  // mode reads 0 whenever nothing is there, so only a hang-up tells.
  if (nothing_there && !hung_up) return 0;
  error_number = n < 0 && !nothing_there ? errno : stream ? ECONNRESET : EIO;
  return -1;
}

// libmodbus reports a name it cannot resolve as "Connection refused"; the
// resolver, asked again, tells the two apart.
std::string UnresolvableName(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (found != nullptr) freeaddrinfo(found);
  if (rc == 0) return "";
  return "the host name " + host + " cannot be resolved (" + gai_strerror(rc) + ")";
}

}  // namespace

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
  return BusName() + (IsRtu() ? " slave " : " unit ") + std::to_string(settings_.slave);
}

std::string LibmodbusLink::BusName() const {
  if (!IsRtu()) return "TCP " + settings_.host + ":" + std::to_string(settings_.port);
  const SerialLine& line = settings_.serial;
  return "RTU " + line.device + " " + FormatText(line.format);
}

bool LibmodbusLink::Open(std::string& error) {
  Close();
  modbus_t* ctx = nullptr;
  if (!IsRtu()) {
    ctx = modbus_new_tcp_pi(settings_.host.c_str(), std::to_string(settings_.port).c_str());
  } else {
    const CharacterFormat& format = settings_.serial.format;
    ctx = modbus_new_rtu(settings_.serial.device.c_str(), format.baud, format.parity,
                         format.data_bits, format.stop_bits);
  }
  if (ctx == nullptr) {
    error = "cannot set up " + Name() + ": " + modbus_strerror(errno);
    open_error_ = error;
    return false;
  }
  auto context = std::make_unique<Context>(ctx);
  if (modbus_set_slave(ctx, settings_.slave) == -1) {
    error = "slave " + std::to_string(settings_.slave) + ": " + modbus_strerror(errno);
    open_error_ = error;
    return false;
  }
  // libmodbus bounds its TCP connect by the response time-out.
  const auto timeout = settings_.response_timeout.count();
  modbus_set_response_timeout(ctx, static_cast<std::uint32_t>(timeout / 1000),
                              static_cast<std::uint32_t>(timeout % 1000 * 1000));
  // libmodbus's own frame dump goes to standard output, the plug-ins'; the
  // link traces every frame itself, on standard error.
  modbus_set_debug(ctx, FALSE);
  const int rc = modbus_connect(ctx);
  const int error_number = errno;
  if (rc == -1) {
    std::string why = modbus_strerror(error_number);
    if (!IsRtu() && error_number == ECONNREFUSED) {
      const std::string unresolved = UnresolvableName(settings_.host, settings_.port);
      if (!unresolved.empty()) why = unresolved;
    }
    // A tty another program opened exclusively (TIOCEXCL).
    struct stat node {};
    if (IsRtu() && error_number == EBUSY && stat(settings_.serial.device.c_str(), &node) == 0) {
      why = InUseText(node);
    }
    error = "cannot open " + Name() + ": " + why;
    open_error_ = error;
    return false;
  }
  const int fd = modbus_get_socket(ctx);
  // One master per line: a second one's frames would collide with ours.
  if (IsRtu()) {
    const std::string refused = ClaimLine(fd);
    if (!refused.empty()) {
      error = "cannot open " + Name() + ": " + refused;
      open_error_ = error;
      return false;
    }
  }
  // Reads never block: every wait is a poll up to a deadline.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  context_ = std::move(context);
  open_error_.clear();
  return true;
}

void LibmodbusLink::Close() {
  // The claim goes before the descriptor: a reopen by this process after a
  // lost link must find the line free.
  if (context_ && IsRtu()) ReleaseLine(Descriptor());
  context_.reset();
}

bool LibmodbusLink::IsOpen() const { return context_ != nullptr; }

int LibmodbusLink::Descriptor() const { return modbus_get_socket(context_->ctx); }

void LibmodbusLink::Interrupt() { interruption_.Raise(); }

void LibmodbusLink::Resume() { interruption_.Clear(); }

LinkCounters LibmodbusLink::counters() const {
  return {requests_.load(),   timeouts_.load(),   crc_errors_.load(),
          exceptions_.load(), bad_frames_.load(), connections_lost_.load()};
}

LinkError LibmodbusLink::MakeError(LinkErrorKind kind, int code) const {
  LinkError error{kind, code, {}};
  switch (kind) {
    case LinkErrorKind::kNone:
      break;
    case LinkErrorKind::kTimeout:
      error.message = modbus_strerror(ETIMEDOUT);
      break;
    case LinkErrorKind::kBadFrame:
      error.message = modbus_strerror(EMBBADDATA);
      break;
    case LinkErrorKind::kWrongSlave:
      error.message = modbus_strerror(EMBBADSLAVE);
      break;
    case LinkErrorKind::kCrc:
      error.message = modbus_strerror(EMBBADCRC);
      break;
    case LinkErrorKind::kException:
      error.message = IsDefinedException(code)
                          ? modbus_strerror(MODBUS_ENOBASE + code)
                          : "exception " + std::to_string(code) + " (not defined by Modbus)";
      break;
    case LinkErrorKind::kConnectionGone:
      error.message = modbus_strerror(code);
      break;
    case LinkErrorKind::kNotOpen:
      error.message =
          open_error_.empty() ? "link is not open" : "link is not open (" + open_error_ + ")";
      break;
    case LinkErrorKind::kInterrupted:
      error.message = "interrupted: the host is stopping";
      break;
    case LinkErrorKind::kInvalidRequest:
      error.message = modbus_strerror(EINVAL);
      break;
  }
  return error;
}

void LibmodbusLink::SetResponseTimeout(std::chrono::milliseconds timeout) {
  settings_.response_timeout = timeout;
}

void LibmodbusLink::SelectSlave(int slave) {
  settings_.slave = slave;
  // libmodbus puts the address into the RTU frames it sends.
  if (context_) modbus_set_slave(context_->ctx, slave);
}

LinkError LibmodbusLink::Execute(const ModbusRequest& request, ModbusAnswer& answer) {
  answer.bits.clear();
  answer.words.clear();
  if (!context_) return Finish(MakeError(LinkErrorKind::kNotOpen), nullptr);
  if (interruption_.raised()) return Finish(MakeError(LinkErrorKind::kInterrupted), nullptr);
  SentRequest sent;
  sent.framing = IsRtu() ? Framing::kRtu : Framing::kTcp;
  sent.unit = static_cast<std::uint8_t>(settings_.slave);
  sent.request = request;
  // Room for the slave address (RTU) or the MBAP header (TCP) before the PDU.
  outgoing_.assign(IsRtu() ? 1 : kMbapLength, 0);
  if (!AppendRequestPdu(request, outgoing_)) {
    return Finish(MakeError(LinkErrorKind::kInvalidRequest), nullptr);
  }
  if (LinkError error = PrepareLine()) return Finish(std::move(error), nullptr);

  if (IsRtu()) {
    outgoing_[0] = sent.unit;
  } else {
    sent.transaction = transactions_.Next(late_transaction_);
    WriteMbapHeader(sent.transaction, sent.unit, outgoing_.size() - kMbapLength, outgoing_.data());
  }
  ++requests_;
  // Fixed before the request goes out, so that an answer the unit sends
  // later than the time-out after receiving the request cannot complete
  // before it, however the threads are scheduled.
  const auto deadline = LineClock::now() + settings_.response_timeout;
  settle_heard_ = true;  // until Receive knows better
  LinkError error = Send(deadline);
  if (!error) error = Receive(sent, deadline, answer);
  return Finish(std::move(error), &sent);
}

LinkError LibmodbusLink::Finish(LinkError error, const SentRequest* sent) {
  // An answer sets the time of its last byte (Receive): the silence before
  // the next frame counts from there, as it does on the wire. A failure
  // counts from now, no earlier than anything the line brought.
  if (error) last_received_ = LineClock::now();
  if (sent != nullptr) {
    // An exception response is the slave's whole answer, a frame checked
    // like any other: nothing more of this exchange is to come.
    settle_ = error && error.kind != LinkErrorKind::kException;
    settle_slave_ = sent->unit;
  }
  if (!error) return error;
  switch (error.kind) {
    case LinkErrorKind::kTimeout:
      ++timeouts_;
      break;
    case LinkErrorKind::kCrc:
      ++crc_errors_;
      break;
    case LinkErrorKind::kException:
      ++exceptions_;
      break;
    case LinkErrorKind::kBadFrame:
    case LinkErrorKind::kWrongSlave:
      ++bad_frames_;
      break;
    case LinkErrorKind::kConnectionGone:
    case LinkErrorKind::kNotOpen:
      ++connections_lost_;
      break;
    case LinkErrorKind::kNone:
    case LinkErrorKind::kInterrupted:
    case LinkErrorKind::kInvalidRequest:
      break;
  }
  // An exception response is the whole answer; after any other failure
  // the answer may still come, and carries this transaction id.
  if (sent != nullptr && sent->framing == Framing::kTcp &&
      error.kind != LinkErrorKind::kException) {
    late_transaction_ = sent->transaction;
  }
  return error;
}

void LibmodbusLink::CountStray(LinkErrorKind kind) {
  if (kind == LinkErrorKind::kCrc) {
    ++crc_errors_;
  } else {
    ++bad_frames_;
  }
}

LinkError LibmodbusLink::PrepareLine() {
  if (IsRtu() && settle_ && (settle_heard_ || settle_slave_ == settings_.slave)) {
    const WaitOutcome quiet = WaitForQuietLine();
    if (quiet == WaitOutcome::kInterrupted) return MakeError(LinkErrorKind::kInterrupted);
    if (quiet == WaitOutcome::kReadable) return MakeError(LinkErrorKind::kBadFrame);
  }
  Bytes drained;
  int error_number = 0;
  const bool alive = DrainWaiting(drained, error_number);
  if (!drained.empty()) {
    Trace("<", ">", drained);
    // After a failed exchange they are its own late bytes, counted with it.
    if (!settle_) ++bad_frames_;
    last_received_ = LineClock::now();
  }
  if (!alive) return MakeError(LinkErrorKind::kConnectionGone, error_number);
  // Bytes the kernel holds but has not yet handed to read() (a serial
  // driver's or pseudo-terminal's buffers, moved on by a kernel worker that
  // lags under load) are dropped too.
  if (IsRtu()) tcflush(Descriptor(), TCIFLUSH);
  if (IsRtu() &&
      !SleepUntil(interruption_, last_received_ + FrameSilence(settings_.serial.format))) {
    return MakeError(LinkErrorKind::kInterrupted);
  }
  return {};
}

// On RTU frames carry no id: after a failed exchange the unit's late answer,
// or the rest of a bad frame, could be taken for the next answer. The next
// request waits until the line has been quiet for a whole response time-out,
// dropping what comes. kDeadline: quiet; kReadable: still not quiet when
// the wait gave up; kInterrupted.
WaitOutcome LibmodbusLink::WaitForQuietLine() {
  const auto timeout = settings_.response_timeout;
  const auto give_up = LineClock::now() + kMostQuietWaits * timeout;
  auto quiet_since = last_received_;
  Bytes drained;
  WaitOutcome outcome = WaitOutcome::kDeadline;
  for (;;) {
    bool hung_up = false;
    const auto quiet_at = quiet_since + timeout;
    if (quiet_at > give_up) {
      outcome = WaitOutcome::kReadable;
      break;
    }
    outcome = WaitReadable(Descriptor(), interruption_, quiet_at, hung_up);
    if (outcome != WaitOutcome::kReadable) break;
    int error_number = 0;
    const int n = ReadInto(Descriptor(), false, hung_up, drained, error_number);
    if (n < 0) {
      // A line gone is found by the request itself.
      outcome = WaitOutcome::kDeadline;
      break;
    }
    if (n > 0) quiet_since = LineClock::now();
  }
  if (!drained.empty()) {
    Trace("<", ">", drained);
    last_received_ = quiet_since;
  }
  return outcome;
}

bool LibmodbusLink::DrainWaiting(Bytes& drained, int& error_number) {
  while (drained.size() < kMostDrained) {
    const int n = ReadInto(Descriptor(), !IsRtu(), false, drained, error_number);
    if (n < 0) return false;
    if (n == 0) return true;
  }
  return true;
}

void LibmodbusLink::DiscardUntilQuiet(LineClock::time_point limit, Bytes& seen) {
  int error_number = 0;
  if (!IsRtu()) {
    // A stream has no silences: drop what has come. Should the peer have
    // closed, the next read says so.
    DrainWaiting(seen, error_number);
    return;
  }
  // An RTU frame ends with 3.5 characters of silence: the rest of a frame
  // that cannot be read comes before it.
  for (;;) {
    bool hung_up = false;
    const auto until = std::min(LineClock::now() + FrameSilence(settings_.serial.format), limit);
    if (WaitReadable(Descriptor(), interruption_, until, hung_up) != WaitOutcome::kReadable) return;
    if (ReadInto(Descriptor(), false, hung_up, seen, error_number) < 0) return;
  }
}

LinkError LibmodbusLink::Send(LineClock::time_point deadline) {
  if (!IsRtu()) return SendTcp(outgoing_, deadline);
  if (settings_.trace) {
    // As libmodbus sends it: the CRC after the frame, low byte first.
    Bytes frame = outgoing_;
    const std::uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    Trace("[", "]", frame);
  }
  const int rc =
      modbus_send_raw_request(context_->ctx, outgoing_.data(), static_cast<int>(outgoing_.size()));
  const int error_number = errno;
  if (rc == -1) return MakeError(LinkErrorKind::kConnectionGone, error_number);
  return {};
}

LinkError LibmodbusLink::SendTcp(const Bytes& adu, LineClock::time_point deadline) {
  Trace("[", "]", adu);
  std::size_t done = 0;
  while (done < adu.size()) {
    const ssize_t n = send(Descriptor(), adu.data() + done, adu.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A peer that reads nothing has filled the socket's buffer.
      bool hung_up = false;
      const WaitOutcome outcome = WaitWritable(Descriptor(), interruption_, deadline, hung_up);
      if (outcome == WaitOutcome::kInterrupted) return MakeError(LinkErrorKind::kInterrupted);
      if (outcome == WaitOutcome::kDeadline) return MakeError(LinkErrorKind::kTimeout);
      continue;
    }
    return MakeError(LinkErrorKind::kConnectionGone, n < 0 ? errno : EPIPE);
  }
  return {};
}

LinkError LibmodbusLink::Receive(const SentRequest& sent, LineClock::time_point deadline,
                                 ModbusAnswer& answer) {
  AnswerReader& reader = reader_;
  reader.Restart(sent, late_transaction_);
  Bytes& seen = seen_;
  seen.clear();
  auto last_read = LineClock::now();
  const auto failure = [&](WaitOutcome outcome) {
    Trace("<", ">", seen);
    settle_heard_ = !seen.empty();
    if (outcome == WaitOutcome::kInterrupted) return MakeError(LinkErrorKind::kInterrupted);
    // A frame that was not the answer says more than the silence after it.
    const LinkErrorKind why = reader.first_rejection();
    return MakeError(why == LinkErrorKind::kNone ? LinkErrorKind::kTimeout : why);
  };
  for (;;) {
    bool hung_up = false;
    const WaitOutcome outcome = WaitReadable(Descriptor(), interruption_, deadline, hung_up);
    if (outcome != WaitOutcome::kReadable) return failure(outcome);
    const std::size_t before = seen.size();
    int error_number = 0;
    const int n = ReadInto(Descriptor(), !IsRtu(), hung_up, seen, error_number);
    last_read = LineClock::now();
    if (n < 0) {
      Trace("<", ">", seen);
      settle_heard_ = true;
      return MakeError(LinkErrorKind::kConnectionGone, error_number);
    }
    if (n == 0) continue;
    const AnswerReader::Step step = reader.Take(seen.data() + before, seen.size() - before);
    if (step == AnswerReader::Step::kAnswered) break;
    if (step == AnswerReader::Step::kResync) DiscardUntilQuiet(deadline, seen);
  }
  // The read that completed the answer ended after the deadline: the bytes
  // may have come after it, so the answer is not taken.
  if (last_read > deadline) return failure(WaitOutcome::kDeadline);
  Trace("<", ">", seen);
  last_received_ = last_read;
  // An exception response is a failure the slave answered.
  settle_heard_ = true;
  const FrameCheck& check = reader.answer();
  if (check.verdict == Verdict::kException) {
    return MakeError(LinkErrorKind::kException, check.exception_code);
  }
  if (reader.first_rejection() != LinkErrorKind::kNone) {
    CountStray(reader.first_rejection());
  } else if (reader.trailing() > 0) {
    CountStray(LinkErrorKind::kBadFrame);
  }
  reader.SwapValues(answer);
  return {};
}

void LibmodbusLink::Trace(const char* open, const char* close, const Bytes& bytes) const {
  if (!settings_.trace || bytes.empty()) return;
  std::string line;
  char hex[3];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", byte);
    line += open;
    line += hex;
    line += close;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace smd
