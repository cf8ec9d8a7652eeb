/*
 * Turns one device's options into a bus with a single unit, leaving unset both the slave address
 * and the retry limit for a lost unit.
 */
#include "host/bus/link_worker.h"

namespace smd {

namespace {

BusOptions BusFor(const WorkerOptions& options) {
  BusOptions bus;
  bus.reopen_first = options.reopen_first;
  bus.reopen_max = options.reopen_max;
  return bus;
}

BusUnit UnitFor(SPModbus& device, WorkerListener& listener, const WorkerOptions& options) {
  BusUnit unit;
  unit.device = &device;
  unit.interval = options.interval;
  unit.lost_after = options.lost_after;
  unit.rounds = options.rounds;
  unit.listener = &listener;
  return unit;
}

}  // namespace

LinkWorker::LinkWorker(ReopenableLink& link, SPModbus& device, WorkerClock& clock,
                       WorkerListener& listener, WorkerOptions options)
    : bus_(link, clock, listener, BusFor(options)) {
  // Added first, so it gets index 0, the kUnit that Post and totals pass on.
  bus_.AddUnit(UnitFor(device, listener, options));
}

}  // namespace smd
