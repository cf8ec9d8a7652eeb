/*
 * Reads an export request and makes the producer that writes the CSV it asks for. ReadExportAsk
 * checks the parameters against the board, and its ExportAsk goes to TrendsCsv, AlarmsCsv or
 * AuditCsv, whose producer opens its own reader when it is run. Rows come from the reader one at a
 * time through a callback and are gathered by PieceWriter, so an export is never held in memory
 * whole. A client that stops taking pieces ends the walk early, while a reader that fails makes
 * the producer return false.
 */
#include "host/web/csv_export.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "host/history/audit_reader.h"
#include "host/history/history_reader.h"
#include "host/system/local_time.h"
#include "host/unit_types/reported_number.h"
#include "host/unit_types/unit_type.h"
#include "host/web/csv_text.h"

namespace smd::web {

namespace {

// What a producer hands the client at once: large enough that the rows'
// work dominates, small beside kExportBuffered.
constexpr std::size_t kPiece = 64 * 1024;

struct WhatName {
  ExportAsk::What what;
  const char* name;
};
// Read in both directions: ReadExportAsk finds the kind by its name, NameOf the name by its kind.
constexpr WhatName kWhats[] = {
    {ExportAsk::What::kTrends, "trends"},
    {ExportAsk::What::kAlarms, "alarms"},
    {ExportAsk::What::kAudit, "audit"},
};

const char* NameOf(ExportAsk::What what) {
  for (const WhatName& entry : kWhats) {
    if (entry.what == what) return entry.name;
  }
  return "trends";
}

// ISO 8601 with the local offset ("2026-07-01T14:00:00+02:00") and the
// epoch of a history time text. The offset changes only on the hour, so
// rows a minute apart are worked out from their hour's, once per hour.
class LocalTimes {
 public:
  // False when the text names no local time.
  bool Of(const std::string& text, std::string& iso, std::int64_t& epoch) {
    // The fixed positions below rely on this length, that of "2026-07-01 14:05:30": the hour ends
    // at 13, minutes start at 14 and seconds at 17.
    if (text.size() != 19) return false;
    const std::string hour = text.substr(0, 13);
    // hour_, hour_epoch_ and offset_ change together and only after the hour was read, so a bad
    // text leaves the earlier hour usable.
    if (hour != hour_) {
      const std::optional<std::int64_t> start = EpochOfLocalText(hour + ":00:00");
      if (!start) return false;
      hour_ = hour;
      hour_epoch_ = *start;
      offset_ = Offset(*start);
    }
    const int minutes = std::atoi(text.c_str() + 14);
    const int seconds = std::atoi(text.c_str() + 17);
    // For 14:05:30 this is the epoch of 14:00:00 plus 5 * 60 + 30 = 330.
    epoch = hour_epoch_ + minutes * 60 + seconds;
    iso = text;
    // Index 10 is the character between the date and the time.
    iso[10] = 'T';
    iso += offset_;
    return true;
  }

 private:
  static std::string Offset(std::int64_t epoch) {
    const std::time_t at = static_cast<std::time_t>(epoch);
    std::tm local{};
    localtime_r(&at, &local);
    char text[8] = {};
    std::strftime(text, sizeof text, "%z", &local);  // "+0200"
    const std::string zone = text;
    // "+0200" becomes "+02:00"; a text of another length is passed on as it is.
    return zone.size() == 5 ? zone.substr(0, 3) + ":" + zone.substr(3) : zone;
  }

