/*
 * Wraps the device's DeviceIoControl in typed calls for commands and snapshots. A command takes
 * three steps in a fixed order: hand it over, pump its exchange, ask for the result. The snapshot
 * calls send nothing through the driver; they ask the device for what it holds.
 */
#include "host/device_calls/device_calls.h"

namespace smd {

namespace {

// Room for the unit's document at the first try; a larger one is asked
// again with the length the device reports.
constexpr int kSnapshotFirstTry = 16 * 1024;

}  // namespace

CommandOutcome CallDeviceCommand(SPModbus& device, ExchangeDriver& driver,
                                 const HostCommand& command) {
  CommandOutcome outcome;
  outcome.code = command.code;
  // An empty vector's data() need not be null, so "no input" is passed as null explicitly.
  const void* in = command.payload.empty() ? nullptr : command.payload.data();
  int out = 0;
  int out_len = 0;
  outcome.rc = device.DeviceIoControl(command.code, in, static_cast<int>(command.payload.size()),
                                      &out, sizeof out, out_len);
  // Only a length of a whole int counts as an answer; otherwise `out` stays empty instead of
  // showing the initial 0.
  if (out_len == static_cast<int>(sizeof out)) outcome.out = out;
  // Must come before the result query, which would otherwise be asked before the exchange has run.
  outcome.requests = driver.Pump(device).requests;

  int result = 0;
  int result_len = 0;
  // The return code is not looked at: if the device writes nothing, the result stays 0.
  device.DeviceIoControl(kResultQueryCode, nullptr, 0, &result, sizeof result, result_len);
  outcome.result = result;
  return outcome;
}

std::optional<std::string> QuerySnapshotText(SPModbus& device) {
  std::string text(kSnapshotFirstTry, '\0');
  int length = 0;
  int rc = device.DeviceIoControl(kSnapshotTextCode, nullptr, 0, text.data(),
                                  static_cast<int>(text.size()), length);
  // A refusal with a length above the buffer's means "too small": a 20000-byte document fails at
  // 16384 and is asked for again with exactly 20000. Any other refusal is final.
  if (rc != 0 && length > static_cast<int>(text.size())) {
    text.assign(static_cast<std::size_t>(length), '\0');
    rc = device.DeviceIoControl(kSnapshotTextCode, nullptr, 0, text.data(),
                                static_cast<int>(text.size()), length);
  }
  // Judges whichever call came last. There is no third try, so a document that grew again in
  // between gives nothing.
  if (rc != 0 || length < 0 || length > static_cast<int>(text.size())) return std::nullopt;
  text.resize(static_cast<std::size_t>(length));
  return text;
}

const Json::Value* QuerySnapshotDocument(SPModbus& device) {
  const Json::Value* document = nullptr;
  int length = 0;
  // The output is the pointer variable itself, so the device writes an address into it and the
  // expected length is that of a pointer.
  const int rc = device.DeviceIoControl(kSnapshotDocumentCode, nullptr, 0, &document,
                                        static_cast<int>(sizeof document), length);
  // Anything but an address, whole, is no document.
  if (rc != 0 || length != static_cast<int>(sizeof document)) return nullptr;
  return document;
}

}  // namespace smd
