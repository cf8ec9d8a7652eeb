// The times the HTTP API gives a client to judge by, rather than by its
// own clock or a guess: the host's clock with the site, and with a trend
// the spacing beyond which its samples had rounds missing between them.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "host/web/api_json.h"

namespace smd::web {
namespace {

TEST(ApiTimesTest, TheSiteCarriesTheHostsClock) {
  SiteBoard board("room-a");
  const Json::Value site = SiteDocument(board, 1797399901);
  ASSERT_TRUE(site["now"].isIntegral());
  EXPECT_EQ(site["now"].asInt64(), 1797399901);
  // Beside the members clients already read.
  EXPECT_EQ(site["name"].asString(), "room-a");
  EXPECT_TRUE(site["units"].isArray());
}

// A unit polled slower than it is sampled gives a sample a round: its
// gap follows the rounds, or every sample would break the line.
TEST(ApiTimesTest, AGapIsSeveralSamplesMissedAtTheSlowerOfPeriodAndRound) {
  const struct {
    double trend_period;
    double interval;
    double gap_after;
  } kCases[] = {
      {10, 2, 30},   // samples every period
      {60, 1, 180},  // the default period
      {5, 20, 60},   // a sample every round, 20 s apart
      {1, 1, 3},     // the shortest both allow
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.trend_period) + " s period, rounds every " +
                 std::to_string(c.interval) + " s");
    UnitPlace place;
    place.data_id = 7;
    place.trend_period = c.trend_period;
    place.interval = c.interval;
    const std::vector<TrendPoint> points = {{"2026-12-16 13:45:01", 23.5}};
    const Json::Value trend = TrendDocument(place, "回风温度", points);
    EXPECT_DOUBLE_EQ(trend["gapAfter"].asDouble(), c.gap_after);
    EXPECT_DOUBLE_EQ(trend["period"].asDouble(), c.trend_period);
    EXPECT_EQ(trend["dataId"].asUInt(), 7u);
    EXPECT_EQ(trend["key"].asString(), "回风温度");
    ASSERT_EQ(trend["points"].size(), 1u);
    EXPECT_DOUBLE_EQ(trend["points"][0]["value"].asDouble(), 23.5);
  }
}

}  // namespace
}  // namespace smd::web
