// A number typed as text by a person or a client: what counts as one before
// it is turned into a value for the unit.
#pragma once

#include <cstddef>
#include <string>

namespace ventorq {

// Blanks as the "C" locale's isspace sees them: the ones a number may carry
// around it, e.g. from a form field.
inline bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Optional blanks, an optional sign, decimal digits, an optional fraction (a
// point and digits), optional blanks; nothing else. Hexadecimal, exponents,
// full-width digits, an empty text or trailing letters read as 0 or as their
// first digits and would write a value nobody meant.
//
// Hand-written rather than a std::regex: libstdc++'s matcher recurses once
// per character, so a long text from a client could exhaust the stack.
inline bool IsPlainDecimal(const std::string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < n && IsDigit(text[i])) ++i;
  if (i == digits) return false;
  if (i < n && text[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < n && IsDigit(text[i])) ++i;
    if (i == fraction) return false;
  }
  while (i < n && IsBlank(text[i])) ++i;
  return i == n;
}

}  // namespace ventorq
