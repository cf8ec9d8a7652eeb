#include "host/input/strict_json.h"

#include <memory>

namespace smd {

namespace {

// Line and column as jsoncpp counts them (from 1, bytes), so that a comment
// is reported as any other fault of the text.
std::string Position(const std::string& text, std::size_t at) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "Line " + std::to_string(line) + ", Column " + std::to_string(at - line_start + 1);
}

}  // namespace

std::optional<std::size_t> CommentAt(const std::string& text) {
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '/') {
      return i;
    }
  }
  return std::nullopt;
}

bool ParseStrictJson(const std::string& text, int depth_limit, Json::Value& value,
                     std::string& report) {
  if (const std::optional<std::size_t> at = CommentAt(text)) {
    report = "* " + Position(text, *at) + "\n  Syntax error: a comment, which JSON does not take\n";
    return false;
  }
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["allowComments"] = false;
  builder["stackLimit"] = depth_limit;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), &value, &report);
  } catch (const Json::Exception& e) {
    // jsoncpp throws when the nesting passes the stack limit.
    report = e.what();
    return false;
  }
}

}  // namespace smd
