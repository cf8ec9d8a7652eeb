// The real-time snapshot: one JSON document with the unit's whole state,
// rebuilt from the record only after a newer round (codes 801 and 803).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alarm_table.h"
#include "compact_json.h"
#include "member_walk.h"
#include "snapshot_tables.h"
#include "snapshot_text.h"
#include "unit_map.h"
#include "ventorq.h"

namespace {

// Room for the text of a whole snapshot (about 11 KiB), so that writing it
// takes one heap block.
constexpr std::size_t kTextReserve = 16 * 1024;

// Gives a member a text. jsoncpp copies each text into a heap block of its
// own, and from one round to the next most texts of the document stay the
// same; a member that already holds exactly this text, with nothing else
// attached (comments, parse offsets), is left as it is, since assigning it
// would change nothing.
void SetText(Json::Value& member, const char* text, std::size_t length) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (member.type() == Json::stringValue && member.getString(&begin, &end) &&
      static_cast<std::size_t>(end - begin) == length && std::memcmp(begin, text, length) == 0 &&
      !member.hasComment(Json::commentBefore) && !member.hasComment(Json::commentAfterOnSameLine) &&
      !member.hasComment(Json::commentAfter) && member.getOffsetStart() == 0 &&
      member.getOffsetLimit() == 0) {
    return;
  }
  member = Json::Value(text, text + length);
}

void SetText(Json::Value& member, const char* text) { SetText(member, text, std::strlen(text)); }

void SetNumber(Json::Value& member, const ventorq::NumberField& field, std::uint16_t raw) {
  switch (field.presentation) {
    case ventorq::Presentation::kTenths:
      member = ventorq::Tenths(raw);
      return;
    case ventorq::Presentation::kAsIs:
      member = static_cast<double>(raw);
      return;
    case ventorq::Presentation::kEnumeration:
      SetText(member, ventorq::EnumerationText(field.enumeration, raw));
      return;
  }
  member = Json::Value();
}

// Reads the record's fields by offset, through a copy taken once: every
// value of one document comes from the same record.
class RecordView {
 public:
  explicit RecordView(const Ventorq_Data_t& record) : record_(record) {}
  const Ventorq_Data_t& record() const { return record_; }
  std::uint16_t Word(std::uint16_t offset) const {
    std::uint16_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record_) + offset, sizeof value);
    return value;
  }
  bool AlarmActive(const ventorq::AlarmPoint& point) const {
    return record_.alarm_bits[point.coil] != 0;
  }

 private:
  const Ventorq_Data_t record_;
};

// The document's members and their order of assignment, one key at a time.
// Used for the first build and for any document not shaped as this build
// leaves it (its holder may change it through code 803).
void BuildByKey(Json::Value& document, const RecordView& view) {
  const Ventorq_Data_t& record = view.record();
  for (std::size_t i = 0; i < ventorq::kOutputStateKeys.size(); ++i) {
    SetText(document[ventorq::kOutputStateKeys[i]], ventorq::OnOffText(record.output_state[i]));
  }
  for (const ventorq::NumberField& field : ventorq::kMeasurements) {
    SetNumber(document[field.key], field, view.Word(field.offset));
  }
  Json::Value& alert_array = document[ventorq::kAlertArray];
  for (const ventorq::AlarmPoint& point : ventorq::kAlarmPoints) {
    const bool active = view.AlarmActive(point);
    SetText(document[point.name], active ? ventorq::kAlarm : ventorq::kNormal);
    alert_array[point.name] = active;
  }
  for (const ventorq::NumberField& field : ventorq::kSettingsAndStates) {
    SetNumber(document[field.key], field, view.Word(field.offset));
  }
  char stamp[ventorq::kStampTextCapacity];
  SetText(document[ventorq::kUpdateTime], stamp,
          ventorq::WriteStampText(record.update_time, stamp));
}

// Which table fills a member of the document, and the row.
enum class Source : std::uint8_t {
  kOutputState,
  kMeasurement,
  kAlertArray,
  kAlarm,
  kSetting,
  kUpdateTime,
};
struct Row {
  Source source;
  std::uint8_t index;
};
using Member = ventorq::KeyedMember<Row>;

