// How characters go on a serial line: baud rate, parity, data bits, stop
// bits. Written once for the host's serial buses, the simulated unit's line
// and the line timing, with the one check and the one way to show it
// ("9600 8N1") they all use.
#pragma once

#include <array>
#include <string>

namespace smd {

struct CharacterFormat {
  int baud = 9600;
  char parity = 'N';  // N, E or O
  int data_bits = 8;
  int stop_bits = 1;
};

bool operator==(const CharacterFormat& a, const CharacterFormat& b);
inline bool operator!=(const CharacterFormat& a, const CharacterFormat& b) { return !(a == b); }

// The formats Modbus serial lines use (Modbus over Serial Line, 2.5.1):
// the choices the command lines offer and the site file takes. Data and
// stop bits are each a run of whole numbers, which a refusal shows as a
// range ("5 is outside 7..8").
inline constexpr std::array<const char*, 3> kParityNames = {"N", "E", "O"};
inline constexpr std::array<int, 2> kDataBitsChoices = {7, 8};
inline constexpr std::array<int, 2> kStopBitsChoices = {1, 2};

// Whether the serial driver sets `baud` up; SupportedBaudRates() lists
// those that it does, comma separated, for a refusal to show.
bool IsSupportedBaudRate(int baud);
std::string SupportedBaudRates();

// One field each: false with `why` saying what is wrong with the value
// (without naming the field, which the caller knows by its own name).
bool CheckBaud(int baud, std::string& why);
bool CheckParity(char parity, std::string& why);
bool CheckDataBits(int data_bits, std::string& why);
bool CheckStopBits(int stop_bits, std::string& why);

// "N", "E" or "O" (exactly, one upper-case letter) into `parity`; false
// for anything else.
bool ParseParity(const std::string& text, char& parity);

// The whole format: false with `error` naming the first field that is wrong.
bool CheckCharacterFormat(const CharacterFormat& format, std::string& error);

// "9600 8N1": the baud rate, then data bits, parity and stop bits.
std::string FormatText(const CharacterFormat& format);

}  // namespace smd
