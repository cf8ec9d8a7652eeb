// What a poll round came to, and the running totals of a unit's or a bus's
// rounds: what the console lines and the closing summary are made of.
#pragma once

#include <cstdint>
#include <string>

#include "host/bus/worker_clock.h"

namespace smd {

// What a round's end did to the unit's communication.
enum class CommunicationChange { kUnchanged, kLost, kBack };

struct RoundReport {
  std::uint64_t number = 0;          // every round started counts, from 1
  bool completed = false;            // the device published a record
  int requests = 0;                  // requests sent on the link
  WorkerClock::TimePoint started{};  // on the worker's clock
  WorkerClock::Duration took{};
  // Why a round that did not complete failed: the link's message for its
  // last failed request, such as a link that will not open; empty when it
  // completed.
  std::string link_failure;
  CommunicationChange communication = CommunicationChange::kUnchanged;
};

struct WorkerTotals {
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  WorkerClock::Duration completed_time{};  // summed over completed rounds
  WorkerClock::Duration longest{};         // longest completed round

  void Add(const RoundReport& report);
};

inline void WorkerTotals::Add(const RoundReport& report) {
  if (!report.completed) {
    ++failed;
    return;
  }
  ++completed;
  completed_time += report.took;
  if (report.took > longest) longest = report.took;
}

}  // namespace smd
