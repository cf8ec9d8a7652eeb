/*
 * Checks the fields of a serial format against fixed lists of choices and words the refusals.
 * CheckCharacterFormat runs the single-field checks in turn, stops at the first that fails and
 * puts the field's name before its reason.
 */
#include "modbus/character_format.h"

#include <algorithm>
#include <iterator>

namespace smd {

namespace {

// The line speeds libmodbus (3.1.6) sets up: Linux's termios rates it has a
// case for. 50, 75, 134, 150, 200, 1800 and 2000000 have a termios constant
// but no case there, and libmodbus runs them, like any other number, at
// 9600 baud without a word.
constexpr int kSupportedBauds[] = {110,     300,     600,     1200,    2400,    4800,
                                   9600,    19200,   38400,   57600,   115200,  230400,
                                   460800,  500000,  576000,  921600,  1000000, 1152000,
                                   1500000, 2500000, 3000000, 3500000, 4000000};

template <typename Container, typename Value>
bool Contains(const Container& choices, const Value& value) {
  // With kParityNames the elements are C strings and the value a std::string, so text is compared,
  // not pointers.
  return std::find(std::begin(choices), std::end(choices), value) != std::end(choices);
}

// The choices are a run of whole numbers, as a site file's range says them.
template <std::size_t N>
std::string OutsideText(int value, const std::array<int, N>& choices) {
  // Only the first and last choices are shown, so the list must ascend without gaps: 3 stop bits
  // give "3 is outside 1..2".
  return std::to_string(value) + " is outside " + std::to_string(choices.front()) + ".." +
         std::to_string(choices.back());
}

}  // namespace

bool operator==(const CharacterFormat& a, const CharacterFormat& b) {
  return a.baud == b.baud && a.parity == b.parity && a.data_bits == b.data_bits &&
         a.stop_bits == b.stop_bits;
}

bool IsSupportedBaudRate(int baud) { return Contains(kSupportedBauds, baud); }

std::string SupportedBaudRates() {
  std::string list;
  for (const int baud : kSupportedBauds) {
    // The separator goes before each rate but the first, so the list has no trailing comma.
    if (!list.empty()) list += ", ";
    list += std::to_string(baud);
  }
  return list;
}

bool CheckBaud(int baud, std::string& why) {
  if (IsSupportedBaudRate(baud)) return true;
  why = std::to_string(baud) + " is no rate the serial driver supports; one of " +
        SupportedBaudRates();
  return false;
}

bool CheckParity(char parity, std::string& why) {
  char parsed = 0;
  // Goes through ParseParity so that both accept the same letters; the parsed copy is not needed.
  if (ParseParity(std::string(1, parity), parsed)) return true;
  why = "'" + std::string(1, parity) + "' is not N, E or O";
  return false;
}

bool CheckDataBits(int data_bits, std::string& why) {
  if (Contains(kDataBitsChoices, data_bits)) return true;
  why = OutsideText(data_bits, kDataBitsChoices);
  return false;
}

bool CheckStopBits(int stop_bits, std::string& why) {
  if (Contains(kStopBitsChoices, stop_bits)) return true;
  why = OutsideText(stop_bits, kStopBitsChoices);
  return false;
}

bool ParseParity(const std::string& text, char& parity) {
  // The whole text must match, so "" and "NE" fail, text[0] below exists, and `parity` is
  // untouched on failure.
  if (!Contains(kParityNames, text)) return false;
  parity = text[0];
  return true;
}

bool CheckCharacterFormat(const CharacterFormat& format, std::string& error) {
  // Filled by whichever check fails; `error` is written only then and keeps its old content on
  // success.
  std::string why;
  if (!CheckBaud(format.baud, why)) {
    error = "baud: " + why;
  } else if (!CheckParity(format.parity, why)) {
    error = "parity: " + why;
  } else if (!CheckDataBits(format.data_bits, why)) {
    error = "data bits: " + why;
  } else if (!CheckStopBits(format.stop_bits, why)) {
    error = "stop bits: " + why;
  } else {
    return true;
  }
  return false;
}

std::string FormatText(const CharacterFormat& format) {
  // The leading string makes each + a concatenation, so the parity goes in as a letter: 19200, 8,
  // 'E' and 1 give "19200 8E1".
  return std::to_string(format.baud) + " " + std::to_string(format.data_bits) + format.parity +
         std::to_string(format.stop_bits);
}

}  // namespace smd
