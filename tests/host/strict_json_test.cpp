// Comments refused wherever JSON is read strictly: command bodies (the HTTP
// API and MQTT read them alike) and hand-written files (the site file,
// --config, a unit's configuration file). jsoncpp's strict mode skips a
// comment between an object's members, so `{"code": 100 /* c */}` ran a
// command; each text is given to both readers.
#include "host/input/strict_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/device_calls/command_json.h"
#include "host/input/config_file.h"

namespace {

const std::vector<int> kCodes = {100, 106, 310};

struct Text {
  const char* name;
  std::string json;
};

TEST(StrictJsonTest, CommentsAreRefusedWherever) {
  const Text kCases[] = {
      {"block after a member", R"({"code": 100 /* c */})"},
      {"line after a member", "{\"code\": 100 // c\n}"},
      {"block before the first member", R"({/* c */"code": 100})"},
      {"block before a value", R"({"code": /* c */ 100})"},
      {"block inside an array", R"({"code": 106, "words": [22 /* c */]})"},
      {"block before the object", R"(/* c */{"code": 100})"},
      {"line after the object", "{\"code\": 100}// c\n"},
      {"after an escaped backslash ends a string", R"({"code": 310, "text": "\\"/* c */})"},
      {"a bare slash", R"({"code": 100 /})"},
  };
  for (const Text& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(smd::ParseCommandBody(c.json, kCodes, error));
    EXPECT_NE(error.find("comment"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    Json::Value value;
    std::string why;
    EXPECT_FALSE(smd::ParseJsonObject(c.json, value, why));
    EXPECT_NE(why.find("comment"), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

// What looks like a comment inside a string is text.
TEST(StrictJsonTest, SlashesInsideStringsAreText) {
  const Text kCases[] = {
      {"a comment's marks", R"({"code": 310, "text": "/* not a comment */"})"},
      {"after an escaped quote", R"({"code": 310, "text": "a\"// b"})"},
      {"a path", R"({"code": 310, "text": "a/b//c"})"},
  };
  for (const Text& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_TRUE(smd::ParseCommandBody(c.json, kCodes, error)) << error;
    Json::Value value;
    std::string why;
    EXPECT_TRUE(smd::ParseJsonObject(c.json, value, why)) << why;
  }
}

// Said where it starts, as jsoncpp says its own faults.
TEST(StrictJsonTest, ACommentIsPlacedByLineAndColumn) {
  Json::Value value;
  std::string why;
  ASSERT_FALSE(
      smd::ParseJsonObject("{\n  \"name\": \"plant\", // ours\n  \"buses\": []\n}", value, why));
  EXPECT_EQ(why,
            "not valid JSON: Line 2, Column 20: Syntax error: a comment, which JSON does not take");
}

}  // namespace
