// Reads the number at the start of a text the way atoi does (leading blanks,
// an optional sign, then decimal digits; anything else ends it, no digits
// give 0), but saturates at the int range instead of overflowing.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

namespace smd {

inline int LeadingInt(const std::string& text) {
  std::size_t i = 0;
  // isspace in the "C" locale, which atoi uses.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate in 64 bits and stop growing once past the int range.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value <= limit) value = value * 10 + (text[i] - '0');
  }
  if (value > limit) value = limit;
  return static_cast<int>(negative ? -value : value);
}

}  // namespace smd
