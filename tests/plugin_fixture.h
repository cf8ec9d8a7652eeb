// A Ventorq device loaded from the built ventorq.so, attached to a recorder
// of everything it hands the host, polling a unit model over the in-memory
// link.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/runtime/device_observer.h"
#include "tests/harness/device_on_link.h"

namespace testing_support {

// Everything the device handed the host, and the order it came in.
struct Recorder : smd::DeviceObserver {
  std::vector<std::string> calls;
  std::vector<std::vector<unsigned char>> records;
  std::vector<int> record_types;
  std::vector<std::vector<unsigned char>> history;
  std::vector<smd::ThresholdCheck> checks;
  std::vector<std::vector<rule_value>> batches;
  std::vector<int> base_io_codes;
  std::vector<std::string> failures;
  int open_port = 0;

  void OnRecord(SMDVDevice&, int type, const unsigned char* data, unsigned int len,
                bool flag) override {
    calls.push_back(std::string("SendSP") + (flag ? " true" : " false"));
    records.emplace_back(data, data + len);
    record_types.push_back(type);
  }
  void OnThresholdCheck(SMDVDevice&, const smd::ThresholdCheck& check) override {
    calls.push_back("CheckThresholdBool");
    checks.push_back(check);
  }
  void OnAlarmBatch(SMDVDevice&, const std::vector<rule_value>& batch) override {
    calls.push_back("DoBatchCheckThreshold " + std::to_string(batch.size()));
    batches.push_back(batch);
  }
  void OnHistory(SMDVDevice&, const unsigned char* data, unsigned int len) override {
    calls.push_back("SaveDeviceHistory");
    history.emplace_back(data, data + len);
  }
  void OnBaseIoControl(SMDVDevice&, int code, const void*, int, int) override {
    calls.push_back("base DeviceIoControl " + std::to_string(code));
    base_io_codes.push_back(code);
  }
  void OnRequestFailed(SMDVDevice&, const smd::ModbusRequest& request,
                       const std::string& message) override {
    calls.push_back("failed");
    failures.push_back(smd::Describe(request) + ": " + message);
  }
  void OnReset(SMDVDevice&) override { calls.push_back("Reset"); }
  void OnOpenPort(SMDVDevice&) override {
    calls.push_back("OpenPort");
    ++open_port;
  }
  void Clear() { *this = Recorder(); }
};

using harness::Plugin;

class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() { on_link_.Attach(&recorder_); }

  SPModbus& device() { return static_cast<SPModbus&>(*device_); }

  // Host initialisation with a data id, then the device's own settings.
  bool Configure(unsigned int data_id, const Json::Value& config = Json::objectValue) {
    return on_link_.Configure(data_id, config);
  }

  bool RunRound() { return driver_.RunRound(device()); }

  // Sends a command and runs its exchange to the end.
  int Command(int code, const void* in, int in_len, void* out, int out_size, int& out_len) {
    const int rc = device_->DeviceIoControl(code, in, in_len, out, out_size, out_len);
    driver_.Pump(device());
    return rc;
  }

  // The command result as a client reads it (any unhandled code).
  int QueryResult() {
    int value = -100, len = -100;
    device_->DeviceIoControl(0, nullptr, 0, &value, sizeof value, len);
    return value;
  }

  Recorder recorder_;  // outlives the device that reports to it
  harness::DeviceOnLink on_link_;
  sim::UnitModel& model_ = on_link_.model;
  sim::InMemoryLink& link_ = on_link_.link;
  smd::ExchangeDriver& driver_ = on_link_.driver;
  std::unique_ptr<SMDSPDevice>& device_ = on_link_.device;
};

}  // namespace testing_support
