/*
 * Turns Boost times into the history's text form.
 */
#include "host/history/history_time.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace smd {

std::string HistoryTime(boost::posix_time::ptime time) {
  // A special value such as not_a_date_time has no 'T' for the replacement below to find.
  if (time.is_special()) return boost::posix_time::to_simple_string(time);
  std::string text = boost::posix_time::to_iso_extended_string(time);
  text[text.find('T')] = ' ';
  return text;
}

std::string HistoryNow() { return HistoryTime(boost::posix_time::second_clock::local_time()); }

}  // namespace smd
