// The snapshot's text form: a JSON value written on one line, byte for byte
// as jsoncpp's FastWriter writes it (members in key order, no spaces,
// non-ASCII as \u escapes, numbers as "%.17g", a line feed at the end), but
// appended straight into one buffer. FastWriter first copies every member
// name, looks each one up again, builds a text per key and per string and
// copies the whole document once more on return; for the 165 members of a
// snapshot that is most of the cost of code 801.
//
// The live document is handed out by code 803 and may hold anything, so
// every kind of value is written, not only the kinds the snapshot uses.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/json.h"

namespace ventorq {
namespace compact_json {

// A code point read from UTF-8 the way jsoncpp's writer reads it: lead byte
// decides the length, continuation bytes are not checked, overlong forms
// and surrogates give U+FFFD; `c` is left on the last byte read.
inline unsigned int NextCodePoint(const char*& c, const char* end) {
  constexpr unsigned int kReplacement = 0xFFFD;
  const unsigned int first = static_cast<unsigned char>(*c);
  const auto low6 = [](char byte) { return static_cast<unsigned int>(byte) & 0x3F; };
  if (first < 0x80) return first;
  if (first < 0xE0) {
    if (end - c < 2) return kReplacement;
    const unsigned int point = ((first & 0x1F) << 6) | low6(c[1]);
    c += 1;
    return point < 0x80 ? kReplacement : point;
  }
  if (first < 0xF0) {
    if (end - c < 3) return kReplacement;
    const unsigned int point = ((first & 0x0F) << 12) | (low6(c[1]) << 6) | low6(c[2]);
    c += 2;
    if (point >= 0xD800 && point <= 0xDFFF) return kReplacement;
    return point < 0x800 ? kReplacement : point;
  }
  if (first < 0xF8) {
    if (end - c < 4) return kReplacement;
    const unsigned int point =
        ((first & 0x07) << 18) | (low6(c[1]) << 12) | (low6(c[2]) << 6) | low6(c[3]);
    c += 3;
    return point < 0x10000 ? kReplacement : point;
  }
  return kReplacement;
}

// \u and four lower-case hex digits of the low 16 bits.
inline char* WriteUnicodeEscape(char* out, unsigned int unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  *out++ = '\\';
  *out++ = 'u';
  *out++ = kHex[(unit >> 12) & 0xF];
  *out++ = kHex[(unit >> 8) & 0xF];
  *out++ = kHex[(unit >> 4) & 0xF];
  *out++ = kHex[unit & 0xF];
  return out;
}

inline bool NeedsEscaping(unsigned char c) { return c == '\\' || c == '"' || c < 0x20 || c > 0x7F; }

// One escape is at most six characters for one byte of text (a surrogate
// pair, twelve, takes four bytes), so the escaped text is written into room
// made once and then cut to its length.
inline void AppendQuoted(std::string& out, const char* text, const char* end) {
  const char* plain = text;
  while (plain != end && !NeedsEscaping(static_cast<unsigned char>(*plain))) ++plain;
  const std::size_t start = out.size();
  out.resize(start + 2 + static_cast<std::size_t>(plain - text) +
             6 * static_cast<std::size_t>(end - plain));
  char* const first = &out[start];
  char* o = first;
  *o++ = '"';
  if (plain != text) {
    std::memcpy(o, text, static_cast<std::size_t>(plain - text));
    o += plain - text;
  }
  for (const char* c = plain; c < end; ++c) {
    const char* named = nullptr;
    switch (*c) {
      case '"':
        named = "\\\"";
        break;
      case '\\':
        named = "\\\\";
        break;
      case '\b':
        named = "\\b";
        break;
      case '\f':
        named = "\\f";
        break;
      case '\n':
        named = "\\n";
        break;
      case '\r':
        named = "\\r";
        break;
      case '\t':
        named = "\\t";
        break;
      default:
        break;
    }
    if (named != nullptr) {
      *o++ = named[0];
      *o++ = named[1];
      continue;
    }
    unsigned int point = NextCodePoint(c, end);
    if (point < 0x20 || (point >= 0x80 && point < 0x10000)) {
      o = WriteUnicodeEscape(o, point);
    } else if (point < 0x80) {
      *o++ = static_cast<char>(point);
    } else {
      // Outside the Basic Multilingual Plane: a surrogate pair.
      point -= 0x10000;
      o = WriteUnicodeEscape(o, 0xD800 + ((point >> 10) & 0x3FF));
      o = WriteUnicodeEscape(o, 0xDC00 + (point & 0x3FF));
    }
  }
  *o++ = '"';
  out.resize(start + static_cast<std::size_t>(o - first));
}

inline void AppendUnsigned(std::string& out, std::uint64_t value) {
  char digits[20];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(first, digits + sizeof digits);
}

inline void AppendInteger(std::string& out, std::int64_t value) {
  if (value < 0) {
    out.push_back('-');
    // Negated in unsigned arithmetic: the most negative value has no
    // positive counterpart.
    AppendUnsigned(out, 0 - static_cast<std::uint64_t>(value));
  } else {
    AppendUnsigned(out, static_cast<std::uint64_t>(value));
  }
}

// Seventeen significant digits in the current locale with its decimal mark
// turned into a point, ".0" added when the text would read as an integer;
// no JSON number for infinities and NaN, so the forms jsoncpp writes.
inline void AppendReal(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append(std::isnan(value) ? "null" : value < 0 ? "-1e+9999" : "1e+9999");
    return;
  }
  // Whole numbers below 2^53 are exact, and "%.17g" writes them as their
  // digits alone (fewer than 17 of them); written here without printf.
  constexpr double kExactWhole = 9007199254740992.0;  // 2^53
  if (value == std::trunc(value) && std::fabs(value) < kExactWhole) {
    if (std::signbit(value)) out.push_back('-');
    AppendUnsigned(out, static_cast<std::uint64_t>(std::fabs(value)));
    out.append(".0");
    return;
  }
  char text[40];
  const int length = std::snprintf(text, sizeof text, "%.*g", 17, value);
  if (length <= 0) return;
  const std::size_t size = static_cast<std::size_t>(length);  // at most 24
  bool point_or_exponent = false;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == ',') text[i] = '.';
    if (text[i] == '.' || text[i] == 'e') point_or_exponent = true;
  }
  out.append(text, size);
  if (!point_or_exponent) out.append(".0");
}

