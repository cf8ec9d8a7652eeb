// A device that keeps one fixed-layout data record: round completion,
// publication, cache loading and the alarm settings, written once for every
// record type.
#pragma once

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "json.h"
#include "leading_int.h"
#include "ttime.h"

template <typename T, typename Base, int TypeCode>
class UniDataDevice : public Base {
 public:
  static constexpr int kTypeCode = TypeCode;
  static constexpr unsigned int kRecordSize = sizeof(T);

  UniDataDevice() { std::memset(static_cast<void*>(&record_), 0, sizeof(T)); }

  using Base::LoadFromCache;  // the string form stays visible beside ours

  bool LoadFromCache(const unsigned char* data, int len) override {
    if (data == nullptr || len != static_cast<int>(sizeof(T))) return false;
    std::memcpy(static_cast<void*>(&record_), data, sizeof(T));
    this->data_ready_ = true;
    RoundDone();
    return true;
  }

  void RoundDone() override {
    this->data_ready_ = true;
    this->last_update_ = boost::posix_time::second_clock::local_time();
    record_.update_time = get_ttime(this->last_update_);
    this->SendSP(TypeCode, RecordBytes(), sizeof(T), false);
    this->Reset();
    this->alarm_seq_ = 1;
    this->threshold_flag_ = false;
    RunCheckThreshold();
    std::cout << "rvSize is " << this->rule_values_.size() << std::endl;
    const bool changed = this->DoBatchCheckThreshold(this->rule_values_);
    this->threshold_flag_ = changed || this->threshold_flag_;
    this->SaveDeviceHistory(RecordBytes(), sizeof(T));
    this->rule_values_.clear();
  }

  bool InitSetting(const Json::Value& config) override {
    record_.device_id = this->data_id_;
    const Json::Value* app = Member(config, "appSetting");
    if (app != nullptr && app->isObject()) {
      if (const Json::Value* mode = TextMember(*app, "b_mode")) {
        b_mode_ = smd::LeadingInt(mode->asString());
        const std::uint32_t id = record_.device_id;
        std::cout << "InitSetting " << id << " b_mode_:" << b_mode_ << std::endl;
      }
    }
    if (b_mode_ == 3) LoadThresholdSetting(config);
    return Base::InitSetting(config);
  }

  virtual void RunCheckThreshold() {}

 protected:
  const unsigned char* RecordBytes() const {
    return reinterpret_cast<const unsigned char*>(&record_);
  }

  T record_;
  int b_mode_ = 1;
  std::map<std::string, std::string> alarm_refs_;
  std::map<std::string, std::string> signal_names_;
  boost::posix_time::ptime snapshot_time_;
  std::mutex snapshot_mutex_;
  Json::Value snapshot_;

 private:
  // A member counts as present when it exists and is not null.
  static const Json::Value* Member(const Json::Value& object, const char* key) {
    if (!object.isObject()) return nullptr;
    const Json::Value* value = object.find(key, key + std::strlen(key));
    return value != nullptr && !value->isNull() ? value : nullptr;
  }

  // A present member that has a text form. Objects and arrays have none
  // (jsoncpp refuses to convert them), so they count as missing.
  static const Json::Value* TextMember(const Json::Value& object, const char* key) {
    const Json::Value* value = Member(object, key);
    return value != nullptr && !value->isObject() && !value->isArray() ? value : nullptr;
  }

  void LoadThresholdSetting(const Json::Value& config) {
    std::cout << "here 1" << std::endl;
    const Json::Value* settings = Member(config, "thresholdSetting");
    if (settings == nullptr) return;
    std::cout << "here 2" << std::endl;
    // Only an object has members to visit; an array, a text, a number or a
    // boolean has none that can be looked up by key.
    if (!settings->isObject()) return;
    for (auto it = settings->begin(); it != settings->end(); ++it) {
      const std::string key = it.name();
      std::cout << "here " << key << std::endl;
      const Json::Value& member = *it;
      if (!member.isObject()) continue;
      if (const Json::Value* name = TextMember(member, "SignalName")) {
        signal_names_[key] = name->asString();
      }
      static const char* const kRefFields[] = {"NMAlarmID", "ID", "SignalNumber"};
      std::string ref;
      for (const char* field : kRefFields) {
        if (const Json::Value* part = TextMember(member, field)) {
          ref += part->asString();
        } else {
          std::cout << this->data_id_ << " " << field << " is missing" << std::endl;
        }
        ref += ';';
      }
      std::cout << "mobile:" << key << ":" << ref << " level:" << this->threshold_levels_[key]
                << " value:" << this->threshold_values_[key] << std::endl;
      alarm_refs_[key] = ref;
    }
  }
};
