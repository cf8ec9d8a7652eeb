// The end of a round: stamp, publish, alarm report, batch check, history;
// and a cached record taken back in through the same path.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <climits>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "acquisition_support.h"

namespace {

using boost::posix_time::ptime;
using testing_support::DeviceTest;
using testing_support::StampBytes;

class RoundCompletion : public DeviceTest {};

TEST_F(RoundCompletion, HostSeesStampPublishResetChecksCountBatchHistoryInOrder) {
  model_.set_coil(19, 1);  // one point goes active: one transition this round
  {
    // Puts what the round prints into the same list as the host calls, marked "out: ", so that one
    // comparison covers the order of both. The braces end its life before the list is compared.
    testing_support::CoutLines lines(recorder_.calls);
    ASSERT_TRUE(RunRound());
  }
  std::vector<std::string> expected = {"SendSP false", "Reset"};
  // One check per alarm point, active or not: a single coil is set, yet 110 checks are due. Only
  // the transition enters the batch, hence its size of 1.
  expected.insert(expected.end(), 110, "CheckThresholdBool");
  expected.insert(expected.end(),
                  {"out: rvSize is 1", "DoBatchCheckThreshold 1", "SaveDeviceHistory"});
  EXPECT_EQ(recorder_.calls, expected);

  ASSERT_EQ(recorder_.records.size(), 1u);
  ASSERT_EQ(recorder_.history.size(), 1u);
  EXPECT_EQ(recorder_.record_types[0], 5156);
  EXPECT_EQ(recorder_.records[0].size(), 281u);
  EXPECT_EQ(recorder_.history[0], recorder_.records[0]);

  // The stamp is written before publication and names the same instant as
  // the freshness clock, to the whole second.
  const ptime last = smd::DeviceAccess::LastUpdate(*device_);
  // Has to hold before the time is taken apart: a special value such as not_a_date_time has no
  // usable time of day.
  ASSERT_FALSE(last.is_special());
  EXPECT_EQ(last.time_of_day().fractional_seconds(), 0);
  EXPECT_EQ(
      std::vector<unsigned char>(recorder_.records[0].begin() + 274, recorder_.records[0].end()),
      StampBytes(last));
  EXPECT_TRUE(smd::DeviceAccess::DataReady(*device_));
  // The sequence starts at 1 on a fresh device and moves on by one per check: 1 + 110 = 111.
  EXPECT_EQ(smd::DeviceAccess::AlarmSeq(*device_), 111);
  // The recorder saw a batch of one value, so a count of 0 here means the list was emptied after
  // the commit and the next round starts without old entries.
  EXPECT_EQ(smd::DeviceAccess::RuleValueCount(*device_), 0u);
}

// Pins the helper that the other tests take their expected stamps from. The year 2024 is 0x07E8,
// so E8 comes before 07; month, day, hour, minute and second follow.
TEST(TimeStamp, IsYearLittleEndianThenOneBytePerField) {
  const ptime time(boost::gregorian::date(2024, 3, 5), boost::posix_time::time_duration(9, 7, 2));
  const std::vector<unsigned char> expected = {0xE8, 0x07, 0x03, 0x05, 0x09, 0x07, 0x02};
  EXPECT_EQ(StampBytes(time), expected);
}

TEST_F(RoundCompletion, EmptyBatchIsStillCommitted) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(RunRound());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "rvSize is 0\n");
  ASSERT_EQ(recorder_.batches.size(), 1u);
  EXPECT_TRUE(recorder_.batches[0].empty());
}

