// The --command syntax: what reaches DeviceIoControl, and the refusals.
#include "host/input/host_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace smd {
namespace {

// Copies the words in the machine's own byte order, so the expected payload is native-endian: 500
// (0x01F4) becomes F4 01 on a little-endian machine.
std::vector<unsigned char> Words(std::vector<std::uint16_t> words) {
  std::vector<unsigned char> bytes(words.size() * sizeof(std::uint16_t));
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// One byte per character with no terminating NUL, so an empty text gives an empty payload.
std::vector<unsigned char> Text(const std::string& text) { return {text.begin(), text.end()}; }

TEST(HostCommandTest, ValidCommandsGiveCodeAndPayloadBytes) {
  struct Case {
    const char* text;
    int code;
    std::vector<unsigned char> payload;
  };
  // An empty text payload is accepted here, while an empty word list is refused in the next test.
  const Case kCases[] = {
      {"100", 100, {}},
      {"0", 0, {}},
      {"-7", -7, {}},
      {"2147483647", 2147483647, {}},
      {"106:words:24", 106, Words({24})},
      {"210:words:500,1,2,65535", 210, Words({500, 1, 2, 65535})},
      {"206:words:0,0", 206, Words({0, 0})},
      // The text keeps its colons and blanks: JSON payloads carry both.
      {R"(310:text:{"signal_id": "150800310010", "SetValue": "23"})", 310,
       Text(R"({"signal_id": "150800310010", "SetValue": "23"})")},
      {"320:text:601500201001", 320, Text("601500201001")},
      {"320:text:", 320, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto parsed = ParseHostCommand(c.text, error);
    // Stops the whole test on a refusal, because the checks below dereference the result.
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->code, c.code);
    EXPECT_EQ(parsed->payload, c.payload);
    EXPECT_EQ(parsed->source, c.text);
  }
}

TEST(HostCommandTest, MalformedCommandsAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;  // part of the message
  };
  // Words count from one in the message, so the gap in "1,,2" and the one after the comma in "1,"
  // are both word 2. 2147483648 and 65536 lie one past the largest accepted values.
  const Case kCases[] = {
      {"", "not a decimal integer"},
      {"abc", "not a decimal integer"},
      {"+100", "not a decimal integer"},
      {" 100", "not a decimal integer"},
      {"-", "not a decimal integer"},
      {"1e2", "not a decimal integer"},
      {"2147483648", "out of range"},
      {"100:", "neither 'words' nor 'text'"},
      {"100:bytes:1", "neither 'words' nor 'text'"},
      {"100:words", "missing ':'"},
      {"100:words:", "no words"},
      {"106:words:65536", "outside 0..65535"},
      {"106:words:-1", "not a decimal number"},
      {"106:words:1,,2", "word 2 ''"},
      {"106:words:1,", "word 2 ''"},
      {"106:words:0x10", "not a decimal number"},
      {"106:words: 5", "not a decimal number"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Fresh for each case, so an earlier case's message cannot satisfy the search below.
    std::string error;
    EXPECT_FALSE(ParseHostCommand(c.text, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace smd
