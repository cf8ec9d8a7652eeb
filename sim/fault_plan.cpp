/*
 * Picks a fault by walking one random draw through consecutive shares of the range 0 to 1.
 */
#include "fault_plan.h"

namespace sim {

FaultPlan::FaultPlan(const FaultOptions& options) : options_(options), generator_(options.seed) {}

Fault FaultPlan::Next(bool is_write) {
  double draw = std::uniform_real_distribution<double>(0, 1)(generator_);
  const struct {
    double probability;
    Fault fault;
  } kinds[] = {{options_.no_answer, Fault::kNoAnswer},
               {options_.bad_crc, Fault::kBadCrc},
               {options_.exception, Fault::kException},
               {options_.wrong_echo, Fault::kWrongEcho}};
  for (const auto& kind : kinds) {
    if (draw < kind.probability) {
      return kind.fault == Fault::kWrongEcho && !is_write ? Fault::kNone : kind.fault;
    }
    // With no_answer 0.1 and bad_crc 0.2, a draw of 0.25 becomes 0.15 here and then falls under
    // 0.2: kBadCrc.
    draw -= kind.probability;
  }
  return Fault::kNone;
}

}  // namespace sim
