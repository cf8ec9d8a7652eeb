// Which fault the simulated unit draws for each request.
#include "sim/fault_plan.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sim::Fault;

TEST(FaultPlan, CertainFaultsAlwaysComeAndWrongEchoOnlyForWrites) {
  const struct {
    const char* name;
    // A pointer to member lets each row name the one probability that the loop sets to 1; the
    // others keep their defaults.
    double sim::FaultOptions::*probability;
    Fault on_read;
    Fault on_write;
  } kCases[] = {
      {"no answer", &sim::FaultOptions::no_answer, Fault::kNoAnswer, Fault::kNoAnswer},
      {"bad CRC", &sim::FaultOptions::bad_crc, Fault::kBadCrc, Fault::kBadCrc},
      {"exception", &sim::FaultOptions::exception, Fault::kException, Fault::kException},
      {"wrong echo", &sim::FaultOptions::wrong_echo, Fault::kNone, Fault::kWrongEcho},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sim::FaultOptions options;
    options.*c.probability = 1;
    sim::FaultPlan plan(options);
    for (int i = 0; i < 50; ++i) {
      // Reads and writes alternate on one plan, so a wrong echo passed over for a read must still
      // come for the write right after it.
      ASSERT_EQ(plan.Next(false), c.on_read);
      ASSERT_EQ(plan.Next(true), c.on_write);
    }
  }
  sim::FaultPlan clean{sim::FaultOptions{}};
  // Writes are asked for because they can draw all four kinds, wrong echo included.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(clean.Next(true), Fault::kNone);
}

TEST(FaultPlan, SameSeedRepeatsTheFaultsAndKindsShareTheDraw) {
  sim::FaultOptions options;
  options.no_answer = 0.25;
  options.bad_crc = 0.25;
  options.exception = 0.25;
  options.wrong_echo = 0.25;  // the four fill the unit interval: never no fault
  options.seed = 7;
  // Each call builds a new plan, so the sequence starts afresh from the given seed.
  auto draws = [&](std::uint32_t seed) {
    options.seed = seed;
    sim::FaultPlan plan(options);
    std::vector<Fault> faults;
    for (int i = 0; i < 400; ++i) faults.push_back(plan.Next(true));
    return faults;
  };
  const std::vector<Fault> first = draws(7);
  EXPECT_EQ(draws(7), first);
  EXPECT_NE(draws(8), first);
  int count[5] = {};
  // The enum value is the index, so the five kinds must stay within 0 to 4.
  for (Fault f : first) ++count[static_cast<int>(f)];
  EXPECT_EQ(count[static_cast<int>(Fault::kNone)], 0);
  for (Fault f : {Fault::kNoAnswer, Fault::kBadCrc, Fault::kException, Fault::kWrongEcho}) {
    // With 400 draws at 0.25 the standard deviation is about 8.7, so 50 lies far below chance
    // variation.
    EXPECT_GT(count[static_cast<int>(f)], 50) << static_cast<int>(f);  // about 100 each
  }
}

}  // namespace
