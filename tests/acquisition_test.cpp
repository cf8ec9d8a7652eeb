// The poll round: the chain of 23 requests and where every answer lands in
// the 281-byte record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition_support.h"

namespace {

using smd::RequestKind;
using testing_support::DeviceTest;
using testing_support::RecordBytes;

constexpr RequestKind kBits = RequestKind::kReadBits;
constexpr RequestKind kRegs = RequestKind::kReadRegisters;

struct Request {
  RequestKind kind;
  int address;
  int count;
};

// The unit's documented chain, in the order it must go out: neither sorted
// by address nor grouped by table.
constexpr Request kChain[] = {
    {kBits, 256, 12}, {kRegs, 700, 2}, {kRegs, 703, 1}, {kRegs, 707, 4}, {kRegs, 713, 1},
    {kRegs, 810, 3},  {kBits, 0, 176}, {kRegs, 0, 1},   {kRegs, 11, 1},  {kRegs, 1, 1},
    {kRegs, 13, 1},   {kRegs, 720, 8}, {kRegs, 276, 1}, {kRegs, 275, 1}, {kRegs, 274, 1},
    {kRegs, 628, 1},  {kRegs, 604, 1}, {kRegs, 400, 8}, {kRegs, 730, 1}, {kRegs, 624, 1},
    {kRegs, 712, 1},  {kRegs, 750, 1}, {kRegs, 752, 1},
};
static_assert(sizeof kChain / sizeof kChain[0] == 23);

// The record layout, one row per field (arrays as one row): where it sits
// and which coils or registers feed it.
struct Field {
  std::size_t offset;
  RequestKind source;
  int first;
  int count;
};
constexpr Field kLayout[] = {
    {4, kBits, 256, 12},  {16, kRegs, 700, 1},  {18, kRegs, 701, 1},  {20, kRegs, 703, 1},
    {22, kRegs, 707, 1},  {24, kRegs, 708, 1},  {26, kRegs, 709, 1},  {28, kRegs, 710, 1},
    {30, kRegs, 713, 1},  {32, kRegs, 810, 1},  {34, kRegs, 811, 1},  {36, kRegs, 812, 1},
    {38, kBits, 0, 176},  {214, kRegs, 0, 1},   {216, kRegs, 11, 1},  {218, kRegs, 1, 1},
    {220, kRegs, 13, 1},  {222, kRegs, 720, 8}, {238, kRegs, 276, 1}, {240, kRegs, 275, 1},
    {242, kRegs, 274, 1}, {244, kRegs, 628, 1}, {246, kRegs, 604, 1}, {248, kRegs, 400, 8},
    {264, kRegs, 730, 1}, {266, kRegs, 624, 1}, {268, kRegs, 712, 1}, {270, kRegs, 750, 1},
    {272, kRegs, 752, 1},
};

// A value per register whose two bytes differ and that no other register
// shares, so a swapped, shifted or misplaced word shows in the record.
std::uint16_t DistinctWord(int address, int salt) {
  return static_cast<std::uint16_t>(0xC001 + address * 3 + salt * 0x100);
}
// Distinct bytes for the 188 coils read (not only 0/1: the record stores
// whatever byte the master delivers).
std::uint8_t DistinctCoil(int coil, int salt) {
  return static_cast<std::uint8_t>((coil < 256 ? coil + 1 : coil - 256 + 200) + salt * 17);
}

class Acquisition : public DeviceTest {
 protected:
  void FillUnit(int salt) {
    for (const Field& field : kLayout) {
      for (int i = 0; i < field.count; ++i) {
        const int address = field.first + i;
        if (field.source == kBits) {
          model_.set_coil(address, DistinctCoil(address, salt));
        } else {
          model_.set_reg(address, DistinctWord(address, salt));
        }
      }
    }
  }

