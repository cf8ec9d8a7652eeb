/*
 * Turns audit entries into one JSON document, one object per entry in the order given. An entry's
 * identity, time, kind, origin and hash are always written, while optional members appear only
 * when they hold something.
 */
#include "host/web/audit_json.h"

#include <string>

namespace smd::web {

namespace {

void Text(Json::Value& document, const char* member, const std::string& text) {
  // An absent member stands for an empty text, so a reader has to treat the two as the same.
  if (!text.empty()) document[member] = text;
}

Json::Value EntryDocument(const AuditEntry& entry) {
  Json::Value document;
  document["id"] = Json::UInt64(entry.id);
  document["time"] = entry.time;
  document["epoch"] = Json::Int64(entry.epoch);
  document["kind"] = AuditKindName(entry.kind);
  Json::Value& who = document["who"];
  who["path"] = entry.who.path;
  who["name"] = entry.who.name;
  who["from"] = entry.who.from;
  // Tests whether a unit is there, not its value: a data id of 0 would still be written.
  if (entry.unit) document["dataId"] = *entry.unit;
  Text(document, "unitName", entry.unit_name);
  Text(document, "what", entry.what);
  if (entry.code) document["code"] = *entry.code;
  Text(document, "payload", entry.payload);
  Text(document, "before", entry.before);
  Text(document, "after", entry.after);
  Text(document, "result", entry.result);
  // 0 stands for an entry that refers to no other.
  if (entry.refers_to != 0) document["refersTo"] = Json::UInt64(entry.refers_to);
  document["hash"] = entry.hash;
  return document;
}

}  // namespace

Json::Value AuditDocument(const std::vector<AuditEntry>& entries) {
  Json::Value document;
  Json::Value& list = document["entries"] = Json::Value(Json::arrayValue);
  for (const AuditEntry& entry : entries) list.append(EntryDocument(entry));
  return document;
}

}  // namespace smd::web
