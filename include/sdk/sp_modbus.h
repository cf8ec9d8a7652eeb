// The host's Modbus RTU master for one device.
//
// A request call records the request; the host's exchange driver sends it,
// lays the answer into bit_table_ or register_table_ from index 0 and then
// calls process_payload (or on_error when the request failed). Write echoes
// are laid into register_table_: coil write w0 = 0/1, single register
// w0 = the value, several registers w0 = 16 (the function code), w1 = count.
#pragma once

#include <cstdint>
#include <iostream>

#include "smd_api.h"
#include "smd_spdevice.h"

class SMD_API SPModbus : public SMDSPDevice {
 public:
  // Which table the answer was laid into.
  enum tab_type { TAB_BITS = 0, TAB_REGISTERS = 1 };

  // Protocol quantity limits of one read (Modbus Application Protocol,
  // functions 01 and 03).
  static constexpr int kMaxReadBits = 2000;
  static constexpr int kMaxReadRegisters = 125;

  SPModbus();
  ~SPModbus() override;

  bool InitSetting(const Json::Value& config) override;
  int process(unsigned char* data, unsigned int len) override;

  virtual int process_payload(tab_type table, unsigned int count) = 0;
  virtual int on_error() {
    std::cout << "SPModbus get error" << std::endl;
    return 0;
  }

  // Each records one request for the exchange driver; 0 when recorded, -1
  // when the request breaks a protocol limit and will not be sent (the
  // driver then reports it through on_error).
  int modbus_read_bits(int address, int count);
  int modbus_read_registers(int address, int count);
  int modbus_write_bit(int address, int value);
  int modbus_write_register(int address, int value);
  int modbus_write_registers(int address, int count, const unsigned short* values);

 protected:
  int step_;
  std::uint8_t modbus_option_;
  std::uint8_t bit_table_[kMaxReadBits];
  std::uint16_t register_table_[kMaxReadRegisters];

  friend class smd::DeviceAccess;
};
