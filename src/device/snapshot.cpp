// The real-time snapshot: one JSON document with the unit's whole state,
// rebuilt from the record only after a newer round (codes 801 and 803).
#include <cstdint>
#include <cstring>
#include <string>

#include "alarm_table.h"
#include "compact_json.h"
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
      static_cast<std::size_t>(end - begin) == length &&
      std::memcmp(begin, text, length) == 0 && !member.hasComment(Json::commentBefore) &&
      !member.hasComment(Json::commentAfterOnSameLine) && !member.hasComment(Json::commentAfter) &&
      member.getOffsetStart() == 0 && member.getOffsetLimit() == 0) {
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
  const Ventorq_Data_t record = record_;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  const auto word = [bytes](std::uint16_t offset) {
    std::uint16_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  };

  for (std::size_t i = 0; i < ventorq::kOutputStateKeys.size(); ++i) {
    SetText(snapshot_[ventorq::kOutputStateKeys[i]], ventorq::OnOffText(record.output_state[i]));
  }
  for (const ventorq::NumberField& field : ventorq::kMeasurements) {
    SetNumber(snapshot_[field.key], field, word(field.offset));
  }
  Json::Value& alert_array = snapshot_[ventorq::kAlertArray];
  for (const ventorq::AlarmPoint& point : ventorq::kAlarmPoints) {
    const bool active = record.alarm_bits[point.coil] != 0;
    SetText(snapshot_[point.name], active ? ventorq::kAlarm : ventorq::kNormal);
    alert_array[point.name] = active;
  }
  for (const ventorq::NumberField& field : ventorq::kSettingsAndStates) {
    SetNumber(snapshot_[field.key], field, word(field.offset));
  }
  char stamp[ventorq::kStampTextCapacity];
  SetText(snapshot_[ventorq::kUpdateTime], stamp, ventorq::WriteStampText(record.update_time, stamp));
}
