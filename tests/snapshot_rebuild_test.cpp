// A rebuilt snapshot must read exactly as a first build of the same record,
// whatever the documents before it held and whatever its holder changed in
// the live document through code 803 (members taken away, added, or given
// other kinds of values). Each case compares a device that has rebuilt its
// document with a fresh device that builds it once.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "device/ventorq_data.h"
#include "plugin_fixture.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

constexpr const char* kUpdateTime = "更新时间";

std::string Write(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return Json::FastWriter().write(value);
#pragma GCC diagnostic pop
}

Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// A device of its own, fed records through the cache.
class Unit {
 public:
  Unit() : device_(testing_support::Plugin().CreateDevice()) {
    smd::DeviceAccess::Attach(*device_, &recorder_);
  }

  // Loads the record and gives the round a time of its own, so the next
  // call rebuilds even within one second.
  void Load(const Ventorq_Data_t& record) {
    ASSERT_TRUE(
        device_->LoadFromCache(reinterpret_cast<const unsigned char*>(&record), sizeof record));
    smd::DeviceAccess::SetLastUpdate(
        *device_, ptime(boost::gregorian::date(2001, 1, 1)) + seconds(++rounds_));
  }

  std::string Text() {
    std::vector<char> buffer(1 << 16);
    int len = -1;
    EXPECT_EQ(device_->DeviceIoControl(801, nullptr, 0, buffer.data(),
                                       static_cast<int>(buffer.size()), len),
              0);
    return std::string(buffer.data(), static_cast<std::size_t>(len > 0 ? len : 0));
  }

  // The document without its time stamp, which follows the clock at the
  // moment of loading and so may differ between two devices.
  Json::Value Document() {
    Json::Value document = Parse(Text());
    EXPECT_TRUE(document.isMember(kUpdateTime));
    document.removeMember(kUpdateTime);
    return document;
  }

  Json::Value* Live() {
    Json::Value* live = nullptr;
    int len = 0;
    EXPECT_EQ(device_->DeviceIoControl(803, nullptr, 0, &live, sizeof live, len), 0);
    return live;
  }

 private:
  testing_support::Recorder recorder_;
  std::unique_ptr<SMDSPDevice> device_;
  int rounds_ = 0;
};

// Every byte random: switches and enumerations outside their texts, alarm
// coils other than 0 and 1, any number.
Ventorq_Data_t RandomRecord(std::mt19937& engine) {
  Ventorq_Data_t record;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<unsigned char>(engine());
  // A few records with most alarm coils at 0 or 1, as a unit sends them.
  if (engine() % 2 == 0) {
    for (std::uint8_t& coil : record.alarm_bits) coil = static_cast<std::uint8_t>(coil % 2);
  }
  return record;
}

Json::Value FirstBuild(const Ventorq_Data_t& record) {
  Unit fresh;
  fresh.Load(record);
  return fresh.Document();
}

TEST(SnapshotRebuild, EachRebuildReadsAsAFirstBuildOfItsRecord) {
  std::mt19937 engine(7);
  Unit unit;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const Ventorq_Data_t record = RandomRecord(engine);
    unit.Load(record);
    EXPECT_EQ(Write(unit.Document()), Write(FirstBuild(record)));
  }
}

TEST(SnapshotRebuild, ChangesByTheHolderLeaveOnlyTheHoldersOwnMembers) {
  std::mt19937 engine(11);
  Unit unit;
  unit.Load(RandomRecord(engine));
  unit.Text();
  Json::Value* live = unit.Live();
  ASSERT_NE(live, nullptr);
  live->removeMember("排气温度");
  live->removeMember("漏水告警");
  (*live)["AlertArray"].removeMember("烟感告警");
  (*live)["送风机"] = 5;
  (*live)["回风温度"] = "warm";
  (*live)["机组状态"] = Json::Value(Json::arrayValue);
  (*live)["AlertArray"]["高压报警"] = "yes";
  (*live)["a member of the holder"] = 1;
  (*live)["zzz"] = Json::Value(Json::objectValue);
  (*live)["AlertArray"]["the holder's flag"] = true;

  const Ventorq_Data_t record = RandomRecord(engine);
  unit.Load(record);
  Json::Value document = unit.Document();
  EXPECT_EQ(document["a member of the holder"], 1);
  EXPECT_EQ(document["zzz"], Json::Value(Json::objectValue));
  EXPECT_EQ(document["AlertArray"]["the holder's flag"], true);
  document.removeMember("a member of the holder");
  document.removeMember("zzz");
  document["AlertArray"].removeMember("the holder's flag");
  EXPECT_EQ(Write(document), Write(FirstBuild(record)));
}

TEST(SnapshotRebuild, ADocumentWithoutItsAlertObjectIsBuiltAgainWhole) {
  struct Case {
    const char* what;
    void (*change)(Json::Value&);
  };
  const Case cases[] = {
      {"alert object removed", [](Json::Value& live) { live.removeMember("AlertArray"); }},
      {"alert object made null", [](Json::Value& live) { live["AlertArray"] = Json::Value(); }},
      {"document made null", [](Json::Value& live) { live = Json::Value(); }},
      {"document emptied", [](Json::Value& live) { live = Json::Value(Json::objectValue); }},
  };
  std::mt19937 engine(13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Unit unit;
    unit.Load(RandomRecord(engine));
    unit.Text();
    c.change(*unit.Live());
    const Ventorq_Data_t record = RandomRecord(engine);
    unit.Load(record);
    EXPECT_EQ(Write(unit.Document()), Write(FirstBuild(record)));
  }
}

}  // namespace
