#include "host/sinks/trend_sampler.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "host/device_calls/device_calls.h"
#include "host/device_calls/trend_values.h"

namespace smd {

TrendSampler::TrendSampler(std::vector<std::string> keys, WorkerClock::Duration period,
                           DeviceServices& services, UnitListener& next, RoundSnapshot* lend_to)
    : keys_(std::move(keys)),
      period_(std::max(period, WorkerClock::Duration(1))),
      services_(services),
      next_(next),
      lend_to_(lend_to) {}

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
    if (std::optional<std::string> text = QuerySnapshotText(device)) {
      services_.TrendSamples(ReadTrendValues(*text, keys_));
      // The board's readers after it take this text rather than build another.
      if (lend_to_ != nullptr) lend_to_->Lend(std::move(*text));
    }
  }
  next_.OnRoundEnd(device, report);
  if (lend_to_ != nullptr) lend_to_->EndRound();
}

void TrendSampler::OnCommunication(SPModbus& device, bool lost) {
  next_.OnCommunication(device, lost);
}

}  // namespace smd
