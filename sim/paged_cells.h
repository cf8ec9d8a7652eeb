// A 16-bit address space of cells that holds memory only for the pages
// written with something other than zero. A unit's map uses a few hundred
// addresses of 65536; a dense copy of the space per unit (192 KiB) would
// make a thousand simulated units on one machine cost 190 MiB, paged they
// cost a few KiB each. Unwritten cells read as zero, as a dense space
// cleared at start would.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace sim {

template <typename Cell>
class PagedCells {
 public:
  static constexpr int kAddressBits = 16;
  static constexpr int kPageBits = 10;  // 1024 cells: a unit's map sits in one or two pages
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  static constexpr std::size_t kPageCount = std::size_t{1} << (kAddressBits - kPageBits);

  PagedCells() = default;
  PagedCells(const PagedCells& other) { *this = other; }
  PagedCells(PagedCells&&) noexcept = default;
  PagedCells& operator=(PagedCells&&) noexcept = default;
  PagedCells& operator=(const PagedCells& other) {
    if (this == &other) return *this;
    for (std::size_t p = 0; p < kPageCount; ++p) {
      pages_[p] = other.pages_[p] ? std::make_unique<Page>(*other.pages_[p]) : nullptr;
    }
    return *this;
  }

  // `index` is taken modulo the address space.
  Cell get(std::size_t index) const {
    const Page* page = pages_[PageOf(index)].get();
    return page != nullptr ? (*page)[Offset(index)] : Cell{};
  }
  void set(std::size_t index, Cell value) {
    std::unique_ptr<Page>& page = pages_[PageOf(index)];
    if (!page) {
      if (value == Cell{}) return;  // reads as zero already
      page = std::make_unique<Page>();
    }
    (*page)[Offset(index)] = value;
  }

  // Bytes held, for the memory report of a server with many units.
  std::size_t bytes() const {
    std::size_t total = sizeof *this;
    for (const auto& page : pages_) total += page ? sizeof(Page) : 0;
    return total;
  }

 private:
  using Page = std::array<Cell, kPageSize>;  // value-initialised: all zero

  static std::size_t PageOf(std::size_t index) { return (index >> kPageBits) % kPageCount; }
  static std::size_t Offset(std::size_t index) { return index & (kPageSize - 1); }

  std::array<std::unique_ptr<Page>, kPageCount> pages_;
};

}  // namespace sim
