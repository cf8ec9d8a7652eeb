// What an HTTP client sends, read before anything reaches a unit: a
// command body becomes exactly the payload --command would give, or a
// refusal saying why; a span of time in a query, in epoch seconds, local
// text or ISO 8601; a data id in a path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/system/local_time.h"
#include "host/system/time_text.h"
#include "host/unit_types/unit_type.h"
#include "host/web/request_parsing.h"

namespace smd::web {
namespace {

// The memcpy keeps the machine's own byte order, so the expected payload is the words as they lie
// in memory. On a little-endian machine {22} becomes the bytes 16 00 in hex.
std::vector<unsigned char> Words(const std::vector<std::uint16_t>& words) {
  std::vector<unsigned char> bytes(words.size() * sizeof(std::uint16_t));
  // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// "7,7,...,7"
std::string Sevens(std::size_t count) {
  std::string list;
  // The comma goes before each entry but the first, so 3 gives "7,7,7" with no trailing comma,
  // which JSON would refuse.
  for (std::size_t i = 0; i < count; ++i) list += (i == 0 ? "7" : ",7");
  return list;
}

// Builds a well-formed body in which only the number of words varies. The tests use it on both
// sides of the limit: kMaxCommandWords is accepted, one more is refused.
std::string ManyWords(std::size_t count) {
  return R"({"code": 210, "words": [)" + Sevens(count) + "]}";
}

TEST(HttpRequestsTest, CommandBodiesGiveThePayloadOfTheSameCommandLine) {
  struct Case {
    std::string body;
    int code;
    std::vector<unsigned char> payload;
    // The command line's form: the code alone when there is no payload, otherwise code, kind and
    // values joined by colons, as in "106:words:22".
    std::string source;
  };
  // The text after JSON unescaping. The body carries it with escaped quotes, while the payload
  // must be these bare characters with no terminating zero.
  const std::string set_point = R"({"signal_id":"150800310010","SetValue":"23"})";
  const Case kCases[] = {
      {R"({"code": 100})", 100, {}, "100"},
      {R"({"code": 106, "words": [22]})", 106, Words({22}), "106:words:22"},
      {R"({"words": [500, 0, 65535], "code": 210})", 210, Words({500, 0, 65535}),
       "210:words:500,0,65535"},
      {R"({"code": 310, "text": "{\"signal_id\":\"150800310010\",\"SetValue\":\"23\"}"})",
       310,
       {set_point.begin(), set_point.end()},
       "310:text:" + set_point},
      {ManyWords(kMaxCommandWords), 210, Words(std::vector<std::uint16_t>(kMaxCommandWords, 7)),
       "210:words:" + Sevens(kMaxCommandWords)},
  };
  // The parser takes only codes in this list, so the codes in the cases above must stay commands
  // of the default unit type.
  const std::vector<int>& codes = DefaultUnitType().command_codes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    std::string error;
    const auto command = ParseCommandBody(c.body, codes, error);
    // Must stop the test here, since the checks below dereference the result.
    ASSERT_TRUE(command) << error;
    EXPECT_EQ(command->code, c.code);
    EXPECT_EQ(command->payload, c.payload);
    EXPECT_EQ(command->source, c.source);
  }
}

TEST(HttpRequestsTest, CommandBodiesAreRefusedWithTheReason) {
  struct Case {
    std::string body;
    const char* reason;  // part of the error
  };
  // The index in a word's error counts from 0: in [22, 65536] the second word is one past what 16
  // bits hold, so "words"[1] is named. 106.0 is refused although its value is whole, and an empty
  // list, one too long and a non-list share the same range message.
  const Case kCases[] = {
      {"", "no JSON"},
      {R"({"code": 100,})", "no JSON"},
      {R"({"code": 100, "code": 102})", "no JSON"},  // which one was meant?
      {R"({"code": 100} {})", "no JSON"},
      {R"({"code": 100, "text": [[[[[[[[[[[[1]]]]]]]]]]]]})", "no JSON"},
      {"[100]", "no JSON object"},
      {"{}", "\"code\" is missing"},
      {R"({"code": "106"})", "\"code\" is not a whole number"},
      {R"({"code": 106.0})", "\"code\" is not a whole number"},
      {R"({"code": 801})", "code 801 is no command of this unit"},
      {R"({"code": -1})", "code -1 is no command of this unit"},
      {R"({"code": 106, "words": [22], "text": "22"})", "together"},
      {R"({"code": 106, "word": [22]})", "unknown member \"word\""},
      {R"({"code": 106, "words": []})", "1 to 123"},
      {ManyWords(kMaxCommandWords + 1), "1 to 123"},
      {R"({"code": 106, "words": "22"})", "1 to 123"},
      {R"({"code": 106, "words": [22, 65536]})", "\"words\"[1]"},
      {R"({"code": 106, "words": [-1]})", "\"words\"[0]"},
      {R"({"code": 106, "words": [2.5]})", "\"words\"[0]"},
      {R"({"code": 310, "text": 23})", "\"text\" is not a string"},
  };
  const std::vector<int>& codes = DefaultUnitType().command_codes();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    std::string error;
    EXPECT_FALSE(ParseCommandBody(c.body, codes, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A refusal must fit on one line, even when the body is no JSON at all.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(HttpRequestsTest, TimeSpansTakeEveryTimeFormAndDefaultToTheLastHour) {
  const std::string noon = "2026-12-16 12:00:00";
  // Worked out in the machine's own time zone, so the cases with local text hold wherever the test
  // runs.
  const std::int64_t noon_epoch = EpochOfLocalText(noon).value();
  struct Case {
    const char* from;  // null: not given
    const char* to;
    std::int64_t now;
    std::int64_t want_from;
    std::int64_t want_to;
  };
  // Without a start, the hour is counted back from the end of the span, not from now: "5000" gives
  // 5000 - 3600 = 1400 although now is 100000. A span of no length, 200 to 200, is accepted.
  const Case kCases[] = {
      {nullptr, nullptr, 100000, 100000 - 3600, 100000},
      {nullptr, "5000", 100000, 1400, 5000},
      {"100", "200", 100000, 100, 200},
      {"200", "200", 100000, 200, 200},
      {nullptr, nullptr, 60, 0, 60},  // an hour back from near 1970 stops at 1970
      {"2026-12-16 12:00:00", "2026-12-16 13:00:00", 0, noon_epoch, noon_epoch + 3600},
      {nullptr, "2026-12-16 12:00:00", 0, noon_epoch - 3600, noon_epoch},
      // ISO 8601, local or with its offset (host/system/time_text.h has
      // every form).
      {"2026-12-16T12:00:00", "2026-12-17T12:00:00Z", 0, noon_epoch, 1797508800},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.from ? c.from : "-") + " .. " + (c.to ? c.to : "-"));
    const std::string from = c.from ? c.from : "";
    const std::string to = c.to ? c.to : "";
    std::string error;
    // A null pointer means not given and brings the default. An empty string counts as given, and
    // the next test expects it to be refused.
    const auto span = ParseTimeSpan(c.from ? &from : nullptr, c.to ? &to : nullptr, c.now, error);
    ASSERT_TRUE(span) << error;
    EXPECT_EQ(span->from, c.want_from);
    EXPECT_EQ(span->to, c.want_to);
    // The texts name the same instants, as the history compares them.
    EXPECT_EQ(EpochOfLocalText(span->from_text), span->from);
    EXPECT_EQ(EpochOfLocalText(span->to_text), span->to);
  }
  std::string error;
  const auto span = ParseTimeSpan(&noon, &noon, 0, error);
  ASSERT_TRUE(span) << error;
  // Local text comes back in the very form it was given.
  EXPECT_EQ(span->from_text, noon);
}

TEST(HttpRequestsTest, TimeSpansRefuseWhatNamesNoInstant) {
  struct Case {
    const char* from;
    const char* to;
    const char* reason;
  };
  // Order is judged by instant, not by text: 12:59:59+01:00 is 11:59:59Z, one second before the
  // start at 12:00:00Z. The twenty-digit number exceeds 64 bits and must be refused, not wrapped.
  const Case kCases[] = {
      {"yesterday", "200", "\"from\" is no time"},
      {"100", "-5", "\"to\" is no time"},
      {"100", "", "\"to\" is no time"},
      {"1e3", "2000", "\"from\" is no time"},
      {" 100", "200", "\"from\" is no time"},
      {"100", "99999999999999999999", "\"to\" is no time"},
      {"2026-02-30 00:00:00", "2026-03-05 00:00:00", "\"from\" is no time"},
      {"2026-12-16T12:00:00+25:00", "2026-12-16 13:00:00", "\"from\" is no time"},
      {"2026-12-16 12:00", "2026-12-16 13:00:00", "\"from\" is no time"},
      {"2026-12-16 24:00:00", "2026-12-17 13:00:00", "\"from\" is no time"},
      {"300", "200", "later than"},
      {"2026-12-16T12:00:00Z", "2026-12-16T12:59:59+01:00", "later than"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.from) + " .. " + c.to);
    const std::string from = c.from;
    const std::string to = c.to;
    std::string error;
    EXPECT_FALSE(ParseTimeSpan(&from, &to, 100000, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A time in no form says which forms there are.
    if (error.find("no time") != std::string::npos) {
      EXPECT_NE(error.find(kTimeForms), std::string::npos) << error;
    }
  }
}

TEST(HttpRequestsTest, DataIdsAreDecimalAndWithinThirtyTwoBits) {
  EXPECT_EQ(ParseDataId("1"), 1u);
  EXPECT_EQ(ParseDataId("4294967295"), 4294967295u);
  // 4294967296 is 2^32, which would wrap to 0 if cut to 32 bits. Signs, blanks, trailing letters
  // and hex are refused too, so a number's prefix is never taken for the id.
  for (const char* refused : {"", "0", "4294967296", "-1", "+1", " 1", "1a", "0x10"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(ParseDataId(refused));
  }
}

}  // namespace
}  // namespace smd::web
