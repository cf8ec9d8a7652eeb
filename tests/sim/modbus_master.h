// A bare libmodbus master for tests of the simulated unit's servers: the
// same library our host uses, with nothing of ours in between.
#pragma once

#include <modbus.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim_test {

inline constexpr int kPatientTimeoutMs = 5000;

class Master {
 public:
  Master() = default;
  static Master Rtu(const std::string& device, int baud = 9600, char parity = 'N') {
    return Master(modbus_new_rtu(device.c_str(), baud, parity, 8, 1));
  }
  static Master Tcp(const std::string& host, int port) {
    return Master(modbus_new_tcp(host.c_str(), port));
  }

  // True when connected; the tests assert on it.
  bool Connect(int slave = 1) {
    return ctx_ != nullptr && modbus_set_slave(ctx_.get(), slave) == 0 &&
           modbus_connect(ctx_.get()) == 0;
  }
  // libmodbus refuses a microsecond part of a second or more, and keeps its
  // time-out then: so 5000 ms must go as 5 s and 0 us.
  bool set_timeout_ms(int ms) {
    return modbus_set_response_timeout(ctx_.get(), static_cast<std::uint32_t>(ms / 1000),
                                       static_cast<std::uint32_t>(ms % 1000 * 1000)) == 0;
  }
  modbus_t* get() { return ctx_.get(); }

  // Read results; an empty vector when the exchange failed (errno says why).
  std::vector<std::uint16_t> Registers(int address, int count) {
    std::vector<std::uint16_t> words(count);
    if (modbus_read_registers(ctx_.get(), address, count, words.data()) != count) return {};
    return words;
  }
  std::vector<std::uint8_t> Coils(int address, int count) {
    std::vector<std::uint8_t> bits(count);
    if (modbus_read_bits(ctx_.get(), address, count, bits.data()) != count) return {};
    return bits;
  }

  // Sends `pdu` (function code first) as it is and returns the answer's
  // PDU as it came, so that a test sees an echo libmodbus would not check;
  // empty on failure.
  std::vector<std::uint8_t> RawExchange(const std::vector<std::uint8_t>& pdu) {
    std::vector<std::uint8_t> request{static_cast<std::uint8_t>(modbus_get_slave(ctx_.get()))};
    request.insert(request.end(), pdu.begin(), pdu.end());
    if (modbus_send_raw_request(ctx_.get(), request.data(), static_cast<int>(request.size())) < 0) {
      return {};
    }
    std::vector<std::uint8_t> answer(MODBUS_TCP_MAX_ADU_LENGTH);
    const int n = modbus_receive_confirmation(ctx_.get(), answer.data());
    const int header = modbus_get_header_length(ctx_.get());
    const bool rtu = header == 1;
    const int end = n - (rtu ? 2 : 0);
    if (n <= 0 || end <= header) return {};
    return {answer.begin() + header, answer.begin() + end};
  }

 private:
  struct Close {
    void operator()(modbus_t* ctx) const {
      modbus_close(ctx);
      modbus_free(ctx);
    }
  };
  // Patient by default: every answer the tests wait for comes at once, and
  // libmodbus' own half second is short for a loaded machine ten times
  // slower. A test that waits a time-out out sets a short one for it.
  explicit Master(modbus_t* ctx) : ctx_(ctx) {
    if (ctx_ != nullptr) set_timeout_ms(kPatientTimeoutMs);
  }

  std::unique_ptr<modbus_t, Close> ctx_;
};

}  // namespace sim_test