TEST_F(RoundCompletion, ThresholdFlagFollowsEachRoundsBatchResult) {
  // Each round starts the flag from false: a true answer must not stick.
  struct Case {
    const char* what;
    // With a value, it is the answer the batch check gives; nullopt leaves the answer to the
    // service itself, which then depends on whether a point changed.
    std::optional<bool> batch_result;
    std::uint8_t coil19;
    bool flag;
  };
  // The order of the rows matters, because device and model live on from row to row. Coil 19 runs
  // 0, 0, 0, 1, 1, 0: the fourth row is a change, the fifth repeats the 1 and is none, and the
  // sixth changes back while the forced answer still keeps the flag false.
  const Case cases[] = {
      {"service says changed", true, 0, true},
      {"service says unchanged", false, 0, false},
      {"service says changed again", true, 0, true},
      {"transition, service's own answer", std::nullopt, 1, true},
      {"no transition, service's own answer", std::nullopt, 1, false},
      {"transition, service says unchanged", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smd::DeviceAccess::State(device()).batch_result = c.batch_result;
    model_.set_coil(19, c.coil19);
    ASSERT_TRUE(RunRound());
    EXPECT_EQ(smd::DeviceAccess::ThresholdFlag(*device_), c.flag);
  }
}

// A cached record with a device id and a stale stamp of its own, and one
// alarm point active.
std::vector<unsigned char> CachedRecord() {
  std::vector<unsigned char> cache(281);
  // A pattern in which neighbouring bytes differ, so that a shifted or partial copy cannot pass
  // for the whole record.
  for (std::size_t i = 0; i < cache.size(); ++i) cache[i] = static_cast<unsigned char>(i * 7);
  // Bytes 38 to 213 hold one coil each. They are cleared because the pattern would otherwise
  // switch on alarm points; then coil 19, at byte 57, is the one left active.
  for (std::size_t coil = 0; coil < 176; ++coil) cache[38 + coil] = 0;
  cache[38 + 19] = 1;
  const unsigned char id[] = {0xD4, 0xC3, 0xB2, 0xA1};
  std::copy(std::begin(id), std::end(id), cache.begin());
  const unsigned char stale[] = {0xD1, 0x07, 1, 1, 0, 0, 0};  // 2001-01-01 00:00:00
  std::copy(std::begin(stale), std::end(stale), cache.begin() + 274);
  return cache;
}

TEST_F(RoundCompletion, CacheOfRecordSizeIsTakenWholeAndRestamped) {
  // Gives the device an id of its own, 5, so that finding the cached id in the published record
  // proves it was replaced.
  ASSERT_TRUE(Configure(5));
  const std::vector<unsigned char> cache = CachedRecord();
  ASSERT_TRUE(device_->LoadFromCache(cache.data(), static_cast<int>(cache.size())));

  EXPECT_TRUE(smd::DeviceAccess::DataReady(*device_));
  ASSERT_EQ(recorder_.records.size(), 1u);
  ASSERT_EQ(recorder_.history.size(), 1u);
  const std::vector<unsigned char>& published = recorder_.records[0];
  // Device id included: the cache replaces the record, not only the data.
  EXPECT_TRUE(std::equal(cache.begin(), cache.begin() + 274, published.begin()));
  EXPECT_EQ(std::vector<unsigned char>(published.begin() + 274, published.end()),
            StampBytes(smd::DeviceAccess::LastUpdate(*device_)));
  EXPECT_NE(std::vector<unsigned char>(published.begin() + 274, published.end()),
            std::vector<unsigned char>(cache.begin() + 274, cache.end()));
  EXPECT_EQ(recorder_.history[0], published);

  // Its alarms are evaluated like a polled round's.
  ASSERT_EQ(recorder_.checks.size(), 110u);
  // The id belongs to coil 19, the one set in the cached record; every other check has to report
  // inactive.
  for (const smd::ThresholdCheck& check : recorder_.checks) {
    EXPECT_EQ(check.active, check.id == "602400101013") << check.id;
  }
  EXPECT_EQ(smd::DeviceAccess::AlarmSeq(*device_), 111);
}

TEST_F(RoundCompletion, CacheOfAnyOtherShapeIsRefused) {
  // Longer than a record, so that the 282-byte case still points at real memory, and filled with
  // 0x11 so that any byte copied before the refusal would show in the record below.
  const std::vector<unsigned char> cache(300, 0x11);
  struct Case {
    const char* what;
    const unsigned char* data;
    int len;
  };
  const Case cases[] = {
      {"one byte short", cache.data(), 280},
      {"one byte long", cache.data(), 282},
      {"empty", cache.data(), 0},
      {"negative length", cache.data(), -1},
      {"most negative length", cache.data(), INT_MIN},
      {"null pointer with the record size", nullptr, 281},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(device_->LoadFromCache(c.data, c.len));
  }
  EXPECT_FALSE(device_->LoadFromCache(std::string(280, 'x')));
  EXPECT_FALSE(device_->LoadFromCache(std::string(282, 'x')));

  // An empty call list rules out a half-done round: no publication, no alarm check, no batch and
  // no history for any of the refused inputs.
  EXPECT_TRUE(recorder_.calls.empty());
  EXPECT_FALSE(smd::DeviceAccess::DataReady(*device_));
  EXPECT_TRUE(smd::DeviceAccess::LastUpdate(*device_).is_not_a_date_time());
  EXPECT_EQ(testing_support::RecordBytes(*device_), std::vector<unsigned char>(281, 0));
}

TEST_F(RoundCompletion, CacheThroughTheStringFormIsTheSame) {
  const std::vector<unsigned char> cache = CachedRecord();
  // Built from a pair of iterators, the string keeps its full 281 bytes; the record contains zero
  // bytes, at which a C string would end.
  ASSERT_TRUE(device_->LoadFromCache(std::string(cache.begin(), cache.end())));
  ASSERT_EQ(recorder_.records.size(), 1u);
  EXPECT_TRUE(std::equal(cache.begin(), cache.begin() + 274, recorder_.records[0].begin()));
  EXPECT_TRUE(smd::DeviceAccess::DataReady(*device_));
}

}  // namespace
