// Reads the virtual-table slot a pointer to a virtual member function
// refers to. The encoding differs between the generic Itanium C++ ABI and
// the ARM C++ ABI:
//   Itanium: ptr = 1 + byte offset of the slot, adj = this adjustment;
//   ARM:     ptr = byte offset of the slot, adj = 2 * adjustment + 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace testing_support {

// -1 when the pointer does not name a virtual function.
template <typename MemberFunction>
std::ptrdiff_t VtableSlot(MemberFunction function) {
  struct Representation {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  };
  static_assert(sizeof(MemberFunction) == sizeof(Representation),
                "pointers to member functions are two words");
  Representation rep;
  std::memcpy(&rep, &function, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
  if ((rep.adj & 1) == 0) return -1;
  return static_cast<std::ptrdiff_t>(rep.ptr / sizeof(void*));
#else
  if ((rep.ptr & 1) == 0) return -1;
  return static_cast<std::ptrdiff_t>((rep.ptr - 1) / sizeof(void*));
#endif
}

}  // namespace testing_support
