// The coils and holding registers of a simulated air-conditioning unit. A
// coil holds one byte, normally 0 or 1; the in-memory link passes other
// values through, so tests can show how the device stores them.
#pragma once

#include <array>
#include <cstdint>

namespace sim {

inline constexpr int kAddressSpace = 0x10000;

class UnitModel {
 public:
  UnitModel() : coils_{}, registers_{} {}

  std::uint8_t coil(int address) const { return coils_[Index(address)]; }
  void set_coil(int address, std::uint8_t value) { coils_[Index(address)] = value; }
  std::uint16_t reg(int address) const { return registers_[Index(address)]; }
  void set_reg(int address, std::uint16_t value) { registers_[Index(address)] = value; }

  static bool InRange(int address, int count) {
    return address >= 0 && count >= 0 && address + static_cast<long>(count) <= kAddressSpace;
  }

 private:
  static std::size_t Index(int address) {
    return static_cast<std::size_t>(address) & (kAddressSpace - 1);
  }
  std::array<std::uint8_t, kAddressSpace> coils_;
  std::array<std::uint16_t, kAddressSpace> registers_;
};

}  // namespace sim
