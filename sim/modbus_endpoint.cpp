#include "modbus_endpoint.h"

#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

constexpr int kRtuCrcLength = 2;
constexpr int kTcpProtocolIdOffset = 2;  // MBAP header: transaction id, protocol id, ...
constexpr int kTcpTransactionIdLength = 2;
constexpr int kMaxAdu = MODBUS_TCP_MAX_ADU_LENGTH;  // the larger of RTU and TCP
constexpr int kListenBacklog = 1;                   // one client at a time, the next one waits
constexpr int kAddresses = 256;                     // what the one address byte holds

[[noreturn]] void ThrowModbus(const std::string& what) {
  throw std::runtime_error(what + ": " + modbus_strerror(errno));
}

}  // namespace

struct ModbusEndpoint::Context {
  modbus_t* ctx = nullptr;
  modbus_mapping_t* mapping = nullptr;
  bool rtu = true;
  LineOptions line;  // RTU
  std::string device;
  // RTU: the addresses served on the line. libmodbus receives as one
  // slave and, for a frame to any other, reads it whole but gives back only
  // that it was not its own. A frame for another address served here is
  // handed again, through `reframe_in`/`reframe_out`, to `reframer` set to
  // that address, which takes exactly the frame and checks its CRC.
  std::array<bool, kAddresses> served{};
  int first_slave = 1;
  modbus_t* reframer = nullptr;
  int reframe_in = -1;
  int reframe_out = -1;
  // libmodbus sends what it builds to its socket; pointing that socket at
  // this pair hands each finished frame back to us, one message per frame.
  int capture_in = -1;
  int capture_out = -1;

  ~Context() {
    if (ctx != nullptr) modbus_free(ctx);  // the descriptors handed in are not its own
    if (reframer != nullptr) modbus_free(reframer);
    if (reframe_in >= 0) close(reframe_in);
    if (reframe_out >= 0) close(reframe_out);
    if (mapping != nullptr) modbus_mapping_free(mapping);
    if (capture_in >= 0) close(capture_in);
    if (capture_out >= 0) close(capture_out);
  }

  // A fresh context for `slave`, replacing `*target`.
  void NewRtuContext(modbus_t** target, int slave) {
    const smd::CharacterFormat& format = line.format;
    modbus_t* fresh = modbus_new_rtu(device.c_str(), format.baud, format.parity, format.data_bits,
                                     format.stop_bits);
    if (fresh == nullptr) ThrowModbus("modbus context");
    if (modbus_set_slave(fresh, slave) != 0) {
      modbus_free(fresh);
      ThrowModbus("slave address " + std::to_string(slave));
    }
    if (*target != nullptr) modbus_free(*target);
    *target = fresh;
  }

  void PrepareReframing() {
    NewRtuContext(&reframer, first_slave);
    int pair[2];
    // A stream: the reframer reads the frame's parts as it needs them and
    // leaves the rest of what was handed in, which is dropped.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    reframe_in = pair[0];
    reframe_out = pair[1];
  }

  // `frame` holds a whole frame for the served address in its first byte,
  // as libmodbus read it, followed by anything; on success it is cut to
  // the frame. Returns what modbus_receive returns.
  int Reframe(std::vector<std::uint8_t>& frame) {
    constexpr std::size_t kRtuMaxAdu = MODBUS_RTU_MAX_ADU_LENGTH;
    static_assert(kRtuMaxAdu <= static_cast<std::size_t>(kMaxAdu));
    if (write(reframe_in, frame.data(), kRtuMaxAdu) != static_cast<ssize_t>(kRtuMaxAdu)) return -1;
    modbus_set_slave(reframer, frame[0]);
    modbus_set_socket(reframer, reframe_out);
    const int rc = modbus_receive(reframer, frame.data());
    std::uint8_t rest[kRtuMaxAdu];
    while (recv(reframe_out, rest, sizeof rest, MSG_DONTWAIT) > 0) {
    }
    return rc;
  }

  void Prepare() {
    if (ctx == nullptr) ThrowModbus("modbus context");
    // Every coil and register of the address space, so that libmodbus
    // answers any address the model has; there are no discrete inputs or
    // input registers, which it answers with an illegal-address exception.
    mapping = modbus_mapping_new(kAddressSpace, 0, kAddressSpace, 0);
    if (mapping == nullptr) ThrowModbus("modbus mapping");
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    capture_in = pair[0];
    capture_out = pair[1];
  }

