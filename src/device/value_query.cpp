// The per-point value query: this device publishes its data whole, so every
// query ends in an exception that says why no single value came.
#include <cstdint>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "ventorq.h"

namespace {
// Data older than this is reported as timed out.
constexpr std::int64_t kFreshSeconds = 60;
}  // namespace

double Ventorq::Get_Value(unsigned int /*index*/, const std::string& /*name*/) const {
  if (!data_ready_) throw std::out_of_range("数据未就绪");
  if (last_update_.is_special()) throw std::out_of_range("数据已超时");
  const auto now = boost::posix_time::second_clock::local_time();
  const std::int64_t age = (now - last_update_).total_seconds();
  if (age > kFreshSeconds) throw std::out_of_range("数据已超时");
  throw std::out_of_range("不支持变量");
}