  // The record a round over FillUnit(salt) must leave, built from kLayout;
  // offsets 274..280 (the stamp) are left to the caller.
  static std::vector<unsigned char> ExpectedRecord(std::uint32_t device_id, int salt) {
    std::vector<unsigned char> bytes(281, 0);
    std::vector<int> writes(281, 0);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(device_id >> (8 * i));
    for (const Field& field : kLayout) {
      std::size_t at = field.offset;
      for (int i = 0; i < field.count; ++i) {
        const int address = field.first + i;
        if (field.source == kBits) {
          bytes[at] = DistinctCoil(address, salt);
          ++writes[at++];
        } else {
          const std::uint16_t word = DistinctWord(address, salt);
          bytes[at] = static_cast<unsigned char>(word & 0xFF);
          ++writes[at++];
          bytes[at] = static_cast<unsigned char>(word >> 8);
          ++writes[at++];
        }
      }
    }
    // The layout table itself must cover offsets 4..273 exactly once.
    for (std::size_t at = 4; at < 274; ++at) EXPECT_EQ(writes[at], 1) << "offset " << at;
    return bytes;
  }
};

TEST_F(Acquisition, RoundSendsTheChainInOrderAndFinishesOnTheLastAnswer) {
  // Driven by hand, so each process_payload result is seen: the device must
  // ask for exactly the next row and report the exchange over only after
  // the 23rd answer.
  const std::vector<std::uint8_t> bits(176, 0);
  const std::vector<std::uint16_t> words(8, 0);
  smd::HostState& host = smd::DeviceAccess::State(device());
  EXPECT_EQ(device_->RefreshStatus(), 1);
  for (std::size_t i = 0; i < 23; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    ASSERT_TRUE(host.pending.has_value());
    const smd::ModbusRequest request = *host.pending;
    host.pending.reset();
    EXPECT_EQ(request.kind, kChain[i].kind);
    EXPECT_EQ(request.address, kChain[i].address);
    EXPECT_EQ(request.count, kChain[i].count);
    EXPECT_EQ(smd::DeviceAccess::Step(device()), 11 + static_cast<int>(i));
    if (request.kind == kBits) {
      ASSERT_TRUE(smd::DeviceAccess::LayBits(device(), bits.data(), request.count));
    } else {
      ASSERT_TRUE(smd::DeviceAccess::LayWords(device(), words.data(), request.count));
    }
    EXPECT_TRUE(recorder_.records.empty()) << "published before the round ended";
    const int rc = device().process_payload(
        request.kind == kBits ? SPModbus::TAB_BITS : SPModbus::TAB_REGISTERS, request.count);
    EXPECT_EQ(rc, i + 1 < 23 ? 1 : 0);
  }
  EXPECT_FALSE(host.pending.has_value()) << "a request after the last step";
  EXPECT_EQ(recorder_.records.size(), 1u);
  EXPECT_EQ(smd::DeviceAccess::Step(device()), 33);  // stays until the next round
}

TEST_F(Acquisition, EveryFieldLandsAtItsOffset) {
  ASSERT_TRUE(Configure(0xA1B2C3D4u));
  FillUnit(0);
  ASSERT_TRUE(RunRound());

  ASSERT_EQ(link_.requests().size(), 23u);
  for (std::size_t i = 0; i < 23; ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(link_.requests()[i].kind, kChain[i].kind);
    EXPECT_EQ(link_.requests()[i].address, kChain[i].address);
    EXPECT_EQ(link_.requests()[i].count, kChain[i].count);
  }

  std::vector<unsigned char> expected = ExpectedRecord(0xA1B2C3D4u, 0);
  const auto stamp = testing_support::StampBytes(smd::DeviceAccess::LastUpdate(*device_));
  std::copy(stamp.begin(), stamp.end(), expected.begin() + 274);
  ASSERT_EQ(recorder_.records.size(), 1u);
  EXPECT_EQ(recorder_.records[0], expected);
  EXPECT_EQ(recorder_.record_types[0], 5156);
}

TEST_F(Acquisition, ValuesAreStoredRawInHostByteOrder) {
  struct Case {
    const char* what;
    bool coil;
    int address;
    std::uint16_t value;
    std::size_t offset;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"register 700 first of its block", false, 700, 0x0102, 16, {0x02, 0x01}},
      {"register 701 second of its block", false, 701, 0x0304, 18, {0x04, 0x03}},
      {"65535 is no negative number", false, 703, 65535, 20, {0xFF, 0xFF}},
      {"coil byte 2 of an alarm point", true, 19, 2, 57, {2}},
      {"coil byte 2 of an output", true, 256, 2, 4, {2}},
  };
  for (const Case& c : cases) {
    if (c.coil) {
      model_.set_coil(c.address, static_cast<std::uint8_t>(c.value));
    } else {
      model_.set_reg(c.address, c.value);
    }
  }
  ASSERT_TRUE(RunRound());
  const std::vector<unsigned char>& record = recorder_.records.at(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::vector<unsigned char>(record.begin() + c.offset,
                                         record.begin() + c.offset + c.bytes.size()),
              c.bytes);
  }
}

