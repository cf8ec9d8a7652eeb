#include "host/app/plugin_output.h"

namespace smd {

namespace {

bool ToJournalAtDebug(PluginOutputRoute& route, std::string& error) {
  route.capture = StdoutCapture::Start(
      [](const std::string& line, int journal) {
        // One write per line, so it does not mix with another writer's.
        WriteAll(journal, kJournalDebugPrefix + line + "\n");
      },
      error);
  return route.capture != nullptr;
}

bool ToFile(const PluginOutput& wanted, PluginOutputRoute& route, std::string& error) {
  std::string why;
  route.file = RotatingFile::Open(wanted.path, wanted.limits, why);
  if (!route.file) {
    error = "cannot open the plug-in's output file " + wanted.path + ": " + why;
    return false;
  }
  RotatingFile& file = *route.file;
  route.capture = StdoutCapture::Start(
      [&file](const std::string& line, int) {
        // The plug-in's chatter: a line the file does not take is not
        // worth a word on the console.
        std::string not_written, not_rotated;
        file.Append(line + "\n", not_written, not_rotated);
      },
      error);
  return route.capture != nullptr;
}

}  // namespace

bool RoutePluginOutput(const PluginOutput& wanted, bool stdout_is_journal, PluginOutputRoute& route,
                       std::string& error) {
  switch (wanted.kind) {
    case PluginOutput::Kind::kDebug:
      return !stdout_is_journal || ToJournalAtDebug(route, error);
    case PluginOutput::Kind::kNone:
      return DiscardStdout(error);
    case PluginOutput::Kind::kFile:
      return ToFile(wanted, route, error);
  }
  return true;
}

}  // namespace smd
