// The per-point value query never gives a value; its message tells a client
// whether there are no data yet, the data are stale, or the point is simply
// not offered one by one.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <stdexcept>
#include <string>

#include "device/ventorq_data.h"
#include "plugin_fixture.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::second_clock;
using boost::posix_time::seconds;
using testing_support::DeviceTest;

class ValueQuery : public DeviceTest {
 protected:
  // The message of the std::out_of_range the query ends in.
  std::string Message(unsigned int index = 0, const std::string& name = "") {
    try {
      device_->Get_Value(index, name);
      ADD_FAILURE() << "Get_Value returned";
    } catch (const std::out_of_range& e) {
      return e.what();
    } catch (...) {
      ADD_FAILURE() << "Get_Value threw something else than std::out_of_range";
    }
    return {};
  }

  // The message for a last round `age` seconds before the clock's current
  // second; repeated when the clock ticks between setting and asking, so
  // the age asked about is the age seen.
  std::string MessageAtAge(int age) {
    for (;;) {
      const ptime now = second_clock::local_time();
      smd::DeviceAccess::SetLastUpdate(*device_, now - seconds(age));
      const std::string message = Message();
      if (second_clock::local_time() == now) return message;
    }
  }
};

TEST_F(ValueQuery, NoDataBeforeTheFirstRoundWhateverIsAsked) {
  EXPECT_EQ(Message(), "数据未就绪");
  EXPECT_EQ(Message(12345, "回风温度"), "数据未就绪");
  // A time alone does not make data ready.
  smd::DeviceAccess::SetLastUpdate(*device_, second_clock::local_time());
  EXPECT_EQ(Message(7, "排气温度"), "数据未就绪");
}

TEST_F(ValueQuery, FreshDataAreNotOfferedPointByPointAndOldDataAreStale) {
  ASSERT_TRUE(RunRound());
  struct AgeCase {
    int age;
    const char* message;
  };
  const AgeCase cases[] = {
      {0, "不支持变量"},     {60, "不支持变量"}, {61, "数据已超时"},
      {86400, "数据已超时"}, {-1, "不支持变量"}, {-3600, "不支持变量"},  // clock set back
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE(c.age);
    EXPECT_EQ(MessageAtAge(c.age), c.message);
  }
}

// Ready data with no time of their own cannot be fresh.
TEST_F(ValueQuery, ReadyDataWithoutATimeAreStale) {
  ASSERT_TRUE(RunRound());
  smd::DeviceAccess::SetLastUpdate(*device_, ptime(boost::posix_time::not_a_date_time));
  EXPECT_EQ(Message(), "数据已超时");
}

TEST_F(ValueQuery, ALoadedRecordCountsAsARound) {
  const Ventorq_Data_t cached{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(&cached);
  ASSERT_FALSE(device_->LoadFromCache(bytes, sizeof cached - 1));
  EXPECT_EQ(Message(), "数据未就绪");

  ASSERT_TRUE(device_->LoadFromCache(bytes, sizeof cached));
  EXPECT_EQ(Message(), "不支持变量");
  EXPECT_EQ(MessageAtAge(61), "数据已超时");
}

}  // namespace
