#include "host/sinks/trend_sampler.h"

#include <algorithm>
#include <utility>

#include "host/device_calls/trend_values.h"

namespace smd {

TrendSampler::TrendSampler(std::vector<std::string> keys, WorkerClock::Duration period,
                           DeviceServices& services, UnitListener& next, RoundSnapshot* shared)
    : keys_(std::move(keys)),
      period_(std::max(period, WorkerClock::Duration(1))),
      services_(services),
      next_(next),
      snapshot_(shared != nullptr ? *shared : own_) {}

bool TrendSampler::Due(WorkerClock::TimePoint started) {
  if (!sampled_) {
    sampled_ = true;
    next_due_ = started + period_;
    return true;
  }
  if (started < next_due_) return false;
  // Periods that went by without a completed round are skipped: one sample
  // stands for them.
  next_due_ += ((started - next_due_) / period_ + 1) * period_;
  return true;
}

void TrendSampler::OnRoundEnd(SPModbus& device, const RoundReport& report) {
  if (report.completed && Due(report.started)) {
    // A device that refuses its snapshot gives no sample this period.
    if (const Json::Value* document = snapshot_.Document(device)) {
      services_.TrendSamples(ReadTrendValues(*document, keys_));
    }
  }
  // The board's readers after it take what this round read.
  next_.OnRoundEnd(device, report);
  snapshot_.EndRound();
}

void TrendSampler::OnCommunication(SPModbus& device, bool lost) {
  next_.OnCommunication(device, lost);
}

}  // namespace smd
