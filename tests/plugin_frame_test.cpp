// Loading ventorq.so, its factory and the device's life before any data.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin_fixture.h"

namespace {

using testing_support::DeviceTest;
using testing_support::Plugin;

TEST(PluginFrame, EveryCallOfGetProvidersMakesOneNewProvider) {
  const auto first = Plugin().Providers();
  const auto second = Plugin().Providers();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // Both vectors are still alive here, so the second provider cannot reuse a freed address:
  // different pointers prove two objects.
  EXPECT_NE(first[0].get(), second[0].get());
  EXPECT_EQ(first[0].use_count(), 1);  // the library keeps no reference
  EXPECT_NE(std::dynamic_pointer_cast<SMDSPDeviceProvider>(first[0]), nullptr);
}

TEST(PluginFrame, DevicesFromOneProviderAreIndependent) {
  auto provider = std::dynamic_pointer_cast<SMDSPDeviceProvider>(Plugin().Providers()[0]);
  ASSERT_NE(provider, nullptr);
  std::unique_ptr<SMDSPDevice> a(provider->create());
  std::unique_ptr<SMDSPDevice> b(provider->create());
  ASSERT_NE(a.get(), b.get());
  a->Init({}, 7, Json::objectValue);
  b->Init({}, 8, Json::objectValue);
  // Destroying a first means the answers below come from b after its sibling's destructor has run.
  a.reset();
  EXPECT_EQ(b->DataId(), 8u);
  EXPECT_EQ(b->DeviceType(), "ventorq");
}

// Adds nothing to the fixture, which attaches the recorder but does not call Configure, so each
// test decides whether the device gets a data id.
class FreshDevice : public DeviceTest {};

TEST_F(FreshDevice, HasTheHostAndDeviceDefaults) {
  EXPECT_EQ(device_->DeviceType(), "ventorq");
  EXPECT_EQ(device_->GetChildVDevice(0), nullptr);
  EXPECT_EQ(device_->GetChildVDevice(12345), nullptr);
  EXPECT_TRUE(device_->GetAllChildVDevices().empty());
  EXPECT_FALSE(device_->UseControllerDb());
  EXPECT_TRUE(device_->IsSupportDevice("ventorq"));
  EXPECT_EQ(device_->DataId(), 0u);

  EXPECT_FALSE(smd::DeviceAccess::DataReady(*device_));
  EXPECT_TRUE(smd::DeviceAccess::LastUpdate(*device_).is_not_a_date_time());
  EXPECT_EQ(smd::DeviceAccess::Step(device()), 0);
  EXPECT_EQ(smd::DeviceAccess::AlarmSeq(*device_), 1);
  EXPECT_EQ(smd::DeviceAccess::BaudRate(*device_), 9600);
  EXPECT_EQ(smd::DeviceAccess::ModbusOption(device()), 1);
  // QueryResult fills its buffer with -100 beforehand, so a -1 was written by the device and is
  // not a leftover.
  EXPECT_EQ(QueryResult(), -1);
  EXPECT_TRUE(recorder_.records.empty());  // nothing published before a round
}

TEST_F(FreshDevice, NeverConfiguredPublishesDeviceIdZero) {
  ASSERT_TRUE(RunRound());
  ASSERT_EQ(recorder_.records.size(), 1u);
  const auto& record = recorder_.records[0];
  EXPECT_EQ(record.size(), 281u);
  EXPECT_EQ(std::vector<unsigned char>(record.begin(), record.begin() + 4),
            std::vector<unsigned char>(4, 0));
}

TEST_F(FreshDevice, InitSettingStoresTheDataIdEachTime) {
  EXPECT_TRUE(Configure(0x01020304u));
  EXPECT_EQ(device_->DataId(), 0x01020304u);
  ASSERT_TRUE(RunRound());
  // The id opens the record in little-endian order. Its four bytes all differ, so a wrong order
  // shows: 0x01020304 goes out as 04 03 02 01.
  const unsigned char expected[] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(std::memcmp(recorder_.records.back().data(), expected, 4), 0);

  EXPECT_TRUE(Configure(9));
  ASSERT_TRUE(RunRound());
  // Byte 0 is the low byte, enough to hold 9; back() picks the second round's record, since the
  // recorder still keeps the first.
  EXPECT_EQ(recorder_.records.back()[0], 9);
}

}  // namespace
