// One precision air-conditioning unit on a Modbus RTU line.
#pragma once

#include <string>

#include "sdk/sp_modbus.h"
#include "sdk/uni_data_device.h"
#include "ventorq_data.h"

class Ventorq : public UniDataDevice<Ventorq_Data_t, SPModbus, kVentorqTypeCode> {
 public:
  Ventorq();
  ~Ventorq() override;

  // Never returns a value; the message says why: no data yet, data too old,
  // or the variable is not offered one by one.
  double Get_Value(unsigned int index, const std::string& name) const override;
  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_size,
                      int& out_len) override;
  bool InitSetting(const Json::Value& config) override;
  int RefreshStatus() override;
  int process_payload(tab_type table, unsigned int count) override;
  void RunCheckThreshold() override;

 private:
  using Base = UniDataDevice<Ventorq_Data_t, SPModbus, kVentorqTypeCode>;

  // Poll chain: files the answer of the awaited step, asks for the next.
  int ContinuePoll();
  // Command echo: stores 1 or 3 in cmd_result_ and ends the exchange.
  void ConfirmCommand();

  // Control commands; each returns the result of DeviceIoControl.
  void Arm(int step);
  void AnswerOne(void* out, int out_size, int& out_len) const;
  int CallBase(int code, const void* in, int in_len, void* out, int out_size, int& out_len);
  int SwitchUnit(int code, bool on, const void* in, int in_len, void* out, int out_size,
                 int& out_len);
  int WriteSetPoint(int code, int address, const void* in, int in_len, void* out, int out_size,
                    int& out_len);
  int WriteRegister(const void* in, int in_len);
  int WriteRegisters(const void* in, int in_len);
  int SetPointBySignal(const void* in, int in_len, void* out, int out_size, int& out_len);
  int SwitchBySignal(const void* in, int in_len, void* out, int out_size, int& out_len);
  int QueryResult(int code, const void* in, int in_len, void* out, int out_size, int& out_len);

  // Real-time snapshot (codes 801 and 803).
  int Snapshot(int code, void* out, int out_size, int& out_len);
  void RebuildSnapshot();

  int cmd_result_;
  int cmd_expect_;
};
