/*
 * Checks and quotes short texts meant for people. CheckUnitWords walks the bytes one code point at
 * a time, so its length limit counts characters, and it stops at the first fault found.
 */
#include "host/config/unit_name.h"

#include <cstdint>
#include <cstdio>

namespace smd {

namespace {

// The code point starting at `at` (moved past it); false for bytes that
// are no UTF-8.
bool NextCodePoint(const std::string& text, std::size_t& at, std::uint32_t& code) {
  // The lead byte's high bits give the sequence length, its low bits the first part of the code.
  // C3 A9 gives 3, then (3 << 6) | 0x29 = U+00E9.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead < 0x80) {
    code = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    code = lead & 0x1Fu, length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    code = lead & 0x0Fu, length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    code = lead & 0x07u, length = 4;
  } else {
    return false;
  }
  // Keeps the loop below from reading past the end when the text stops inside a sequence.
  if (text.size() - at < length) return false;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return false;
    code = (code << 6) | (next & 0x3Fu);
  }
  at += length;
  return true;
}

// C0, DEL and C1: none of them prints.
bool IsControl(std::uint32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

bool CheckUnitWords(const std::string& text, std::string& why) {
  std::size_t characters = 0;
  // NextCodePoint moves `at` by 1 to 4 bytes; the loop itself counts only characters.
  for (std::size_t at = 0; at < text.size(); ++characters) {
    std::uint32_t code = 0;
    if (!NextCodePoint(text, at, code)) {
      why = "is not valid UTF-8";
      return false;
    }
    if (IsControl(code)) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "U+%04X", static_cast<unsigned>(code));
      why = std::string("holds a control character (") + shown + ")";
      return false;
    }
  }
  // Tested after the walk, so bad bytes or a control character are reported before a wrong length.
  if (characters == 0 || characters > kMaxUnitWordsLength) {
    why = "must be 1.." + std::to_string(kMaxUnitWordsLength) + " characters, got " +
          std::to_string(characters);
    return false;
  }
  return true;
}

std::string QuotedWords(const std::string& text) {
  std::string quoted = "\"";
  // Going by bytes is enough: in UTF-8 no byte of a longer character equals a quote or a
  // backslash.
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace smd
