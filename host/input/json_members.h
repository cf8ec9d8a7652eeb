// Strict reading of hand-written JSON, fault by fault: each value checked for
// its type and range, each fault noted as one line "where: what" (where is a
// path such as "buses[1].units[0].slave") and reading goes on, so that one
// pass reports every slip in a file, not just the first.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sdk/json.h"

namespace smd {

using FaultLines = std::vector<std::string>;

// "where.key" ("key" at the top level) and "where[index]".
std::string MemberPath(const std::string& where, const std::string& key);
std::string ElementPath(const std::string& where, std::size_t index);

// A value as a fault line shows it: JSON for scalars (long strings cut),
// "an object" or "an array" for the others.
std::string Describe(const Json::Value& value);

// A member or file name as a fault line shows it: as it is when it is
// plain text, JSON-quoted when it holds control characters, quotes or
// spaces, so that a fault stays one line and its end can be seen.
std::string ShownName(const std::string& name);

// Notes "where: what"; the top level (where "") is named "site file".
void AddFault(FaultLines& faults, const std::string& where, const std::string& what);

// Each reads `value` into `out`, or notes why not and returns false. An
// integer must be written as one: 1.5, 1e3 and 1.0 are refused, as is "7".
bool ReadInteger(const Json::Value& value, const std::string& where, std::int64_t min,
                 std::int64_t max, std::int64_t& out, FaultLines& faults);
// Any finite number within min..max.
bool ReadNumber(const Json::Value& value, const std::string& where, double min, double max,
                double& out, FaultLines& faults);
// A string that is not empty.
bool ReadText(const Json::Value& value, const std::string& where, std::string& out,
              FaultLines& faults);
bool ReadFlag(const Json::Value& value, const std::string& where, bool& out, FaultLines& faults);

// The members of one object, read by name. Members nobody asks for are
// faults ("unknown member") once Finish runs, so a misspelt name is never
// silently ignored.
class MemberReader {
 public:
  // `object` must outlive the reader; a value that is no object is noted
  // as a fault here and then has no members.
  MemberReader(const Json::Value& object, std::string where, FaultLines& faults);
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;

  const std::string& where() const { return where_; }
  std::string PathOf(const std::string& key) const { return MemberPath(where_, key); }
  FaultLines& faults() { return faults_; }

  // The member, now known; nullptr when absent.
  const Json::Value* Find(const std::string& key);
  // As Find; absence is a fault.
  const Json::Value* Require(const std::string& key);

  // Each leaves `out` as it is when the member is absent; true when it was
  // present and good.
  template <typename Int>
  bool Integer(const std::string& key, std::int64_t min, std::int64_t max, Int& out) {
    const Json::Value* value = Find(key);
    std::int64_t read = 0;
    if (value == nullptr || !ReadInteger(*value, PathOf(key), min, max, read, faults_)) {
      return false;
    }
    out = static_cast<Int>(read);
    return true;
  }
  bool Number(const std::string& key, double min, double max, double& out);
  bool Text(const std::string& key, std::string& out);
  bool Flag(const std::string& key, bool& out);

  // Notes each member no Find or Require asked for.
  void Finish();

 private:
  const Json::Value& object_;
  const bool is_object_;
  std::string where_;
  FaultLines& faults_;
  std::set<std::string> known_;
};

}  // namespace smd
