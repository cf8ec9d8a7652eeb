// Sets many members of one JSON object in a single pass. jsoncpp keeps an
// object's members in a map ordered by key bytes; given the keys in that
// same order, one walk along the map finds every member with a comparison
// or two, where looking each key up from the top takes a dozen.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/json.h"

namespace ventorq {

// A key and what the caller needs to fill its member.
template <typename Tag>
struct KeyedMember {
  std::string_view key;
  Tag tag;
};

// The members in jsoncpp's order: bytes compared as unsigned, a prefix
// before the longer key (std::string_view orders the same way). Equal keys
// keep their relative order, so the later one is still set last.
template <typename Tag>
std::vector<KeyedMember<Tag>> InKeyOrder(std::vector<KeyedMember<Tag>> members) {
  std::stable_sort(
      members.begin(), members.end(),
      [](const KeyedMember<Tag>& a, const KeyedMember<Tag>& b) { return a.key < b.key; });
  return members;
}

// Calls set(member, slot) for each of `members` (in key order) with the
// object's member under that key, created as null when missing, exactly as
// object[key] would give it. `object` must be an object.
template <typename Tag, typename Set>
void ForEachInKeyOrder(Json::Value& object, const std::vector<KeyedMember<Tag>>& members, Set set) {
  auto it = object.begin();
  const auto end = object.end();
  for (const KeyedMember<Tag>& member : members) {
    int order = 1;
    while (it != end) {
      const char* key_end = nullptr;
      const char* key = it.memberName(&key_end);
      order = std::string_view(key, static_cast<std::size_t>(key_end - key)).compare(member.key);
      if (order >= 0) break;
      ++it;
    }
    // A new member goes in before `it`, which stays where it is.
    set(member, it != end && order == 0 ? *it : object[std::string(member.key)]);
  }
}

}  // namespace ventorq