inline void AppendValue(std::string& out, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      out.append("null");
      break;
    case Json::intValue:
      AppendInteger(out, value.asLargestInt());
      break;
    case Json::uintValue:
      AppendUnsigned(out, value.asLargestUInt());
      break;
    case Json::realValue:
      AppendReal(out, value.asDouble());
      break;
    case Json::booleanValue:
      out.append(value.asBool() ? "true" : "false");
      break;
    case Json::stringValue: {
      const char* text = nullptr;
      const char* end = nullptr;
      if (value.getString(&text, &end)) AppendQuoted(out, text, end);
      break;
    }
    case Json::arrayValue: {
      // By index up to the size, as jsoncpp does: a missing index reads as
      // null.
      out.push_back('[');
      const Json::ArrayIndex size = value.size();
      for (Json::ArrayIndex index = 0; index < size; ++index) {
        if (index > 0) out.push_back(',');
        AppendValue(out, value[index]);
      }
      out.push_back(']');
      break;
    }
    case Json::objectValue: {
      // Members in the object's own order, which is the key order.
      out.push_back('{');
      const auto begin = value.begin();
      const auto end = value.end();
      for (auto it = begin; it != end; ++it) {
        if (it != begin) out.push_back(',');
        const char* key_end = nullptr;
        const char* key = it.memberName(&key_end);
        AppendQuoted(out, key, key_end);
        out.push_back(':');
        AppendValue(out, *it);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace compact_json

// Appends the text of `value` and a line feed to `out`.
inline void AppendCompactJson(std::string& out, const Json::Value& value) {
  compact_json::AppendValue(out, value);
  out.push_back('\n');
}

}  // namespace ventorq
