// smdhost --check: what a site would do, for a person commissioning it,
// found without opening a link, a port or a file to write.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/config/site_model.h"
#include "host/input/json_members.h"
#include "host/mqtt/mqtt_settings.h"

namespace smd {

// The faults opening the site's events file and history would meet, said
// as the run says them; neither file is opened or made.
void CheckSinkFiles(const Site& site, FaultLines& faults);

// What the site is and where it writes, a line each: its buses with their
// links, each bus's units, the history, the events file, the HTTP listener
// (`http_listen`, "" = none) and the MQTT client.
std::vector<std::string> DescribeSite(const Site& site, const std::string& http_listen,
                                      const std::optional<MqttSettings>& mqtt);

}  // namespace smd
