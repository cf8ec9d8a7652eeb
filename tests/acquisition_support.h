// Helpers for the acquisition and alarm suites: a device on its own bench
// (for case tables that need a fresh device per case), standard output
// interleaved with the host calls, and read access to device members the
// host cannot see.
#pragma once

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "device/ventorq.h"
#include "plugin_fixture.h"

namespace testing_support {

// One device with its own unit, link, driver and recorder.
struct Bench {
  Bench() { on_link.Attach(&recorder); }
  SPModbus& modbus() { return on_link.modbus(); }
  bool Configure(unsigned int data_id, const Json::Value& config) {
    return on_link.Configure(data_id, config);
  }
  bool RunRound() { return driver.RunRound(modbus()); }

  Recorder recorder;  // outlives the device that reports to it
  harness::DeviceOnLink on_link;
  sim::UnitModel& model = on_link.model;
  sim::InMemoryLink& link = on_link.link;
  smd::ExchangeDriver& driver = on_link.driver;
  std::unique_ptr<SMDSPDevice>& device = on_link.device;
};

// While alive, every line written to std::cout lands in `lines` as
// "out: <line>". Pointed at a Recorder's calls, it shows where the device's
// log lines fall among its host calls.
class CoutLines : private std::streambuf {
 public:
  explicit CoutLines(std::vector<std::string>& lines)
      : lines_(lines), saved_(std::cout.rdbuf(this)) {}
  ~CoutLines() override { std::cout.rdbuf(saved_); }
  CoutLines(const CoutLines&) = delete;
  CoutLines& operator=(const CoutLines&) = delete;

 private:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (c == '\n') {
      lines_.push_back("out: " + partial_);
      partial_.clear();
    } else {
      partial_.push_back(traits_type::to_char_type(c));
    }
    return c;
  }

  std::vector<std::string>& lines_;
  std::streambuf* saved_;
  std::string partial_;
};

// The device members that no host accessor offers. The loaded device is a
// Ventorq built from the same headers, so its layout is the one seen here.
struct VentorqMembers : Ventorq {
  static auto Record() { return &VentorqMembers::record_; }
  static auto Step() { return &VentorqMembers::step_; }
  static auto SignalNames() { return &VentorqMembers::signal_names_; }
  static auto AlarmRefs() { return &VentorqMembers::alarm_refs_; }
};

inline Ventorq& AsVentorq(SMDSPDevice& device) { return static_cast<Ventorq&>(device); }

inline std::vector<unsigned char> RecordBytes(SMDSPDevice& device) {
  const Ventorq_Data_t& record = AsVentorq(device).*VentorqMembers::Record();
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  return std::vector<unsigned char>(bytes, bytes + sizeof record);
}

// The host never stores a step the device does not know; tests do, to show
// that the device leaves such a step alone.
inline void SetStep(SMDSPDevice& device, int step) {
  AsVentorq(device).*VentorqMembers::Step() = step;
}

inline const std::map<std::string, std::string>& SignalNames(SMDSPDevice& device) {
  return AsVentorq(device).*VentorqMembers::SignalNames();
}
inline const std::map<std::string, std::string>& AlarmRefs(SMDSPDevice& device) {
  return AsVentorq(device).*VentorqMembers::AlarmRefs();
}

// The 7 bytes of a time stamp, as the record carries them.
inline std::vector<unsigned char> StampBytes(boost::posix_time::ptime time) {
  const TTime stamp = get_ttime(time);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&stamp);
  return std::vector<unsigned char>(bytes, bytes + sizeof stamp);
}

inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors)) {
    ADD_FAILURE() << "bad JSON in the test: " << text << ": " << errors;
  }
  return value;
}

}  // namespace testing_support
