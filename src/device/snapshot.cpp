// The real-time snapshot: one JSON document with the unit's whole state,
// rebuilt from the record only after a newer round (codes 801 and 803).
#include <cstdint>
#include <cstring>
#include <string>

#include "alarm_table.h"
#include "snapshot_tables.h"
#include "snapshot_text.h"
#include "unit_map.h"
#include "ventorq.h"

namespace {

// Turns one raw register word into the JSON value its table row asks for: a number for kTenths and
// kAsIs, a text for kEnumeration. Only the last case reads field.enumeration.
Json::Value Present(const ventorq::NumberField& field, std::uint16_t raw) {
  switch (field.presentation) {
    case ventorq::Presentation::kTenths: return ventorq::Tenths(raw);
    case ventorq::Presentation::kAsIs: return static_cast<double>(raw);
    case ventorq::Presentation::kEnumeration:
      return ventorq::EnumerationText(field.enumeration, raw);
  }
  // Reached only if presentation holds none of the three values; the member then becomes JSON
  // null.
  return Json::Value();
}

}  // namespace

// Sets out_len before the size check, so a caller that gets -1 for a short buffer still learns how
// many bytes are needed.
int Ventorq::Snapshot(int code, void* out, int out_size, int& out_len) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    // Any difference in stamp triggers the build, so repeated calls between two rounds reuse
    // snapshot_.
    if (last_update_ != snapshot_time_) {
      snapshot_time_ = last_update_;
      RebuildSnapshot();
    }
    if (code == ventorq::kCodeSnapshotText) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      Json::FastWriter writer;
#pragma GCC diagnostic pop
      text = writer.write(snapshot_);
      // The length counts the newline FastWriter appends but no terminating zero; none is copied
      // to out.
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

// Runs with snapshot_mutex_ held by Snapshot. Members are overwritten in place, so keys stay the
// same from build to build.
void Ventorq::RebuildSnapshot() {
  const Ventorq_Data_t record = record_;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  // Copies two bytes because the packed record guarantees no alignment for a 16-bit read.
  const auto word = [bytes](std::uint16_t offset) {
    std::uint16_t value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
  };

  for (std::size_t i = 0; i < ventorq::kOutputStateKeys.size(); ++i) {
    snapshot_[ventorq::kOutputStateKeys[i]] = ventorq::OnOffText(record.output_state[i]);
  }
  for (const ventorq::NumberField& field : ventorq::kMeasurements) {
    snapshot_[field.key] = Present(field, word(field.offset));
  }
  // The reference stays valid while members are added below, since jsoncpp keeps them in a
  // std::map.
  Json::Value& alert_array = snapshot_[ventorq::kAlertArray];
  for (const ventorq::AlarmPoint& point : ventorq::kAlarmPoints) {
    // Any nonzero byte counts as active. Each point appears twice: as text at the top level and as
    // a boolean in the nested object.
    const bool active = record.alarm_bits[point.coil] != 0;
    snapshot_[point.name] = active ? ventorq::kAlarm : ventorq::kNormal;
    alert_array[point.name] = active;
  }
  for (const ventorq::NumberField& field : ventorq::kSettingsAndStates) {
    snapshot_[field.key] = Present(field, word(field.offset));
  }
  snapshot_[ventorq::kUpdateTime] = ventorq::StampText(record.update_time);
}
