// Fault soak on the in-memory link: thousands of rounds with a fixed-seed
// mix of failed requests, commands with good, wrong and missing echoes. Every
// published record must hold, block by block, the answers of its own round
// (nothing left over from an interrupted one), every command result must
// match what the unit did, and polling must never stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "plugin_fixture.h"

namespace {

using testing_support::DeviceTest;

constexpr int kRounds = 3000;
constexpr double kRequestFailure = 0.01;  // about one round in five is interrupted
constexpr double kCommandChance = 0.2;

enum class EchoFault { kNone, kWrong, kMissing };

class Soak : public DeviceTest {
 protected:
  // Every answer of attempt `attempt_` carries the attempt's tag: each bit
  // byte its low byte, each word the tag itself.
  void TagAnswers() {
    link_.set_tamper([this](const smd::ModbusRequest& request, smd::ModbusAnswer& answer) {
      if (request.kind == smd::RequestKind::kReadBits) {
        for (auto& bit : answer.bits) bit = static_cast<std::uint8_t>(tag_);
      } else if (request.kind == smd::RequestKind::kReadRegisters) {
        for (auto& word : answer.words) word = tag_;
      } else if (echo_fault_ == EchoFault::kWrong) {
        answer.words[0] = static_cast<std::uint16_t>(answer.words[0] + 1);
      }
    });
    link_.set_fault([this](const smd::ModbusRequest& request, std::size_t) -> smd::LinkError {
      const bool write = request.kind != smd::RequestKind::kReadBits &&
                         request.kind != smd::RequestKind::kReadRegisters;
      if (write ? echo_fault_ == EchoFault::kMissing : chance_(random_) < kRequestFailure) {
        ++faults_injected_;
        return {smd::LinkErrorKind::kTimeout, 0, "no answer"};
      }
      return {};
    });
  }

  // True when every block of the record carries `tag`.
  static bool HoldsOneRound(const std::vector<unsigned char>& record, std::uint16_t tag) {
    for (std::size_t offset = 4; offset < 274; ++offset) {
      const bool bit = (offset >= 4 && offset < 16) || (offset >= 38 && offset < 214);
      if (bit) {
        if (record[offset] != static_cast<std::uint8_t>(tag)) return false;
      } else {
        std::uint16_t word;
        std::memcpy(&word, &record[offset], 2);
        if (word != tag) return false;
        ++offset;
      }
    }
    return true;
  }

  std::mt19937 random_{20261216};
  std::uniform_real_distribution<double> chance_{0.0, 1.0};
  std::uint16_t tag_ = 0;
  EchoFault echo_fault_ = EchoFault::kNone;
  int faults_injected_ = 0;
};

TEST_F(Soak, RecordsHoldOneRoundAndCommandsReportWhatTheUnitDid) {
  Configure(4);
  TagAnswers();
  // The device's log lines (thousands) are captured around each exchange
  // only, so that a failed check still prints.
  const auto quiet = [](auto&& exchange) {
    testing::internal::CaptureStdout();
    const auto result = exchange();
    testing::internal::GetCapturedStdout();
    return result;
  };

  int completed = 0, interrupted = 0, checked = 0, commands = 0;
  std::uniform_int_distribution<int> set_point(0, 6553);
  std::uniform_int_distribution<int> fault_kind(0, 2);
  for (int attempt = 1; attempt <= kRounds; ++attempt) {
    tag_ = static_cast<std::uint16_t>(attempt);
    const std::size_t published = recorder_.records.size();
    if (quiet([this] { return RunRound(); })) {
      ++completed;
      ASSERT_EQ(recorder_.records.size(), published + 1);
      ASSERT_TRUE(HoldsOneRound(recorder_.records.back(), tag_)) << "round " << attempt;
      ++checked;
    } else {
      ++interrupted;
      ASSERT_EQ(recorder_.records.size(), published) << "an interrupted round published";
    }

    if (chance_(random_) < kCommandChance) {
      ++commands;
      echo_fault_ = static_cast<EchoFault>(fault_kind(random_));
      const std::uint16_t word = static_cast<std::uint16_t>(set_point(random_));
      // Another value first, so that the write, or its absence, shows.
      const std::uint16_t before = static_cast<std::uint16_t>((10 * word) ^ 1);
      model_.set_reg(11, before);
      int out = 0, out_len = 0;
      quiet([&] { return Command(106, &word, sizeof word, &out, sizeof out, out_len); });
      const int expected = echo_fault_ == EchoFault::kNone    ? 1
                           : echo_fault_ == EchoFault::kWrong ? 3
                                                              : -1;
      ASSERT_EQ(quiet([this] { return QueryResult(); }), expected) << "command " << commands;
      // A missing echo here is a request that never reached the unit: the
      // value stays; a wrong echo still carried the write.
      EXPECT_EQ(model_.reg(11), echo_fault_ == EchoFault::kMissing ? before : 10 * word)
          << "command " << commands;
      echo_fault_ = EchoFault::kNone;
    }
  }
  std::cout << "soak: " << kRounds << " rounds attempted, " << completed << " completed, "
            << interrupted << " interrupted, " << commands << " commands, " << faults_injected_
            << " faults injected and survived, " << checked << " records checked\n";
  EXPECT_GT(interrupted, kRounds / 20);
  EXPECT_GT(completed, kRounds / 2);
  EXPECT_EQ(checked, completed);
}

}  // namespace
