// What an HTTP client sends is read by pure functions before anything
// reaches a unit; any bytes go through them. Properties: a refusal always
// says why in one line and a taking never does; a taken command is one the
// unit type offers, its payload exactly its words (in this host's byte
// order) or its text, and the body written again from it reads the same;
// a taken span of time runs forward within 1970..9999 and its texts name
// its instants; a taken data id reads back as the same number.
//
// Input: the first byte picks the reader (and for a span which of `from`
// and `to` are given); the rest is the body, the id, or "FROM\nTO".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/device_calls/command_json.h"
#include "host/system/local_time.h"
#include "host/unit_types/unit_type.h"
#include "host/web/request_parsing.h"
#include "sdk/json.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void CheckRefusal(bool taken, const std::string& error) {
  Require(taken == error.empty(), "a refusal says why, a taking says nothing");
  Require(error.find('\n') == std::string::npos, "a refusal is one line");
}

// The body a client would send for `command`.
std::string BodyOf(const smd::HostCommand& command, bool words) {
  Json::Value body;
  body["code"] = command.code;
  if (words) {
    Json::Value& list = body["words"] = Json::Value(Json::arrayValue);
    for (std::size_t i = 0; i + 1 < command.payload.size(); i += 2) {
      std::uint16_t word = 0;
      std::memcpy(&word, &command.payload[i], sizeof word);
      list.append(word);
    }
  } else if (command.source.find(":text:") != std::string::npos) {
    body["text"] = std::string(command.payload.begin(), command.payload.end());
  }
  // Bytes as they are: a text need not be valid UTF-8 to be a payload.
  Json::StreamWriterBuilder writer;
  writer["emitUTF8"] = true;
  return Json::writeString(writer, body);
}

void CommandBody(const std::string& body) {
  const std::vector<int>& codes = smd::DefaultUnitType().command_codes();
  std::string error;
  const auto command = smd::ParseCommandBody(body, codes, error);
  CheckRefusal(command.has_value(), error);
  if (!command) return;
  bool offered = false;
  for (const int code : codes) offered = offered || code == command->code;
  Require(offered, "only a code the unit type offers is taken");
  const std::string code = std::to_string(command->code);
  Require(command->source.compare(0, code.size(), code) == 0, "the source starts with the code");
  const bool words = command->source.find(":words:") == code.size();
  if (words) {
    Require(command->payload.size() % 2 == 0 && !command->payload.empty() &&
                command->payload.size() <= 2 * smd::kMaxCommandWords,
            "words are 1 to 123 of two bytes each");
  }
  const auto again = smd::ParseCommandBody(BodyOf(*command, words), codes, error);
  Require(again && again->code == command->code && again->payload == command->payload &&
              again->source == command->source,
          "the body written again reads the same");
}

void Span(std::uint8_t given, const std::string& text) {
  const std::size_t cut = text.find('\n');
  const std::string from = text.substr(0, cut);
  const std::string to = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  const std::int64_t now = 1797430000;
  std::string error;
  const auto span = smd::web::ParseTimeSpan((given & 1) ? &from : nullptr,
                                            (given & 2) ? &to : nullptr, now, error);
  CheckRefusal(span.has_value(), error);
  if (!span) return;
  Require(0 <= span->from && span->from <= span->to && span->to <= smd::kLatestEpoch,
          "a span runs forward within the texts' years");
  Require(smd::EpochOfLocalText(span->from_text) == span->from &&
              smd::EpochOfLocalText(span->to_text) == span->to,
          "the texts name the span's instants");
}

void DataId(const std::string& text) {
  const auto id = smd::web::ParseDataId(text);
  if (!id) return;
  Require(*id != 0, "no unit has the data id 0");
  const std::string shown = std::to_string(*id);
  Require(text.size() >= shown.size() &&
              text.compare(text.size() - shown.size(), shown.size(), shown) == 0 &&
              text.find_first_not_of('0') == text.size() - shown.size(),
          "a data id reads back as the same number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      CommandBody(rest);
      break;
    case 1:
      Span(static_cast<std::uint8_t>(data[0] / 3), rest);
      break;
    default:
      DataId(rest);
      break;
  }
  return 0;
}
