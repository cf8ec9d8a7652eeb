// The history's times: local wall-clock texts "YYYY-MM-DD HH:MM:SS", like
// the unit's own time stamps. Texts of this one width order as the times
// do, so the history compares and sorts them as text.
#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <string>

namespace smd {

std::string HistoryTime(boost::posix_time::ptime time);

// The local time now, to the second.
std::string HistoryNow();

}  // namespace smd
