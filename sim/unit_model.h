// The coils and holding registers of a simulated air-conditioning unit. A
// coil holds one byte, normally 0 or 1; the in-memory link passes other
// values through, so tests can show how the device stores them. Every
// address of the 16-bit space can be read and written; only the pages in
// use take memory (paged_cells.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "paged_cells.h"

namespace sim {

inline constexpr int kAddressSpace = 0x10000;
static_assert(PagedCells<std::uint8_t>::kPageSize * PagedCells<std::uint8_t>::kPageCount ==
              kAddressSpace);

class UnitModel {
 public:
  std::uint8_t coil(int address) const { return coils_.get(Index(address)); }
  void set_coil(int address, std::uint8_t value) { coils_.set(Index(address), value); }
  std::uint16_t reg(int address) const { return registers_.get(Index(address)); }
  void set_reg(int address, std::uint16_t value) { registers_.set(Index(address), value); }

  // Bytes the model holds, itself and its pages.
  std::size_t bytes() const { return coils_.bytes() + registers_.bytes(); }

  static bool InRange(int address, int count) {
    return address >= 0 && count >= 0 && address + static_cast<long>(count) <= kAddressSpace;
  }

 private:
  static std::size_t Index(int address) {
    return static_cast<std::size_t>(address) & (kAddressSpace - 1);
  }
  PagedCells<std::uint8_t> coils_;
  PagedCells<std::uint16_t> registers_;
};

}  // namespace sim
