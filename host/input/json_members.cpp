/*
 * Checks JSON values one at a time and collects what is wrong with them as lines of text.
 * MemberReader looks a member up by name, remembers that name, and passes the value to the free
 * Read function for its type together with its path. Those functions write the output after every
 * check has passed, so a caller's default survives a bad or absent member. Finish compares the
 * remembered names with the object's own, so it belongs after the last lookup.
 */
#include "host/input/json_members.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace smd {

namespace {

// Enough of a string to recognise it; a fault line stays one short line.
constexpr std::size_t kShownStringBytes = 40;

// In UTF-8 the bytes after a character's first have the form 10xxxxxx.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string ShownString(const std::string& text) {
  if (text.size() <= kShownStringBytes) return Json::valueToQuotedString(text.c_str());
  // If byte 40 continues a character, the cut moves back to that character's first byte: a
  // two-byte character at bytes 39 and 40 is dropped whole, which leaves 39 bytes.
  std::size_t cut = kShownStringBytes;
  while (cut > 0 && IsContinuationByte(text[cut])) --cut;  // not inside a UTF-8 character
  return Json::valueToQuotedString(text.substr(0, cut).c_str()) + "...";
}

// 15 significant digits show what a person wrote (0.1, not
// 0.10000000000000001); a whole number keeps ".0" so that "expected an
// integer, got 1000.0" does not read as a contradiction.
std::string ShownReal(double value) {
  // The longest result, such as -1.23456789012345e-308, takes 22 characters and the closing zero.
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  std::string shown = text;
  // An exponent already marks a real, so 1e+20 stays as it is; the 'n' does the same for "inf" and
  // "nan".
  if (shown.find_first_of(".en") == std::string::npos) shown += ".0";
  return shown;
}

// A range's ends are ours, not the writer's: plainly (0..86400).
std::string ShownBound(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

std::string MemberPath(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

std::string ElementPath(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

std::string Describe(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::booleanValue:
      return value.asBool() ? "true" : "false";
    case Json::intValue:
      return std::to_string(value.asInt64());
    case Json::uintValue:
      return std::to_string(value.asUInt64());
    case Json::realValue:
      return ShownReal(value.asDouble());
    case Json::stringValue:
      return ShownString(value.asString());
    case Json::arrayValue:
      return "an array";
    case Json::objectValue:
      return "an object";
  }
  return "a value";
}

std::string ShownName(const std::string& name) {
  const bool plain = !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    // Compared as unsigned, so that bytes from 0x80 up, as in UTF-8 letters, count as plain; as a
    // signed char they would be negative and fall under ' '.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == '"' || byte == '\\' || byte == 0x7F;
  });
  return plain ? name : Json::valueToQuotedString(name.c_str());
}

void AddFault(FaultLines& faults, const std::string& where, const std::string& what) {
  faults.push_back((where.empty() ? std::string("site file") : where) + ": " + what);
}

bool ReadInteger(const Json::Value& value, const std::string& where, std::int64_t min,
                 std::int64_t max, std::int64_t& out, FaultLines& faults) {
  // jsoncpp keeps a number written with a fraction or an exponent as a real
  // even when it is whole; isInt() would let 1e3 and 1.0 through.
  const bool integer = value.type() == Json::intValue || value.type() == Json::uintValue;
  if (!integer) {
    AddFault(faults, where, "expected an integer, got " + Describe(value));
    return false;
  }
  // An unsigned value is compared as unsigned, because asInt64 throws for one beyond the signed
  // range. The test for max >= 0 comes before the cast, which would turn a max of -1 into a huge
  // limit.
  const bool in_range = value.type() == Json::intValue
                            ? value.asInt64() >= min && value.asInt64() <= max
                            : max >= 0 && value.asUInt64() <= static_cast<std::uint64_t>(max);
  if (!in_range) {
    AddFault(faults, where,
             Describe(value) + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    return false;
  }
  out = value.asInt64();
  return true;
}

bool ReadNumber(const Json::Value& value, const std::string& where, double min, double max,
                double& out, FaultLines& faults) {
  if (!value.isNumeric() || value.isBool()) {
    AddFault(faults, where, "expected a number, got " + Describe(value));
    return false;
  }
  const double number = value.asDouble();
  // NaN compares false with both ends and would pass the range test alone, hence isfinite.
  if (!std::isfinite(number) || number < min || number > max) {
    AddFault(faults, where,
             Describe(value) + " is outside " + ShownBound(min) + ".." + ShownBound(max));
    return false;
  }
  out = number;
  return true;
}

bool ReadText(const Json::Value& value, const std::string& where, std::string& out,
              FaultLines& faults) {
  if (!value.isString()) {
    AddFault(faults, where, "expected a string, got " + Describe(value));
    return false;
  }
  if (value.asString().empty()) {
    AddFault(faults, where, "must not be empty");
    return false;
  }
  out = value.asString();
  return true;
}

bool ReadFlag(const Json::Value& value, const std::string& where, bool& out, FaultLines& faults) {
  if (!value.isBool()) {
    AddFault(faults, where, "expected true or false, got " + Describe(value));
    return false;
  }
  out = value.asBool();
  return true;
}

MemberReader::MemberReader(const Json::Value& object, std::string where, FaultLines& faults)
    : object_(object), is_object_(object.isObject()), where_(std::move(where)), faults_(faults) {
  // Noted once, here. The lookups and Finish then stay silent, so one wrong value does not bring a
  // line for each member expected in it.
  if (!is_object_) AddFault(faults_, where_, "expected an object, got " + Describe(object));
}

const Json::Value* MemberReader::Find(const std::string& key) {
  if (!is_object_) return nullptr;
  // The name counts as known even if its value is then refused; otherwise Finish would report the
  // same member again as unknown.
  known_.insert(key);
  // Unlike operator[] on a non-const value, find adds no null member for an absent key. It must
  // not be called on a value such as a string or an array, which the test above rules out.
  return object_.find(key.data(), key.data() + key.size());
}

const Json::Value* MemberReader::Require(const std::string& key) {
  const Json::Value* value = Find(key);
  if (value == nullptr && is_object_) AddFault(faults_, PathOf(key), "missing");
  return value;
}

bool MemberReader::Number(const std::string& key, double min, double max, double& out) {
  const Json::Value* value = Find(key);
  return value != nullptr && ReadNumber(*value, PathOf(key), min, max, out, faults_);
}

bool MemberReader::Text(const std::string& key, std::string& out) {
  const Json::Value* value = Find(key);
  return value != nullptr && ReadText(*value, PathOf(key), out, faults_);
}

bool MemberReader::Flag(const std::string& key, bool& out) {
  const Json::Value* value = Find(key);
  return value != nullptr && ReadFlag(*value, PathOf(key), out, faults_);
}

void MemberReader::Finish() {
  if (!is_object_) return;
  for (const std::string& name : object_.getMemberNames()) {
    // The name comes from the file and may hold anything, so it is quoted where needed before it
    // joins the path.
    if (known_.count(name) == 0) AddFault(faults_, PathOf(ShownName(name)), "unknown member");
  }
}

}  // namespace smd
