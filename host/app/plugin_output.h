// Where the plug-in's own lines go for the run. A plug-in prints on the
// process's standard output (printf, std::cout); the host's own lines go
// to standard error and are never touched here.
#pragma once

#include <memory>
#include <string>

#include "host/config/site_model.h"
#include "host/system/rotating_file.h"
#include "host/system/stdout_capture.h"

namespace smd {

// What keeps the plug-in's lines where they were sent: standard output is
// given back when it goes (after the run, so the plug-in's last lines are
// in).
struct PluginOutputRoute {
  std::unique_ptr<RotatingFile> file;
  std::unique_ptr<StdoutCapture> capture;  // goes first: it writes to `file`
};

// systemd's stream to the journal reads a line starting "<7>" as one at
// debug priority (SyslogLevelPrefix=, on by default).
inline constexpr char kJournalDebugPrefix[] = "<7>";

// Sends the plug-in's lines as `wanted` says. With kDebug they stay on
// standard output as they are, unless it is the journal
// (`stdout_is_journal`), where each line is marked as debug. False with
// `error` set when the output cannot be taken over or its file opened.
bool RoutePluginOutput(const PluginOutput& wanted, bool stdout_is_journal, PluginOutputRoute& route,
                       std::string& error);

}  // namespace smd
