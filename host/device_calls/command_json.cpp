/*
 * Turns a client's JSON command into a HostCommand and a command's outcome back into JSON.
 * ParseCommandBody parses the text and hands the object to CommandFromObject, which a caller
 * holding an object can also use directly. The first fault ends the reading with no command and
 * its reason in `error`. Code, payload and `source` are built side by side, so `source` describes
 * what the payload holds.
 */
#include "host/device_calls/command_json.h"

#include <algorithm>
#include <cstring>

#include "host/input/strict_json.h"

namespace smd {

namespace {

constexpr char kCodeMember[] = "code";
constexpr char kWordsMember[] = "words";
constexpr char kTextMember[] = "text";
constexpr char kConfirmMember[] = "confirm";
constexpr std::int64_t kMaxWord = 0xFFFF;
// A command body is a flat object; deeper nesting is refused early rather
// than walked to jsoncpp's own limit.
constexpr int kBodyDepthLimit = 8;

// An integer written as one: 106, not 106.0, 1.06e2 or "106".
std::optional<std::int64_t> WholeNumber(const Json::Value& value) {
  // Goes by the stored type, not by whether the value could be converted, so a real such as 106.0
  // falls through to nullopt.
  if (value.type() == Json::intValue) return value.asInt64();
  // An unsigned value above INT64_MAX would not fit the result, so it counts as no whole number.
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

// Appends to `command` as it goes, so after a failure the command is half filled and must be
// dropped, as the caller does.
bool ReadWords(const Json::Value& words, HostCommand& command, std::string& error) {
  if (!words.isArray() || words.empty() || words.size() > kMaxCommandWords) {
    error = "\"words\" is to be an array of 1 to " + std::to_string(kMaxCommandWords) + " words";
    return false;
  }
  command.source += ":words:";
  for (Json::ArrayIndex i = 0; i < words.size(); ++i) {
    const std::optional<std::int64_t> word = WholeNumber(words[i]);
    // The range is tested on 64 bits before the cast below; otherwise 65536 would wrap to 0 and be
    // taken as a good word.
    if (!word || *word < 0 || *word > kMaxWord) {
      error = "\"words\"[" + std::to_string(i) + "] is not a whole number 0..65535";
      return false;
    }
    const auto value = static_cast<std::uint16_t>(*word);
    unsigned char bytes[sizeof value];
    // On a little-endian host the word 22 becomes the bytes 16 00 in hex.
    std::memcpy(bytes, &value, sizeof bytes);  // this host's byte order, as --command
    command.payload.insert(command.payload.end(), bytes, bytes + sizeof bytes);
    // Code 106 with the words 22 and 5 reads "106:words:22,5".
    command.source += (i == 0 ? "" : ",") + std::to_string(value);
  }
  return true;
}

}  // namespace

bool ParseCommandJson(const std::string& body, Json::Value& root, std::string& error) {
  std::string why;
  // If `why` has no line break, the inner find returns npos, and adding 1 wraps it to 0; the outer
  // find then fails too and the whole message is kept.
  if (!ParseStrictJson(body, kBodyDepthLimit, root, why)) {
    // jsoncpp's message spans lines: the first two say where and what.
    error = "the body is no JSON: " + why.substr(0, why.find('\n', why.find('\n') + 1));
    // One line break is still left between the two lines kept; `error` is to be a single line.
    std::replace(error.begin(), error.end(), '\n', ' ');
    return false;
  }
  if (!root.isObject()) {
    error = "the body is no JSON object";
    return false;
  }
  return true;
}

std::optional<HostCommand> ParseCommandBody(const std::string& body,
                                            const std::vector<int>& allowed, std::string& error) {
  Json::Value root;
  if (!ParseCommandJson(body, root, error)) return std::nullopt;
  return CommandFromObject(root, allowed, error);
}

// `root` must be an object: jsoncpp's getMemberNames does not accept numbers, strings or arrays.
// ParseCommandBody has made sure of that through ParseCommandJson.
std::optional<HostCommand> CommandFromObject(const Json::Value& root,
                                             const std::vector<int>& allowed, std::string& error,
                                             const char* also_allowed) {
  // Done before anything is read, so a misspelt "confrim" is refused by name instead of being
  // ignored. `also_allowed` is let through here but not read.
  for (const std::string& name : root.getMemberNames()) {
    if (name != kCodeMember && name != kWordsMember && name != kTextMember &&
        name != kConfirmMember && (also_allowed == nullptr || name != also_allowed)) {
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
  // Compares in 64 bits, so a huge code cannot match by being cut short. A match equals some int
  // in `allowed`, which makes the cast to int below lossless.
  if (std::find(allowed.begin(), allowed.end(), *code) == allowed.end()) {
    error = "code " + std::to_string(*code) + " is no command of this unit";
    return std::nullopt;
  }
  HostCommand command;
  command.code = static_cast<int>(*code);
  command.source = std::to_string(command.code);
  if (root.isMember(kConfirmMember)) {
    // Only a plain true confirms: "yes" or 1 may be a slip of something else.
    if (!root[kConfirmMember].isBool()) {
      error = "\"confirm\" is to be true or false";
      return std::nullopt;
    }
    command.confirmed = root[kConfirmMember].asBool();
  }
  const bool has_words = root.isMember(kWordsMember);
  const bool has_text = root.isMember(kTextMember);
  // Both would fill the one payload. Neither is fine: the command then has an empty payload and
  // its source is the bare code.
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
    // The bytes go in as they are, with no terminating zero. An empty text leaves the payload
    // empty, just as when the member is absent, though the source still ends in ":text:".
    const std::string bytes = text.asString();
    command.payload.assign(bytes.begin(), bytes.end());
    command.source += ":text:" + bytes;
  }
  return command;
}

Json::Value CommandDocument(std::uint32_t data_id, const CommandOutcome& outcome,
                            const char* meaning) {
  Json::Value document;
  document["dataId"] = data_id;
  document["code"] = outcome.code;
  document["rc"] = outcome.rc;
  // "out" is present either way: a default Json::Value is null, which sets "nothing written" apart
  // from a written 0.
  document["out"] = outcome.out ? Json::Value(*outcome.out) : Json::Value();
  document["result"] = outcome.result;
  // "meaning" is left out altogether when not known, instead of being null.
  if (meaning != nullptr) document["meaning"] = meaning;
  return document;
}

}  // namespace smd