  template <typename Send>
  std::vector<std::uint8_t> Capture(Send send) {
    modbus_set_socket(ctx, capture_in);
    const int rc = send();
    std::vector<std::uint8_t> frame(kMaxAdu);
    const ssize_t n = recv(capture_out, frame.data(), frame.size(), MSG_DONTWAIT);
    // rc 0: an RTU broadcast, which is never answered.
    if (rc <= 0 || n <= 0) return {};
    frame.resize(static_cast<std::size_t>(n));
    return frame;
  }

  std::size_t PduLength(const std::vector<std::uint8_t>& adu) const {
    const std::size_t framing = modbus_get_header_length(ctx) + (rtu ? kRtuCrcLength : 0);
    return adu.size() > framing ? adu.size() - framing : 0;
  }

  void Load(const UnitModel& model, const RequestSpans& spans) {
    for (const Span& s : {spans.read_coils, spans.write_coils}) {
      for (int a = s.address; a < s.address + s.count; ++a) mapping->tab_bits[a] = model.coil(a);
    }
    for (const Span& s : {spans.read_registers, spans.write_registers}) {
      for (int a = s.address; a < s.address + s.count; ++a)
        mapping->tab_registers[a] = model.reg(a);
    }
  }

  // A write answered with an exception left the mapping as loaded, so
  // storing it back changes nothing.
  void Store(const RequestSpans& spans, UnitModel& model) const {
    const Span& c = spans.write_coils;
    for (int a = c.address; a < c.address + c.count; ++a) model.set_coil(a, mapping->tab_bits[a]);
    const Span& r = spans.write_registers;
    for (int a = r.address; a < r.address + r.count; ++a)
      model.set_reg(a, mapping->tab_registers[a]);
  }

  std::vector<std::uint8_t> WithAlteredEcho(const std::vector<std::uint8_t>& answer) {
    const std::size_t header = modbus_get_header_length(ctx);
    const std::size_t pdu_length = PduLength(answer);
    if (pdu_length == 0) return answer;
    // The unit id (last byte of the header) and the PDU: the form that
    // modbus_send_raw_request frames. An exception answer is no echo and
    // goes out unchanged.
    std::vector<std::uint8_t> raw(answer.begin() + (header - 1),
                                  answer.begin() + (header + pdu_length));
    if (!AlterEcho(raw.data() + 1, raw.size() - 1)) return answer;
    std::vector<std::uint8_t> altered = Capture(
        [&] { return modbus_send_raw_request(ctx, raw.data(), static_cast<int>(raw.size())); });
    // The raw send leaves the TCP transaction id at zero; the master pairs
    // answers with requests by it.
    if (!rtu && altered.size() >= header) {
      std::memcpy(altered.data(), answer.data(), kTcpTransactionIdLength);
    }
    return altered;
  }

  void Corrupt(std::vector<std::uint8_t>& answer) const {
    if (answer.empty()) return;
    if (rtu) {
      answer.back() ^= 0xFF;  // the CRC's high byte
    } else if (answer.size() > kTcpProtocolIdOffset + 1) {
      // TCP has no CRC; a foreign protocol id makes the frame just as bad.
      // Both bytes: some masters only refuse an id with neither byte zero.
      answer[kTcpProtocolIdOffset] ^= 0xFF;
      answer[kTcpProtocolIdOffset + 1] ^= 0xFF;
    }
  }
};

ModbusEndpoint::ModbusEndpoint(std::unique_ptr<Context> context) : context_(std::move(context)) {}

ModbusEndpoint::~ModbusEndpoint() = default;