// The document's own members in key order, built once.
const std::vector<Member>& DocumentMembers() {
  static const std::vector<Member> members = [] {
    std::vector<Member> all;
    const auto add = [&all](const char* key, Source source, std::size_t index) {
      all.push_back({key, {source, static_cast<std::uint8_t>(index)}});
    };
    for (std::size_t i = 0; i < ventorq::kOutputStateKeys.size(); ++i) {
      add(ventorq::kOutputStateKeys[i], Source::kOutputState, i);
    }
    for (std::size_t i = 0; i < ventorq::kMeasurements.size(); ++i) {
      add(ventorq::kMeasurements[i].key, Source::kMeasurement, i);
    }
    add(ventorq::kAlertArray, Source::kAlertArray, 0);
    for (std::size_t i = 0; i < ventorq::kAlarmPoints.size(); ++i) {
      add(ventorq::kAlarmPoints[i].name, Source::kAlarm, i);
    }
    for (std::size_t i = 0; i < ventorq::kSettingsAndStates.size(); ++i) {
      add(ventorq::kSettingsAndStates[i].key, Source::kSetting, i);
    }
    add(ventorq::kUpdateTime, Source::kUpdateTime, 0);
    return ventorq::InKeyOrder(std::move(all));
  }();
  return members;
}

// The members of "AlertArray" in key order, built once.
const std::vector<Member>& AlertMembers() {
  static const std::vector<Member> members = [] {
    std::vector<Member> all;
    for (std::size_t i = 0; i < ventorq::kAlarmPoints.size(); ++i) {
      all.push_back(
          {ventorq::kAlarmPoints[i].name, {Source::kAlarm, static_cast<std::uint8_t>(i)}});
    }
    return ventorq::InKeyOrder(std::move(all));
  }();
  return members;
}

// The same values as BuildByKey, set in one pass along each object. Only
// for a document that is an object whose "AlertArray" is an object: there
// no assignment can fail half-way, so the order of assignment does not
// show in the result. False, with nothing changed, for any other document.
bool BuildInKeyOrder(Json::Value& document, const RecordView& view) {
  if (!document.isObject()) return false;
  const char* const alert_key = ventorq::kAlertArray;
  const Json::Value* alerts = document.find(alert_key, alert_key + std::strlen(alert_key));
  if (alerts == nullptr || !alerts->isObject()) return false;

  const Ventorq_Data_t& record = view.record();
  ventorq::ForEachInKeyOrder(
      document, DocumentMembers(), [&view, &record](const Member& member, Json::Value& slot) {
        const std::size_t i = member.tag.index;
        switch (member.tag.source) {
          case Source::kOutputState:
            SetText(slot, ventorq::OnOffText(record.output_state[i]));
            break;
          case Source::kMeasurement:
            SetNumber(slot, ventorq::kMeasurements[i], view.Word(ventorq::kMeasurements[i].offset));
            break;
          case Source::kAlertArray:
            ventorq::ForEachInKeyOrder(
                slot, AlertMembers(), [&view](const Member& alert, Json::Value& flag) {
                  flag = view.AlarmActive(ventorq::kAlarmPoints[alert.tag.index]);
                });
            break;
          case Source::kAlarm:
            SetText(slot, view.AlarmActive(ventorq::kAlarmPoints[i]) ? ventorq::kAlarm
                                                                     : ventorq::kNormal);
            break;
          case Source::kSetting:
            SetNumber(slot, ventorq::kSettingsAndStates[i],
                      view.Word(ventorq::kSettingsAndStates[i].offset));
            break;
          case Source::kUpdateTime: {
            char stamp[ventorq::kStampTextCapacity];
            SetText(slot, stamp, ventorq::WriteStampText(record.update_time, stamp));
            break;
          }
        }
      });
  return true;
}

}  // namespace

int Ventorq::Snapshot(int code, void* out, int out_size, int& out_len) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    if (last_update_ != snapshot_time_) {
      snapshot_time_ = last_update_;
      RebuildSnapshot();
    }
    if (code == ventorq::kCodeSnapshotText) {
      text.reserve(kTextReserve);
      ventorq::AppendCompactJson(text, snapshot_);
      out_len = static_cast<int>(text.size());
      if (out_size < 0 || text.size() > static_cast<std::size_t>(out_size)) return -1;
      std::memcpy(out, text.data(), text.size());
      return 0;
    }
  }
  // 803 hands out the live object; the holder shares it with later builds.
  constexpr int kAddressSize = static_cast<int>(sizeof(Json::Value*));
  out_len = kAddressSize;
  if (out_size < kAddressSize) return -1;
  Json::Value* address = &snapshot_;
  std::memcpy(out, &address, sizeof address);
  return 0;
}

void Ventorq::RebuildSnapshot() {
  const RecordView view(record_);
  if (!BuildInKeyOrder(snapshot_, view)) BuildByKey(snapshot_, view);
}
