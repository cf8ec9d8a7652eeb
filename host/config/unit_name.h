// The words a site file gives a unit for people: its "name" and
// "location", shown on the console, the dashboard, the API, MQTT and the
// metrics' labels.
#pragma once

#include <cstddef>
#include <string>

namespace smd {

// Long enough for "CRAC-2 hall B row 4", short enough for a card's title.
inline constexpr std::size_t kMaxUnitWordsLength = 64;

// True when `text` is UTF-8 of 1..kMaxUnitWordsLength characters without a
// control character (a line break would split a console or journal line);
// else false with `why` set.
bool CheckUnitWords(const std::string& text, std::string& why);

// `text` in double quotes, a quote or backslash in it escaped, as the
// console shows a name: "CRAC-2".
std::string QuotedWords(const std::string& text);

}  // namespace smd
