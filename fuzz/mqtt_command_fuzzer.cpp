// What a client publishes on a unit's command topic is read by one pure
// function before anything reaches the unit; any bytes go through it.
// Properties: a refusal says why in one line and yields no command, a
// taking says nothing; a payload over the limit is refused by its size,
// its id unread; an id is a string or a whole number; a taken command is
// one the unit type offers, and the payload written again from it, id
// included, reads as the same command with the same id.
//
// Input: the payload as published.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/device_calls/command_json.h"
#include "host/mqtt/command_payload.h"
#include "host/unit_types/unit_type.h"
#include "sdk/json.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// The id as the bridge remembers it: 7 and "7" are two ids.
std::string IdKey(const Json::Value& id) {
  if (id.isNull()) return std::string();
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, id);
}

// The payload a client would publish for `command` with `id`.
std::string PayloadOf(const smd::HostCommand& command, const Json::Value& id) {
  Json::Value body;
  body["code"] = command.code;
  const std::string code = std::to_string(command.code);
  if (command.source.find(":words:") == code.size()) {
    Json::Value& list = body["words"] = Json::Value(Json::arrayValue);
    for (std::size_t i = 0; i + 1 < command.payload.size(); i += 2) {
      std::uint16_t word = 0;
      std::memcpy(&word, &command.payload[i], sizeof word);
      list.append(word);
    }
  } else if (command.source.find(":text:") == code.size()) {
    body["text"] = std::string(command.payload.begin(), command.payload.end());
  }
  if (!id.isNull()) body[smd::mqtt::kCommandIdMember] = id;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;  // a text need not be valid UTF-8 to be a payload
  return Json::writeString(writer, body);
}

void CheckRefusal(const std::string& payload, const Json::Value& id, const std::string& error) {
  Require(!error.empty() && error.find('\n') == std::string::npos,
          "a refusal says why in one line");
  if (payload.size() > smd::kMaxCommandBody) {
    Require(id.isNull(), "a payload over the limit is refused unread");
  }
}

void CheckTaken(const smd::HostCommand& command, const Json::Value& id, const std::string& error,
                const std::vector<int>& codes) {
  Require(error.empty(), "a taking says nothing");
  bool offered = false;
  for (const int code : codes) offered = offered || code == command.code;
  Require(offered, "only a code the unit type offers is taken");
  const std::string again_payload = PayloadOf(command, id);
  // Written again, a payload near the limit may pass it ("1e3" is 1000):
  // the limit is the sender's, not a property of the command.
  if (again_payload.size() > smd::kMaxCommandBody) return;
  Json::Value again_id;
  std::string again_error;
  const auto again = smd::mqtt::ReadCommandPayload(again_payload, again_payload.size(), codes,
                                                   again_id, again_error);
  Require(again && again->code == command.code && again->payload == command.payload &&
              again->source == command.source,
          "the payload written again reads as the same command");
  Require(IdKey(again_id) == IdKey(id), "the payload written again carries the same id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  const std::vector<int>& codes = smd::DefaultUnitType().command_codes();
  Json::Value id;
  std::string error;
  const auto command = smd::mqtt::ReadCommandPayload(payload, payload.size(), codes, id, error);
  Require(
      id.isNull() || id.isString() || id.type() == Json::intValue || id.type() == Json::uintValue,
      "an id is a string or a whole number");
  if (command) {
    CheckTaken(*command, id, error, codes);
  } else {
    CheckRefusal(payload, id, error);
  }
  return 0;
}
