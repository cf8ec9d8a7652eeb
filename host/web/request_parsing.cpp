#include "request_parsing.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "host/local_time.h"
#include "sdk/json.h"

namespace smd::web {

namespace {

constexpr char kCodeMember[] = "code";
constexpr char kWordsMember[] = "words";
constexpr char kTextMember[] = "text";
constexpr std::int64_t kMaxWord = 0xFFFF;
// A command body is a flat object; deeper nesting is refused early rather
// than walked to jsoncpp's own limit.
constexpr int kBodyDepthLimit = 8;

// Decimal digits only, no sign or blank, up to `max`.
std::optional<std::uint64_t> Digits(const std::string& text, std::uint64_t max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

// An integer written as one: 106, not 106.0, 1.06e2 or "106".
std::optional<std::int64_t> WholeNumber(const Json::Value& value) {
  if (value.type() == Json::intValue) return value.asInt64();
  if (value.type() == Json::uintValue && value.asUInt64() <= INT64_MAX) return value.asInt64();
  return std::nullopt;
}

// A member name as JSON writes it: quoted, control characters escaped, so
// that the error stays one line.
std::string Quoted(const std::string& name) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(name));
}

bool ParseJson(const std::string& body, Json::Value& root, std::string& error) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = kBodyDepthLimit;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string why;
  bool parsed = false;
  try {
    parsed = reader->parse(body.data(), body.data() + body.size(), &root, &why);
  } catch (const Json::Exception& e) {
    why = e.what();  // nested past the limit
  }
  if (!parsed) {
    // jsoncpp's message spans lines: the first says what is wrong.
    error = "the body is no JSON: " + why.substr(0, why.find('\n', why.find('\n') + 1));
    std::replace(error.begin(), error.end(), '\n', ' ');
    return false;
  }
  if (!root.isObject()) {
    error = "the body is no JSON object";
    return false;
  }
  return true;
}

bool ReadWords(const Json::Value& words, HostCommand& command, std::string& error) {
  if (!words.isArray() || words.empty() || words.size() > kMaxCommandWords) {
    error = "\"words\" is to be an array of 1 to " + std::to_string(kMaxCommandWords) + " words";
    return false;
  }
  command.source += ":words:";
  for (Json::ArrayIndex i = 0; i < words.size(); ++i) {
    const std::optional<std::int64_t> word = WholeNumber(words[i]);
    if (!word || *word < 0 || *word > kMaxWord) {
      error = "\"words\"[" + std::to_string(i) + "] is not a whole number 0..65535";
      return false;
    }
    const auto value = static_cast<std::uint16_t>(*word);
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof bytes);  // this host's byte order, as --command
    command.payload.insert(command.payload.end(), bytes, bytes + sizeof bytes);
    command.source += (i == 0 ? "" : ",") + std::to_string(value);
  }
  return true;
}

std::optional<std::int64_t> ParseInstant(const std::string& text) {
  if (const auto epoch = Digits(text, static_cast<std::uint64_t>(kLatestEpoch))) {
    return static_cast<std::int64_t>(*epoch);
  }
  return EpochOfLocalText(text);
}

}  // namespace

std::optional<std::uint32_t> ParseDataId(const std::string& text) {
  const auto id = Digits(text, UINT32_MAX);
  if (!id || *id == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

std::optional<HostCommand> ParseCommandBody(const std::string& body,
                                            const std::vector<int>& allowed, std::string& error) {
  Json::Value root;
  if (!ParseJson(body, root, error)) return std::nullopt;
  for (const std::string& name : root.getMemberNames()) {
    if (name != kCodeMember && name != kWordsMember && name != kTextMember) {
      error = "unknown member " + Quoted(name);
      return std::nullopt;
    }
  }
  if (!root.isMember(kCodeMember)) {
    error = "\"code\" is missing";
    return std::nullopt;
  }
  const std::optional<std::int64_t> code = WholeNumber(root[kCodeMember]);
  if (!code) {
    error = "\"code\" is not a whole number";
    return std::nullopt;
  }
  if (std::find(allowed.begin(), allowed.end(), *code) == allowed.end()) {
    error = "code " + std::to_string(*code) + " is no command of this unit";
    return std::nullopt;
  }
  HostCommand command;
  command.code = static_cast<int>(*code);
  command.source = std::to_string(command.code);
  const bool has_words = root.isMember(kWordsMember);
  const bool has_text = root.isMember(kTextMember);
  if (has_words && has_text) {
    error = "\"words\" and \"text\" together";
    return std::nullopt;
  }
  if (has_words && !ReadWords(root[kWordsMember], command, error)) return std::nullopt;
  if (has_text) {
    const Json::Value& text = root[kTextMember];
    if (!text.isString()) {
      error = "\"text\" is not a string";
      return std::nullopt;
    }
    const std::string bytes = text.asString();
    command.payload.assign(bytes.begin(), bytes.end());
    command.source += ":text:" + bytes;
  }
  return command;
}

std::optional<TimeSpan> ParseTimeSpan(const std::string* from, const std::string* to,
                                      std::int64_t now, std::string& error) {
  TimeSpan span;
  span.to = std::clamp<std::int64_t>(now, 0, kLatestEpoch);
  if (to != nullptr) {
    const auto instant = ParseInstant(*to);
    if (!instant) {
      error = "\"to\" is neither epoch seconds nor a local time YYYY-MM-DD HH:MM:SS";
      return std::nullopt;
    }
    span.to = *instant;
  }
  span.from = std::max<std::int64_t>(0, span.to - kDefaultSpanSeconds);
  if (from != nullptr) {
    const auto instant = ParseInstant(*from);
    if (!instant) {
      error = "\"from\" is neither epoch seconds nor a local time YYYY-MM-DD HH:MM:SS";
      return std::nullopt;
    }
    span.from = *instant;
  }
  if (span.from > span.to) {
    error = "\"from\" is later than \"to\"";
    return std::nullopt;
  }
  span.from_text = LocalTimeText(span.from);
  span.to_text = LocalTimeText(span.to);
  return span;
}

}  // namespace smd::web