  std::string hour_;
  std::int64_t hour_epoch_ = 0;
  std::string offset_;
};

std::string Number(double value) {
  char text[32];
  // At most a sign, 15 digits, a point and an exponent such as e-308, 22 characters, so the buffer
  // is large enough for any double.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// What the first column names the unit by.
std::string UnitLabel(const UnitPlace& place) {
  return place.name.empty() ? std::to_string(place.data_id) : place.name;
}

// Gathers rows into pieces and hands each on.
class PieceWriter {
 public:
  // Keeps a reference to `put`, so the writer must not outlive it. The mark is in the text before
  // the first row and thus opens the first piece.
  explicit PieceWriter(const ExportStream::Put& put) : put_(put) { text_ = kUtf8Mark; }
  bool Row(const std::vector<std::string>& fields) {
    AppendCsvRow(fields, text_);
    // Below kPiece the row is only gathered and the answer is true; false means that Put has
    // refused a piece and no more rows are wanted.
    return text_.size() < kPiece || put_(text_);
  }
  // Needed after the last row: whatever has not reached kPiece by then has not been handed on yet.
  bool Flush() { return text_.empty() || put_(text_); }

 private:
  const ExportStream::Put& put_;
  std::string text_;
};

// One column per trend in the order of place.trends, the order in which TrendsCsv writes the
// values.
std::vector<std::string> TrendHeader(const UnitPlace& place, bool unit_labels) {
  std::vector<std::string> header{"unit", "time", "epoch"};
  const UnitType* type = UnitTypeOfPlugin(place.plugin);
  for (const std::string& key : place.trends) {
    // The key itself is the heading when the unit's own labels are asked for, the plug-in has no
    // known type, or the type has no label for it.
    const char* label = type != nullptr && !unit_labels ? type->MemberLabel(key) : nullptr;
    header.push_back(label != nullptr ? label : key);
  }
  return header;
}

// Falls back to the name in the same cases as TrendHeader does to the key, so no alarm is left
// without a label.
std::string AlarmLabel(const UnitType* type, const std::string& name, bool unit_labels) {
  if (unit_labels || type == nullptr) return name;
  const std::optional<AlarmWords> words = type->AlarmWordsOf(name);
  return words ? words->label : name;
}

}  // namespace

std::optional<ExportAsk> ReadExportAsk(const HttpRequest& request, const SiteBoard& board,
                                       std::int64_t now, int& status, std::string& error) {
  // Holds for each refusal below but the unknown unit, which sets 404. It is set on success too,
  // so `status` means something only when nothing is returned.
  status = 400;
  ExportAsk ask;
  const std::string* unit = request.Param("unit");
  // A missing parameter and one that is no data id end the same way, in the error below.
  const std::optional<std::uint32_t> data_id = unit ? ParseDataId(*unit) : std::nullopt;
  if (!data_id) {
    error = "\"unit\" is to be a unit's data id";
    return std::nullopt;
  }
  const std::optional<std::size_t> index = board.IndexOf(*data_id);
  if (!index) {
    status = 404;
    error = "no unit with the data id " + std::to_string(*data_id);
    return std::nullopt;
  }
  ask.unit = *index;
  const std::string* what = request.Param("what");
  const WhatName* found = nullptr;
  for (const WhatName& entry : kWhats) {
    if (what != nullptr && *what == entry.name) found = &entry;
  }
  if (found == nullptr) {
    error = "\"what\" is to be trends, alarms or audit";
    return std::nullopt;
  }
  ask.what = found->what;
  const std::string* labels = request.Param("labels");
  // A missing "labels" counts as "en"; any other word is refused rather than ignored.
  if (labels != nullptr && *labels != "en" && *labels != "unit") {
    error = "\"labels\" is to be en or unit";
    return std::nullopt;
  }
  ask.unit_labels = labels != nullptr && *labels == "unit";
  // ParseTimeSpan is handed `error` to explain a span it refuses, so nothing is written to it
  // here.
  const std::optional<TimeSpan> span =
      ParseTimeSpan(request.Param("from"), request.Param("to"), now, error);
  if (!span) return std::nullopt;
  ask.span = *span;
  return ask;
}

std::string ExportFileName(std::uint32_t data_id, ExportAsk::What what, const TimeSpan& span) {
  // The first ten characters of a span text are its date, which gives names such as
  // "unit-7-trends-2026-07-01-2026-07-02.csv".
  return "unit-" + std::to_string(data_id) + "-" + NameOf(what) + "-" +
         span.from_text.substr(0, 10) + "-" + span.to_text.substr(0, 10) + ".csv";
}

ExportStream::Producer TrendsCsv(const UnitPlace& place, const ExportAsk& ask,
                                 std::string history_path) {
  // The place, the request and the path are held by value, because the producer runs after this
  // function has returned and the caller's own may be gone by then.
  return [place, ask, path = std::move(history_path)](const ExportStream::Put& put) {
    std::string error;
    const std::unique_ptr<HistoryReader> reader = HistoryReader::Open(path, error);
    if (!reader) return false;
    PieceWriter writer(put);
    // Put refusing a piece is the client's choice and not a failure of the export, hence true.
    if (!writer.Row(TrendHeader(place, ask.unit_labels))) return true;
    const UnitType* type = UnitTypeOfPlugin(place.plugin);
    const std::string unit = UnitLabel(place);
    LocalTimes times;
    bool going = true;
    std::vector<std::string> fields;
    const auto row = [&](const std::string& time,
                         const std::vector<std::optional<double>>& values) {
      std::string iso;
      std::int64_t epoch = 0;
      // Returning true skips this row and lets the walk go on.
      if (!times.Of(time, iso, epoch)) return true;  // a text no host wrote
      fields.assign({unit, iso, std::to_string(epoch)});
      for (std::size_t k = 0; k < values.size(); ++k) {
        // values[k] belongs to place.trends[k]. A missing value still takes up a field, an empty
        // one, or the later columns would shift to the left.
        fields.push_back(values[k] ? Number(ReportedNumber(type, place.trends[k], *values[k]))
                                   : "");
      }
      // `going` keeps the answer for after the walk, where it tells a client that stopped from a
      // walk that reached its end.
      return going = writer.Row(fields);
    };
    if (!reader->EachSample(place.data_id, place.trends, ask.span.from_text, ask.span.to_text, row,
                            error)) {
      return false;
    }
    // Once a piece was refused nothing more is offered to Put.
    return !going || writer.Flush();
  };
}

ExportStream::Producer AlarmsCsv(const UnitPlace& place, const ExportAsk& ask,
                                 std::string history_path) {
  return [place, ask, path = std::move(history_path)](const ExportStream::Put& put) {
    std::string error;
    const std::unique_ptr<HistoryReader> reader = HistoryReader::Open(path, error);
    if (!reader) return false;
    PieceWriter writer(put);
    if (!writer.Row({"unit", "time", "epoch", "point", "alarm", "state", "duration",
                     "acknowledged by", "acknowledged at", "note"})) {
      return true;
    }
    const UnitType* type = UnitTypeOfPlugin(place.plugin);
    const std::string unit = UnitLabel(place);
    LocalTimes times;
    bool going = true;
    const auto row = [&](const AlarmTransition& transition) {
      std::string iso, acknowledged_at;
      std::int64_t epoch = 0;
      if (!times.Of(transition.time, iso, epoch)) return true;
      const std::optional<HistoryAcknowledgement>& acknowledged = transition.acknowledged;
      if (acknowledged) {
        std::int64_t unused = 0;
        // A LocalTimes of its own, so that the acknowledgement's hour does not push the
        // transitions' hour out of `times`. A time that cannot be read leaves the field empty.
        LocalTimes().Of(acknowledged->time, acknowledged_at, unused);
      }
      // The fields must keep the order and number of the header row above; what a transition lacks
      // is written as an empty field.
      return going = writer.Row({unit, iso, std::to_string(epoch), transition.alarm_id,
                                 AlarmLabel(type, transition.name, ask.unit_labels),
                                 transition.active ? "raised" : "cleared",
                                 transition.duration ? Number(*transition.duration) : "",
                                 acknowledged ? acknowledged->by : "", acknowledged_at,
                                 acknowledged ? acknowledged->note : ""});
    };
    if (!reader->EachAlarm(place.data_id, ask.span.from_text, ask.span.to_text, row, error)) {
      return false;
    }
    return !going || writer.Flush();
  };
}

// The unit's entries of the trail, oldest first, with each entry's hash so
// that a copy can be checked against the chain later.
std::optional<ExportStream::Producer> AuditCsv(const UnitPlace& place, const ExportAsk& ask,
                                               const std::string& history_path) {
  return [place, ask, path = history_path](const ExportStream::Put& put) {
    std::string error;
    const std::unique_ptr<AuditReader> reader = AuditReader::Open(path, error);
    if (!reader) return false;
    PieceWriter writer(put);
    if (!writer.Row({"entry", "time", "epoch", "kind", "path", "who", "from", "unit", "what",
                     "code", "payload", "before", "after", "result", "refers to", "hash"})) {
      return true;
    }
    const std::string unit = UnitLabel(place);
    LocalTimes times;
    bool going = true;
    const auto row = [&](const AuditEntry& entry) {
      // entry.unit is optional, and an empty one equals no data id, so entries that concern no
      // unit are passed over along with those of other units.
      if (entry.unit != place.data_id) return true;
      std::string iso;
      std::int64_t epoch = 0;
      // Unlike the other two exports, a row whose time cannot be read is kept with the text as it
      // stands. The epoch written below is the entry's own, not the one worked out here.
      if (!times.Of(entry.time, iso, epoch)) iso = entry.time;
      return going = writer.Row(
                 {std::to_string(entry.id), iso, std::to_string(entry.epoch),
                  AuditKindName(entry.kind), entry.who.path, entry.who.name, entry.who.from, unit,
                  entry.what, entry.code ? std::to_string(*entry.code) : "", entry.payload,
                  entry.before, entry.after, entry.result,
                  entry.refers_to != 0 ? std::to_string(entry.refers_to) : "", entry.hash});
    };
    if (!reader->Walk(ask.span.from_text, ask.span.to_text, row, error)) return false;
    return !going || writer.Flush();
  };
}

}  // namespace smd::web
