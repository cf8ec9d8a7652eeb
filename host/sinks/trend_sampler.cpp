#include "host/sinks/trend_sampler.h"

#include <algorithm>
#include <utility>

#include "host/device_calls/trend_values.h"

namespace smd {

TrendSampler::TrendSampler(std::vector<std::string> keys, WorkerClock::Duration period,
                           DeviceServices& services)
    : keys_(std::move(keys)),
      period_(std::max(period, WorkerClock::Duration(1))),
      services_(services) {}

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

void TrendSampler::OnRound(const RoundOutcome& outcome) {
  if (!outcome.report.completed || !Due(outcome.report.started)) return;
  // A device that refuses its snapshot gives no sample this period.
  if (const Json::Value* document = outcome.snapshot.Document()) {
    services_.TrendSamples(ReadTrendValues(*document, keys_));
  }
}

}  // namespace smd
