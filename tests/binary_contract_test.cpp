// The plug-in goes into a host process built elsewhere: the virtual table
// order, the record layout and the library's dynamic section are contracts.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/ventorq.h"
#include "support/process.h"
#include "tests/harness/plugin_path.h"
#include "vtable_slot.h"

namespace {

using testing_support::VtableSlot;

// Slot order of the device's virtual table. The destructor takes two slots
// (complete and deleting) in both ABIs, at 8 and 9.
TEST(BinaryContract, VirtualOperationsSitInTheirSlots) {
  struct Case {
    const char* operation;
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
  };
  const Case cases[] = {
      {"Get_Value", VtableSlot(&Ventorq::Get_Value), 0},
      {"LoadFromCache(string)",
       VtableSlot(static_cast<bool (Ventorq::*)(const std::string&)>(&Ventorq::LoadFromCache)), 1},
      {"LoadFromCache(bytes)",
       VtableSlot(
           static_cast<bool (Ventorq::*)(const unsigned char*, int)>(&Ventorq::LoadFromCache)),
       2},
      {"DataId", VtableSlot(&Ventorq::DataId), 3},
      {"DeviceType", VtableSlot(&Ventorq::DeviceType), 4},
      {"DeviceIoControl", VtableSlot(&Ventorq::DeviceIoControl), 5},
      {"RoundDone", VtableSlot(&Ventorq::RoundDone), 6},
      {"UseControllerDb", VtableSlot(&Ventorq::UseControllerDb), 7},
      {"Reset", VtableSlot(&Ventorq::Reset), 10},
      {"InitV", VtableSlot(&Ventorq::InitV), 11},
      {"Init", VtableSlot(&Ventorq::Init), 12},
      {"InitSetting", VtableSlot(&Ventorq::InitSetting), 13},
      {"IsSupportDevice", VtableSlot(&Ventorq::IsSupportDevice), 14},
      {"GetChildVDevice", VtableSlot(&Ventorq::GetChildVDevice), 15},
      {"GetAllChildVDevices", VtableSlot(&Ventorq::GetAllChildVDevices), 16},
      {"SendSP", VtableSlot(&Ventorq::SendSP), 17},
      {"SendDelayData", VtableSlot(&Ventorq::SendDelayData), 18},
      {"SendDoData", VtableSlot(&Ventorq::SendDoData), 19},
      {"ReadDi", VtableSlot(&Ventorq::ReadDi), 20},
      {"ReadAi", VtableSlot(&Ventorq::ReadAi), 21},
      {"Get_SP_Value", VtableSlot(&Ventorq::Get_SP_Value), 22},
      {"RefreshStatus", VtableSlot(&Ventorq::RefreshStatus), 23},
      {"process", VtableSlot(&Ventorq::process), 24},
      {"IsProcessing", VtableSlot(&Ventorq::IsProcessing), 25},
      {"IsStalled", VtableSlot(&Ventorq::IsStalled), 26},
      {"SendData", VtableSlot(&Ventorq::SendData), 27},
      {"SendParityData", VtableSlot(&Ventorq::SendParityData), 28},
      {"OpenPort", VtableSlot(&Ventorq::OpenPort), 29},
      {"ClosePort", VtableSlot(&Ventorq::ClosePort), 30},
      {"process_payload", VtableSlot(&Ventorq::process_payload), 31},
      {"on_error", VtableSlot(&Ventorq::on_error), 32},
      {"RunCheckThreshold", VtableSlot(&Ventorq::RunCheckThreshold), 33},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.slot, c.expected) << c.operation;
  }
}

// The record's layout is checked at compile time where it is declared; this
// pins the same offsets on every architecture the suite runs on, and that
// packed fields read back by value.
TEST(BinaryContract, RecordLayout) {
  EXPECT_EQ(sizeof(Ventorq_Data_t), 281u);
  EXPECT_EQ(offsetof(Ventorq_Data_t, device_id), 0u);
  EXPECT_EQ(offsetof(Ventorq_Data_t, output_state), 4u);
  EXPECT_EQ(offsetof(Ventorq_Data_t, outdoor_temp), 36u);
  EXPECT_EQ(offsetof(Ventorq_Data_t, alarm_bits), 38u);
  EXPECT_EQ(offsetof(Ventorq_Data_t, control_air_setting), 220u);
  EXPECT_EQ(offsetof(Ventorq_Data_t, compressor_state), 242u);
  EXPECT_EQ(offsetof(Ventorq_Data_t, outdoor_fan_output), 264u);
  EXPECT_EQ(offsetof(Ventorq_Data_t, update_time), 274u);

  Ventorq_Data_t record{};
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
  const unsigned char pattern[] = {0x02, 0x01, 0x04, 0x03};
  std::memcpy(bytes + 16, pattern, sizeof pattern);  // odd-aligned pair of words
  const std::uint16_t discharge = record.discharge_temp;
  const std::uint16_t suction = record.suction_temp;
  EXPECT_EQ(discharge, 0x0102);
  EXPECT_EQ(suction, 0x0304);
  record.update_time.year = 2024;
  EXPECT_EQ(bytes[274], 0xE8);
  EXPECT_EQ(bytes[275], 0x07);
}

// What the build machine's binary tool `tool` prints about the plug-in
// with `args`, in the untranslated wording the checks read.
std::string Inspect(const std::string& tool, std::vector<std::string> args) {
  const std::string program = test_support::ProgramOnPath(tool);
  EXPECT_FALSE(program.empty()) << tool << " is not on PATH";
  args.insert(args.begin(), program);
  args.push_back(harness::PluginPath());
  test_support::ProcessOptions untranslated;
  untranslated.environment = {{"LC_ALL", "C"}};
  const test_support::Exit run = test_support::Run(args, untranslated);
  EXPECT_EQ(run.status, 0) << tool << ": " << run.err;
  return run.out;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

TEST(BinaryContract, DynamicSectionOfTheLibrary) {
  const std::string dynamic = Inspect("readelf", {"-d"});
  ASSERT_NE(dynamic.find("Dynamic section"), std::string::npos) << dynamic;

  EXPECT_NE(dynamic.find("Library soname: [ventorq.so]"), std::string::npos) << dynamic;

  // Only the C and C++ runtimes (and a sanitizer's runtime in a sanitizer
  // build): jsoncpp and the host runtime are bound from the host process.
  const std::set<std::string> allowed = {"libstdc++.so.6", "libgcc_s.so.1", "libc.so.6",
                                         "libm.so.6",      "libasan.so.8",  "libubsan.so.1",
                                         "libtsan.so.2"};
  const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  int count = 0;
  for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), needed), end; it != end; ++it) {
    ++count;
    EXPECT_TRUE(allowed.count((*it)[1].str())) << "unexpected NEEDED " << (*it)[1].str();
  }
  EXPECT_GT(count, 0);

  const std::set<std::string> exported =
      Lines(Inspect("nm", {"-D", "--defined-only", "--format=just-symbols"}));
  EXPECT_EQ(exported, std::set<std::string>{"get_providers"});

  const std::string undefined = Inspect("nm", {"-D", "--undefined-only"});
  EXPECT_NE(undefined.find("_ZN10SMDVDevice18CheckThresholdBool"), std::string::npos);
  EXPECT_NE(undefined.find("_ZN4Json5Value"), std::string::npos);
  EXPECT_NE(undefined.find("_Z9get_ttime"), std::string::npos);
}

}  // namespace
