/*
 * Keeps messages as numbered JSON files in one folder, so the folder itself is the queue and a new
 * process can go on from it. Open must come first: it makes the folder and finds the next number.
 * Add and SaveState both go through WriteWhole, which has the file on disk before they report
 * success; Pending reads the messages back in name order. No lock guards next_, so Add belongs to
 * one thread, while another may list and remove at the same time, as the two meet in the folder
 * alone.
 */
#include "host/notify/message_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace smd {

namespace {

namespace fs = std::filesystem;

constexpr char kSuffix[] = ".msg";
constexpr char kStateFile[] = "told.json";
// Message files are numbered with leading zeros, so that names sort as
// the messages were made.
constexpr int kNumberWidth = 12;

// 42 becomes 000000000042.msg. The min keeps the subtraction from wrapping once a number has more
// than twelve digits.
std::string NumberedName(std::uint64_t number) {
  std::string digits = std::to_string(number);
  return std::string(kNumberWidth - std::min<std::size_t>(digits.size(), kNumberWidth), '0') +
         digits + kSuffix;
}

bool Flush(const std::string& path, bool folder, std::string& error) {
  const int fd = open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    // errno is read before close, which may overwrite it.
    error = path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

// Empty indentation puts the whole value on one line; emitUTF8 writes non-ASCII words as they are
// instead of as escapes.
std::string OneLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool ParseFile(const fs::path& path, Json::Value& value) {
  std::ifstream in(path);
  Json::CharReaderBuilder builder;
  std::string errors;
  return in && Json::parseFromStream(builder, in, &value, &errors);
}

}  // namespace

MessageQueue::MessageQueue(std::string folder) : folder_(std::move(folder)) {}

bool MessageQueue::Open(std::string& error) {
  std::error_code code;
  fs::create_directories(folder_, code);
  if (code || !fs::is_directory(folder_, code)) {
    error = "queue folder " + folder_ + ": " + (code ? code.message() : "is no folder");
    return false;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, code)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != kSuffix) continue;
    // strtoull stops at the dot: 000000000042.msg gives 42, so next_ becomes at least 43. A name
    // without leading digits gives 0 and cannot lower next_.
    next_ = std::max<std::uint64_t>(next_, std::strtoull(name.c_str(), nullptr, 10) + 1);
  }
  if (code) error = "queue folder " + folder_ + ": " + code.message();
  return !code;
}

bool MessageQueue::WriteWhole(const std::string& name, const std::string& text,
                              std::string& error) {
  // Written beside, then renamed: a reader never sees half a file.
  const std::string path = (fs::path(folder_) / name).string();
  // Ends in .part, so Open and Pending, which look for .msg, pass over an unfinished file.
  const std::string partial = path + ".part";
  {
    // The enclosing block closes the stream before Flush opens the file again by name.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      error = partial + ": cannot be written";
      return false;
    }
  }
  if (!Flush(partial, false, error)) return false;
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // The rename changes the folder, not the file, so the folder needs its own fsync for the new
  // name to outlast a power cut.
  return Flush(folder_, true, error);
}

bool MessageQueue::Add(const NotifyMessage& message, std::string& error) {
  return WriteWhole(NumberedName(next_++), OneLine(MessageJson(message)) + "\n", error);
}

std::vector<MessageQueue::Entry> MessageQueue::Pending(std::vector<std::string>& unreadable) const {
  std::vector<Entry> entries;
  std::error_code code;
  for (const fs::directory_entry& file : fs::directory_iterator(folder_, code)) {
    if (file.path().extension() != kSuffix) continue;
    Entry entry;
    entry.file = file.path().filename().string();
    Json::Value value;
    if (!ParseFile(file.path(), value) || !MessageFromJson(value, entry.message)) {
      unreadable.push_back(entry.file);
      // Once renamed, the file no longer ends in .msg and later passes skip it.
      fs::rename(file.path(), file.path().string() + ".bad", code);
      continue;
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.file < b.file; });
  return entries;
}

void MessageQueue::Remove(const std::string& file) {
  std::error_code code;
  fs::remove(fs::path(folder_) / file, code);
  // Sent twice after a crash is what the key is for; a removal need not
  // wait for the disk.
}

bool MessageQueue::SaveState(const Json::Value& state, std::string& error) {
  return WriteWhole(kStateFile, OneLine(state) + "\n", error);
}

Json::Value MessageQueue::LoadState() const {
  Json::Value state;
  // A state file that is missing or does not parse counts as an empty list: no alarm was told.
  if (!ParseFile(fs::path(folder_) / kStateFile, state)) return Json::Value(Json::arrayValue);
  return state;
}

}  // namespace smd
