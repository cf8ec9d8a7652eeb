// One master per serial line, within one process: a second link to a line
// already open is refused without touching it, the first link still reads,
// and a line closed is free again for its own link and for others (the
// claim goes with the close, so a reopen after a lost link works).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "modbus/libmodbus_link.h"
#include "sim/slave_server.h"

namespace smd {
namespace {

using namespace std::chrono_literals;

LinkSettings OnLine(const std::string& device) {
  LinkSettings settings;
  settings.serial.device = device;
  settings.response_timeout = 5000ms;  // every answer comes at once
  return settings;
}

// One register read; true when the unit answered it.
bool Reads(LibmodbusLink& link) {
  ModbusRequest request;
  request.kind = RequestKind::kReadRegisters;
  request.address = 0;
  request.count = 1;
  ModbusAnswer answer;
  return !link.Execute(request, answer);
}

TEST(LineClaimTest, ASecondLinkToAnOpenLineIsRefusedUntilTheFirstCloses) {
  sim::SimulatedUnit unit;
  const auto server = sim::SlaveServer::OnPty(unit, sim::LineOptions{}, sim::FaultOptions{});
  LibmodbusLink first(OnLine(server->device_path()));
  LibmodbusLink second(OnLine(server->device_path()));
  std::string error;
  ASSERT_TRUE(first.Open(error)) << error;

  EXPECT_FALSE(second.Open(error));
  EXPECT_FALSE(second.IsOpen());
  EXPECT_NE(error.find("cannot open RTU " + server->device_path()), std::string::npos) << error;
  EXPECT_NE(error.find("in use by"), std::string::npos) << error;
  EXPECT_TRUE(Reads(first));

  // Closed and opened again by the same link, as after a lost link.
  first.Close();
  ASSERT_TRUE(first.Open(error)) << error;
  EXPECT_TRUE(Reads(first));

  first.Close();
  ASSERT_TRUE(second.Open(error)) << error;
  EXPECT_TRUE(Reads(second));
  EXPECT_FALSE(first.Open(error));
}

}  // namespace
}  // namespace smd
