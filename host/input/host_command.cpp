/*
 * Turns a command's text into a HostCommand: the part before the first ':' becomes the code, the
 * next part picks the payload's kind, and the rest becomes its bytes. Decimal checks the code and
 * each word alike, and ParseWords packs the words. The first thing wrong ends the parse with its
 * reason in error and no command.
 */
#include "host/input/host_command.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace smd {

namespace {

constexpr char kWordsKind[] = "words";
constexpr char kTextKind[] = "text";

// Whole-text decimal conversion: digits only (and a leading minus where
// allowed), no blanks, no plus sign, nothing after the number.
template <typename T>
std::optional<T> Decimal(const std::string& text, bool allow_minus, bool& out_of_range) {
  out_of_range = false;
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = first + text.size();
  if (*first == '-' && !allow_minus) return std::nullopt;
  if (*first == '-' && text.size() == 1) return std::nullopt;
  for (const char* p = (*first == '-') ? first + 1 : first; p != last; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
  }
  long long value = 0;
  // The text is known to be a plain number by now, so whatever fails from here on is a matter of
  // size: a number too long for long long fails in from_chars, while 65536 for a uint16_t converts
  // and then fails the limits of T.
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || value < std::numeric_limits<T>::min() ||
      value > std::numeric_limits<T>::max()) {
    out_of_range = true;
    return std::nullopt;
  }
  return static_cast<T>(value);
}

bool ParseWords(const std::string& list, std::vector<unsigned char>& payload, std::string& error) {
  if (list.empty()) {
    error = "no words after 'words:'";
    return false;
  }
  std::size_t start = 0;
  for (int index = 1;; ++index) {
    const std::size_t comma = list.find(',', start);
    // With no further comma the length is npos, which takes the rest. "1,,2" gives an empty second
    // item, which Decimal refuses, so the message names word 2.
    const std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
    bool out_of_range = false;
    const auto word = Decimal<std::uint16_t>(item, false, out_of_range);
    if (!word) {
      error = "word " + std::to_string(index) + " '" + item + "' is " +
              (out_of_range ? "outside 0..65535" : "not a decimal number 0..65535");
      return false;
    }
    // Copying the word's memory keeps this host's byte order: 258 (0x0102) becomes the bytes 02 01
    // on a little-endian host.
    unsigned char bytes[sizeof(std::uint16_t)];
    std::memcpy(bytes, &*word, sizeof bytes);
    payload.insert(payload.end(), bytes, bytes + sizeof bytes);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

std::optional<HostCommand> ParseHostCommand(const std::string& text, std::string& error) {
  const std::size_t colon = text.find(':');
  // Without a ':' the length is npos, so the whole text is the code.
  const std::string code_text = text.substr(0, colon);
  bool out_of_range = false;
  const auto code = Decimal<int>(code_text, true, out_of_range);
  if (!code) {
    error = "command code '" + code_text + "' is " +
            (out_of_range ? "out of range" : "not a decimal integer");
    return std::nullopt;
  }
  HostCommand command;
  command.source = text;
  command.code = *code;
  // Whoever writes --command means it: the command line asks no question.
  command.confirmed = true;
  if (colon == std::string::npos) return command;

  const std::size_t second = text.find(':', colon + 1);
  const std::string kind =
      text.substr(colon + 1, second == std::string::npos ? second : second - colon - 1);
  if (kind != kWordsKind && kind != kTextKind) {
    error = "payload kind '" + kind + "' is neither 'words' nor 'text'";
    return std::nullopt;
  }
  if (second == std::string::npos) {
    error = "missing ':' after '" + kind + "'";
    return std::nullopt;
  }
  // Just the first two colons divide the text: "5:text:a:b" has the payload "a:b", and "5:text:"
  // an empty one.
  const std::string rest = text.substr(second + 1);
  if (kind == kTextKind) {
    command.payload.assign(rest.begin(), rest.end());
    return command;
  }
  if (!ParseWords(rest, command.payload, error)) return std::nullopt;
  return command;
}

}  // namespace smd