std::unique_ptr<ModbusEndpoint> ModbusEndpoint::Rtu(const LineOptions& line,
                                                    const std::string& device,
                                                    const std::vector<int>& slaves) {
  std::string error;
  if (!smd::CheckCharacterFormat(line.format, error)) throw std::invalid_argument(error);
  auto context = std::make_unique<Context>();
  context->rtu = true;
  context->line = line;
  context->device = device;
  if (slaves.empty()) throw std::invalid_argument("no slave address");
  for (const int slave : slaves) {
    if (slave < 0 || slave >= kAddresses) {
      throw std::invalid_argument("slave address " + std::to_string(slave));
    }
    context->served[static_cast<std::size_t>(slave)] = true;
  }
  context->first_slave = slaves.front();
  context->NewRtuContext(&context->ctx, context->first_slave);
  context->PrepareReframing();
  context->Prepare();
  return std::unique_ptr<ModbusEndpoint>(new ModbusEndpoint(std::move(context)));
}

std::unique_ptr<ModbusEndpoint> ModbusEndpoint::Tcp(const std::string& address, int port) {
  auto context = std::make_unique<Context>();
  context->rtu = false;
  context->ctx = modbus_new_tcp(address.c_str(), port);
  context->Prepare();
  return std::unique_ptr<ModbusEndpoint>(new ModbusEndpoint(std::move(context)));
}

int ModbusEndpoint::Listen() {
  const int fd = modbus_tcp_listen(context_->ctx, kListenBacklog);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "listen");
  return fd;
}

int ModbusEndpoint::Accept(int* listen_fd) { return modbus_tcp_accept(context_->ctx, listen_fd); }

Received ModbusEndpoint::Receive(int fd, std::vector<std::uint8_t>& request) {
  modbus_set_socket(context_->ctx, fd);
  request.resize(kMaxAdu);
  const int rc = modbus_receive(context_->ctx, request.data());
  if (rc > 0) {
    request.resize(static_cast<std::size_t>(rc));
    return Received::kRequest;
  }
  if (rc == 0 && context_->rtu) {
    // libmodbus now expects the other slave's answer and would skip the
    // next frame. The other slaves of this line are served here, so what
    // comes next is the master's next request: start afresh.
    Context& c = *context_;
    c.NewRtuContext(&c.ctx, c.first_slave);
    if (!c.served[request[0]]) {
      request.clear();
      return Received::kNotForUs;
    }
    const int reframed = c.Reframe(request);
    if (reframed > 0) {
      request.resize(static_cast<std::size_t>(reframed));
      return Received::kRequest;
    }
    request.clear();
    return reframed == 0 ? Received::kNotForUs : Received::kBadFrame;
  }
  request.clear();
  if (rc == 0) return Received::kNotForUs;
  if (!context_->rtu && (errno == ECONNRESET || errno == EPIPE || errno == EBADF)) {
    return Received::kClosed;
  }
  return Received::kBadFrame;
}

void ModbusEndpoint::Flush(int fd) {
  modbus_set_socket(context_->ctx, fd);
  modbus_flush(context_->ctx);
}

RequestSpans ModbusEndpoint::Spans(const std::vector<std::uint8_t>& request) const {
  const std::size_t header = modbus_get_header_length(context_->ctx);
  if (request.size() <= header) return {};
  return SpansOf(request.data() + header, request.size() - header);
}

int ModbusEndpoint::SlaveOf(const std::vector<std::uint8_t>& request) const {
  const std::size_t header = modbus_get_header_length(context_->ctx);
  return request.size() >= header && header > 0 ? request[header - 1] : -1;
}

std::vector<std::uint8_t> ModbusEndpoint::Answer(const std::vector<std::uint8_t>& request,
                                                 Fault fault, SimulatedUnit& unit) {
  Context& c = *context_;
  const int length = static_cast<int>(request.size());
  switch (fault) {
    case Fault::kNoAnswer:
      return {};
    case Fault::kException:
      return c.Capture([&] {
        return modbus_reply_exception(c.ctx, request.data(),
                                      MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
      });
    default:
      break;
  }
  const RequestSpans spans = Spans(request);
  std::vector<std::uint8_t> answer = unit.With([&](UnitModel& model) {
    c.Load(model, spans);
    auto frame = c.Capture([&] { return modbus_reply(c.ctx, request.data(), length, c.mapping); });
    c.Store(spans, model);
    return frame;
  });
  if (fault == Fault::kWrongEcho) answer = c.WithAlteredEcho(answer);
  if (fault == Fault::kBadCrc) c.Corrupt(answer);
  return answer;
}

}  // namespace sim
