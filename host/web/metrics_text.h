// The site in the Prometheus text exposition format 0.0.4: rounds, link
// counters, round durations, unit states, active alarms and the latest
// trend values, labelled by bus and unit (data id).
//
// Written by hand: Debian carries no Prometheus client library for C++,
// and the format is a few lines per family.
#pragma once

#include <string>

#include "host/board/site_board.h"

namespace smd::web {

inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const SiteBoard& board);

// A label value as the format wants it: backslash, double quote and line
// feed escaped.
std::string EscapeLabelValue(const std::string& value);

}  // namespace smd::web
