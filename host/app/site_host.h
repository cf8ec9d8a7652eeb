// A site's run with the clients that read it (the HTTP API, the MQTT
// client), from the first open to the closing summary, and, for a site
// file, its reload on SIGHUP: the file read again, a file with faults said
// and the running site left unchanged, a good one applied with the least
// disturbance, a line on the console for each change. The clients are made
// anew when which units there are, or their own settings or credentials,
// changed; the buses are never held up for them.
#pragma once

#include "host/app/site_settings.h"
#include "host/app/smdhost_options.h"
#include "host/config/site_model.h"
#include "host/site/site_run.h"

namespace smd {

// The exit status: 0, or kExitFailure when the site could not be opened or
// the sinks lost something, or kExitUsage when the clients' settings are
// refused at start.
// `where` tells a reload where plug-ins are looked for.
int RunSite(const HostOptions& o, const SiteLocations& where, const Site& site,
            SiteRunOptions options);

}  // namespace smd
