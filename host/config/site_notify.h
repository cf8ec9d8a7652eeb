// The site file's "notify" member, read strictly as the rest of the file:
// {"channels": [...], "rules": [...], "queue"} (docs/site-file.md). Names
// of files are taken from the site file's folder; a file named that does
// not exist is a fault here, its content is read at start.
#pragma once

#include <string>

#include "host/config/site_model.h"
#include "host/input/json_members.h"
#include "sdk/json.h"

namespace smd {

// Where the queue goes when the site file names none: beside the history
// when there is one, else beside the site file.
std::string DefaultQueueFolder(const std::string& site_folder, const std::string& history);

// Reads `value` into `site.notify`, every fault with its path.
void ReadNotify(const Json::Value& value, const std::string& folder, Site& site,
                FaultLines& faults);

}  // namespace smd
