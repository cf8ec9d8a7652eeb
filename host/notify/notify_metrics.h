// The notifier's counts per channel in the Prometheus text exposition
// format, for /metrics: smdhost_notify_queued, smdhost_notify_sent_total,
// smdhost_notify_failed_total, labelled by channel.
#pragma once

#include <string>
#include <vector>

#include "host/notify/notifier.h"

namespace smd {

std::string NotifyMetricsText(const std::vector<ChannelFigures>& channels);

}  // namespace smd
