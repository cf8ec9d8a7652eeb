// The command line's one unit (no --site) as a site of one bus with that
// unit on it, which the site runner runs as it runs any site.
#pragma once

#include "host/app/smdhost_options.h"
#include "host/config/site_model.h"

namespace smd {

// From options FinishOptions has checked and completed.
Site SingleUnitSite(const HostOptions& options);

}  // namespace smd
