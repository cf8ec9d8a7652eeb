// Transaction ids a peer cannot foretell: a frame it sends ahead for the
// id it guesses must match no request. Enough draws that an id the
// rule forbids would show (a forbidden value drawn at 1 in 65536 a draw
// turns up in 2^20 draws but with a chance of e^-16 of hiding).
#include "modbus/transaction_ids.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>

namespace {

constexpr int kDraws = 1 << 20;

TEST(TransactionIdsTest, NeverThePreviousNorTheOneACounterGivesNorTheAvoided) {
  smd::TransactionIds ids;
  constexpr std::uint16_t kLate = 0x1234;
  std::uint16_t previous = ids.Next(kLate);
  int repeats = 0;
  int counted = 0;
  int avoided = 0;
  std::bitset<256> high_bytes;
  for (int i = 0; i < kDraws; ++i) {
    const std::uint16_t id = ids.Next(kLate);
    repeats += id == previous;
    counted += id == static_cast<std::uint16_t>(previous + 1);
    avoided += id == kLate;
    high_bytes.set(id >> 8);
    previous = id;
  }
  EXPECT_EQ(repeats, 0);
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(avoided, 0);
  // Spread over the whole field, not stuck in a corner of it.
  EXPECT_TRUE(high_bytes.all());
}

// Two links start apart: a peer that learnt one link's ids from a capture
// learns nothing of the next run's.
TEST(TransactionIdsTest, EachLinkDrawsItsOwn) {
  smd::TransactionIds first;
  smd::TransactionIds second;
  int same = 0;
  for (int i = 0; i < 8; ++i) same += first.Next() == second.Next();
  EXPECT_LT(same, 8);
}

}  // namespace
