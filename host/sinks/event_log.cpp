/*
 * Turns each event into a JSON object on one line and puts it in a rotating file or a caller's
 * stream. The method for each kind gathers its fields; Write adds the kind, device and bus,
 * serialises the object and passes the finished line to Put. One mutex covers the output, the
 * shared JSON writer, the bus names, the counter and the failure flags. Notices go out after the
 * mutex is released, from decisions made while it was held.
 */
#include "host/sinks/event_log.h"

#include <cstring>
#include <sstream>
#include <utility>

namespace smd {

namespace {

std::unique_ptr<Json::StreamWriter> LineWriter() {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";  // the whole object on one line
  builder["emitUTF8"] = true;
  builder["commentStyle"] = "None";
  // newStreamWriter returns a raw pointer that the caller owns, so it goes straight into a
  // unique_ptr.
  return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
}

std::string LowerHex(const unsigned char* data, unsigned int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2u);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x3A gives "3a". The bytes are unsigned, so both indexes stay
    // within 0 to 15.
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

// The lines each round brings whatever happened: the bulk of the file.
bool IsRoundBulk(const char* kind) {
  // These texts must match the kinds that Record and ThresholdCheck pass to Write; if one is
  // renamed on one side only, its lines get past changes_only_.
  return std::strcmp(kind, "record") == 0 || std::strcmp(kind, "threshold-check") == 0;
}

}  // namespace

// Only the address of the stream is kept, so the stream must outlive the log. changes_only_ keeps
// its default of false, so every kind of event is written here.
EventLog::EventLog(std::ostream& out, Notice notice)
    : out_(&out), name_("the events stream"), notice_(std::move(notice)), writer_(LineWriter()) {}

EventLog::EventLog(std::unique_ptr<RotatingFile> file, std::string path, Notice notice,
                   bool changes_only)
    : file_(std::move(file)),
      name_("the events file " + path),
      notice_(std::move(notice)),
      changes_only_(changes_only),
      writer_(LineWriter()) {}

EventLog::~EventLog() = default;

std::unique_ptr<EventLog> EventLog::Create(const std::string& path, std::string& error,
                                           Notice notice, Options options) {
  std::string why;
  std::unique_ptr<RotatingFile> file = RotatingFile::Open(path, options.limits, why);
  if (!file) {
    error = "cannot open the events file " + path + ": " + why;
    return nullptr;
  }
  // The constructor is private, which std::make_unique could not reach, so `new` is used here.
  return std::unique_ptr<EventLog>(
      new EventLog(std::move(file), path, std::move(notice), options.changes_only));
}

std::uint64_t EventLog::lines_not_written() const {
  // Workers may be counting a failure in Write while the total is read.
  std::lock_guard<std::mutex> lock(mutex_);
  return not_written_;
}

bool EventLog::Put(const std::string& line, std::string& why, std::string& rotation_why) {
  // A log with a file never touches `out_`, which is null in that case.
  if (file_) return file_->Append(line, why, rotation_why);
  *out_ << line;
  out_->flush();
  if (*out_) return true;
  out_->clear();  // so that a later line may go through once the stream can take it
  why = "the stream refused it";
  return false;
}

void EventLog::Write(const char* kind, std::uint32_t device, Json::Value fields) {
  // Tested before the lock and the formatting, so a skipped line costs neither. changes_only_ is
  // const and needs no lock.
  if (changes_only_ && IsRoundBulk(kind)) return;
  fields["event"] = kind;
  fields["device"] = Json::UInt(device);
  std::string why, rotation_why;
  bool episode_begins = false;
  bool rotation_fails = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);  // the writer keeps state while it writes
    // find() is used because operator[] would add an empty name for a device without a bus, and
    // its lines would then carry a "bus" member.
    const auto bus = buses_.find(device);
    if (bus != buses_.end()) fields["bus"] = bus->second;
    // The whole line is built first and handed over in one piece.
    std::ostringstream text;
    writer_->write(fields, &text);
    text << '\n';
    const bool written = Put(text.str(), why, rotation_why);
    if (!written) ++not_written_;
    // Only a failure that follows a success begins an episode: written, failed, failed, written,
    // failed gives two notices but counts three lines. failing_ must be updated after this test,
    // or no episode would ever begin.
    episode_begins = !written && !failing_;
    failing_ = !written;
    // Follows the same pattern for rotation, and independently of `written`, because a line can be
    // written although the rotation failed.
    rotation_fails = !rotation_why.empty() && !not_rotating_;
    not_rotating_ = !rotation_why.empty();
  }
  // Called without the lock, so a slow callback does not hold up other writers, and one that logs
  // through this same object does not deadlock on the mutex.
  if (rotation_fails && notice_) {
    notice_(rotation_why + "; " + name_ + " grows past its limit until it can be rotated");
  }
  if (episode_begins && notice_) {
    notice_("cannot write to " + name_ + ": " + why +
            "; events are left out until it takes them again (counted in the summary)");
  }
}

void EventLog::SetBus(std::uint32_t device, const std::string& bus) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call for the same device replaces its bus name.
  buses_[device] = bus;
}

void EventLog::Record(std::uint32_t device, int type, const unsigned char* data,
                      unsigned int length) {
  Json::Value fields(Json::objectValue);
  fields["type"] = type;
  fields["length"] = Json::UInt(length);
  // With null data the hex text is empty, while "length" still shows the number given.
  fields["hex"] = LowerHex(data, data == nullptr ? 0 : length);
  Write("record", device, std::move(fields));
}

void EventLog::ThresholdCheck(std::uint32_t device, const smd::ThresholdCheck& check) {
  Json::Value fields(Json::objectValue);
  fields["kind"] = check.kind;
  fields["id"] = check.id;
  fields["id2"] = check.id2;
  fields["name"] = check.name;
  fields["name2"] = check.name2;
  fields["active"] = check.active;
  fields["seq"] = Json::UInt(check.seq);
  Write("threshold-check", device, std::move(fields));
}

void EventLog::Alarm(std::uint32_t device, const std::string& id, const std::string& name,
                     bool active, const std::string& reason) {
  Json::Value fields(Json::objectValue);
  fields["id"] = id;
  fields["name"] = name;
  fields["active"] = active;
  if (!reason.empty()) fields["reason"] = reason;
  Write("alarm", device, std::move(fields));
}

void EventLog::Error(std::uint32_t device, const std::string& request, const std::string& message) {
  Json::Value fields(Json::objectValue);
  fields["request"] = request;
  fields["message"] = message;
  Write("error", device, std::move(fields));
}

void EventLog::Command(std::uint32_t device, int code, int rc, std::optional<int> out, int result) {
  Json::Value fields(Json::objectValue);
  fields["code"] = code;
  fields["rc"] = rc;
  // A missing `out` is written as null, so a reader can tell it from 0.
  fields["out"] = out ? Json::Value(*out) : Json::Value(Json::nullValue);
  fields["result"] = result;
  Write("command", device, std::move(fields));
}

// Snapshots, like alarms, errors and commands, are still written when changes_only_ is set. Line
// breaks inside `text` are escaped by the JSON writer, so the event stays on one line.
void EventLog::Snapshot(std::uint32_t device, const std::string& text) {
  Json::Value fields(Json::objectValue);
  fields["text"] = text;
  Write("snapshot", device, std::move(fields));
}

}  // namespace smd