TEST_F(Acquisition, FailedRequestLeavesTheRestOfTheRecordAndPublishesNothing) {
  ASSERT_TRUE(Configure(3));
  FillUnit(0);
  ASSERT_TRUE(RunRound());
  const std::vector<unsigned char> first = recorder_.records.at(0);

  // Second round with new values; the answer awaited at step 20 (register 1)
  // never comes.
  FillUnit(1);
  link_.set_fault([](const smd::ModbusRequest& r, std::size_t) -> smd::LinkError {
    if (r.kind == kRegs && r.address == 1 && r.count == 1) {
      return {smd::LinkErrorKind::kTimeout, 0, "time-out"};
    }
    return {};
  });
  link_.clear_requests();
  recorder_.Clear();
  testing::internal::CaptureStdout();
  const bool completed = RunRound();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");
  EXPECT_FALSE(completed);
  EXPECT_TRUE(recorder_.records.empty());
  EXPECT_TRUE(recorder_.history.empty());
  EXPECT_EQ(link_.requests().size(), 10u) << "no retry and nothing after the failure";
  EXPECT_EQ(smd::DeviceAccess::Step(device()), 20);

  const std::vector<unsigned char> second = ExpectedRecord(3, 1);
  const std::vector<unsigned char> now = RecordBytes(*device_);
  for (std::size_t at = 0; at < 281; ++at) {
    SCOPED_TRACE("offset " + std::to_string(at));
    // Steps 11..19 refreshed offsets 4..217; the rest, the stamp included,
    // still hold the first round.
    EXPECT_EQ(now[at], at < 218 ? second[at] : first[at]);
  }

  // The next round starts over at the first request, not at step 20.
  link_.set_fault(nullptr);
  link_.clear_requests();
  ASSERT_TRUE(RunRound());
  ASSERT_FALSE(link_.requests().empty());
  EXPECT_EQ(link_.requests()[0].kind, kBits);
  EXPECT_EQ(link_.requests()[0].address, 256);
  EXPECT_EQ(link_.requests()[0].count, 12);
  EXPECT_EQ(link_.requests().size(), 23u);
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + 274, recorder_.records.at(0).begin()));
}

TEST_F(Acquisition, UnknownStepChangesNothing) {
  FillUnit(0);
  ASSERT_TRUE(RunRound());
  // Answers in the tables that would show if the device filed them.
  const std::vector<std::uint8_t> bits(2000, 0x5A);
  const std::vector<std::uint16_t> words(125, 0xA5A5);
  ASSERT_TRUE(smd::DeviceAccess::LayBits(device(), bits.data(), bits.size()));
  ASSERT_TRUE(smd::DeviceAccess::LayWords(device(), words.data(), words.size()));
  const std::vector<unsigned char> before = RecordBytes(*device_);
  const int cmd_result = QueryResult();
  recorder_.Clear();

  // Neighbours of the poll steps, an unused code, and the text commands'
  // own codes, which have no echo to evaluate.
  for (const int step : {0, 10, 34, 50, 99, 310, 320}) {
    SCOPED_TRACE("step " + std::to_string(step));
    testing_support::SetStep(*device_, step);
    EXPECT_EQ(device().process_payload(SPModbus::TAB_REGISTERS, 1), 1);
    EXPECT_EQ(smd::DeviceAccess::Step(device()), step);
    EXPECT_FALSE(smd::DeviceAccess::State(device()).pending.has_value());
    EXPECT_EQ(RecordBytes(*device_), before);
    EXPECT_TRUE(recorder_.calls.empty());
    EXPECT_EQ(QueryResult(), cmd_result);
    recorder_.Clear();
  }
}

}  // namespace
